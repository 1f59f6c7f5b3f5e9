/*
 * Maps each signed distance to a colour in one serial pass, writing only r, g and b of points that
 * must already exist.
 */
#include "variogram/color_pc_based_on_dist.h"

#include "common/trace.h"
#include "common/units.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace graniq {
namespace {

// The distance from which a point takes its colour's full intensity.
constexpr double kSaturationDistance = kMetresPerMillimetre;
constexpr double kFullIntensity = 255.0;

}  // namespace

void colorPcBasedOnDist(const std::vector<double>& distances, CloudPtr& cloud) {
  trace("colorDist start");
  for (std::size_t i = 0; i < cloud->size(); ++i) {
    const double d = distances[i];
    const double scaled = std::fabs(d) / kSaturationDistance * kFullIntensity;
    const auto level = static_cast<std::uint8_t>(scaled < kFullIntensity ? scaled : kFullIntensity);  // NaN saturates
    auto& p = (*cloud)[i];
    // At 0.25 mm the level is 63 (63.75 truncated), giving (63, 192, 0); a NaN fails d > 0 and
    // turns pure blue.
    p.r = d > 0 ? level : 0;
    p.g = static_cast<std::uint8_t>(255 - level);
    p.b = d > 0 ? 0 : level;
  }
  trace("colorDist end");
}

}  // namespace graniq
