// libFuzzer target for one instrument reader (GRANIQ_FUZZ_READER names it):
// any bytes must give a raster whose sizes agree, whose spacings and heights
// are plausible (or NaN; a format that stores no spacing leaves it 0), whose
// channel name is printable and one of those it lists, whose fast axis is one
// of the three (unknown for the formats of instruments that do not scan line
// by line), or a ReadError. Any other exception, crash, sanitizer report or
// hang is a finding.
#include "readers/plausible.h"
#include "readers/raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace graniq::readers;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)GRANIQ_FUZZ_SIGNATURE(bytes.substr(0, 4096));
  try {
    const Raster raster = GRANIQ_FUZZ_READER(bytes, {});
    const auto length = [](double m) { return m >= kShortestLength_m && m <= kLongestLength_m; };
#ifdef GRANIQ_FUZZ_SPACING_FROM_CALLER
    const bool spacing_ok = raster.dx_m == 0.0 && raster.dy_m == 0.0;
#else
    const bool spacing_ok = length(raster.dx_m) && length(raster.dy_m);
#endif
#ifdef GRANIQ_FUZZ_NO_FAST_AXIS
    const bool axis_ok = raster.fast_axis == FastAxis::unknown;
#else
    const bool axis_ok = raster.fast_axis == FastAxis::unknown || raster.fast_axis == FastAxis::x ||
                         raster.fast_axis == FastAxis::y;
#endif
    const bool channel_listed =
        raster.channels.empty() || std::any_of(raster.channels.begin(), raster.channels.end(),
                                               [&](const auto& c) { return c.name == raster.channel; });
    if (raster.heights_m.size() != raster.rows * raster.columns || raster.rows == 0 || raster.columns == 0 ||
        !spacing_ok || !axis_ok || printableExcerpt(raster.channel) != raster.channel || !channel_listed) {
      std::abort();
    }
    for (const double h : raster.heights_m) {
      if (!std::isnan(h) && !(std::fabs(h) <= kLongestLength_m)) std::abort();
    }
  } catch (const ReadError&) {
  }
  return 0;
}
