// libFuzzer target for one instrument reader (GRANIQ_FUZZ_READER names it):
// any bytes must give a raster whose sizes agree, whose spacing is positive
// and finite and whose channel is one of those it lists, or a ReadError. Any other
// exception, crash, sanitizer report or hang is a finding.
#include "readers/raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)graniq::readers::GRANIQ_FUZZ_SIGNATURE(bytes.substr(0, 4096));
  try {
    const graniq::readers::Raster raster = graniq::readers::GRANIQ_FUZZ_READER(bytes, {});
#ifdef GRANIQ_FUZZ_SPACING_FROM_CALLER
    const bool spacing_ok = raster.dx_m == 0.0 && raster.dy_m == 0.0;
#else
    const bool spacing_ok = raster.dx_m > 0 && raster.dy_m > 0 && std::isfinite(raster.dx_m) && std::isfinite(raster.dy_m);
#endif
    if (raster.heights_m.size() != raster.rows * raster.columns || raster.rows == 0 || raster.columns == 0 ||
        !spacing_ok || (!raster.channels.empty() && std::none_of(raster.channels.begin(), raster.channels.end(),
                                                                 [&](const auto& c) { return c.name == raster.channel; }))) {
      std::abort();
    }
    for (const double h : raster.heights_m) {
      if (std::isinf(h)) std::abort();
    }
  } catch (const graniq::readers::ReadError&) {
  }
  return 0;
}
