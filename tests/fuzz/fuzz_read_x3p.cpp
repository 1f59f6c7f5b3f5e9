// libFuzzer target for the X3P reader (the zip archive and main.xml; input
// layout: fuzz_x3p_input.h): any bytes must give plausible points or a
// ReadError. Any other exception, crash, sanitizer report or hang is a finding.
#include "fuzz_x3p_input.h"
#include "readers/plausible.h"
#include "readers/scan_reader.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace graniq::readers;
  const std::string archive = x3pFromInput(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    const Scan scan = readX3pScan("fuzz.x3p", archive);
    if (scan.points.size() + scan.invalid_count != scan.rows * scan.columns || scan.rows == 0 ||
        !(scan.dx_mm >= kShortestLength_m * 1e3 && scan.dx_mm <= kLongestLength_m * 1e3) ||
        !(scan.dy_mm >= kShortestLength_m * 1e3 && scan.dy_mm <= kLongestLength_m * 1e3)) {
      std::abort();
    }
    for (const gq_point& p : scan.points) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !(std::fabs(p.z) <= kLongestLength_m * 1e3)) std::abort();
    }
  } catch (const ReadError&) {
  }
  return 0;
}
