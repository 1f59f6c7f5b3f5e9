// Rasters evaluated as rasters, through the companion's public header: every
// measured node of a map with gaps is evaluated and none fails the measured
// area; the rectangle area keeps the first interface's results; the evaluated
// area is described; a map in other units gives the same result.
#include "api/host_calls.h"
#include "graniq_surface.h"
#include "test_common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

using Map = graniq_test::MapMm;

// 160 x 120 pixels of 1 x 1.5 um: a tilt, a 20 um wave across x, fine noise.
Map texture(std::uint32_t seed = 1) {
  Map m;
  m.rows = 120;
  m.columns = 160;
  m.dx = 0.001;
  m.dy = 0.0015;
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 2e-6);
  m.heights.resize(m.rows * m.columns);
  for (std::size_t r = 0; r < m.rows; ++r) {
    for (std::size_t c = 0; c < m.columns; ++c) {
      const double x = c * m.dx, y = r * m.dy;
      m.heights[r * m.columns + c] = 0.002 * x - 0.001 * y + 5e-5 * std::sin(2 * kPi * x / 0.02) + noise(rng);
    }
  }
  return m;
}

struct MapCase {
  const char* name;
  std::function<void(Map&)> gaps;
};

const MapCase kMapCases[] = {
    {"complete", [](Map&) {}},
    {"dropout_band",
     [](Map& m) {
       for (std::size_t r = 50; r < 62; ++r) {
         for (std::size_t c = 0; c < m.columns; ++c) m.heights[r * m.columns + c] = NAN;
       }
     }},
    {"ragged_border",
     [](Map& m) {
       std::mt19937 rng(7);
       for (std::size_t r = 0; r < m.rows; ++r) {
         const std::size_t left = rng() % 25, right = rng() % 25;
         for (std::size_t c = 0; c < left; ++c) m.heights[r * m.columns + c] = NAN;
         for (std::size_t c = m.columns - right; c < m.columns; ++c) m.heights[r * m.columns + c] = NAN;
       }
     }},
    {"scattered_pixels",
     [](Map& m) {
       std::mt19937 rng(11);
       for (double& h : m.heights) {
         if (rng() % 50 == 0) h = NAN;
       }
     }},
    {"ring",
     [](Map& m) {
       for (std::size_t r = 0; r < m.rows; ++r) {
         for (std::size_t c = 0; c < m.columns; ++c) {
           const double radius = std::hypot((c - 80.0) * m.dx, (r - 60.0) * m.dy);
           if (radius < 0.02 || radius > 0.075) m.heights[r * m.columns + c] = NAN;
         }
       }
     }},
};

std::string caseName(const ::testing::TestParamInfo<MapCase>& info) { return info.param.name; }

// Failures name the case, not its bytes.
void PrintTo(const MapCase& c, std::ostream* out) { *out << c.name; }

// Options fitted to the texture, the same for every case: 2.5 um and 25 um cut-offs.
gqs_options mapOptions(int area) {
  gqs_options o;
  gqs_default_options(&o);
  o.base.resolution = 0.0015e-3;
  o.base.lowpass_cutoff = 2.5e-6;
  o.base.highpass_cutoff = 25e-6;
  o.base.lag_width = 1.5e-6;
  o.base.lag_count = 6;
  o.area = area;
  return o;
}

struct Evaluated {
  gqs_evaluation e;
  int rc = -1;
  Evaluated() {
    std::memset(&e, 0, sizeof e);
    e.struct_size = sizeof e;
  }
  Evaluated(const Evaluated&) = delete;
  Evaluated& operator=(const Evaluated&) = delete;
  ~Evaluated() { gqs_free_evaluation(&e); }
};

// The measured pixels as the points a reader hands on.
std::vector<gq_point> pointsOf(const Map& m) {
  std::vector<gq_point> points;
  for (std::size_t r = 0; r < m.rows; ++r) {
    for (std::size_t c = 0; c < m.columns; ++c) {
      const double h = m.heights[r * m.columns + c];
      if (!std::isnan(h)) points.push_back({c * m.dx, r * m.dy, h});
    }
  }
  return points;
}

class MapAreas : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapAreas, MeasuredAreaEvaluatesEveryValidNode) {
  Map m = texture();
  GetParam().gaps(m);
  const gqs_options o = mapOptions(GQS_AREA_MEASURED);
  Evaluated ev;
  ev.rc = gqs_evaluate_map(m.heights.data(), nullptr, m.rows, m.columns, m.dx, m.dy, &o, &ev.e);
  ASSERT_EQ(ev.rc, 0) << gqs_last_error();
  const gqs_evaluation& e = ev.e;
  const std::size_t valid = m.valid();
  EXPECT_EQ(e.rows, m.rows);
  EXPECT_EQ(e.columns, m.columns);
  EXPECT_EQ(e.dx_mm, m.dx);
  EXPECT_EQ(e.dy_mm, m.dy);
  EXPECT_EQ(e.area, GQS_AREA_MEASURED);
  EXPECT_EQ(e.form, GQS_FORM_PLANE);
  EXPECT_EQ(e.measured_count, valid);
  EXPECT_EQ(e.filled_count, 0u);
  EXPECT_EQ(e.invalid_count, m.rows * m.columns - valid);
  EXPECT_EQ(e.evaluated_fraction, 1.0);
  EXPECT_EQ(e.result.input_count, valid);
  EXPECT_EQ(e.result.point_count, valid);
  ASSERT_EQ(e.result.height_count, valid);
  std::size_t k = 0;
  for (std::size_t i = 0; i < m.rows * m.columns; ++i) {
    const bool measured = !std::isnan(m.heights[i]);
    ASSERT_EQ(e.node_state[i], measured ? GQS_NODE_MEASURED : GQS_NODE_INVALID) << i;
    if (!measured) {
      ASSERT_TRUE(std::isnan(e.heights_mm[i])) << i;
      continue;
    }
    ASSERT_TRUE(std::isfinite(e.heights_mm[i])) << i;
    ASSERT_EQ(e.heights_mm[i], e.result.heights[k++]) << i;
  }
  // One Sa and one Sq per result; the wave's remains in the band are some tens of nanometres.
  ASSERT_NE(e.parameters, nullptr);
  EXPECT_EQ(e.parameters->sa, e.result.sa);
  EXPECT_EQ(e.parameters->sq, e.result.sq);
  EXPECT_GT(e.result.sa, 0.005);
  EXPECT_LT(e.result.sa, 0.2);
  EXPECT_TRUE(std::isfinite(e.result.svr));
  // The wave's crests run along y, longer than the map: Str has no value, and
  // says so; nothing else warns.
  EXPECT_STREQ(gqs_last_warnings(),
               "Str is not defined: the autocorrelation does not fall to s = 0.2 within the evaluated area in some "
               "direction (a lay longer than the area); it is reported as 0\n");
}

TEST_P(MapAreas, RectangleAreaOfThePointsIsTheFirstInterfacesResult) {
  Map m = texture();
  GetParam().gaps(m);
  const std::vector<gq_point> points = pointsOf(m);
  const gqs_options o = mapOptions(GQS_AREA_RECTANGLE);
  const graniq_test::Outcome native = graniq_test::runCall({GetParam().name, points, o.base});
  Evaluated ev;
  ev.rc = gqs_evaluate(points.data(), points.size(), &o, &ev.e);
  ASSERT_EQ(ev.rc, native.rc) << gqs_last_error() << " / " << native.error;
  if (native.rc != 0) {
    EXPECT_EQ(gqs_last_error(), native.error);
    return;
  }
  EXPECT_EQ(std::memcmp(&ev.e.result.sa, &native.record.sa, 3 * sizeof(double)), 0);
  EXPECT_EQ(ev.e.result.point_count, native.record.point_count);
  ASSERT_EQ(ev.e.result.height_count, native.heights.size());
  EXPECT_EQ(std::memcmp(ev.e.result.heights, native.heights.data(), native.heights.size() * sizeof(double)), 0);
  EXPECT_EQ(ev.e.invalid_count, 0u);
}

TEST_P(MapAreas, RectangleAreaOfTheMapIsCompleteOrRefused) {
  Map m = texture();
  GetParam().gaps(m);
  const gqs_options o = mapOptions(GQS_AREA_RECTANGLE);
  Evaluated ev;
  ev.rc = gqs_evaluate_map(m.heights.data(), nullptr, m.rows, m.columns, m.dx, m.dy, &o, &ev.e);
  if (ev.rc != 0) {
    EXPECT_EQ(gqs_last_error_code(), GQS_ERROR_GRID) << gqs_last_error();
    return;
  }
  const gqs_evaluation& e = ev.e;
  EXPECT_EQ(e.area, GQS_AREA_RECTANGLE);
  EXPECT_EQ(e.invalid_count, 0u);
  EXPECT_EQ(e.measured_count + e.filled_count, e.rows * e.columns);
  EXPECT_LE(e.measured_count, m.valid());
  EXPECT_NEAR(e.evaluated_fraction, static_cast<double>(e.measured_count) / m.valid(), 1e-15);
  for (std::size_t i = 0; i < e.rows * e.columns; ++i) ASSERT_TRUE(std::isfinite(e.heights_mm[i])) << i;
  if (std::string(GetParam().name) == "complete") EXPECT_EQ(e.measured_count, m.valid());
}

INSTANTIATE_TEST_SUITE_P(Maps, MapAreas, ::testing::ValuesIn(kMapCases), caseName);

// ---- What was evaluated is said ----

TEST(MapEvaluation, LessThanHalfTheMeasuredAreaWarns) {
  // An unmeasured block in one corner: the rectangle that avoids it holds only
  // a quarter of what was measured.
  Map m = texture();
  for (std::size_t r = 0; r < 90; ++r) {
    for (std::size_t c = 0; c < 80; ++c) m.heights[r * m.columns + c] = NAN;
  }
  const gqs_options o = mapOptions(GQS_AREA_RECTANGLE);
  Evaluated ev;
  ASSERT_EQ(gqs_evaluate_map(m.heights.data(), nullptr, m.rows, m.columns, m.dx, m.dy, &o, &ev.e), 0)
      << gqs_last_error();
  EXPECT_LT(ev.e.evaluated_fraction, 0.5);
  EXPECT_NE(std::string(gqs_last_warnings()).find("of the scan's measured area was evaluated"), std::string::npos)
      << gqs_last_warnings();
}

TEST(MapEvaluation, MaskAndNaNMarkTheSameGaps) {
  Map m = texture();
  std::vector<std::uint8_t> valid(m.heights.size(), 1);
  Map with_nan = m;
  for (std::size_t i = 0; i < m.heights.size(); i += 7) {
    valid[i] = 0;
    m.heights[i] = 1e9;  // whatever an invalid node holds is never read
    with_nan.heights[i] = NAN;
  }
  const gqs_options o = mapOptions(GQS_AREA_MEASURED);
  Evaluated masked, nans;
  ASSERT_EQ(gqs_evaluate_map(m.heights.data(), valid.data(), m.rows, m.columns, m.dx, m.dy, &o, &masked.e), 0);
  ASSERT_EQ(gqs_evaluate_map(with_nan.heights.data(), nullptr, m.rows, m.columns, m.dx, m.dy, &o, &nans.e), 0);
  EXPECT_EQ(std::memcmp(&masked.e.result.sa, &nans.e.result.sa, 3 * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(masked.e.parameters, nans.e.parameters, sizeof(gqs_parameters)), 0);
}

// ---- The form ----

TEST(MapEvaluation, EachFormLeavesItsResidual) {
  // A tilted, curved map: a plane leaves the curvature, a polynomial of degree 2
  // takes it too, and none leaves the filters alone to remove what they can.
  Map m = texture();
  for (std::size_t r = 0; r < m.rows; ++r) {
    for (std::size_t c = 0; c < m.columns; ++c) {
      const double x = (c - 80.0) * m.dx, y = (r - 60.0) * m.dy;
      m.heights[r * m.columns + c] = 0.01 + 0.002 * x + 0.003 * y + 0.5 * (x * x + 0.7 * y * y);
    }
  }
  auto sq = [&](int form, int degree, double highpass) {
    gqs_options o = mapOptions(GQS_AREA_MEASURED);
    o.form = form;
    o.form_degree = degree;
    o.base.highpass_cutoff = highpass;
    Evaluated ev;
    EXPECT_EQ(gqs_evaluate_map(m.heights.data(), nullptr, m.rows, m.columns, m.dx, m.dy, &o, &ev.e), 0)
        << gqs_last_error();
    EXPECT_EQ(ev.e.form, form);
    return ev.e.result.sq;
  };
  // With an L-filter far longer than the map, the form alone decides what is left.
  const double very_long = 10.0;
  const double plane = sq(GQS_FORM_PLANE, 2, very_long);
  const double quadratic = sq(GQS_FORM_POLYNOMIAL, 2, very_long);
  const double none = sq(GQS_FORM_NONE, 2, very_long);
  EXPECT_LT(quadratic, 1e-6 * plane);
  EXPECT_GT(none, plane);
  // The curvature's residual after a plane: about a quarter of the bowl's depth.
  EXPECT_GT(plane, 0.01);
}

// ---- Units ----

TEST(MapEvaluation, TheSameMapInOtherUnitsGivesTheSameResult) {
  // The map in millimetres, and in units a thousand times larger and smaller
  // (heights, spacing and every length of the options): heights scale, the
  // counts and every unit-free parameter stay.
  Map m = texture();
  m.heights[500] = NAN;
  const gqs_options o = mapOptions(GQS_AREA_MEASURED);
  Evaluated reference;
  ASSERT_EQ(gqs_evaluate_map(m.heights.data(), nullptr, m.rows, m.columns, m.dx, m.dy, &o, &reference.e), 0);
  for (const double f : {1e3, 1e-3}) {
    Map s = m;
    for (double& h : s.heights) h *= f;
    s.dx *= f;
    s.dy *= f;
    gqs_options so = o;
    for (double gq_options::*length : {&gq_options::resolution, &gq_options::lowpass_cutoff,
                                       &gq_options::highpass_cutoff, &gq_options::lag_width}) {
      so.base.*length *= f;
    }
    Evaluated ev;
    ASSERT_EQ(gqs_evaluate_map(s.heights.data(), nullptr, s.rows, s.columns, s.dx, s.dy, &so, &ev.e), 0)
        << gqs_last_error();
    SCOPED_TRACE(f);
    EXPECT_EQ(ev.e.measured_count, reference.e.measured_count);
    EXPECT_NEAR(ev.e.result.sa, reference.e.result.sa * f, 1e-9 * reference.e.result.sa * f);
    EXPECT_NEAR(ev.e.result.sq, reference.e.result.sq * f, 1e-9 * reference.e.result.sq * f);
    // The variogram's pair loop differences heights in single precision, as the
    // grid path always has: other units round them differently, by ulps.
    EXPECT_NEAR(ev.e.result.svr, reference.e.result.svr * f, 1e-6 * reference.e.result.svr * f);
    EXPECT_NEAR(ev.e.parameters->ssk, reference.e.parameters->ssk, 1e-8);
    EXPECT_NEAR(ev.e.parameters->sdq, reference.e.parameters->sdq, 1e-8 * reference.e.parameters->sdq);
    EXPECT_NEAR(ev.e.parameters->str, reference.e.parameters->str, 1e-8);
  }
}

// ---- The bundled sample: the rectangle keeps today's result to the last bit ----

std::vector<gq_point> readSampleScan() {
  std::ifstream in(GRANIQ_SAMPLE_SCAN);
  std::vector<gq_point> points;
  gq_point p{};
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    if (line[0] != '#' && fields >> p.x >> p.y >> p.z) points.push_back(p);
  }
  return points;
}

TEST(MapEvaluation, BundledSampleRectangleResultIsPinned) {
  const std::vector<gq_point> sample = readSampleScan();
  gqs_options o;
  gqs_default_options(&o);
  Evaluated ev;
  ASSERT_EQ(gqs_evaluate(sample.data(), sample.size(), &o, &ev.e), 0) << gqs_last_error();
  EXPECT_EQ(ev.e.result.sa, 5.673121452545845);
  EXPECT_EQ(ev.e.result.sq, 6.6167385681640685);
  EXPECT_EQ(ev.e.result.svr, 4.483522059308598);
  EXPECT_EQ(ev.e.result.point_count, 14751u);
}

}  // namespace
