// The parameter set through the companion interface: a host's height map with
// known answers, scale invariance, and the evaluated grid's parameters beside
// the record's Sa and Sq.
#include "api/host_calls.h"
#include "graniq_surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// z = A sin(2 pi x / L) over whole periods: rows x columns nodes at dx, millimetres.
std::vector<double> sineMap(std::size_t rows, std::size_t columns, double dx, double amplitude, double wavelength) {
  std::vector<double> z(rows * columns);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) z[r * columns + c] = amplitude * std::sin(2 * kPi * c * dx / wavelength);
  }
  return z;
}

TEST(SurfaceMapParameters, SinusoidMatchesItsAnalyticValues) {
  // 1 um amplitude, 0.1 mm wavelength, 100 nodes per period, 3 periods.
  const double A = 0.001, L = 0.1, dx = 0.001;
  const std::vector<double> z = sineMap(40, 300, dx, A, L);
  gqs_parameters p{sizeof(gqs_parameters)};
  ASSERT_EQ(gqs_map_parameters(z.data(), nullptr, 40, 300, dx, dx, nullptr, &p), 0) << gqs_last_error();
  const double A_um = A * 1000.0;
  EXPECT_NEAR(p.sa, 2 * A_um / kPi, 1e-3 * A_um);
  EXPECT_NEAR(p.sq, A_um / std::sqrt(2.0), 1e-9 * A_um);
  EXPECT_NEAR(p.sp, A_um, 1e-9 * A_um);
  EXPECT_NEAR(p.sv, A_um, 1e-9 * A_um);
  EXPECT_NEAR(p.sz, 2 * A_um, 1e-9 * A_um);
  EXPECT_NEAR(p.ssk, 0.0, 1e-9);
  EXPECT_NEAR(p.sku, 1.5, 1e-6);
  // Root mean square slope of A sin: A 2 pi / L / sqrt(2), to the finite differences' accuracy.
  EXPECT_NEAR(p.sdq, A * 2 * kPi / L / std::sqrt(2.0), 5e-3 * A * 2 * kPi / L);
  // Grooves along y: the lay runs at 90 degrees.
  EXPECT_NEAR(p.std, 90.0, 1.0);
}

TEST(SurfaceMapParameters, ScaleInvariant) {
  // The same map in other units: heights and lengths scale, ratios do not.
  const double dx = 0.002;
  std::vector<double> z = sineMap(30, 120, dx, 0.0005, 0.06);
  for (std::size_t i = 0; i < z.size(); ++i) z[i] += 0.0002 * std::sin(0.37 * i);  // not a pure sine
  gqs_parameters base{sizeof(gqs_parameters)};
  ASSERT_EQ(gqs_map_parameters(z.data(), nullptr, 30, 120, dx, dx, nullptr, &base), 0) << gqs_last_error();
  for (const int k : {-8, 4}) {
    const double f = std::ldexp(1.0, k);
    std::vector<double> scaled(z);
    for (double& v : scaled) v *= f;
    gqs_parameters p{sizeof(gqs_parameters)};
    ASSERT_EQ(gqs_map_parameters(scaled.data(), nullptr, 30, 120, dx * f, dx * f, nullptr, &p), 0);
    const double tol = 1e-9;
    EXPECT_NEAR(p.sa, base.sa * f, tol * base.sa * f) << k;
    EXPECT_NEAR(p.sz, base.sz * f, tol * base.sz * f) << k;
    EXPECT_NEAR(p.sal, base.sal * f, tol * base.sal * f + 1e-300) << k;
    EXPECT_NEAR(p.vmc, base.vmc * f, tol * base.vmc * f) << k;
    EXPECT_NEAR(p.sk, base.sk * f, tol * base.sk * f) << k;
    EXPECT_NEAR(p.sdq, base.sdq, tol * base.sdq) << k;
    EXPECT_NEAR(p.smr1, base.smr1, 1e-9) << k;
    EXPECT_NEAR(p.str, base.str, 1e-9) << k;
    EXPECT_NEAR(p.std, base.std, 1e-9) << k;
  }
}

TEST(SurfaceMapParameters, InvalidNodesAreLeftOut) {
  // A plane at 1 um with a spike at an invalid node: the spike must not count.
  std::vector<double> z(20 * 20, 0.001);
  std::vector<std::uint8_t> valid(z.size(), 1);
  z[210] = 5.0;
  valid[210] = 0;
  z[211] = std::nan("");  // anything may stand at an invalid node
  valid[211] = 0;
  gqs_parameters p{sizeof(gqs_parameters)};
  ASSERT_EQ(gqs_map_parameters(z.data(), valid.data(), 20, 20, 0.01, 0.01, nullptr, &p), 0) << gqs_last_error();
  EXPECT_NEAR(p.sp, 1.0, 1e-9);
  EXPECT_NEAR(p.sa, 1.0, 1e-9);
  // Every node invalid: an error, not a silent zero.
  std::fill(valid.begin(), valid.end(), 0);
  EXPECT_EQ(gqs_map_parameters(z.data(), valid.data(), 20, 20, 0.01, 0.01, nullptr, &p), 1);
  EXPECT_STRNE(gqs_last_error(), "");
  EXPECT_EQ(p.sa, 0.0);
}

TEST(SurfaceMapParameters, SettingsReachTheParameters) {
  const std::vector<double> z = sineMap(20, 200, 0.001, 0.001, 0.1);
  gqs_options o;
  gqs_default_options(&o);
  gqs_parameters at_zero{sizeof(gqs_parameters)}, at_peak{sizeof(gqs_parameters)};
  ASSERT_EQ(gqs_map_parameters(z.data(), nullptr, 20, 200, 0.001, 0.001, &o, &at_zero), 0) << gqs_last_error();
  o.smr_c_um = 1.0;  // at the crests: almost no material above
  ASSERT_EQ(gqs_map_parameters(z.data(), nullptr, 20, 200, 0.001, 0.001, &o, &at_peak), 0) << gqs_last_error();
  EXPECT_NEAR(at_zero.smr, 50.0, 1.0);
  EXPECT_LT(at_peak.smr, 2.0);
}

// ---- The evaluated grid's parameters ----

TEST(SurfaceEvaluateParameters, AgreeWithTheRecordAndTheNodeStates) {
  // A scan with a hole, so that measured_only leaves some nodes out.
  graniq_test::ScanShape shape;
  shape.width_mm = 5.0;
  shape.height_mm = 5.0;
  shape.amplitude_mm = 0.003;
  shape.wavelength_mm = 1.0;
  shape.noise_sigma_mm = 0.0005;
  std::vector<gq_point> scan;
  for (const gq_point& p : graniq_test::makeScan(shape, 5)) {
    // The scan is tilted by 5 degrees about y and offset by 100 mm in x.
    if (std::hypot((p.x - 100.0) / std::cos(5 * kPi / 180) - 2.5, p.y - 52.5) >= 1.0) scan.push_back(p);
  }
  gqs_options o;
  gqs_default_options(&o);
  gqs_evaluation all{sizeof(gqs_evaluation)};
  ASSERT_EQ(gqs_evaluate(scan.data(), scan.size(), &o, &all), 0) << gqs_last_error();
  ASSERT_NE(all.parameters, nullptr);
  EXPECT_EQ(all.parameters->sa, all.result.sa);
  EXPECT_EQ(all.parameters->sq, all.result.sq);

  // Measured nodes only: the record is the parameter set of the evaluated
  // grid's measured nodes, as the host's own map with the mask gives it.
  o.measured_only = 1;
  gqs_evaluation measured{sizeof(gqs_evaluation)};
  ASSERT_EQ(gqs_evaluate(scan.data(), scan.size(), &o, &measured), 0) << gqs_last_error();
  ASSERT_EQ(measured.rows * measured.columns, all.rows * all.columns);
  std::vector<std::uint8_t> valid(measured.rows * measured.columns);
  std::size_t filled = 0;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    valid[i] = measured.node_state[i] == GQS_NODE_MEASURED;
    filled += all.node_state[i] == GQS_NODE_FILLED;
  }
  ASSERT_GT(filled, 0u);
  gqs_parameters host{sizeof(gqs_parameters)};
  ASSERT_EQ(gqs_map_parameters(measured.heights_mm, valid.data(), measured.rows, measured.columns, measured.dx_mm,
                               measured.dy_mm, &o, &host),
            0)
      << gqs_last_error();
  ASSERT_NE(measured.parameters, nullptr);
  const double* got = &measured.parameters->sa;
  const double* want = &host.sa;
  for (int i = 0; i < GQS_PARAMETER_COUNT; ++i) {
    EXPECT_NEAR(got[i], want[i], 1e-9 * std::fabs(want[i]) + 1e-12) << gqs_parameter_name(i);
  }
  // The heights are those of the whole rectangle's filters, up to their
  // precision (the first interface's filter keeps single precision and its
  // kernel's reach follows the single-precision spacing).
  double rms = 0.0, worst = 0.0;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    if (!valid[i]) continue;
    rms += all.heights_mm[i] * all.heights_mm[i];
    worst = std::max(worst, std::fabs(measured.heights_mm[i] - all.heights_mm[i]));
  }
  rms = std::sqrt(rms / static_cast<double>(valid.size() - filled));
  EXPECT_LT(worst, 0.01 * rms);
  EXPECT_NE(measured.parameters->sa, all.parameters->sa);
  // One Sa and one Sq per result: the record follows the evaluated nodes.
  EXPECT_EQ(measured.result.sa, measured.parameters->sa);
  EXPECT_EQ(measured.result.sq, measured.parameters->sq);
  EXPECT_EQ(measured.filled_count + measured.measured_count + measured.invalid_count, measured.rows * measured.columns);
  EXPECT_EQ(measured.result.height_count, measured.measured_count);
  gqs_free_evaluation(&all);
  gqs_free_evaluation(&measured);
}

TEST(SurfaceEvaluateParameters, VariogramPathHasNone) {
  gqs_options o;
  gqs_default_options(&o);
  o.base.use_grid_path = 0;
  o.base.lag_count = 2;
  const std::vector<gq_point> scan = graniq_test::smallHostScan(4.0, 3.0, 0.0, 0.005, 2);
  gqs_evaluation ev{sizeof(gqs_evaluation)};
  ASSERT_EQ(gqs_evaluate(scan.data(), scan.size(), &o, &ev), 0) << gqs_last_error();
  EXPECT_EQ(ev.parameters, nullptr);
  gqs_free_evaluation(&ev);
}

}  // namespace
