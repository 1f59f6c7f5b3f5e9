// Options derived from the scan: today's defaults on millimetre scans, the
// preferred series on micrometre rasters, scaling with the scan, the user's
// own options, the S-filter/L-filter error and the warnings.
#include "graniq_surface.h"
#include "test_common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" int surfaceHeaderCallsFromC(void);

namespace {

constexpr std::uint32_t kAll = GQS_GIVEN_RESOLUTION | GQS_GIVEN_LOWPASS_CUTOFF | GQS_GIVEN_HIGHPASS_CUTOFF |
                               GQS_GIVEN_LAG_WIDTH | GQS_GIVEN_LAG_COUNT | GQS_GIVEN_MESH_LEAF_SIZE |
                               GQS_GIVEN_REMESH_EDGE_LENGTH | GQS_GIVEN_AREA;

std::vector<gq_point> readSampleScan() {
  std::ifstream in(GRANIQ_SAMPLE_SCAN);
  std::vector<gq_point> points;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    gq_point p{};
    if (fields >> p.x >> p.y >> p.z) points.push_back(p);
  }
  return points;
}

// A complete raster of `columns` x `rows` pixels, millimetres.
std::vector<gq_point> raster(int columns, int rows, double dx, double dy, double scale = 1.0) {
  std::vector<gq_point> points;
  points.reserve(static_cast<std::size_t>(columns) * rows);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      points.push_back({c * dx * scale, r * dy * scale, 1e-6 * scale * std::sin(c * 0.3) * std::cos(r * 0.2)});
    }
  }
  return points;
}

struct Derived {
  int rc = -1;
  gqs_options options{};
  std::uint32_t derived = 0;
  std::string warnings, error;
};

Derived derive(const std::vector<gq_point>& points, double dx, double dy, std::uint32_t given = 0,
               const gq_options* user = nullptr) {
  Derived d;
  gqs_default_options(&d.options);
  if (user != nullptr) d.options.base = *user;
  d.rc = gqs_derive_options(points.data(), points.size(), dx, dy, given, &d.options, &d.derived);
  d.warnings = gqs_last_warnings();
  d.error = gqs_last_error();
  return d;
}

// `relative`: 0 for the same doubles to a few units in the last place; a
// cloud's spacing comes from its coordinates' differences, hence a tolerance.
void expectOptions(const gq_options& got, const gq_options& expected, double relative = 0.0) {
  for (double gq_options::*length : {&gq_options::resolution, &gq_options::lowpass_cutoff, &gq_options::highpass_cutoff,
                                     &gq_options::lag_width, &gq_options::mesh_leaf_size,
                                     &gq_options::remesh_edge_length}) {
    if (relative > 0.0) {
      EXPECT_NEAR(got.*length, expected.*length, relative * expected.*length);
    } else {
      EXPECT_DOUBLE_EQ(got.*length, expected.*length);
    }
  }
  EXPECT_EQ(got.lag_count, expected.lag_count);
  EXPECT_EQ(got.use_grid_path, expected.use_grid_path);
}

gq_options optionsOf(double resolution_m, double lowpass_m, double highpass_m, int lags) {
  gq_options o = GQ_OPTIONS_DEFAULT;
  o.resolution = resolution_m;
  o.lowpass_cutoff = lowpass_m;
  o.highpass_cutoff = highpass_m;
  o.lag_width = resolution_m;
  o.lag_count = lags;
  o.mesh_leaf_size = 5 * resolution_m;
  o.remesh_edge_length = 5 * resolution_m;
  return o;
}

// ---- Today's defaults on the scans they were chosen for ----

TEST(SurfaceDerive, BundledSampleGivesTheDefaultsExactly) {
  const std::vector<gq_point> sample = readSampleScan();
  ASSERT_GT(sample.size(), 50000u);
  const Derived d = derive(sample, 0.0, 0.0);
  ASSERT_EQ(d.rc, 0) << d.error;
  const gq_options defaults = GQ_OPTIONS_DEFAULT;
  EXPECT_EQ(std::memcmp(&d.options.base, &defaults, sizeof defaults), 0) << "resolution " << d.options.base.resolution;
  EXPECT_EQ(d.derived, kAll);
  EXPECT_EQ(d.options.area, GQS_AREA_MEASURED);  // filled nodes are not measurements
  EXPECT_EQ(d.warnings, "");
}

TEST(SurfaceDerive, BenchScansGiveTheDefaults) {
  const gq_options defaults = GQ_OPTIONS_DEFAULT;
  for (const double side : {20.0, 30.0}) {
    graniq_test::ScanShape shape;  // 0.05 mm spacing, tilted and offset
    shape.height_mm = side;
    shape.amplitude_mm = 0.002;
    const Derived d = derive(graniq_test::makeScan(shape, 1), 0.0, 0.0);
    ASSERT_EQ(d.rc, 0) << d.error;
    EXPECT_EQ(std::memcmp(&d.options.base, &defaults, sizeof defaults), 0) << side << " mm";
  }
}

// ---- Rasters: every pixel kept, the S-filter from the pixels, the L-filter from the area ----

struct RasterCase {
  const char* name;
  int columns, rows;
  double dx_mm, dy_mm;
  bool as_cloud;  // raster spacing withheld: a scattered cloud's rules apply
  gq_options expected;
  const char* warnings;
};

class SurfaceDeriveRaster : public ::testing::TestWithParam<RasterCase> {};

TEST_P(SurfaceDeriveRaster, FollowsThePreferredSeries) {
  const RasterCase& c = GetParam();
  const std::vector<gq_point> points = raster(c.columns, c.rows, c.dx_mm, c.dy_mm);
  const Derived d = c.as_cloud ? derive(points, 0.0, 0.0) : derive(points, c.dx_mm, c.dy_mm);
  ASSERT_EQ(d.rc, 0) << d.error;
  expectOptions(d.options.base, c.expected, c.as_cloud ? 1e-12 : 0.0);
  EXPECT_EQ(d.derived, kAll);
  EXPECT_EQ(d.warnings, c.warnings);
}

const RasterCase kRasterCases[] = {
    // 83 x 204 um at 0.13 x 0.31 um: the resolution is the larger pixel side;
    // S the first of 1, 2, 2.5, 5, 8 x 10^k from 3 x 0.31 um; L 25 um fits twice into 83 um.
    {"micrometre_raster", 639, 659, 0.00013, 0.00031, false, optionsOf(3.1e-7, 1e-6, 2.5e-5, 10), ""},
    // The same points as a scattered cloud keep the cloud's rules: S = L / 10, resolution S / 4.
    {"micrometre_raster_as_cloud", 639, 659, 0.00013, 0.00031, true, optionsOf(6.25e-7, 2.5e-6, 2.5e-5, 10), ""},
    // The same raster x 10 and x 100: one step along the series each.
    {"micrometre_raster_x10", 639, 659, 0.0013, 0.0031, false, optionsOf(3.1e-6, 1e-5, 2.5e-4, 10), ""},
    {"micrometre_raster_x100", 639, 659, 0.013, 0.031, false, optionsOf(3.1e-5, 1e-4, 2.5e-3, 10), ""},
    // An AFM scan: 256 x 256 pixels of 39 nm.
    {"afm_raster", 256, 256, 3.90625e-5, 3.90625e-5, false, optionsOf(3.90625e-8, 2e-7, 2.5e-6, 10), ""},
    // 3 mm across at 0.1 mm: S 0.5 mm, L 0.8 mm, a band too narrow; the lags stop at a quarter of 3 mm.
    {"coarse_narrow_raster", 31, 301, 0.1, 0.1, false, optionsOf(1e-4, 5e-4, 8e-4, 7),
     "the band from lowpass_cutoff 500 um to highpass_cutoff 800 um is narrower than 5:1\n"},
    // Long sides: L stays at 8 mm.
    {"wide_raster", 601, 501, 0.1, 0.1, false, optionsOf(1e-4, 5e-4, 8e-3, 10), ""},
};

TEST(SurfaceDerive, ARasterTooSmallForItsPixelsAsksForTheCutoffs) {
  // A 7 x 4 softgauge at 1 um: L 0.8 um would fit, but its pixels need S >= 3 um.
  const Derived d = derive(raster(7, 4, 0.001, 0.001), 0.001, 0.001);
  EXPECT_EQ(d.rc, 1);
  EXPECT_EQ(gqs_last_error_code(), GQS_ERROR_CUTOFFS);
  EXPECT_NE(d.error.find("too short for the S-filter its pixel spacing needs: give the cut-offs"), std::string::npos)
      << d.error;
}

TEST(SurfaceDerive, AMapTakesItsMeasuredArea) {
  // 200 x 100 pixels of 1 um, of which only a 40 x 100 pixel band is measured:
  // the L-filter fits the band's 39 um, not the map's 99 um.
  const std::size_t rows = 100, columns = 200;
  std::vector<double> heights(rows * columns, std::nan(""));
  std::vector<std::uint8_t> valid(rows * columns, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 80; c < 120; ++c) {
      heights[r * columns + c] = 1e-6 * std::sin(0.3 * c);
      valid[r * columns + c] = 1;
    }
  }
  for (const bool with_mask : {false, true}) {
    gqs_options o;
    gqs_default_options(&o);
    std::uint32_t derived = 0;
    ASSERT_EQ(gqs_derive_map_options(heights.data(), with_mask ? valid.data() : nullptr, rows, columns, 0.001, 0.001,
                                     0, &o, &derived),
              0)
        << gqs_last_error();
    expectOptions(o.base, optionsOf(1e-6, 5e-6, 8e-6, 9));
    EXPECT_EQ(derived, kAll);
    EXPECT_EQ(o.area, GQS_AREA_MEASURED);
    EXPECT_EQ(std::string(gqs_last_warnings()),
              "the band from lowpass_cutoff 5 um to highpass_cutoff 8 um is narrower than 5:1\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SurfaceDeriveRaster, ::testing::ValuesIn(kRasterCases),
                         [](const ::testing::TestParamInfo<RasterCase>& info) { return std::string(info.param.name); });

TEST(SurfaceDerive, ScalesWithTheScanWhenTheCutoffsAreGiven) {
  // The cut-offs fixed by the user and scaled with the scan: every derived
  // length follows the scan by the same power of two, bit for bit.
  graniq_test::ScanShape shape;
  shape.width_mm = 6.0;
  shape.height_mm = 5.0;
  shape.spacing_mm = 0.02;
  shape.jitter_mm = 0.002;
  const std::vector<gq_point> scan = graniq_test::makeScan(shape, 4);
  gq_options user = GQ_OPTIONS_DEFAULT;
  user.lowpass_cutoff = 0.00005;
  user.highpass_cutoff = 0.0005;
  const Derived reference = derive(scan, 0, 0, GQS_GIVEN_LOWPASS_CUTOFF | GQS_GIVEN_HIGHPASS_CUTOFF, &user);
  ASSERT_EQ(reference.rc, 0) << reference.error;
  EXPECT_NEAR(reference.options.base.resolution, 0.00002, 0.000003);  // the scan's own spacing
  EXPECT_EQ(reference.warnings, "");
  for (const int k : {-6, -1, 3, 10}) {
    const double f = std::ldexp(1.0, k);
    std::vector<gq_point> scaled = scan;
    for (gq_point& p : scaled) p = {p.x * f, p.y * f, p.z * f};
    gq_options scaled_user = user;
    scaled_user.lowpass_cutoff *= f;
    scaled_user.highpass_cutoff *= f;
    const Derived d = derive(scaled, 0, 0, GQS_GIVEN_LOWPASS_CUTOFF | GQS_GIVEN_HIGHPASS_CUTOFF, &scaled_user);
    ASSERT_EQ(d.rc, 0) << d.error;
    EXPECT_EQ(d.options.base.resolution, reference.options.base.resolution * f) << "2^" << k;
    EXPECT_EQ(d.options.base.lag_width, reference.options.base.lag_width * f) << "2^" << k;
    EXPECT_EQ(d.options.base.lag_count, reference.options.base.lag_count) << "2^" << k;
    EXPECT_EQ(d.options.base.mesh_leaf_size, reference.options.base.mesh_leaf_size * f) << "2^" << k;
    EXPECT_EQ(d.warnings, "") << "2^" << k;
  }
}

// ---- The user's own options ----

TEST(SurfaceDerive, GivenOptionsAreKeptAndSetTheOthers) {
  const std::vector<gq_point> points = raster(301, 301, 0.1, 0.1);  // 30 x 30 mm
  struct Case {
    const char* name;
    bool raster;
    std::uint32_t given;
    gq_options user;
    gq_options expected;
  };
  gq_options only_l = GQ_OPTIONS_DEFAULT;
  only_l.highpass_cutoff = 0.0025;
  gq_options only_s = GQ_OPTIONS_DEFAULT;
  only_s.lowpass_cutoff = 0.002;
  gq_options resolution = GQ_OPTIONS_DEFAULT;
  resolution.resolution = 0.0005;
  gq_options lags = GQ_OPTIONS_DEFAULT;
  lags.lag_count = 3;
  lags.lag_width = 0.001;
  gq_options surface = GQ_OPTIONS_DEFAULT;
  surface.mesh_leaf_size = 0.002;
  surface.remesh_edge_length = 0.0015;
  gq_options expected_surface = optionsOf(1e-4, 5e-4, 8e-3, 10);
  expected_surface.mesh_leaf_size = 0.002;
  expected_surface.remesh_edge_length = 0.0015;
  gq_options expected_lags = optionsOf(1e-4, 5e-4, 8e-3, 3);
  expected_lags.lag_width = 0.001;
  const Case cases[] = {
      // A cloud's single cut-off sets the other by the ratio 10.
      {"cloud, only L", false, GQS_GIVEN_HIGHPASS_CUTOFF, only_l, optionsOf(1e-4, 2.5e-4, 2.5e-3, 10)},
      {"cloud, only S", false, GQS_GIVEN_LOWPASS_CUTOFF, only_s, optionsOf(5e-4, 2e-3, 2e-2, 10)},
      // A raster's cut-offs each follow their own rule.
      {"raster, only L", true, GQS_GIVEN_HIGHPASS_CUTOFF, only_l, optionsOf(1e-4, 5e-4, 2.5e-3, 10)},
      {"raster, only S", true, GQS_GIVEN_LOWPASS_CUTOFF, only_s, optionsOf(1e-4, 2e-3, 8e-3, 10)},
      {"resolution", true, GQS_GIVEN_RESOLUTION, resolution, optionsOf(5e-4, 5e-4, 8e-3, 10)},
      {"lags", true, GQS_GIVEN_LAG_COUNT | GQS_GIVEN_LAG_WIDTH, lags, expected_lags},
      {"surface lengths", true, GQS_GIVEN_MESH_LEAF_SIZE | GQS_GIVEN_REMESH_EDGE_LENGTH, surface, expected_surface},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double spacing = c.raster ? 0.1 : 0.0;
    const Derived d = derive(points, spacing, spacing, c.given, &c.user);
    ASSERT_EQ(d.rc, 0) << d.error;
    expectOptions(d.options.base, c.expected, c.raster ? 0.0 : 1e-12);
    EXPECT_EQ(d.derived, kAll & ~c.given);
  }
}

TEST(SurfaceDerive, LowpassAtOrAboveHighpassFailsNamingBoth) {
  const std::vector<gq_point> points = raster(101, 101, 0.1, 0.1);
  gq_options user = GQ_OPTIONS_DEFAULT;
  user.lowpass_cutoff = 0.008;
  user.highpass_cutoff = 0.0008;
  Derived d = derive(points, 0.1, 0.1, GQS_GIVEN_LOWPASS_CUTOFF | GQS_GIVEN_HIGHPASS_CUTOFF, &user);
  EXPECT_EQ(d.rc, 1);
  EXPECT_EQ(d.error,
            "Invalid options lowpass_cutoff 0.008 m and highpass_cutoff 0.0008 m: the lowpass (S-filter) cut-off "
            "must be shorter than the highpass (L-filter) one");
  // Nothing was written.
  EXPECT_EQ(d.options.base.lowpass_cutoff, 0.008);
  EXPECT_EQ(d.options.base.resolution, 0.0002);
  EXPECT_EQ(d.derived, 0u);
  user.lowpass_cutoff = user.highpass_cutoff;
  d = derive(points, 0.1, 0.1, GQS_GIVEN_LOWPASS_CUTOFF | GQS_GIVEN_HIGHPASS_CUTOFF, &user);
  EXPECT_EQ(d.rc, 1);
  EXPECT_NE(d.error.find("lowpass_cutoff 0.0008 m and highpass_cutoff 0.0008 m"), std::string::npos) << d.error;
}

// ---- Warnings ----

TEST(SurfaceDerive, WarnsAboutOptionsThatDoNotFitTheScan) {
  const std::vector<gq_point> points = raster(51, 101, 0.1, 0.1);  // 5 x 10 mm
  struct Case {
    const char* name;
    std::uint32_t given;
    void (*set)(gq_options&);
    const char* warnings;
  };
  const Case cases[] = {
      {"none", 0, [](gq_options&) {}, ""},
      {"long cut-off", GQS_GIVEN_HIGHPASS_CUTOFF, [](gq_options& o) { o.highpass_cutoff = 0.008; },
       "highpass_cutoff 8 mm is longer than the scan's shorter side (5 mm)\n"},
      {"coarse resolution", GQS_GIVEN_RESOLUTION, [](gq_options& o) { o.resolution = 0.001; },
       "resolution 1 mm is coarser than a tenth of the scan's shorter side (5 mm)\n"},
      {"long lags", GQS_GIVEN_LAG_COUNT, [](gq_options& o) { o.lag_count = 60; },
       "the lags reach 60 x 100 um = 6 mm, beyond the scan's shorter side (5 mm)\n"},
      {"narrow band", GQS_GIVEN_LOWPASS_CUTOFF, [](gq_options& o) { o.lowpass_cutoff = 0.001; },
       "the band from lowpass_cutoff 1 mm to highpass_cutoff 2.5 mm is narrower than 5:1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gq_options user = GQ_OPTIONS_DEFAULT;
    c.set(user);
    const Derived d = derive(points, 0.1, 0.1, c.given, &user);
    ASSERT_EQ(d.rc, 0) << d.error;
    EXPECT_EQ(d.warnings, c.warnings);
  }
}

TEST(SurfaceCHeader, CallsFromStrictC99) { EXPECT_EQ(surfaceHeaderCallsFromC(), 0); }

}  // namespace
