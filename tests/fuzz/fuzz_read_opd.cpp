// libFuzzer target: any bytes given to readOpd either read or raise ReadError;
// the signature check sees at most the first 4 KiB, as a dispatcher would.
#include "readers/raster.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  graniq::readers::looksLikeOpd(bytes.substr(0, 4096));
  try {
    graniq::readers::readOpd(bytes);
  } catch (const graniq::readers::ReadError&) {
  }
  return 0;
}
