// The artefact operators' defaults on the real instrument files of data/scans,
// applied as an evaluation applies them: row alignment for the AFM files,
// spikes and islands, then the plane and the S- and L-filters derived from the
// spacing. The clean files keep 99.9 % of their pixels and their Sq within
// 3 %; the files with artefacts lose them.
#include "conditioning/map_form_removal.h"
#include "conditioning/map_outliers.h"
#include "conditioning/row_alignment.h"
#include "filter/map_gaussian_filter.h"
#include "readers/raster_facts.h"
#include "readers/scan_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kMetresPerMillimetre = 1e-3;

struct Map {
  std::size_t rows = 0, columns = 0;
  double dx = 0.0, dy = 0.0;  // metres
  std::vector<double> z;      // metres
  std::vector<std::uint8_t> valid;
};

Map readMap(const std::string& file) {
  const graniq::readers::Scan scan = graniq::readers::readScan(graniq::readers::realScanPath(file), {});
  Map m{scan.rows, scan.columns, scan.dx_mm * kMetresPerMillimetre, scan.dy_mm * kMetresPerMillimetre, {}, {}};
  for (double h : scan.heights_mm) {
    m.valid.push_back(std::isnan(h) ? 0 : 1);
    m.z.push_back(std::isnan(h) ? 0.0 : h * kMetresPerMillimetre);
  }
  return m;
}

// The smallest of `steps` x 10^k (metres) at or above `least`.
double nextStep(double least, std::initializer_list<double> steps) {
  for (int k = -12;; ++k) {
    for (double step : steps) {
      const double cutoff = step * std::pow(10.0, k);
      if (cutoff >= least * (1.0 - 1e-12)) return cutoff;
    }
  }
}

struct Heights {
  double sq = 0.0, sz = 0.0;  // metres
  std::size_t valid = 0;
};

// The map after the operators (or without them), the plane and the derived
// S-filter (1, 2, 2.5, 5 or 8 x 10^k at or above 3 pixels) and L-filter
// (2.5 or 8 x 10^k at or above 25 S).
Heights evaluate(Map m, bool afm, bool operators) {
  if (afm) graniq::alignRows(m.z, m.valid.data(), m.rows, m.columns, graniq::kAfmRowAlignment, graniq::ScanAxis::x, 0);
  if (operators) graniq::removeOutliers(m.z, m.valid, m.rows, m.columns, {});
  const double s_cutoff = nextStep(3.0 * std::max(m.dx, m.dy), {1.0, 2.0, 2.5, 5.0, 8.0});
  const double l_cutoff = nextStep(25.0 * s_cutoff, {2.5, 8.0});
  graniq::HeightMapView view{m.z.data(), m.valid.data(), m.rows, m.columns, m.dx, m.dy};
  std::vector<double> levelled, smooth, rough;
  graniq::RemovedForm removed;
  graniq::mapFormRemoval(view, graniq::MapForm::plane, 1, levelled, removed);
  view.heights = levelled.data();
  graniq::mapGaussianFilter(view, s_cutoff, graniq::GaussianStage::smoothing, smooth);
  view.heights = smooth.data();
  graniq::mapGaussianFilter(view, l_cutoff, graniq::GaussianStage::waviness_removal, rough);
  Heights h;
  double square = 0.0, lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
  for (std::size_t i = 0; i < rough.size(); ++i) {
    if (!m.valid[i]) continue;
    ++h.valid;
    square += rough[i] * rough[i];
    lowest = std::min(lowest, rough[i]);
    highest = std::max(highest, rough[i]);
  }
  h.sq = std::sqrt(square / static_cast<double>(h.valid));
  h.sz = highest - lowest;
  return h;
}

struct FileCase {
  const char* name;  // test name
  const char* file;
  bool afm;               // lines along x aligned first, as for a scanning-probe file
  double max_removed;     // share of the valid pixels, percent
  double sq_low, sq_high;  // bounds of Sq's change, percent
  double sz_high;          // upper bound of Sz's change, percent
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.file; }

constexpr double kAny = 1e9;

const FileCase kFiles[] = {
    // Clean: at most 0.1 % of the pixels and 3 % of Sq.
    {"Al3d", "al3d-1.al3d", false, 0.1, -3, 3, kAny},
    {"NanoscopeDi", "di-3.di", true, 0.1, -3, 3, kAny},
    {"ParkTiff", "example_ps.tiff", true, 0.1, -3, 3, kAny},
    {"MatrixText", "matrix-3.txt", false, 0.1, -3, 3, kAny},
    {"Nid", "nid-1.nid", true, 0.1, -3, 3, kAny},
    {"Opd", "opd-1.opd", false, 0.1, -3, 3, kAny},
    {"Plu", "plu-1.plu", false, 0.1, -3, 3, kAny},
    {"Gwy", "plu-1.gwy", false, 0.1, -3, 3, kAny},
    {"Sdf", "sdf-1.sdf", false, 0.1, -3, 3, kAny},
    {"Ibw", "spot_1-1000nm.ibw", true, 0.1, -3, 3, kAny},
    {"Wsxm", "top-1.top", true, 0.1, -3, 3, kAny},
    {"X3p", "x3p-2.x3p", false, 0.1, -3, 3, kAny},
    // Artefacts. A chromatic sensor's ragged part with 15 stray pixels far off
    // it (Sq 1.44 um) and dropouts along its edge.
    {"FrtStrayPixels", "frt-1.frt", false, 0.5, -92, -85, -90},
    // An optical profiler's band of fringe-order errors, half a wavelength off.
    {"BcrFringeOrderErrors", "bcrf-1.bcrf", false, 0.5, -20, -15, kAny},
    // An interferometer's spike cluster of +-0.7 um on 3 nm of roughness.
    {"MetroProSpikeCluster", "metropro-1.dat", false, 0.05, -4, -2, -80},
    // Bands of impulse noise and a few spikes.
    {"SurImpulseNoise", "sur-2.sur", false, 0.5, -4, -2, kAny},
};

class OperatorDefaultsOnRealFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(OperatorDefaultsOnRealFiles, KeepCleanDataAndTakeTheArtefacts) {
  const FileCase& c = GetParam();
  const Map m = readMap(c.file);
  const Heights before = evaluate(m, c.afm, false), after = evaluate(m, c.afm, true);
  const double removed = 100.0 * static_cast<double>(before.valid - after.valid) / static_cast<double>(before.valid);
  const double sq_change = 100.0 * (after.sq / before.sq - 1.0), sz_change = 100.0 * (after.sz / before.sz - 1.0);
  EXPECT_LE(removed, c.max_removed) << "percent of the pixels removed";
  EXPECT_GE(sq_change, c.sq_low) << "Sq " << before.sq << " -> " << after.sq << " m";
  EXPECT_LE(sq_change, c.sq_high) << "Sq " << before.sq << " -> " << after.sq << " m";
  EXPECT_LE(sz_change, c.sz_high) << "Sz " << before.sz << " -> " << after.sz << " m";
}

INSTANTIATE_TEST_SUITE_P(Files, OperatorDefaultsOnRealFiles, ::testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<FileCase>& info) { return info.param.name; });

// Every one of the ragged scan's 15 stray pixels (apart from the part along
// rows and columns; 4 of them touch it or each other by a corner only) goes.
TEST(OperatorDefaultsOnRealFiles, TakeEveryStrayPixelOfTheRaggedScan) {
  Map m = readMap("frt-1.frt");
  const std::vector<std::uint8_t> before = m.valid;
  graniq::removeOutliers(m.z, m.valid, m.rows, m.columns, {});
  // The stray pixels: valid nodes none of whose 4 neighbours lead to the part,
  // found as those outside the part's region along rows and columns.
  std::vector<int> region(before.size(), -1);
  std::vector<std::size_t> sizes;
  for (std::size_t start = 0; start < before.size(); ++start) {
    if (!before[start] || region[start] >= 0) continue;
    const int label = static_cast<int>(sizes.size());
    sizes.push_back(0);
    std::vector<std::size_t> stack{start};
    region[start] = label;
    while (!stack.empty()) {
      const std::size_t i = stack.back();
      stack.pop_back();
      ++sizes.back();
      const std::size_t r = i / m.columns, c = i % m.columns;
      const std::size_t next[4] = {r > 0 ? i - m.columns : i, r + 1 < m.rows ? i + m.columns : i,
                                   c > 0 ? i - 1 : i, c + 1 < m.columns ? i + 1 : i};
      for (std::size_t j : next) {
        if (before[j] && region[j] < 0) {
          region[j] = label;
          stack.push_back(j);
        }
      }
    }
  }
  const int part = static_cast<int>(std::max_element(sizes.begin(), sizes.end()) - sizes.begin());
  std::size_t strays = 0, kept = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (!before[i] || region[i] == part) continue;
    ++strays;
    kept += m.valid[i] != 0;
  }
  EXPECT_EQ(strays, 15u);
  EXPECT_EQ(kept, 0u);
}

}  // namespace
