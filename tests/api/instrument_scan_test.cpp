// Scans at instrument length scales through the C interface: the same scan in
// other units gives the same answer in those units, and fine rasters come out
// complete and right.
#include "api/analysis.h"
#include "graniq_native.h"
#include "test_common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using graniq_test::Analysis;
using graniq_test::runQuietly;
using graniq_test::makeRaster;
using graniq_test::RasterShape;

std::vector<gq_point> scaled(std::vector<gq_point> points, double factor) {
  for (auto& p : points) {
    p.x *= factor;
    p.y *= factor;
    p.z *= factor;
  }
  return points;
}

gq_options scaled(gq_options o, double factor) {
  o.resolution *= factor;
  o.mesh_leaf_size *= factor;
  o.remesh_edge_length *= factor;
  o.lag_width *= factor;
  o.highpass_cutoff *= factor;
  o.lowpass_cutoff *= factor;
  return o;
}

void expectScaledBy(const Analysis& base, const Analysis& other, double factor) {
  ASSERT_EQ(base.rc, 0) << gq_last_error();
  ASSERT_EQ(other.rc, 0) << gq_last_error();
  auto near = [factor](double expected, double actual, const char* what) {
    EXPECT_NEAR(actual, expected * factor, 1e-3 * std::fabs(expected * factor)) << what;
  };
  near(base.r.sa, other.r.sa, "Sa");
  near(base.r.sq, other.r.sq, "Sq");
  near(base.r.svr, other.r.svr, "Svr");
  EXPECT_EQ(other.r.point_count, base.r.point_count);
  ASSERT_EQ(other.r.lag_count, base.r.lag_count);
  for (std::size_t k = 0; k < base.r.lag_count; ++k) near(base.r.lag_values[k], other.r.lag_values[k], "lag value");
}

// A gap-free scan: 6 x 5 mm on a jittered 0.05 mm lattice, a sine and noise, tilted.
std::vector<gq_point> gapFreeScan() {
  graniq_test::ScanShape shape;
  shape.width_mm = 6.0;
  shape.height_mm = 5.0;
  shape.amplitude_mm = 0.004;
  shape.wavelength_mm = 1.0;
  shape.noise_sigma_mm = 0.001;
  return graniq_test::makeScan(shape);
}

gq_options scanOptions(bool grid_path) {
  gq_options o = graniq_test::defaultOptions();
  o.use_grid_path = grid_path ? 1 : 0;
  o.lowpass_cutoff = 0.0004;
  o.highpass_cutoff = 0.002;
  o.mesh_leaf_size = 0.0005;
  o.remesh_edge_length = 0.0005;
  o.lag_count = 5;
  return o;
}

// A raster like a chromatic sensor's: 160 x 120 pixels at 24 um, a band of 16
// unmeasured rows from its left edge across most of it and three round holes 0.29 to 0.53 mm wide. Every
// gap is wider than ten pixels and narrower than 2 mm, the size a fixed limit
// once bridged at one scale and not at another.
std::vector<gq_point> bandedRaster() {
  graniq_test::RasterShape shape;
  shape.columns = 160;
  shape.rows = 120;
  shape.spacing_mm = 0.024;
  shape.amplitude_mm = 0.002;
  shape.wavelength_mm = 0.5;
  shape.noise_sigma_mm = 0.0002;
  shape.quantum_mm = 1e-6;
  std::vector<gq_point> points;
  struct Hole {
    double x, y, r;
  };
  const Hole holes[] = {{0.8, 0.6, 0.145}, {2.2, 2.3, 0.2}, {3.1, 0.9, 0.265}};
  for (const gq_point& p : makeRaster(shape, 7)) {
    const int row = static_cast<int>(std::lround(p.y / shape.spacing_mm));
    bool gap = row >= 60 && row < 76 && p.x < 3.0;
    for (const Hole& h : holes) gap = gap || std::hypot(p.x - h.x, p.y - h.y) < h.r;
    if (!gap) points.push_back(p);
  }
  return points;
}

gq_options bandedRasterOptions(bool grid_path) {
  gq_options o = graniq_test::defaultOptions();
  o.use_grid_path = grid_path ? 1 : 0;
  o.resolution = 24e-6;
  o.lag_width = 24e-6;
  o.lag_count = 5;
  o.lowpass_cutoff = 0.08e-3;
  o.highpass_cutoff = 0.8e-3;
  o.mesh_leaf_size = 0.24e-3;
  o.remesh_edge_length = 0.24e-3;
  return o;
}

struct ScaleCase {
  bool banded;    // bandedRaster() rather than gapFreeScan()
  int k;          // every length times 2^k
  bool grid_path;
};

void PrintTo(const ScaleCase& c, std::ostream* os) {
  *os << (c.banded ? "banded raster, " : "gap-free scan, ") << (c.grid_path ? "grid" : "variogram")
      << " path, lengths x 2^" << c.k;
}

std::string scaleCaseName(const testing::TestParamInfo<ScaleCase>& info) {
  const int k = info.param.k;
  return std::string(info.param.banded ? "Banded" : "") + (info.param.grid_path ? "Grid" : "Variogram") +
         (k < 0 ? "Minus" : "Plus") + std::to_string(std::abs(k));
}

class ScaleInvariance : public testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleInvariance, ResultsScaleWithTheScan) {
  const ScaleCase& c = GetParam();
  const std::vector<gq_point> points = c.banded ? bandedRaster() : gapFreeScan();
  const gq_options options = c.banded ? bandedRasterOptions(c.grid_path) : scanOptions(c.grid_path);
  const double factor = std::ldexp(1.0, c.k);
  const auto base = runQuietly(points, options);
  const auto other = runQuietly(scaled(points, factor), scaled(options, factor));
  expectScaledBy(*base, *other, factor);
}

std::vector<ScaleCase> scaleCases() {
  std::vector<ScaleCase> cases;
  for (bool grid_path : {true, false}) {
    for (int k = -12; k <= 3; ++k) {
      if (k != 0) cases.push_back({false, k, grid_path});
    }
    for (int k : {-12, -8, -4, 3, 6}) cases.push_back({true, k, grid_path});
  }
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Scans, ScaleInvariance, testing::ValuesIn(scaleCases()), scaleCaseName);

// Grid resolutions of 0.5 to 5 mm used to erase every triangle. Each runs on
// the gap-free scan scaled up by 2^k, and must give the answer of the scan at
// its own size at resolution / 2^k.
TEST(CoarseGrids, GiveTheScaledAnswer) {
  const std::vector<gq_point> points = gapFreeScan();
  struct Case {
    double resolution_m;
    int k;
  };
  for (const Case& c : {Case{0.0005, 2}, Case{0.001, 3}, Case{0.002, 4}, Case{0.005, 5}}) {
    const double factor = std::ldexp(1.0, c.k);
    gq_options small = scanOptions(true);
    small.resolution = c.resolution_m / factor;
    small.lag_width = small.resolution;
    const auto base = runQuietly(points, small);
    const auto coarse = runQuietly(scaled(points, factor), scaled(small, factor));
    SCOPED_TRACE(testing::Message() << "resolution " << c.resolution_m);
    expectScaledBy(*base, *coarse, factor);
  }
}

// The options a new user picks for a raster: the pixel spacing as resolution and
// lag width, the largest ISO cut-off that fits three times into the scan, and a
// tenth of it.
gq_options rasterOptions(const RasterShape& shape, bool grid_path) {
  const double spacing_m = shape.spacing_mm / 1000.0;
  const double side_m = std::min(shape.columns, shape.rows) * spacing_m;
  double highpass = 0.0;
  for (double cutoff : {8e-3, 2.5e-3, 0.8e-3, 0.25e-3, 0.08e-3, 0.025e-3, 0.008e-3, 0.0025e-3}) {
    if (3.0 * cutoff <= side_m * (1.0 + 1e-9)) {
      highpass = cutoff;
      break;
    }
  }
  gq_options o = graniq_test::defaultOptions();
  o.use_grid_path = grid_path ? 1 : 0;
  o.resolution = spacing_m;
  o.lag_width = spacing_m;
  o.lag_count = 5;
  o.highpass_cutoff = highpass;
  o.lowpass_cutoff = highpass / 10.0;
  o.mesh_leaf_size = 10.0 * spacing_m;
  o.remesh_edge_length = 10.0 * spacing_m;
  return o;
}

struct RasterCase {
  const char* name;
  RasterShape shape;
};

void PrintTo(const RasterCase& c, std::ostream* os) { *os << c.name; }

RasterShape afm() { return RasterShape{}; }  // 10 um square at 40 nm

RasterShape profilometer() {  // 1 x 0.75 mm at 1.6 um
  RasterShape s;
  s.columns = 625;
  s.rows = 469;
  s.spacing_mm = 1.6e-3;
  s.amplitude_mm = 2e-4;
  s.wavelength_mm = 0.05;
  s.slope_x = 0.01;
  s.slope_y = 0.004;
  s.invalid_every = 1009;
  return s;
}

class FineRaster : public testing::TestWithParam<RasterCase> {};

TEST_P(FineRaster, GridPathKeepsTheRasterAndMeasuresTheSine) {
  const RasterShape& shape = GetParam().shape;
  const gq_options o = rasterOptions(shape, true);
  const auto a = runQuietly(makeRaster(shape), o);
  ASSERT_EQ(a->rc, 0) << gq_last_error();
  EXPECT_GE(a->r.point_count, 0.95 * shape.columns * shape.rows);
  const double mm_to_um = 1000.0;
  const double expected_um =
      graniq_test::predictedSineSq(shape.amplitude_mm * mm_to_um, shape.wavelength_mm * mm_to_um,
                                   o.highpass_cutoff * 1e6, o.lowpass_cutoff * 1e6, o.resolution * 1e6);
  EXPECT_NEAR(a->r.sq, expected_um, 0.03 * expected_um);
}

TEST_P(FineRaster, VariogramPathKeepsThePointsOnAFullSurface) {
  const RasterShape& shape = GetParam().shape;
  const std::vector<gq_point> points = makeRaster(shape);
  setenv("GRANIQ_LEGACY_DIAGNOSTICS", "1", 1);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto a = std::make_unique<Analysis>(points, rasterOptions(shape, false));
  testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  unsetenv("GRANIQ_LEGACY_DIAGNOSTICS");
  ASSERT_EQ(a->rc, 0) << gq_last_error();
  EXPECT_GE(a->r.point_count, 0.9 * points.size());

  // The reference surface: about two triangles per thinned point.
  std::smatch thinned, facets;
  ASSERT_TRUE(std::regex_search(out, thinned, std::regex("\\[legacy\\] prep_mesh_points: (\\d+)")));
  ASSERT_TRUE(std::regex_search(out, facets, std::regex("(\\d+) facet\\(s\\) generated by reconstruction\\.")));
  const double per_point = std::stod(facets[1]) / std::stod(thinned[1]);
  EXPECT_GT(per_point, 1.8);
  EXPECT_LT(per_point, 2.1);
}

INSTANTIATE_TEST_SUITE_P(Instruments, FineRaster,
                         testing::Values(RasterCase{"Afm", afm()}, RasterCase{"Profilometer", profilometer()}),
                         [](const testing::TestParamInfo<RasterCase>& info) { return info.param.name; });

}  // namespace
