// The companion library through its public header: the same analysis as
// gq_analyze_points, the evaluated surface, the options record's size rules,
// argument errors and the advice for error texts.
#include "api/host_calls.h"
#include "graniq_surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using graniq_test::HostCall;

// Owns an evaluation for the duration of a test.
struct Evaluation {
  gqs_evaluation e{sizeof(gqs_evaluation)};
  int rc = -1;
  Evaluation(const std::vector<gq_point>& points, const gqs_options* options) {
    rc = gqs_evaluate(points.data(), points.size(), options, &e);
  }
  Evaluation(const Evaluation&) = delete;
  Evaluation& operator=(const Evaluation&) = delete;
  ~Evaluation() { gqs_free_evaluation(&e); }
};

gqs_options surfaceOptions(const gq_options& base) {
  gqs_options o;
  gqs_default_options(&o);
  o.base = base;
  return o;
}

bool sameBits(const double* a, const double* b, std::uint64_t n) {
  return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
}

// ---- One driver: the record is gq_analyze_points' own, bit for bit ----

TEST(SurfaceEvaluate, DefaultOptionsAreTheNativeDefaults) {
  gqs_options o;
  std::memset(&o, 0xff, sizeof o);
  gqs_default_options(&o);
  const gq_options expected = GQ_OPTIONS_DEFAULT;
  EXPECT_EQ(o.struct_size, sizeof(gqs_options));
  EXPECT_EQ(std::memcmp(&o.base, &expected, sizeof expected), 0);
  EXPECT_EQ(o.measured_only, 0);
  EXPECT_EQ(o.smc_mr_percent, 10.0);
  EXPECT_EQ(o.sxp_p_percent, 2.5);
  EXPECT_EQ(o.vvv_q_percent, 80.0);
  EXPECT_EQ(o.autocorrelation_threshold, 0.2);
  gqs_default_options(nullptr);  // does nothing
}

class SurfaceSameAsNative : public ::testing::TestWithParam<HostCall> {};

TEST_P(SurfaceSameAsNative, RecordBitIdenticalAndSurfaceConsistent) {
  const HostCall& call = GetParam();
  const graniq_test::Outcome native = graniq_test::runCall(call);
  ASSERT_EQ(native.rc, 0) << native.error;
  const gqs_options options = surfaceOptions(call.options);
  Evaluation ev(call.points, &options);
  ASSERT_EQ(ev.rc, 0) << gqs_last_error();
  const gq_result& r = ev.e.result;

  EXPECT_EQ(std::memcmp(&r.sa, &native.record.sa, 6 * sizeof(double)), 0)
      << "Sa " << r.sa << " vs " << native.record.sa << ", Svr " << r.svr << " vs " << native.record.svr;
  ASSERT_EQ(r.lag_count, native.lag_values.size());
  EXPECT_TRUE(sameBits(r.lag_values, native.lag_values.data(), r.lag_count));
  ASSERT_EQ(r.height_count, native.heights.size());
  EXPECT_TRUE(sameBits(r.heights, native.heights.data(), r.height_count));

  if (call.options.use_grid_path != 0) {
    EXPECT_EQ(ev.e.rows * ev.e.columns, r.height_count);
    EXPECT_GE(ev.e.rows, 2u);
    EXPECT_GE(ev.e.columns, 2u);
    EXPECT_DOUBLE_EQ(ev.e.dx_mm, call.options.resolution * 1000.0);
    EXPECT_DOUBLE_EQ(ev.e.dy_mm, call.options.resolution * 1000.0);
    ASSERT_NE(ev.e.heights_mm, nullptr);
    EXPECT_TRUE(sameBits(ev.e.heights_mm, r.heights, r.height_count));
    ASSERT_NE(ev.e.node_state, nullptr);
    // The scans of the host calls have no hole: every node is measured.
    for (std::uint64_t i = 0; i < r.height_count; ++i) ASSERT_EQ(ev.e.node_state[i], GQS_NODE_MEASURED) << i;
    // The grid lies around the centred scan.
    const double half_width = 0.5 * (ev.e.columns - 1) * ev.e.dx_mm;
    EXPECT_NEAR(ev.e.x0_mm, -half_width, 2 * ev.e.dx_mm + 0.05);
    EXPECT_EQ(ev.e.distance_count, 0u);
    EXPECT_EQ(ev.e.distances_mm, nullptr);
    EXPECT_EQ(ev.e.positions_mm, nullptr);
    // What was evaluated: today's rectangle, every node measured.
    EXPECT_EQ(ev.e.area, GQS_AREA_RECTANGLE);
    EXPECT_EQ(ev.e.form, GQS_FORM_PRINCIPAL_AXES);
    EXPECT_EQ(ev.e.measured_count, r.height_count);
    EXPECT_EQ(ev.e.filled_count + ev.e.invalid_count, 0u);
    EXPECT_GT(ev.e.evaluated_fraction, 0.5);
    EXPECT_LE(ev.e.evaluated_fraction, 1.0);
    // One Sa and one Sq per result.
    ASSERT_NE(ev.e.parameters, nullptr);
    EXPECT_EQ(ev.e.parameters->struct_size, sizeof(gqs_parameters));
    EXPECT_EQ(ev.e.parameters->sa, r.sa);
    EXPECT_EQ(ev.e.parameters->sq, r.sq);
  } else {
    EXPECT_EQ(ev.e.rows, 0u);
    EXPECT_EQ(ev.e.heights_mm, nullptr);
    EXPECT_EQ(ev.e.node_state, nullptr);
    EXPECT_EQ(ev.e.parameters, nullptr);
    ASSERT_EQ(ev.e.distance_count, r.height_count);
    EXPECT_TRUE(sameBits(ev.e.distances_mm, r.heights, r.height_count));
    ASSERT_NE(ev.e.positions_mm, nullptr);
    // The projections lie on the centred scan: within its half-diagonal of the
    // origin, and close to the mean plane through it.
    double max_radius = 0.0;
    for (std::uint64_t i = 0; i < ev.e.distance_count; ++i) {
      const double* p = ev.e.positions_mm + 3 * i;
      ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) << i;
      max_radius = std::max(max_radius, std::hypot(p[0], p[1], p[2]));
    }
    EXPECT_LT(max_radius, 5.0);
    EXPECT_GT(max_radius, 1.0);
  }
}

std::vector<HostCall> hostCalls() { return graniq_test::goodHostCalls(4.0, 3.0); }

std::string callName(const ::testing::TestParamInfo<HostCall>& info) {
  std::string name;
  for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(HostCalls, SurfaceSameAsNative, ::testing::ValuesIn(hostCalls()), callName);

TEST(SurfaceEvaluate, NullOptionsAreTheDefaults) {
  const std::vector<gq_point> scan = graniq_test::smallHostScan(4.0, 3.0, 0.004, 0.001, 7);
  const gq_options defaults = GQ_OPTIONS_DEFAULT;
  graniq_test::Outcome native = graniq_test::runCall({"defaults", scan, defaults});
  ASSERT_EQ(native.rc, 0) << native.error;
  Evaluation ev(scan, nullptr);
  ASSERT_EQ(ev.rc, 0) << gqs_last_error();
  EXPECT_EQ(std::memcmp(&ev.e.result.sa, &native.record.sa, 3 * sizeof(double)), 0);
  EXPECT_TRUE(sameBits(ev.e.result.heights, native.heights.data(), native.heights.size()));
}

// ---- Node states ----

TEST(SurfaceEvaluate, HoleNodesAreMarkedFilled) {
  // A flat, slightly rough scan of 5 x 5 mm with a round hole of radius 1 mm at
  // its centre. The triangulation bridges the hole's rim, so only the nodes
  // near its centre are left for the hole filling.
  constexpr double kHoleRadius = 1.0;
  graniq_test::ScanShape shape;
  shape.width_mm = 5.0;
  shape.height_mm = 5.0;
  shape.noise_sigma_mm = 0.001;
  shape.tilt_deg = 0.0;
  std::vector<gq_point> scan;
  for (const gq_point& p : graniq_test::makeScan(shape, 3)) {
    if (std::hypot(p.x - 102.5, p.y - 52.5) >= kHoleRadius) scan.push_back(p);
  }
  const gqs_options options = surfaceOptions(GQ_OPTIONS_DEFAULT);
  Evaluation ev(scan, &options);
  ASSERT_EQ(ev.rc, 0) << gqs_last_error();
  ASSERT_EQ(ev.e.rows * ev.e.columns, ev.e.result.height_count);
  std::size_t filled = 0, inner = 0, inner_filled = 0;
  const double dx = ev.e.dx_mm;
  for (std::uint64_t r = 0; r < ev.e.rows; ++r) {
    for (std::uint64_t c = 0; c < ev.e.columns; ++c) {
      const std::size_t i = r * ev.e.columns + c;
      const std::uint8_t state = ev.e.node_state[i];
      ASSERT_TRUE(state == GQS_NODE_MEASURED || state == GQS_NODE_FILLED) << int(state);
      ASSERT_TRUE(std::isfinite(ev.e.heights_mm[i]));
      // The grid's frame is centred on the scan, whose centre is the hole's.
      const double radius = std::hypot(ev.e.x0_mm + c * dx, ev.e.y0_mm + r * ev.e.dy_mm);
      if (radius < 0.5 * kHoleRadius) {
        ++inner;
        if (state == GQS_NODE_FILLED) ++inner_filled;
      }
      if (state == GQS_NODE_FILLED) {
        ++filled;
        EXPECT_LT(radius, kHoleRadius + dx) << "filled node (" << r << ", " << c << ") outside the hole";
      }
    }
  }
  EXPECT_GT(inner, 10u);
  EXPECT_EQ(inner_filled, inner) << filled << " filled";
}

// ---- The options record's size ----

struct SizeCase {
  const char* name;
  std::uint64_t struct_size;
  std::size_t buffer_size;       // bytes the host owns (zeroed beyond the record)
  std::size_t nonzero_at;        // 0: none; else a byte set to 1 at this offset
  bool bad_smc;                  // smc_mr_percent set to 500 (accepted only when beyond struct_size)
  bool bad_smr_c;                // smr_c_um set to NaN
  const char* expected;          // a fragment of the error text
};

constexpr const char* kAccepted = "requires at least 20 points";  // the options passed; the scan did not

class SurfaceOptionsSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SurfaceOptionsSize, AcceptedOrRefusedWithItsText) {
  const SizeCase& c = GetParam();
  std::vector<unsigned char> buffer(std::max(c.buffer_size, sizeof(gqs_options)), 0);
  gqs_options defaults;
  gqs_default_options(&defaults);
  if (c.bad_smc) defaults.smc_mr_percent = 500.0;
  if (c.bad_smr_c) defaults.smr_c_um = std::nan("");
  defaults.struct_size = c.struct_size;
  std::memcpy(buffer.data(), &defaults, sizeof defaults);
  if (c.nonzero_at != 0) buffer[c.nonzero_at] = 1;
  gqs_evaluation ev;
  std::memset(&ev, 0x5a, sizeof ev);
  ev.struct_size = sizeof ev;
  ASSERT_EQ(gqs_evaluate(nullptr, 0, reinterpret_cast<const gqs_options*>(buffer.data()), &ev), 1);
  EXPECT_NE(std::string(gqs_last_error()).find(c.expected), std::string::npos) << gqs_last_error();
  gqs_evaluation zero{sizeof(gqs_evaluation)};
  EXPECT_EQ(std::memcmp(&ev, &zero, sizeof ev), 0) << "every field after struct_size is zero after a failure";
}

const SizeCase kSizeCases[] = {
    {"current", sizeof(gqs_options), 0, 0, false, false, kAccepted},
    {"current_bad_setting", sizeof(gqs_options), 0, 0, true, false, "Invalid option smc_mr_percent: 500"},
    {"older_base_only", 88, 0, 0, true, true, kAccepted},
    {"older_half_a_double", 100, 0, 0, false, true, kAccepted},
    {"older_with_smr_c", 104, 0, 0, false, true, "Invalid option smr_c_um: nan"},
    {"newer_zero_extra", sizeof(gqs_options) + 16, sizeof(gqs_options) + 16, 0, false, false, kAccepted},
    {"newer_nonzero_extra", sizeof(gqs_options) + 16, sizeof(gqs_options) + 16, sizeof(gqs_options) + 9, false,
     false, "with a nonzero byte at offset"},
    {"zero", 0, 0, 0, false, false, "Invalid gqs_options struct_size: 0 (must be at least 88"},
    {"below_base", 80, 0, 0, false, false, "Invalid gqs_options struct_size: 80"},
    {"absurd", 1ull << 40, 0, 0, false, false, "Invalid gqs_options struct_size: 1099511627776"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SurfaceOptionsSize, ::testing::ValuesIn(kSizeCases),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(SurfaceOptionsSize, DerivationWritesOnlyTheHostsRecord) {
  // An older host's record of 88 bytes followed by memory the library must not touch.
  std::vector<unsigned char> buffer(sizeof(gqs_options), 0xab);
  gqs_options* o = reinterpret_cast<gqs_options*>(buffer.data());
  o->struct_size = 88;
  o->base = GQ_OPTIONS_DEFAULT;
  const std::vector<gq_point> scan = graniq_test::smallHostScan(4.0, 3.0, 0.0, 0.001, 1);
  ASSERT_EQ(gqs_derive_options(scan.data(), scan.size(), 0.0, 0.0, 0, o, nullptr), 0) << gqs_last_error();
  EXPECT_EQ(o->struct_size, 88u);
  for (std::size_t i = 88; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xab) << i;
  EXPECT_DOUBLE_EQ(o->base.highpass_cutoff, 0.0008);  // 2.5 mm does not fit twice into 3 mm
}

TEST(SurfaceOptionsSize, ANewerHostsLargerEvaluationKeepsItsOwnBytes) {
  // A host compiled against a later header passes a longer record: the library
  // fills what it knows and leaves the rest, on success, on failure and when freeing.
  constexpr std::size_t kExtra = 32;
  std::vector<unsigned char> buffer(sizeof(gqs_evaluation) + kExtra, 0xab);
  auto* ev = reinterpret_cast<gqs_evaluation*>(buffer.data());
  ev->struct_size = buffer.size();
  const std::vector<gq_point> scan = graniq_test::smallHostScan(4.0, 3.0, 0.0, 0.001, 1);
  auto untouched = [&] {
    for (std::size_t i = sizeof(gqs_evaluation); i < buffer.size(); ++i) {
      if (buffer[i] != 0xab) return false;
    }
    return true;
  };
  ASSERT_EQ(gqs_evaluate(scan.data(), scan.size(), nullptr, ev), 0) << gqs_last_error();
  EXPECT_EQ(ev->struct_size, buffer.size());
  EXPECT_NE(ev->parameters, nullptr);
  EXPECT_TRUE(untouched());
  gqs_free_evaluation(ev);
  EXPECT_TRUE(untouched());
  ASSERT_EQ(gqs_evaluate(scan.data(), 3, nullptr, ev), 1);
  EXPECT_TRUE(untouched());
}

TEST(SurfaceOptionsSize, SurfaceSwitchesAreCheckedAndAnOlderHostGetsTheirDefaults) {
  gqs_options o;
  gqs_default_options(&o);
  EXPECT_EQ(o.tiles, GQS_TILES_AUTOMATIC);
  EXPECT_EQ(o.surface, GQS_SURFACE_ADVANCING_FRONT);
  gqs_evaluation ev{sizeof(gqs_evaluation)};
  o.tiles = 7;
  ASSERT_EQ(gqs_evaluate(nullptr, 0, &o, &ev), 1);
  EXPECT_NE(std::string(gqs_last_error()).find("Invalid option tiles: 7"), std::string::npos) << gqs_last_error();
  o.tiles = GQS_TILES_ON;
  o.surface = -1;
  ASSERT_EQ(gqs_evaluate(nullptr, 0, &o, &ev), 1);
  EXPECT_NE(std::string(gqs_last_error()).find("Invalid option surface: -1"), std::string::npos) << gqs_last_error();
  // A host compiled before the switches existed: whatever lies beyond its record is not read.
  o.struct_size = offsetof(gqs_options, tiles);
  o.tiles = 7;
  ASSERT_EQ(gqs_evaluate(nullptr, 0, &o, &ev), 1);
  EXPECT_NE(std::string(gqs_last_error()).find(kAccepted), std::string::npos) << gqs_last_error();
}

// ---- Bad arguments ----

struct ArgumentCase {
  const char* name;
  std::function<int32_t()> call;
  const char* expected;
};

std::vector<ArgumentCase> argumentCases() {
  static const std::vector<gq_point> scan = graniq_test::smallHostScan(2.0, 2.0, 0.0, 0.001, 1);
  static const double map[4] = {0.0, 0.001, 0.0, -0.001};
  static gqs_parameters parameters;
  static gqs_evaluation evaluation;
  static gqs_options options;
  gqs_default_options(&options);
  parameters.struct_size = sizeof parameters;
  evaluation.struct_size = sizeof evaluation;
  const gq_point* pts = scan.data();
  const std::uint64_t n = scan.size();
  auto withOption = [](void (*set)(gqs_options&)) {
    return [set] {
      gqs_options o;
      gqs_default_options(&o);
      set(o);
      return gqs_evaluate(scan.data(), scan.size(), &o, &evaluation);
    };
  };
  auto withMapOption = [](void (*set)(gqs_options&)) {
    return [set] {
      gqs_options o;
      gqs_default_options(&o);
      set(o);
      return gqs_evaluate_map(map, nullptr, 2, 2, 1.0, 1.0, &o, &evaluation);
    };
  };
  return {
      {"evaluate_no_record", [=] { return gqs_evaluate(pts, n, nullptr, nullptr); },
       "Invalid gqs_evaluate arguments: evaluation is NULL"},
      {"evaluate_no_points", [] { return gqs_evaluate(nullptr, 30, nullptr, &evaluation); },
       "Invalid gqs_evaluate arguments: points is NULL with count 30"},
      {"evaluate_bad_base", withOption([](gqs_options& o) { o.base.resolution = -2.0; }),
       "Invalid option resolution: -2"},
      {"evaluate_threshold_one", withOption([](gqs_options& o) { o.autocorrelation_threshold = 1.0; }),
       "Invalid option autocorrelation_threshold: 1"},
      {"evaluate_vmc_reversed", withOption([](gqs_options& o) { o.vmc_p_percent = 90.0; }),
       "Invalid options vmc_p_percent 90 and vmc_q_percent 80"},
      {"evaluate_negative_percent", withOption([](gqs_options& o) { o.vvv_q_percent = -1.0; }),
       "Invalid option vvv_q_percent: -1"},
      {"map_no_record", [] { return gqs_map_parameters(map, nullptr, 2, 2, 1.0, 1.0, nullptr, nullptr); },
       "Invalid gqs_map_parameters arguments: parameters is NULL"},
      {"map_no_heights", [] { return gqs_map_parameters(nullptr, nullptr, 2, 2, 1.0, 1.0, nullptr, &parameters); },
       "Invalid gqs_map_parameters arguments: heights_mm is NULL"},
      {"map_one_row", [] { return gqs_map_parameters(map, nullptr, 1, 4, 1.0, 1.0, nullptr, &parameters); },
       "a map of 1 rows and 4 columns (at least 2 of each"},
      {"map_no_columns", [] { return gqs_map_parameters(map, nullptr, 2, 0, 1.0, 1.0, nullptr, &parameters); },
       "a map of 2 rows and 0 columns"},
      {"map_zero_dx", [] { return gqs_map_parameters(map, nullptr, 2, 2, 0.0, 1.0, nullptr, &parameters); },
       "spacing dx_mm 0, dy_mm 1 (both must be finite and greater than 0"},
      {"map_negative_dy", [] { return gqs_map_parameters(map, nullptr, 2, 2, 1.0, -1.0, nullptr, &parameters); },
       "spacing dx_mm 1, dy_mm -1"},
      {"map_subnormal_dy",
       [] { return gqs_map_parameters(map, nullptr, 2, 2, 1.0, 1e-306, nullptr, &parameters); },
       "spacing dx_mm 1, dy_mm 1e-306"},
      {"map_nan_dx",
       [] { return gqs_map_parameters(map, nullptr, 2, 2, std::nan(""), 1.0, nullptr, &parameters); },
       "spacing dx_mm nan"},
      {"derive_no_points", [] { return gqs_derive_options(nullptr, 30, 0, 0, 0, &options, nullptr); },
       "Invalid gqs_derive_options arguments: points is NULL"},
      {"derive_no_options", [=] { return gqs_derive_options(pts, n, 0, 0, 0, nullptr, nullptr); },
       "Invalid gqs_derive_options arguments: options is NULL"},
      {"derive_unknown_bits", [=] { return gqs_derive_options(pts, n, 0, 0, 0xc80, &options, nullptr); },
       "Invalid gqs_derive_options argument given: 0xc80 (unknown bits 0xc00)"},
      {"evaluate_unsized_record",
       [=] {
         static gqs_evaluation unsized{};
         return gqs_evaluate(pts, n, nullptr, &unsized);
       },
       "Invalid gqs_evaluate arguments: evaluation->struct_size 0 (must be at least 224"},
      {"map_parameters_unsized_record",
       [] {
         static gqs_parameters unsized{};
         return gqs_map_parameters(map, nullptr, 2, 2, 1.0, 1.0, nullptr, &unsized);
       },
       "Invalid gqs_map_parameters arguments: parameters->struct_size 0"},
      {"evaluate_map_one_column",
       [] { return gqs_evaluate_map(map, nullptr, 4, 1, 1.0, 1.0, nullptr, &evaluation); },
       "Invalid gqs_evaluate_map arguments: a map of 4 rows and 1 columns"},
      {"evaluate_map_principal_axes", withMapOption([](gqs_options& o) { o.form = GQS_FORM_PRINCIPAL_AXES; }),
       "Invalid option form: principal-axes"},
      {"evaluate_map_variogram", withMapOption([](gqs_options& o) { o.base.use_grid_path = 0; }),
       "Invalid option path: variogram"},
      {"evaluate_map_form_degree", withMapOption([](gqs_options& o) { o.form_degree = 7; }),
       "Invalid option form_degree: 7"},
      {"evaluate_map_area", withMapOption([](gqs_options& o) { o.area = 2; }), "Invalid option area: 2"},
      {"evaluate_map_too_few", withMapOption([](gqs_options&) {}),
       "Graniq native core requires at least 20 points"},
      {"evaluate_map_infinite_height",
       [] {
         static double bad[25] = {};
         bad[7] = std::numeric_limits<double>::infinity();
         return gqs_evaluate_map(bad, nullptr, 5, 5, 1.0, 1.0, nullptr, &evaluation);
       },
       "Invalid height at row 1, column 2: inf"},
      {"set_option_unknown", [] { return gqs_set_option(&options, "resolutoin", "1"); },
       "Invalid gqs_set_option arguments: no option 'resolutoin'"},
      {"set_option_text", [] { return gqs_set_option(&options, "lag_count", "ten"); },
       "Invalid option lag_count: 'ten'"},
      {"set_option_bound", [] { return gqs_set_option(&options, "lag-count", "100001"); },
       "Invalid option lag_count: 100001 (must be at most 100000)"},
      {"set_option_switch", [] { return gqs_set_option(&options, "area", "everything"); },
       "Invalid option area: 'everything' (must be one of rectangle (0), measured (1))"},
      {"set_option_length", [] { return gqs_set_option(&options, "resolution", "-1e-3"); },
       "Invalid option resolution: -0.001 (must be a finite length in metres greater than 0)"},
      {"get_option_unknown", [] { return gqs_get_option(&options, "sz", nullptr, nullptr); },
       "Invalid gqs_get_option arguments: no option 'sz'"},
      {"set_threshold_reversed", [] { return gqs_set_option(&options, "threshold", "80:20"); },
       "Invalid option threshold: 80:20 (must be LOW:HIGH, two percentages from 0 to 100 with LOW below HIGH)"},
      {"set_threshold_one_number", [] { return gqs_set_option(&options, "threshold", "5"); },
       "Invalid option threshold: '5' (must be LOW:HIGH"},
      {"set_threshold_no_number", [] { return gqs_set_option(&options, "threshold", "a:b"); },
       "Invalid option threshold: 'a:b'"},
      {"set_threshold_beyond", [] { return gqs_set_option(&options, "threshold", "0:101"); },
       "Invalid option threshold: 0:101"},
      {"set_negative_spike_threshold", [] { return gqs_set_option(&options, "spike_threshold", "-3"); },
       "Invalid option spike_threshold: -3 (must be greater than 0)"},
      {"set_none_resolution", [] { return gqs_set_option(&options, "resolution", "none"); },
       "Invalid option resolution: 'none' (must be a finite length in metres greater than 0)"},
      {"get_range_of_a_number", [] { return gqs_get_option_range(&options, "resolution", nullptr, nullptr); },
       "Invalid gqs_get_option_range arguments: no range option 'resolution'"},
      {"evaluate_align_rows_on_points", withOption([](gqs_options& o) { o.align_rows = GQS_ALIGN_MEDIAN; }),
       "Invalid option align_rows: median (scan lines are aligned in height maps"},
      {"evaluate_outliers_on_points", withOption([](gqs_options& o) { o.outliers = GQS_OUTLIERS_AUTO; }),
       "Invalid option outliers: auto (spikes and islands are removed from height maps"},
      {"evaluate_robust_without_l_filter", withMapOption([](gqs_options& o) {
         o.highpass_filter = GQS_HIGHPASS_ROBUST;
         o.base.highpass_cutoff = INFINITY;
       }),
       "Invalid options highpass_filter robust and highpass_cutoff none"},
      {"evaluate_negative_island_share", withMapOption([](gqs_options& o) { o.island_percent = -1.0; }),
       "Invalid option island_percent: -1"},
      {"evaluate_align_degree", withMapOption([](gqs_options& o) { o.align_degree = 6; }),
       "Invalid option align_degree: 6"},
      {"derive_half_raster", [=] { return gqs_derive_options(pts, n, 0.1, 0, 0, &options, nullptr); },
       "Invalid raster spacing: dx 0.1 mm, dy 0 mm"},
      {"derive_one_point", [=] { return gqs_derive_options(pts, 1, 0, 0, 0, &options, nullptr); },
       "Graniq native core requires at least 20 points"},
      {"derive_nan_point",
       [] {
         static std::vector<gq_point> bad = scan;
         bad[5].y = std::nan("");
         return gqs_derive_options(bad.data(), bad.size(), 0, 0, 0, &options, nullptr);
       },
       "Invalid input point 5: coordinates must be finite"},
      {"derive_line",
       [] {
         static std::vector<gq_point> line;
         for (int i = 0; i < 30; ++i) line.push_back({i * 0.1, 5.0, 0.0});
         return gqs_derive_options(line.data(), line.size(), 0, 0, 0, &options, nullptr);
       },
       "the scan spans no area in the plane (extent 2.9 mm in x, 0 mm in y)"},
      {"derive_bad_given_resolution",
       [=] {
         gqs_options o;
         gqs_default_options(&o);
         o.base.resolution = 0.0;
         return gqs_derive_options(pts, n, 0, 0, GQS_GIVEN_RESOLUTION, &o, nullptr);
       },
       "Invalid option resolution: 0"},
  };
}

class SurfaceBadArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(SurfaceBadArguments, FailsWithItsText) {
  const ArgumentCase& c = GetParam();
  EXPECT_EQ(c.call(), 1);
  EXPECT_NE(std::string(gqs_last_error()).find(c.expected), std::string::npos) << gqs_last_error();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SurfaceBadArguments, ::testing::ValuesIn(argumentCases()),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

TEST(SurfaceOptionTable, CutoffsOfNoneAndRangesRoundTrip) {
  gqs_options o;
  gqs_default_options(&o);
  for (int32_t i = 0; i < gqs_option_count(); ++i) {
    const gqs_option_info& info = *gqs_option_info_at(i);
    const bool cutoff = std::string(info.name) == "lowpass_cutoff" || std::string(info.name) == "highpass_cutoff";
    EXPECT_EQ(info.accepts_none, cutoff ? 1 : 0) << info.name;
  }
  ASSERT_EQ(gqs_set_option(&o, "highpass-cutoff", "none"), 0) << gqs_last_error();
  double value = 0.0, low = -1.0, high = -1.0;
  ASSERT_EQ(gqs_get_option(&o, "highpass_cutoff", &value, nullptr), 0);
  EXPECT_EQ(value, INFINITY);
  ASSERT_EQ(gqs_get_option_range(&o, "threshold", &low, &high), 0);
  EXPECT_EQ(low, 0.0);
  EXPECT_EQ(high, 100.0);
  ASSERT_EQ(gqs_set_option(&o, "threshold", "0.5:99.5"), 0) << gqs_last_error();
  ASSERT_EQ(gqs_get_option(&o, "threshold", &value, nullptr), 0);
  EXPECT_EQ(value, 0.5);
  ASSERT_EQ(gqs_get_option_range(&o, "threshold", &low, &high), 0);
  EXPECT_EQ(high, 99.5);
  EXPECT_EQ(o.threshold_low_percent, 0.5);
  EXPECT_EQ(o.threshold_high_percent, 99.5);
  ASSERT_EQ(gqs_set_option(&o, "threshold", "off"), 0);
  EXPECT_EQ(o.threshold_low_percent, 0.0);
  EXPECT_EQ(o.threshold_high_percent, 100.0);
  // A refused value leaves the record as it was.
  EXPECT_EQ(gqs_set_option(&o, "threshold", "40:30"), 1);
  EXPECT_EQ(o.threshold_high_percent, 100.0);
}

TEST(SurfaceBadArguments, ErrorTextsArePerThread) {
  // Each thread fails with a text naming its own value and must read back its own.
  constexpr int kThreads = 4;
  std::vector<std::string> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      const double map[4] = {0.0, 0.0, 0.0, 0.0};
      gqs_parameters p{sizeof(gqs_parameters)};
      for (int round = 0; round < 50; ++round) {
        gqs_map_parameters(map, nullptr, 2, 2, -(t + 1.0), 1.0, nullptr, &p);
      }
      seen[t] = gqs_last_error();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_NE(seen[t].find("dx_mm -" + std::to_string(t + 1) + ","), std::string::npos) << seen[t];
  }
}

TEST(SurfaceBadArguments, FreeingTwiceOrNullIsHarmless) {
  gqs_free_evaluation(nullptr);
  gqs_evaluation ev{sizeof(gqs_evaluation)};
  ASSERT_EQ(gqs_evaluate(nullptr, 0, nullptr, &ev), 1);
  gqs_free_evaluation(&ev);
  gqs_free_evaluation(&ev);
}

// ---- Error codes and their advice ----

TEST(SurfaceErrorCodes, EveryFailureCarriesItsCode) {
  // The code follows the failure, whatever its text says.
  const std::vector<gq_point> scan = graniq_test::smallHostScan(2.0, 2.0, 0.0, 0.001, 1);
  gqs_options o;
  gqs_default_options(&o);
  gqs_evaluation ev{sizeof(gqs_evaluation)};
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    int32_t code;
  };
  const Case cases[] = {
      {"too_few", [&] { return gqs_evaluate(scan.data(), 10, &o, &ev); }, GQS_ERROR_TOO_FEW_POINTS},
      {"null_record", [&] { return gqs_evaluate(scan.data(), scan.size(), &o, nullptr); }, GQS_ERROR_ARGUMENT},
      {"option", [&] { return gqs_set_option(&o, "resolution", "0"); }, GQS_ERROR_OPTION},
      {"cutoffs",
       [&] {
         gqs_options c = o;
         c.base.lowpass_cutoff = 1e-3;
         c.base.highpass_cutoff = 1e-4;
         return gqs_derive_options(scan.data(), scan.size(), 0, 0, GQS_GIVEN_LOWPASS_CUTOFF | GQS_GIVEN_HIGHPASS_CUTOFF,
                                   &c, nullptr);
       },
       GQS_ERROR_CUTOFFS},
      {"input",
       [&] {
         std::vector<gq_point> bad = scan;
         bad[3].z = std::numeric_limits<double>::infinity();
         return gqs_evaluate(bad.data(), bad.size(), &o, &ev);
       },
       GQS_ERROR_INPUT},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.call(), 1) << c.name;
    EXPECT_EQ(gqs_last_error_code(), c.code) << c.name << ": " << gqs_last_error();
    EXPECT_STRNE(gqs_explain_error(gqs_last_error_code()), "") << c.name;
  }
  gqs_free_evaluation(&ev);
}

TEST(SurfaceErrorCodes, NamesAndAdviceForEveryCode) {
  for (int32_t code = GQS_ERROR_ARGUMENT; code <= GQS_ERROR_READ; ++code) {
    EXPECT_EQ(std::string(gqs_error_name(code)).rfind("GQS_ERROR_", 0), 0u) << code;
    EXPECT_STRNE(gqs_explain_error(code), "") << code;
  }
  EXPECT_STREQ(gqs_error_name(GQS_OK), "GQS_OK");
  EXPECT_STREQ(gqs_error_name(999), "");
  EXPECT_STREQ(gqs_explain_error(-1), "");
  EXPECT_NE(std::string(gqs_explain_error(GQS_ERROR_GRID)).find("--area measured"), std::string::npos);
}

}  // namespace
