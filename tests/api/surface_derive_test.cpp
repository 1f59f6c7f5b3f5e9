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
                               GQS_GIVEN_REMESH_EDGE_LENGTH | GQS_GIVEN_AREA | GQS_GIVEN_OUTLIERS |
                               GQS_GIVEN_ALIGN_ROWS;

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

// ---- Rasters: every pixel kept, the S-filter from the pixels, the L-filter from the S-filter ----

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
    // S the first of 1, 2, 2.5, 5, 8 x 10^k from 3 x 0.31 um; L the first of
    // 2.5, 8 x 10^k from 25 x S.
    {"micrometre_raster", 639, 659, 0.00013, 0.00031, false, optionsOf(3.1e-7, 1e-6, 2.5e-5, 10), ""},
    // The same points as a scattered cloud keep the cloud's rules: L fits twice
    // into the shorter side, S = L / 10, resolution S / 4.
    {"micrometre_raster_as_cloud", 639, 659, 0.00013, 0.00031, true, optionsOf(6.25e-7, 2.5e-6, 2.5e-5, 10), ""},
    // The same raster in other units (x 10, x 100): one decade along the series each.
    {"micrometre_raster_x10", 639, 659, 0.0013, 0.0031, false, optionsOf(3.1e-6, 1e-5, 2.5e-4, 10), ""},
    {"micrometre_raster_x100", 639, 659, 0.013, 0.031, false, optionsOf(3.1e-5, 1e-4, 2.5e-3, 10), ""},
    // An AFM scan: 256 x 256 pixels of 39 nm; S 0.2 um, L 8 um over a 10 um field.
    {"afm_raster", 256, 256, 3.90625e-5, 3.90625e-5, false, optionsOf(3.90625e-8, 2e-7, 8e-6, 10),
     "highpass_cutoff 8 um fits fewer than twice into the measured area's shorter side (9.96094 um): the L-filter "
     "follows the pixel spacing, not the field of view, so that views of one surface share it\n"},
    // 3 mm across at 0.1 mm: S 0.5 mm, L 25 mm whatever the field; the lags stop at a quarter of 3 mm.
    {"coarse_narrow_raster", 31, 301, 0.1, 0.1, false, optionsOf(1e-4, 5e-4, 2.5e-2, 7),
     "highpass_cutoff 25 mm is longer than the scan's shorter side (3 mm)\n"},
    {"wide_raster", 601, 501, 0.1, 0.1, false, optionsOf(1e-4, 5e-4, 2.5e-2, 10), ""},
};

TEST(SurfaceDerive, ATinyRasterKeepsItsSamplingsCutoffsAndSaysWhyTheyDoNotFit) {
  // A 7 x 4 softgauge at 1 um: its pixels need S >= 3 um, so S 5 um and L
  // 250 um, both longer than the 3 um it spans.
  const Derived d = derive(raster(7, 4, 0.001, 0.001), 0.001, 0.001);
  ASSERT_EQ(d.rc, 0) << d.error;
  expectOptions(d.options.base, optionsOf(1e-6, 5e-6, 2.5e-4, 1));
  EXPECT_EQ(d.warnings,
            "highpass_cutoff 250 um is longer than the scan's shorter side (3 um)\n"
            "lowpass_cutoff 5 um is longer than the scan's shorter side (3 um)\n"
            "resolution 1 um is coarser than a tenth of the scan's shorter side (3 um)\n");
}

TEST(SurfaceDerive, TwoViewsOfOneSurfaceShareTheirCutoffs) {
  // A 500 x 400 pixel map at 1.66 um and its central half: the same S- and
  // L-filter, the half warned that its L-filter is long for it; in other
  // units (m, mm, nm: x 1e-3, x 1, x 1e6 the pixel) the same cut-offs.
  const auto deriveMap = [](std::size_t rows, std::size_t columns, double pixel_mm, gqs_options& o) {
    std::vector<double> heights(rows * columns);
    for (std::size_t i = 0; i < heights.size(); ++i) heights[i] = 1e-3 * pixel_mm * std::sin(0.1 * i);
    gqs_default_options(&o);
    return gqs_derive_map_options(heights.data(), nullptr, rows, columns, pixel_mm, pixel_mm, 0, &o, nullptr);
  };
  for (const double unit : {1e-3, 1.0, 1e6}) {
    SCOPED_TRACE(unit);
    gqs_options whole, half;
    ASSERT_EQ(deriveMap(400, 500, 0.00166 * unit, whole), 0) << gqs_last_error();
    EXPECT_EQ(std::string(gqs_last_warnings()), "");
    ASSERT_EQ(deriveMap(200, 250, 0.00166 * unit, half), 0) << gqs_last_error();
    EXPECT_NE(std::string(gqs_last_warnings()).find("fits fewer than twice"), std::string::npos) << gqs_last_warnings();
    EXPECT_DOUBLE_EQ(whole.base.lowpass_cutoff, 5e-6 * unit);
    EXPECT_DOUBLE_EQ(whole.base.highpass_cutoff, 2.5e-4 * unit);
    EXPECT_EQ(half.base.lowpass_cutoff, whole.base.lowpass_cutoff);
    EXPECT_EQ(half.base.highpass_cutoff, whole.base.highpass_cutoff);
  }
}

TEST(SurfaceDerive, AMapTakesItsMeasuredArea) {
  // 200 x 100 pixels of 1 um, of which only a 40 x 100 pixel band is measured:
  // the lags and the warnings measure the band's 39 um, not the map's 99 um.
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
    expectOptions(o.base, optionsOf(1e-6, 5e-6, 2.5e-4, 9));
    EXPECT_EQ(derived, kAll);
    EXPECT_EQ(o.area, GQS_AREA_MEASURED);
    EXPECT_EQ(std::string(gqs_last_warnings()), "highpass_cutoff 250 um is longer than the scan's shorter side (39 um)\n");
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
  gq_options expected_surface = optionsOf(1e-4, 5e-4, 2.5e-2, 10);
  expected_surface.mesh_leaf_size = 0.002;
  expected_surface.remesh_edge_length = 0.0015;
  gq_options expected_lags = optionsOf(1e-4, 5e-4, 2.5e-2, 3);
  expected_lags.lag_width = 0.001;
  const Case cases[] = {
      // A cloud's single cut-off sets the other by the ratio 10.
      {"cloud, only L", false, GQS_GIVEN_HIGHPASS_CUTOFF, only_l, optionsOf(1e-4, 2.5e-4, 2.5e-3, 10)},
      {"cloud, only S", false, GQS_GIVEN_LOWPASS_CUTOFF, only_s, optionsOf(5e-4, 2e-3, 2e-2, 10)},
      // A raster's cut-offs each follow their own rule.
      {"raster, only L", true, GQS_GIVEN_HIGHPASS_CUTOFF, only_l, optionsOf(1e-4, 5e-4, 2.5e-3, 10)},
      {"raster, only S", true, GQS_GIVEN_LOWPASS_CUTOFF, only_s, optionsOf(1e-4, 2e-3, 8e-2, 10)},
      {"resolution", true, GQS_GIVEN_RESOLUTION, resolution, optionsOf(5e-4, 5e-4, 2.5e-2, 10)},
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
  // Each case gives an L-filter of 2.5 mm unless it sets its own: the
  // raster's own would be 25 mm.
  const Case cases[] = {
      {"none", 0, [](gq_options&) {}, ""},
      {"long cut-off", 0, [](gq_options& o) { o.highpass_cutoff = 0.008; },
       "highpass_cutoff 8 mm is longer than the scan's shorter side (5 mm)\n"},
      {"cut-off that fits once", 0, [](gq_options& o) { o.highpass_cutoff = 0.004; },
       "highpass_cutoff 4 mm fits fewer than twice into the measured area's shorter side (5 mm): the L-filter "
       "follows the pixel spacing, not the field of view, so that views of one surface share it\n"},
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
    user.highpass_cutoff = 0.0025;
    c.set(user);
    const Derived d = derive(points, 0.1, 0.1, c.given | GQS_GIVEN_HIGHPASS_CUTOFF, &user);
    ASSERT_EQ(d.rc, 0) << d.error;
    EXPECT_EQ(d.warnings, c.warnings);
  }
}

// ---- The map operators: height maps take them, points never ----

TEST(SurfaceDerive, MapsTakeTheOperatorsAndAnAfmScanItsLineAlignment) {
  const std::size_t rows = 40, columns = 50;
  std::vector<double> heights(rows * columns);
  for (std::size_t i = 0; i < heights.size(); ++i) heights[i] = 1e-4 * std::sin(0.7 * i);
  struct Case {
    const char* name;
    std::int32_t fast_axis;
    std::int32_t align_rows;
  };
  const Case cases[] = {{"optical", GQS_FAST_AXIS_UNKNOWN, GQS_ALIGN_NONE},
                        {"afm, lines along x", GQS_FAST_AXIS_X, GQS_ALIGN_MEDIAN_DIFFERENCE},
                        {"afm, lines along y", GQS_FAST_AXIS_Y, GQS_ALIGN_MEDIAN_DIFFERENCE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gqs_options o;
    gqs_default_options(&o);
    o.fast_axis = c.fast_axis;
    std::uint32_t derived = 0;
    ASSERT_EQ(gqs_derive_map_options(heights.data(), nullptr, rows, columns, 0.001, 0.001, 0, &o, &derived), 0)
        << gqs_last_error();
    EXPECT_EQ(o.outliers, GQS_OUTLIERS_AUTO);
    EXPECT_EQ(o.align_rows, c.align_rows);
    EXPECT_EQ(derived & (GQS_GIVEN_OUTLIERS | GQS_GIVEN_ALIGN_ROWS), GQS_GIVEN_OUTLIERS | GQS_GIVEN_ALIGN_ROWS);
    // Given, they are the user's.
    o.outliers = GQS_OUTLIERS_NONE;
    o.align_rows = GQS_ALIGN_POLYNOMIAL;
    ASSERT_EQ(gqs_derive_map_options(heights.data(), nullptr, rows, columns, 0.001, 0.001,
                                     GQS_GIVEN_OUTLIERS | GQS_GIVEN_ALIGN_ROWS, &o, &derived),
              0);
    EXPECT_EQ(o.outliers, GQS_OUTLIERS_NONE);
    EXPECT_EQ(o.align_rows, GQS_ALIGN_POLYNOMIAL);
  }
  // Points, a raster's among them, are not maps.
  for (const double spacing : {0.0, 0.1}) {
    Derived d;
    gqs_default_options(&d.options);
    d.options.fast_axis = GQS_FAST_AXIS_X;
    d.options.outliers = GQS_OUTLIERS_AUTO;
    const std::vector<gq_point> points = raster(31, 21, 0.1, 0.1);
    ASSERT_EQ(gqs_derive_options(points.data(), points.size(), spacing, spacing, 0, &d.options, &d.derived), 0);
    EXPECT_EQ(d.options.outliers, GQS_OUTLIERS_NONE);
    EXPECT_EQ(d.options.align_rows, GQS_ALIGN_NONE);
  }
}

// ---- A cut-off of none ----

TEST(SurfaceDerive, ACutoffOfNoneLeavesTheOtherToItsRule) {
  const std::vector<gq_point> points = raster(301, 201, 0.1, 0.1);  // 30 x 20 mm at 0.1 mm
  struct Case {
    const char* name;
    bool raster;
    std::uint32_t given;
    double lowpass, highpass;  // given values (metres), inf for none
    double expected_resolution, expected_lowpass, expected_highpass;
  };
  const double none = INFINITY;
  const Case cases[] = {
      // A raster: S from its pixels, L from S, whichever is none.
      {"raster, no L-filter", true, GQS_GIVEN_HIGHPASS_CUTOFF, 0.0, none, 1e-4, 5e-4, none},
      {"raster, no S-filter", true, GQS_GIVEN_LOWPASS_CUTOFF, none, 0.0, 1e-4, none, 2.5e-2},
      // A cloud: L from its side, S a tenth of it; without an S-filter the
      // resolution is the cloud's own spacing.
      {"cloud, no L-filter", false, GQS_GIVEN_HIGHPASS_CUTOFF, 0.0, none, 2e-4, 8e-4, none},
      {"cloud, no S-filter", false, GQS_GIVEN_LOWPASS_CUTOFF, none, 0.0, 1e-4, none, 8e-3},
      {"both none", true, GQS_GIVEN_LOWPASS_CUTOFF | GQS_GIVEN_HIGHPASS_CUTOFF, none, none, 1e-4, none, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gq_options user = GQ_OPTIONS_DEFAULT;
    if (c.given & GQS_GIVEN_LOWPASS_CUTOFF) user.lowpass_cutoff = c.lowpass;
    if (c.given & GQS_GIVEN_HIGHPASS_CUTOFF) user.highpass_cutoff = c.highpass;
    const double spacing = c.raster ? 0.1 : 0.0;
    const Derived d = derive(points, spacing, spacing, c.given, &user);
    ASSERT_EQ(d.rc, 0) << d.error;
    EXPECT_NEAR(d.options.base.resolution, c.expected_resolution, 1e-12);
    EXPECT_EQ(d.options.base.lowpass_cutoff, c.expected_lowpass);
    EXPECT_EQ(d.options.base.highpass_cutoff, c.expected_highpass);
    if (std::isinf(c.expected_highpass)) EXPECT_EQ(d.warnings.find("highpass"), std::string::npos) << d.warnings;
    if (std::isinf(c.expected_lowpass)) EXPECT_EQ(d.warnings.find("lowpass"), std::string::npos) << d.warnings;
  }
}

// ---- A cloud in its own frame ----

// The cloud turned by `degrees` about the x axis through its centroid.
std::vector<gq_point> tiltedAboutX(const std::vector<gq_point>& points, double degrees) {
  double cy = 0.0, cz = 0.0;
  for (const gq_point& p : points) {
    cy += p.y;
    cz += p.z;
  }
  cy /= static_cast<double>(points.size());
  cz /= static_cast<double>(points.size());
  const double a = degrees * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a);
  std::vector<gq_point> out(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double y = points[i].y - cy, z = points[i].z - cz;
    out[i] = {points[i].x, cy + c * y - s * z, cz + s * y + c * z};
  }
  return out;
}

TEST(SurfaceDerive, ATiltedCloudDerivesAndEvaluatesAsTheFlatOne) {
  const std::vector<gq_point> flat = readSampleScan();
  const std::vector<gq_point> tilted = tiltedAboutX(flat, 60.0);
  const Derived a = derive(flat, 0.0, 0.0), b = derive(tilted, 0.0, 0.0);
  ASSERT_EQ(a.rc, 0) << a.error;
  ASSERT_EQ(b.rc, 0) << b.error;
  expectOptions(b.options.base, a.options.base);
  EXPECT_EQ(b.warnings, a.warnings);
  // Measured in x and y (a form that does not rotate the cloud), the tilted
  // scan is 10 mm across, not 20: its L-filter follows.
  Derived in_xy;
  gqs_default_options(&in_xy.options);
  in_xy.options.form = GQS_FORM_PLANE;
  ASSERT_EQ(gqs_derive_options(tilted.data(), tilted.size(), 0.0, 0.0, 0, &in_xy.options, nullptr), 0);
  EXPECT_EQ(in_xy.options.base.highpass_cutoff, 0.0025);

  double sa[2] = {0.0, 0.0};
  const Derived* derived[2] = {&a, &b};
  const std::vector<gq_point>* clouds[2] = {&flat, &tilted};
  for (int k = 0; k < 2; ++k) {
    gqs_evaluation ev{};
    ev.struct_size = sizeof ev;
    ASSERT_EQ(gqs_evaluate(clouds[k]->data(), clouds[k]->size(), &derived[k]->options, &ev), 0) << gqs_last_error();
    sa[k] = ev.result.sa;
    gqs_free_evaluation(&ev);
  }
  EXPECT_NEAR(sa[1], sa[0], 0.02 * sa[0]);
}

TEST(SurfaceCHeader, CallsFromStrictC99) { EXPECT_EQ(surfaceHeaderCallsFromC(), 0); }

}  // namespace
