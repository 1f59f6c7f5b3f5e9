#include "api/derive_options.h"

#include "api/analysis_driver.h"
#include "api/surface_options.h"
#include "common/length_text.h"
#include "common/units.h"
#include "common/checks.h"
#include "common/error.h"
#include "graniq_surface.h"

#include <Eigen/Eigenvalues>
#include <pcl/point_types.h>
#include <pcl/search/kdtree.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace graniq {
namespace {

constexpr std::uint32_t kAllGiven = GQS_GIVEN_RESOLUTION | GQS_GIVEN_LOWPASS_CUTOFF | GQS_GIVEN_HIGHPASS_CUTOFF |
                                    GQS_GIVEN_LAG_WIDTH | GQS_GIVEN_LAG_COUNT | GQS_GIVEN_MESH_LEAF_SIZE |
                                    GQS_GIVEN_REMESH_EDGE_LENGTH | GQS_GIVEN_AREA | GQS_GIVEN_OUTLIERS |
                                    GQS_GIVEN_ALIGN_ROWS;

constexpr double kLongestCutoffMm = 8.0;     // the longest L-filter the series offers here
constexpr int kCutoffDecades = 1;           // L / S = 10^kCutoffDecades, on the series
constexpr double kCutoffRatio = 10.0;        // the same ratio for a cut-off that is given
static_assert(kCutoffDecades == 1 && kCutoffRatio == 10.0, "one ratio, in decades and as a number");
constexpr double kResolutionPerLowpass = 4;  // a cloud's nodes per S-filter cut-off at least
constexpr double kPixelsPerLowpass = 3;      // a raster's pixels per S-filter cut-off at least
// A raster's L-filter follows its S-filter, not its field of view, so that two
// views of one surface share their cut-offs: the smallest of the L-filter
// series at least this many S-filters long. ISO 25178-3 and ISO 3274 pair
// S-filters with L-filters at ratios from about 30:1 (2.5 um with 0.08 mm) up;
// with the S-filter three to five pixels, 25:1 keeps the L-filter within the
// 256-pixel fields of AFM scans.
constexpr double kRasterBandRatio = 25;
constexpr double kFieldsPerHighpass = 2;     // a raster's measured area holds its L-filter this often unwarned
constexpr double kNarrowestBand = 5;         // L / S below it: a warning
constexpr int kLagCount = 10;
constexpr double kLagReachPerSide = 0.25;    // of the shorter side
constexpr double kSurfaceLengthPerResolution = 5.0;
constexpr double kMaximumResolutionPerSide = 0.1;  // beyond it a warning

// Comparisons of lengths derived from the same scan allow for the rounding of
// their products and quotients, relative to the lengths themselves.
constexpr double kRelativeSlack = 1e-9;

bool isGiven(std::uint32_t given, std::uint32_t bit) { return (given & bit) != 0; }


struct PlaneExtent {
  double x = 0.0, y = 0.0;  // millimetres
};

PlaneBounds planeBounds(const gq_point* points, std::uint64_t count) {
  double xmin = std::numeric_limits<double>::infinity(), xmax = -xmin, ymin = xmin, ymax = -xmin;
  for (std::uint64_t i = 0; i < count; ++i) {
    const gq_point& p = points[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      std::ostringstream msg;
      msg << "Invalid input point " << i << ": coordinates must be finite (x " << p.x << ", y " << p.y << ", z "
          << p.z << ")";
      fail(ErrorCode::Input, msg.str());
    }
    xmin = std::min(xmin, p.x);
    xmax = std::max(xmax, p.x);
    ymin = std::min(ymin, p.y);
    ymax = std::max(ymax, p.y);
  }
  return {xmin, xmax, ymin, ymax};
}

// A raster's extent is a whole number of pixels; snapping removes the rounding
// of the coordinates the host computed from the pixel indices.
double snapToPixels(double extent, double pixel) { return std::round(extent / pixel) * pixel; }


// The largest cut-off of the preferred series 8 x 10^k and 2.5 x 10^k that is
// at most `limit`, as its mantissa (8 or 2.5) and decimal exponent.
// @param limit millimetres, finite and > 0
struct PreferredCutoff {
  double mantissa = 8.0;
  int exponent = 0;
};

// mantissa x 10^exponent, correctly rounded for exponents within +-22.
double decimalValue(double mantissa, int exponent) {
  double power = 1.0;
  for (int i = 0; i < std::abs(exponent); ++i) power *= 10.0;
  return exponent >= 0 ? mantissa * power : mantissa / power;
}

PreferredCutoff largestPreferredCutoff(double limit) {
  // Start a decade above the limit and walk down the series 8, 2.5, 0.8, 0.25, ...
  int exponent = static_cast<int>(std::floor(std::log10(limit))) + 1;
  for (;; --exponent) {
    for (const double mantissa : {8.0, 2.5}) {
      if (decimalValue(mantissa, exponent) <= limit * (1.0 + kRelativeSlack)) return {mantissa, exponent};
    }
  }
}

// The smallest cut-off of the preferred series 8 x 10^k and 2.5 x 10^k that is
// at least `limit` (millimetres, finite and > 0), in metres.
double smallestPreferredCutoff(double limit) {
  // Start two decades below the limit and walk up the series 2.5, 8, 25, 80, ...
  for (int exponent = static_cast<int>(std::floor(std::log10(limit))) - 2;; ++exponent) {
    for (const double mantissa : {2.5, 8.0}) {
      if (decimalValue(mantissa, exponent) >= limit * (1.0 - kRelativeSlack)) {
        return decimalValue(mantissa, exponent - 3);  // millimetres to metres
      }
    }
  }
}

}  // namespace

gq_point PlaneFrame::project(const gq_point& p) const {
  const double d[3] = {p.x - origin[0], p.y - origin[1], p.z - origin[2]};
  return {d[0] * u[0] + d[1] * u[1] + d[2] * u[2], d[0] * v[0] + d[1] * v[1] + d[2] * v[2], 0.0};
}

void PointMoments::add(const gq_point& p) {
  if (count_ == 0) {
    first_[0] = p.x;
    first_[1] = p.y;
    first_[2] = p.z;
  }
  const double d[3] = {p.x - first_[0], p.y - first_[1], p.z - first_[2]};
  for (int i = 0; i < 3; ++i) sum_[i] += d[i];
  products_[0] += d[0] * d[0];
  products_[1] += d[0] * d[1];
  products_[2] += d[0] * d[2];
  products_[3] += d[1] * d[1];
  products_[4] += d[1] * d[2];
  products_[5] += d[2] * d[2];
  ++count_;
}

PlaneFrame PointMoments::frame() const {
  PlaneFrame f;
  if (count_ == 0) return f;
  const double n = static_cast<double>(count_);
  const double mean[3] = {sum_[0] / n, sum_[1] / n, sum_[2] / n};
  Eigen::Matrix3d covariance;
  covariance(0, 0) = products_[0] / n - mean[0] * mean[0];
  covariance(0, 1) = covariance(1, 0) = products_[1] / n - mean[0] * mean[1];
  covariance(0, 2) = covariance(2, 0) = products_[2] / n - mean[0] * mean[2];
  covariance(1, 1) = products_[3] / n - mean[1] * mean[1];
  covariance(1, 2) = covariance(2, 1) = products_[4] / n - mean[1] * mean[2];
  covariance(2, 2) = products_[5] / n - mean[2] * mean[2];
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(covariance);
  // Eigenvalues ascend: the last two columns span the plane. An axis's sign
  // does not change a bound's length or a spacing; its largest component is
  // made positive so that the frame is one.
  const auto axis = [&](int column, double* out) {
    Eigen::Vector3d a = solver.eigenvectors().col(column);
    Eigen::Index largest = 0;
    a.cwiseAbs().maxCoeff(&largest);
    if (a(largest) < 0.0) a = -a;
    for (int i = 0; i < 3; ++i) out[i] = a(i);
  };
  if (solver.info() == Eigen::Success) {
    axis(2, f.u);
    axis(1, f.v);
  }
  for (int i = 0; i < 3; ++i) f.origin[i] = first_[i] + mean[i];
  return f;
}

bool derivesInPrincipalFrame(const gqs_options& options) {
  return options.form == GQS_FORM_DEFAULT || options.form == GQS_FORM_PRINCIPAL_AXES;
}

double medianNeighbourSpacing(const gq_point* points, std::uint64_t count, std::size_t max_queries) {
  requireMemory("nearest-neighbour search over " + std::to_string(count) + " points", static_cast<double>(count),
                sizeof(pcl::PointXYZ) + 64);
  // Relative to the first point, so that single precision keeps the spacing of
  // a small scan far from the origin.
  const double x0 = points[0].x, y0 = points[0].y;
  pcl::PointCloud<pcl::PointXYZ>::Ptr plane(new pcl::PointCloud<pcl::PointXYZ>);
  plane->resize(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    (*plane)[i] = pcl::PointXYZ(static_cast<float>(points[i].x - x0), static_cast<float>(points[i].y - y0), 0.0f);
  }
  pcl::search::KdTree<pcl::PointXYZ> tree(false);
  tree.setInputCloud(plane);

  // Every stride-th point asks; a few neighbours each, so that duplicates of
  // the asking point do not count as its spacing.
  constexpr int kNeighbours = 8;
  const std::uint64_t stride = std::max<std::uint64_t>(1, (count + max_queries - 1) / max_queries);
  std::vector<double> spacings;
  spacings.reserve(static_cast<std::size_t>(count / stride + 1));
  std::vector<int> indices;
  std::vector<float> squared;
  for (std::uint64_t i = 0; i < count; i += stride) {
    const int found = tree.nearestKSearch((*plane)[i], kNeighbours, indices, squared);
    // The tree finds the neighbour; its distance comes from the host's doubles,
    // so that a lattice at 0.1 mm gives 0.1 mm, not its single-precision neighbour.
    double nearest = 0.0;
    for (int k = 0; k < found; ++k) {
      const gq_point& a = points[i];
      const gq_point& b = points[static_cast<std::size_t>(indices[k])];
      const double d = std::hypot(b.x - a.x, b.y - a.y);
      if (squared[k] > 0.0f && d > 0.0) {
        nearest = d;
        break;
      }
    }
    spacings.push_back(nearest);
  }
  auto middle = spacings.begin() + static_cast<std::ptrdiff_t>(spacings.size() / 2);
  std::nth_element(spacings.begin(), middle, spacings.end());
  return *middle;
}

namespace {

// What a derivation knows of the scan besides its extent.
struct ScanSpacing {
  bool raster = false;
  bool map = false;                            // a height map, which the map operators act on
  double dx_mm = 0.0, dy_mm = 0.0;             // a raster's pixel spacing
  std::function<double()> neighbourSpacing_mm;  // a cloud's, computed only when needed
};

void requireKnownBits(std::uint32_t given, const char* function) {
  if ((given & ~kAllGiven) == 0) return;
  std::ostringstream msg;
  msg << "Invalid " << function << " argument given: 0x" << std::hex << given << " (unknown bits 0x"
      << (given & ~kAllGiven) << ")";
  fail(ErrorCode::Argument, msg.str());
}

[[noreturn]] void failNoArea(const PlaneExtent& extent, const char* what) {
  std::ostringstream msg;
  msg << "Invalid input " << what << ": the scan spans no area in the plane (extent " << extent.x << " mm in x, "
      << extent.y << " mm in y); options cannot be derived from it";
  fail(ErrorCode::NoArea, msg.str());
}

// The smallest of 1, 2, 2.5, 5, 8 x 10^k that is at least `limit` (millimetres, > 0), in metres.
double smallestRasterLowpass(double limit_mm) {
  int exponent = static_cast<int>(std::floor(std::log10(limit_mm))) - 1;
  for (;; ++exponent) {
    for (const double mantissa : {1.0, 2.0, 2.5, 5.0, 8.0}) {
      if (decimalValue(mantissa, exponent) >= limit_mm * (1.0 - kRelativeSlack)) {
        return decimalValue(mantissa, exponent - 3);  // millimetres to metres
      }
    }
  }
}

// The cut-offs, the resolution, the lags and the surface lengths from the
// scan's shorter side and spacing; `options` is written only on success.
OptionDerivation deriveFrom(const PlaneExtent& extent, const ScanSpacing& spacing, std::uint32_t given,
                            gqs_options& options) {
  const double side_mm = std::min(extent.x, extent.y);
  const double side_m = side_mm * kMetresPerMillimetre;
  gqs_options all = options;
  gq_options& o = all.base;
  OptionDerivation out;

  // 1. The cut-offs. A raster's S-filter follows its pixels (a sampling
  // distance of at most a third of it) and its L-filter the S-filter, so that
  // neither depends on the field of view. A cloud's L-filter comes from the
  // preferred series and its shorter side, its S-filter is a tenth of it, and
  // a single given cut-off sets the other by that ratio. A cut-off given as
  // none leaves the other to these rules.
  const bool s_given = isGiven(given, GQS_GIVEN_LOWPASS_CUTOFF);
  const bool l_given = isGiven(given, GQS_GIVEN_HIGHPASS_CUTOFF);
  if (s_given && !isNoCutoff(o.lowpass_cutoff)) requireLength("lowpass_cutoff", o.lowpass_cutoff);
  if (l_given && !isNoCutoff(o.highpass_cutoff)) requireLength("highpass_cutoff", o.highpass_cutoff);
  if (spacing.raster) {
    const double sampled = smallestRasterLowpass(kPixelsPerLowpass * std::max(spacing.dx_mm, spacing.dy_mm));
    if (!s_given) o.lowpass_cutoff = sampled;
    if (!l_given) {
      const double s_m = isNoCutoff(o.lowpass_cutoff) ? sampled : o.lowpass_cutoff;
      o.highpass_cutoff = smallestPreferredCutoff(kRasterBandRatio * s_m * kMillimetresPerMetre);
    }
  } else {
    const PreferredCutoff l = largestPreferredCutoff(std::min(kLongestCutoffMm, side_mm / 2.0));
    const double field_l = decimalValue(l.mantissa, l.exponent - 3);  // millimetres to metres
    const double field_s = decimalValue(l.mantissa, l.exponent - 3 - kCutoffDecades);
    if (!s_given && !l_given) {
      o.highpass_cutoff = field_l;
      o.lowpass_cutoff = field_s;
    } else if (!s_given) {
      o.lowpass_cutoff = isNoCutoff(o.highpass_cutoff) ? field_s : o.highpass_cutoff / kCutoffRatio;
    } else if (!l_given) {
      o.highpass_cutoff = isNoCutoff(o.lowpass_cutoff) ? field_l : o.lowpass_cutoff * kCutoffRatio;
    }
  }
  if (!s_given) out.derived |= GQS_GIVEN_LOWPASS_CUTOFF;
  if (!l_given) out.derived |= GQS_GIVEN_HIGHPASS_CUTOFF;
  const bool s_none = isNoCutoff(o.lowpass_cutoff), l_none = isNoCutoff(o.highpass_cutoff);
  if (!s_none && !(o.lowpass_cutoff < o.highpass_cutoff)) {
    std::ostringstream msg;
    msg << "Invalid options lowpass_cutoff " << o.lowpass_cutoff << " m and highpass_cutoff " << o.highpass_cutoff
        << " m: the lowpass (S-filter) cut-off must be shorter than the highpass (L-filter) one";
    fail(ErrorCode::Cutoffs, msg.str());
  }

  // 2. The resolution: a raster keeps every pixel; a cloud its own spacing, but
  // at least four nodes per S-filter cut-off.
  if (isGiven(given, GQS_GIVEN_RESOLUTION)) {
    requireLength("resolution", o.resolution);
  } else {
    const double spacing_m = spacing.raster ? std::max(spacing.dx_mm, spacing.dy_mm) * kMetresPerMillimetre
                                            : spacing.neighbourSpacing_mm() * kMetresPerMillimetre;
    o.resolution = spacing.raster || s_none ? spacing_m : std::max(spacing_m, o.lowpass_cutoff / kResolutionPerLowpass);
    out.derived |= GQS_GIVEN_RESOLUTION;
  }

  // 3. The lags: one resolution wide, as many as reach a quarter of the shorter side, at most 10.
  if (isGiven(given, GQS_GIVEN_LAG_WIDTH)) {
    requireLength("lag_width", o.lag_width);
  } else {
    o.lag_width = o.resolution;
    out.derived |= GQS_GIVEN_LAG_WIDTH;
  }
  if (!isGiven(given, GQS_GIVEN_LAG_COUNT)) {
    const double fitting = std::floor(kLagReachPerSide * side_m / o.lag_width * (1.0 + kRelativeSlack));
    o.lag_count = static_cast<std::int32_t>(std::max(1.0, std::min<double>(kLagCount, fitting)));
    out.derived |= GQS_GIVEN_LAG_COUNT;
  }

  // 4. The variogram path's reference surface.
  if (isGiven(given, GQS_GIVEN_MESH_LEAF_SIZE)) {
    requireLength("mesh_leaf_size", o.mesh_leaf_size);
  } else {
    o.mesh_leaf_size = kSurfaceLengthPerResolution * o.resolution;
    out.derived |= GQS_GIVEN_MESH_LEAF_SIZE;
  }
  if (isGiven(given, GQS_GIVEN_REMESH_EDGE_LENGTH)) {
    requireLength("remesh_edge_length", o.remesh_edge_length);
  } else {
    o.remesh_edge_length = kSurfaceLengthPerResolution * o.resolution;
    out.derived |= GQS_GIVEN_REMESH_EDGE_LENGTH;
  }

  // 5. The area: filled nodes are not measurements, so the measured area is evaluated.
  if (!isGiven(given, GQS_GIVEN_AREA)) {
    all.area = GQS_AREA_MEASURED;
    out.derived |= GQS_GIVEN_AREA;
  }

  // 6. The map operators: artefacts out of every height map, and an AFM
  // scan's lines (the file gives their axis) aligned by the median of their
  // differences, which follows the offsets without flattening features.
  if (!isGiven(given, GQS_GIVEN_OUTLIERS)) {
    all.outliers = spacing.map ? GQS_OUTLIERS_AUTO : GQS_OUTLIERS_NONE;
    out.derived |= GQS_GIVEN_OUTLIERS;
  }
  if (!isGiven(given, GQS_GIVEN_ALIGN_ROWS)) {
    all.align_rows = spacing.map && all.fast_axis != GQS_FAST_AXIS_UNKNOWN ? alignRowsOf(kAfmRowAlignment)
                                                                          : GQS_ALIGN_NONE;
    out.derived |= GQS_GIVEN_ALIGN_ROWS;
  }

  // 7. What does not fit the scan.
  std::ostringstream warnings;
  const std::string side_text = formatLength(side_m);
  const double slack = 1.0 + kRelativeSlack;
  if (!l_none && o.highpass_cutoff > side_m * slack) {
    warnings << "highpass_cutoff " << formatLength(o.highpass_cutoff) << " is longer than the scan's shorter side ("
             << side_text << ")\n";
  } else if (!l_none && spacing.raster && o.highpass_cutoff * kFieldsPerHighpass > side_m * slack) {
    warnings << "highpass_cutoff " << formatLength(o.highpass_cutoff)
             << " fits fewer than twice into the measured area's shorter side (" << side_text
             << "): the L-filter follows the pixel spacing, not the field of view, so that views of one surface "
                "share it\n";
  }
  if (!s_none && o.lowpass_cutoff > side_m * slack) {
    warnings << "lowpass_cutoff " << formatLength(o.lowpass_cutoff) << " is longer than the scan's shorter side ("
             << side_text << ")\n";
  }
  if (!s_none && !l_none && o.highpass_cutoff < kNarrowestBand * o.lowpass_cutoff * (1.0 - kRelativeSlack)) {
    warnings << "the band from lowpass_cutoff " << formatLength(o.lowpass_cutoff) << " to highpass_cutoff "
             << formatLength(o.highpass_cutoff) << " is narrower than " << kNarrowestBand << ":1\n";
  }
  if (o.resolution > kMaximumResolutionPerSide * side_m * slack) {
    warnings << "resolution " << formatLength(o.resolution) << " is coarser than a tenth of the scan's shorter side ("
             << side_text << ")\n";
  }
  const double reach = static_cast<double>(o.lag_count) * o.lag_width;
  if (reach > side_m * slack) {
    warnings << "the lags reach " << o.lag_count << " x " << formatLength(o.lag_width) << " = " << formatLength(reach)
             << ", beyond the scan's shorter side (" << side_text << ")\n";
  }
  out.warnings = warnings.str();
  options = all;
  return out;
}

}  // namespace

OptionDerivation deriveOptions(const gq_point* points, std::uint64_t count, double raster_dx_mm,
                               double raster_dy_mm, std::uint32_t given, gqs_options& options) {
  requireKnownBits(given, "gqs_derive_options");
  const bool raster = raster_dx_mm != 0.0 || raster_dy_mm != 0.0;
  if (raster && !(std::isfinite(raster_dx_mm) && raster_dx_mm > 0.0 && std::isfinite(raster_dy_mm) &&
                          raster_dy_mm > 0.0)) {
    std::ostringstream msg;
    msg << "Invalid raster spacing: dx " << raster_dx_mm << " mm, dy " << raster_dy_mm
        << " mm (both must be finite and greater than 0, or both 0 for a scattered cloud)";
    fail(ErrorCode::Argument, msg.str());
  }
  const PlaneBounds bounds = planeBounds(points, count);
  if (raster || !derivesInPrincipalFrame(options)) {
    return deriveOptionsFromBounds(bounds, raster_dx_mm, raster_dy_mm,
                                   [&] { return medianNeighbourSpacing(points, count); }, given, options);
  }
  // A scattered cloud in the plane of its principal axes.
  PointMoments moments;
  for (std::uint64_t i = 0; i < count; ++i) moments.add(points[i]);
  const PlaneFrame frame = moments.frame();
  requireMemory("the plane of " + std::to_string(count) + " points", static_cast<double>(count), sizeof(gq_point));
  std::vector<gq_point> plane(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = frame.project(points[i]);
  return deriveOptionsFromBounds(planeBounds(plane.data(), count), 0.0, 0.0,
                                 [&] { return medianNeighbourSpacing(plane.data(), count); }, given, options);
}

OptionDerivation deriveOptionsFromBounds(const PlaneBounds& bounds, double raster_dx_mm, double raster_dy_mm,
                                         const std::function<double()>& neighbourSpacing_mm, std::uint32_t given,
                                         gqs_options& options) {
  requireKnownBits(given, "gqs_derive_options");
  ScanSpacing spacing;
  spacing.raster = raster_dx_mm != 0.0 || raster_dy_mm != 0.0;
  spacing.dx_mm = raster_dx_mm;
  spacing.dy_mm = raster_dy_mm;
  spacing.neighbourSpacing_mm = neighbourSpacing_mm;
  PlaneExtent extent{bounds.xmax - bounds.xmin, bounds.ymax - bounds.ymin};
  if (spacing.raster) {
    extent.x = snapToPixels(extent.x, raster_dx_mm);
    extent.y = snapToPixels(extent.y, raster_dy_mm);
  }
  if (!(std::min(extent.x, extent.y) > 0.0) || !std::isfinite(std::min(extent.x, extent.y))) {
    failNoArea(extent, "points");
  }
  return deriveFrom(extent, spacing, given, options);
}

OptionDerivation deriveMapOptions(const double* heights_mm, const std::uint8_t* valid, std::size_t rows,
                                  std::size_t columns, double dx_mm, double dy_mm, std::uint32_t given,
                                  gqs_options& options) {
  requireKnownBits(given, "gqs_derive_map_options");
  // The measured area: the bounding box of the valid nodes.
  std::size_t r0 = rows, r1 = 0, c0 = columns, c1 = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      const std::size_t i = r * columns + c;
      if ((valid != nullptr && valid[i] == 0) || !std::isfinite(heights_mm[i])) continue;
      r0 = std::min(r0, r);
      r1 = std::max(r1, r);
      c0 = std::min(c0, c);
      c1 = std::max(c1, c);
    }
  }
  PlaneExtent extent;
  if (r0 <= r1 && c0 <= c1) {
    extent.x = static_cast<double>(c1 - c0) * dx_mm;
    extent.y = static_cast<double>(r1 - r0) * dy_mm;
  }
  if (!(std::min(extent.x, extent.y) > 0.0)) failNoArea(extent, "map");
  ScanSpacing spacing;
  spacing.raster = true;
  spacing.map = true;
  spacing.dx_mm = dx_mm;
  spacing.dy_mm = dy_mm;
  return deriveFrom(extent, spacing, given, options);
}

}  // namespace graniq
