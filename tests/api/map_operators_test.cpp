// The operators that separate a height map's artefacts from its surface,
// through the companion interface: spikes, islands and scan-line offsets of
// synthetic maps, the material-ratio threshold, the S-F surface, the robust
// L-filter on a scratched plateau, the same maps in other units, and the real
// instrument files, whose clean data the operators must leave alone.
#include "graniq_scan.h"
#include "graniq_surface.h"
#include "test_common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using graniq_test::kPi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Map = graniq_test::MapMm;

// 200 x 160 pixels of 1 um: a tilt, two crossed waves of a few hundred
// nanometres and 10 nm of noise; a rough surface with a texture of its own.
Map roughMap(std::uint32_t seed = 3) {
  Map m;
  m.rows = 160;
  m.columns = 200;
  m.dx = m.dy = 0.001;
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1e-5);
  m.heights.resize(m.rows * m.columns);
  for (std::size_t r = 0; r < m.rows; ++r) {
    for (std::size_t c = 0; c < m.columns; ++c) {
      const double x = c * m.dx, y = r * m.dy;
      m.at(r, c) = 1e-3 * x + 2e-4 * std::sin(2 * kPi * x / 0.031) * std::cos(2 * kPi * y / 0.043) + noise(rng);
    }
  }
  return m;
}

struct Evaluated {
  int rc = -1;
  gqs_evaluation e{};
  std::string warnings, error;
  Evaluated() { e.struct_size = sizeof e; }
  Evaluated(const Evaluated&) = delete;
  Evaluated& operator=(const Evaluated&) = delete;
  ~Evaluated() { gqs_free_evaluation(&e); }
  double parameter(int index) const { return (&e.parameters->sa)[index]; }
};

// The map's options as the program derives them, then `set` applied.
gqs_options derived(const Map& m, void (*set)(gqs_options&) = nullptr, std::int32_t fast_axis = GQS_FAST_AXIS_UNKNOWN) {
  gqs_options o;
  gqs_default_options(&o);
  o.fast_axis = fast_axis;
  EXPECT_EQ(gqs_derive_map_options(m.heights.data(), nullptr, m.rows, m.columns, m.dx, m.dy, 0, &o, nullptr), 0)
      << gqs_last_error();
  if (set != nullptr) set(o);
  return o;
}

void evaluate(const Map& m, const gqs_options& o, Evaluated& out) {
  out.rc = gqs_evaluate_map(m.heights.data(), nullptr, m.rows, m.columns, m.dx, m.dy, &o, &out.e);
  out.warnings = gqs_last_warnings();
  out.error = gqs_last_error();
}

void outliersOff(gqs_options& o) { o.outliers = GQS_OUTLIERS_NONE; }

// ---- Artefacts on a rough surface, and what the operators leave ----

struct ArtefactCase {
  const char* name;
  void (*damage)(Map&);     // the artefacts added to the clean map
  std::int32_t fast_axis;   // as the file would say
  std::uint64_t spikes, islands;  // the operators must remove exactly these nodes
  double sq_tolerance;      // relative, against the clean map's Sq
};

void PrintTo(const ArtefactCase& c, std::ostream* os) { *os << c.name; }

const ArtefactCase kArtefactCases[] = {
    {"clean", [](Map&) {}, GQS_FAST_AXIS_UNKNOWN, 0, 0, 1e-12},
    // Twenty single pixels 5 um up or down, far apart: spikes.
    {"single_spikes",
     [](Map& m) {
       for (int k = 0; k < 20; ++k) m.at(8 + 7 * k, 10 + 9 * k) += (k % 2 ? 5e-3 : -5e-3);
     },
     GQS_FAST_AXIS_UNKNOWN, 20, 0, 0.01},
    // Pairs and triples of pixels together, as dust leaves them.
    {"spike_clusters",
     [](Map& m) {
       for (int k = 0; k < 6; ++k) {
         const std::size_t r = 20 + 20 * k, c = 30 + 25 * k;
         m.at(r, c) += 4e-3;
         m.at(r, c + 1) += 4.5e-3;
         if (k % 2 == 0) m.at(r + 1, c) += 3.8e-3;
       }
     },
     GQS_FAST_AXIS_UNKNOWN, 15, 0, 0.01},
    // Fifteen stray pixels measured beyond the part's edge, far off its heights.
    {"stray_pixels",
     [](Map& m) {
       for (std::size_t r = 0; r < m.rows; ++r) {
         for (std::size_t c = 150; c < m.columns; ++c) m.at(r, c) = kNaN;
       }
       for (int k = 0; k < 15; ++k) m.at(5 + 10 * k, 160 + 2 * k) = 2e-2 * (k % 3 - 1);
     },
     GQS_FAST_AXIS_UNKNOWN, 0, 15, 0.02},
};

class MapArtefacts : public ::testing::TestWithParam<ArtefactCase> {};

TEST_P(MapArtefacts, AreRemovedAndCountedAndTheSurfaceStays) {
  const ArtefactCase& c = GetParam();
  Map clean = roughMap();
  Map damaged = clean;
  c.damage(damaged);
  // The clean map's own area, for the reference: what the part measured.
  if (std::string(c.name) == "stray_pixels") {
    for (std::size_t r = 0; r < clean.rows; ++r) {
      for (std::size_t col = 150; col < clean.columns; ++col) clean.at(r, col) = kNaN;
    }
  }
  Evaluated reference, with, without;
  evaluate(clean, derived(clean, outliersOff), reference);
  evaluate(damaged, derived(damaged, nullptr, c.fast_axis), with);
  evaluate(damaged, derived(damaged, outliersOff, c.fast_axis), without);
  ASSERT_EQ(reference.rc, 0) << reference.error;
  ASSERT_EQ(with.rc, 0) << with.error;
  ASSERT_EQ(without.rc, 0) << without.error;
  EXPECT_EQ(with.e.spike_count, c.spikes);
  EXPECT_EQ(with.e.island_count, c.islands);
  EXPECT_EQ(without.e.spike_count + without.e.island_count, 0u);
  EXPECT_EQ(with.e.result.input_count, damaged.valid());
  EXPECT_EQ(with.e.measured_count, damaged.valid() - c.spikes - c.islands) << "removed nodes are not evaluated";
  EXPECT_NEAR(with.e.result.sq, reference.e.result.sq, c.sq_tolerance * reference.e.result.sq);
  if (c.spikes + c.islands > 0) {
    EXPECT_GT(without.e.parameters->sz, 2.0 * reference.e.parameters->sz) << "the artefacts matter when left in";
  }
  // Removed nodes are invalid in the evaluated surface, never filled.
  std::size_t invalid = 0;
  for (std::size_t i = 0; i < damaged.rows * damaged.columns; ++i) {
    invalid += with.e.node_state[i] == GQS_NODE_INVALID;
    EXPECT_NE(with.e.node_state[i], GQS_NODE_FILLED);
  }
  EXPECT_EQ(invalid, damaged.rows * damaged.columns - damaged.valid() + c.spikes + c.islands);
}

INSTANTIATE_TEST_SUITE_P(Maps, MapArtefacts, ::testing::ValuesIn(kArtefactCases),
                         [](const ::testing::TestParamInfo<ArtefactCase>& info) { return std::string(info.param.name); });

TEST(MapArtefacts, TheSameMapInOtherUnitsLosesTheSameNodes) {
  Map m = roughMap();
  for (int k = 0; k < 20; ++k) m.at(8 + 7 * k, 10 + 9 * k) += (k % 2 ? 5e-3 : -5e-3);
  for (int k = 0; k < 6; ++k) m.at(150, 5 + 30 * k) = kNaN;  // a few gaps
  m.at(100, 100) = kNaN;
  m.at(100, 102) = kNaN;
  m.at(99, 101) = kNaN;
  m.at(101, 101) = kNaN;  // (100, 101) now hangs by its corners only
  Evaluated reference;
  gqs_options o = derived(m);
  o.threshold_low_percent = 0.5;
  o.threshold_high_percent = 99.5;
  evaluate(m, o, reference);
  ASSERT_EQ(reference.rc, 0) << reference.error;
  EXPECT_GT(reference.e.spike_count, 0u);
  EXPECT_GT(reference.e.threshold_count, 0u);
  for (const int k : {-20, -10, 10, 20}) {
    SCOPED_TRACE(k);
    const double f = std::ldexp(1.0, k);
    Map scaled = m;
    scaled.dx *= f;
    scaled.dy *= f;
    for (double& h : scaled.heights) h *= f;
    gqs_options so = o;
    so.base.lowpass_cutoff *= f;
    so.base.highpass_cutoff *= f;
    so.base.resolution *= f;
    so.base.lag_width *= f;
    Evaluated e;
    evaluate(scaled, so, e);
    ASSERT_EQ(e.rc, 0) << e.error;
    EXPECT_EQ(e.e.spike_count, reference.e.spike_count);
    EXPECT_EQ(e.e.island_count, reference.e.island_count);
    EXPECT_EQ(e.e.threshold_count, reference.e.threshold_count);
    EXPECT_NEAR(e.e.result.sa, reference.e.result.sa * f, 1e-9 * reference.e.result.sa * f);
  }
}

// ---- Scan lines ----

TEST(MapLines, OffsetsAlongTheFastAxisAreTakenOut) {
  // Per-line offsets of up to 300 nm on a surface whose lines agree: aligned
  // along the axis the file gives, the result is the clean map's.
  for (const std::int32_t axis : {GQS_FAST_AXIS_X, GQS_FAST_AXIS_Y}) {
    SCOPED_TRACE(axis);
    Map clean = roughMap();
    Map offset = clean;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> shift(-3e-4, 3e-4);
    const std::size_t lines = axis == GQS_FAST_AXIS_X ? clean.rows : clean.columns;
    for (std::size_t line = 0; line < lines; ++line) {
      const double d = shift(rng);
      for (std::size_t k = 0; k < (axis == GQS_FAST_AXIS_X ? clean.columns : clean.rows); ++k) {
        (axis == GQS_FAST_AXIS_X ? offset.at(line, k) : offset.at(k, line)) += d;
      }
    }
    Evaluated reference, aligned, raw;
    evaluate(clean, derived(clean, outliersOff, axis), reference);
    evaluate(offset, derived(offset, outliersOff, axis), aligned);
    evaluate(offset, derived(offset, [](gqs_options& o) { o.outliers = GQS_OUTLIERS_NONE; o.align_rows = GQS_ALIGN_NONE; }, axis), raw);
    ASSERT_EQ(aligned.rc, 0) << aligned.error;
    EXPECT_EQ(aligned.e.align_rows, GQS_ALIGN_MEDIAN_DIFFERENCE);
    EXPECT_EQ(aligned.e.fast_axis, axis);
    EXPECT_EQ(raw.e.align_rows, GQS_ALIGN_NONE);
    EXPECT_NEAR(aligned.e.result.sq, reference.e.result.sq, 1e-9 * reference.e.result.sq);
    EXPECT_GT(raw.e.result.sq, 1.3 * reference.e.result.sq);
  }
}

// ---- The material-ratio threshold ----

TEST(MapThreshold, CutsTheSharesItNames) {
  const Map m = roughMap();
  gqs_options o = derived(m, outliersOff);
  ASSERT_EQ(gqs_set_option(&o, "threshold", "1:98"), 0) << gqs_last_error();
  Evaluated e;
  evaluate(m, o, e);
  ASSERT_EQ(e.rc, 0) << e.error;
  const double share = static_cast<double>(e.e.threshold_count) / static_cast<double>(m.valid());
  EXPECT_NEAR(share, 0.03, 0.001);
  EXPECT_EQ(e.e.measured_count, m.valid() - e.e.threshold_count);
}

// ---- The S-F surface and the robust L-filter ----

TEST(MapSurfaces, NoLFilterIsAVeryLongOne) {
  const Map m = roughMap();
  gqs_options none = derived(m, outliersOff), longest = none;
  ASSERT_EQ(gqs_set_option(&none, "highpass_cutoff", "none"), 0);
  longest.base.highpass_cutoff = 1e6 * m.columns * m.dx * 1e-3;
  Evaluated a, b;
  evaluate(m, none, a);
  evaluate(m, longest, b);
  ASSERT_EQ(a.rc, 0) << a.error;
  ASSERT_EQ(b.rc, 0) << b.error;
  EXPECT_EQ(a.e.evaluated_surface, GQS_EVALUATED_SF);
  EXPECT_EQ(b.e.evaluated_surface, GQS_EVALUATED_SL);
  for (int i = 0; i < gqs_parameter_count(); ++i) {
    const double x = a.parameter(i), y = b.parameter(i);
    EXPECT_NEAR(x, y, 1e-9 * std::max(std::fabs(y), 1e-9)) << gqs_parameter_name(i);
  }
}

// A plateau 2 um high with deep narrow scratches across it, and a weak waviness.
Map scratchedPlateau() {
  Map m;
  m.rows = 200;
  m.columns = 240;
  m.dx = m.dy = 0.0005;
  std::mt19937 rng(9);
  std::normal_distribution<double> noise(0.0, 2e-5);
  m.heights.resize(m.rows * m.columns);
  for (std::size_t r = 0; r < m.rows; ++r) {
    for (std::size_t c = 0; c < m.columns; ++c) {
      double z = 2e-3 + 1e-4 * std::sin(2 * kPi * c * m.dx / 0.1) + noise(rng);
      if (c % 30 < 2) z -= 1.5e-3;  // a scratch two pixels wide every 15 um
      m.at(r, c) = z;
    }
  }
  return m;
}

TEST(MapSurfaces, TheRobustLFilterDoesNotFollowScratches) {
  const Map m = scratchedPlateau();
  const auto withFilter = [&](std::int32_t kind) {
    gqs_options o = derived(m, outliersOff);
    o.base.highpass_cutoff = 0.025e-3;  // 25 um
    o.base.lowpass_cutoff = 2.5e-6;
    o.highpass_filter = kind;
    return o;
  };
  Evaluated gaussian, robust;
  evaluate(m, withFilter(GQS_HIGHPASS_GAUSSIAN), gaussian);
  evaluate(m, withFilter(GQS_HIGHPASS_ROBUST), robust);
  ASSERT_EQ(gaussian.rc, 0) << gaussian.error;
  ASSERT_EQ(robust.rc, 0) << robust.error;
  EXPECT_EQ(robust.e.highpass_filter, GQS_HIGHPASS_ROBUST);
  EXPECT_GT(robust.e.filter_iterations, 1);
  EXPECT_EQ(gaussian.e.filter_iterations, 0);
  // The Gaussian mean surface dips into the scratches and lifts the plateau
  // between them: its core and peaks grow. The robust one stays on the plateau.
  const gqs_parameters& g = *gaussian.e.parameters;
  const gqs_parameters& r = *robust.e.parameters;
  EXPECT_LT(r.spk, 0.7 * g.spk) << "Spk gaussian " << g.spk << ", robust " << r.spk;
  EXPECT_LT(r.sk, g.sk) << "Sk gaussian " << g.sk << ", robust " << r.sk;
  // Away from the scratches the robust residual stays near the plateau's 0.
  double worst = 0.0;
  for (std::size_t row = 20; row < 180; ++row) {
    for (std::size_t col = 20; col < 220; ++col) {
      if (col % 30 < 5 || col % 30 > 27) continue;
      worst = std::max(worst, std::fabs(robust.e.heights_mm[row * m.columns + col]));
    }
  }
  EXPECT_LT(worst, 2e-4) << "mm";
}

// ---- Clouds: the statistical outliers on the grid path ----

TEST(CloudOutliers, RemoveOutliersActsOnTheGridPath) {
  // A 4 x 3 mm lattice at 0.05 mm and six stray points a few tenths of a
  // millimetre beyond its edge, as a laser scanner leaves them: kept, they
  // widen the grid and reach into it; removed, the grid is the lattice's.
  std::vector<gq_point> points;
  for (int i = 0; i < 80; ++i) {
    for (int j = 0; j < 60; ++j) {
      points.push_back({i * 0.05, j * 0.05, 0.002 * std::sin(i * 0.3) * std::cos(j * 0.25)});
    }
  }
  const std::vector<gq_point> lattice = points;
  for (int k = 0; k < 6; ++k) points.push_back({4.3 + 0.07 * k, 0.5 + 0.4 * k, 0.0});
  gqs_options o;
  gqs_default_options(&o);
  ASSERT_EQ(gqs_derive_options(lattice.data(), lattice.size(), 0.0, 0.0, 0, &o, nullptr), 0) << gqs_last_error();
  Evaluated alone, kept, removed;
  alone.rc = gqs_evaluate(lattice.data(), lattice.size(), &o, &alone.e);
  kept.rc = gqs_evaluate(points.data(), points.size(), &o, &kept.e);
  o.base.remove_outliers = 1;
  removed.rc = gqs_evaluate(points.data(), points.size(), &o, &removed.e);
  ASSERT_EQ(alone.rc, 0) << gqs_last_error();
  ASSERT_EQ(kept.rc, 0) << gqs_last_error();
  ASSERT_EQ(removed.rc, 0) << gqs_last_error();
  EXPECT_EQ(kept.e.outlier_count, 0u);
  EXPECT_GE(removed.e.outlier_count, 6u);   // the strays, and maybe a corner of the lattice
  EXPECT_LE(removed.e.outlier_count, 10u);
  EXPECT_GT(kept.e.columns, alone.e.columns);
  EXPECT_EQ(removed.e.columns, alone.e.columns);
  EXPECT_EQ(removed.e.rows, alone.e.rows);
}

}  // namespace
