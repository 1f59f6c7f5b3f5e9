// libFuzzer target: any bytes given to readFrt either read or raise ReadError;
// the signature check sees at most the first 4 KiB, as a dispatcher would.
#include "readers/raster.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  graniq::readers::looksLikeFrt(bytes.substr(0, 4096));
  try {
    graniq::readers::readFrt(bytes);
  } catch (const graniq::readers::ReadError&) {
  }
  return 0;
}
