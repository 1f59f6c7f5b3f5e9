#include "conditioning/map_outliers.h"

#include "common/error.h"
#include "common/height_map.h"
#include "common/large_buffer.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace graniq {
namespace {

constexpr const char* kCaller = "removeSpikes";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rows of a chunk; the chunks' findings are gathered in chunk order.
constexpr std::size_t kRowsPerChunk = 16;

// A node is judged against at least this many valid nodes around it: fewer
// give no median to stand against.
constexpr int kMinNeighbours = 3;

// Half-width of the window whose spread a node is measured against.
constexpr std::size_t kWindowReach = 2;

[[noreturn]] void reject(const char* caller, ErrorCode code, const std::string& what) {
  fail(code, std::string(caller) + ": " + what);
}

// The median of the first n values (reordered), the mean of the two middle
// ones for an even n; n > 0 and small.
double medianOfFew(double* v, int n) {
  for (int i = 1; i < n; ++i) {
    const double x = v[i];
    int j = i;
    for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
    v[j] = x;
  }
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void sortPair(double& a, double& b) {
  const double low = std::min(a, b), high = std::max(a, b);
  a = low;
  b = high;
}

// The median of 8 values by a sorting network: min and max only, no branch
// for the processor to mispredict on rough data, and a loop over nodes that
// the compiler runs on vectors.
double medianOfEight(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7) {
  sortPair(a0, a2), sortPair(a1, a3), sortPair(a4, a6), sortPair(a5, a7);
  sortPair(a0, a4), sortPair(a1, a5), sortPair(a2, a6), sortPair(a3, a7);
  sortPair(a0, a1), sortPair(a2, a3), sortPair(a4, a5), sortPair(a6, a7);
  sortPair(a2, a4), sortPair(a3, a5);
  sortPair(a1, a4), sortPair(a3, a6);
  sortPair(a1, a2), sortPair(a3, a4), sortPair(a5, a6);
  return 0.5 * (a3 + a4);
}

// The bits of a non-negative double, which order as the values do.
std::uint64_t orderKey(double value) {
  std::uint64_t key = 0;
  std::memcpy(&key, &value, sizeof key);
  return key;
}

// The floor's median is selected by a histogram of the top bits of |d| (the
// exponent and 5 bits of mantissa: bins 1/32 of an octave wide), counted while
// the deviations are screened, and nth_element among the few values of the
// bin that holds it. Linear and exact; the counts are integers, so the result
// does not depend on how the task scheduler splits the passes.
constexpr int kBinShift = 47;
constexpr std::size_t kBins = std::size_t{1} << (63 - kBinShift);

// The value of rank `rank` (0-based, ascending) among the n values at
// `values` that are not NaN, all >= 0, whose histogram by kBinShift is `counts`.
double selectRank(const double* values, std::size_t n, std::size_t rank, const std::vector<std::size_t>& counts) {
  std::uint64_t bin = 0;
  while (rank >= counts[bin]) rank -= counts[bin++];
  tbb::enumerable_thread_specific<std::vector<double>> partial;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, std::size_t{1} << 16),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      std::vector<double>& kept = partial.local();
                      for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        const double v = values[i];
                        if (!std::isnan(v) && orderKey(v) >> kBinShift == bin) kept.push_back(v);
                      }
                    });
  std::vector<double> kept;
  for (const std::vector<double>& p : partial) kept.insert(kept.end(), p.begin(), p.end());
  std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(rank), kept.end());
  return kept[rank];
}

// The map as the judging reads it.
struct Grid {
  const double* z;
  const std::uint8_t* valid;
  std::size_t rows, columns;
  bool ok(std::size_t r, std::size_t c) const { return valid[r * columns + c] != 0; }
  double at(std::size_t r, std::size_t c) const { return z[r * columns + c]; }
};

// The rows and columns of the window of half-width `reach` around (r, c),
// clipped to the map.
struct Window {
  std::size_t r0, r1, c0, c1;  // inclusive
};

Window windowAround(const Grid& g, std::size_t r, std::size_t c, std::size_t reach) {
  return Window{r >= reach ? r - reach : 0, std::min(g.rows - 1, r + reach), c >= reach ? c - reach : 0,
                std::min(g.columns - 1, c + reach)};
}

// The local gradient at (r, c), in height per node along x and along y: the
// median of the one-step differences between valid nodes of the window that
// leave (r, c) out, and of the half two-step difference across it. 0 along an
// axis with fewer than kMinNeighbours of them: a median of one or two is no
// estimate a spike cannot move.
void localGradient(const Grid& g, std::size_t r, std::size_t c, const Window& w, double& gx, double& gy) {
  double steps[(2 * kWindowReach + 1) * (2 * kWindowReach) + 1];
  int n = 0;
  for (std::size_t rr = w.r0; rr <= w.r1; ++rr) {
    for (std::size_t cc = w.c0; cc < w.c1; ++cc) {
      if (rr == r && (cc == c || cc + 1 == c)) continue;
      if (g.ok(rr, cc) && g.ok(rr, cc + 1)) steps[n++] = g.at(rr, cc + 1) - g.at(rr, cc);
    }
  }
  if (c > w.c0 && c < w.c1 && g.ok(r, c - 1) && g.ok(r, c + 1)) steps[n++] = 0.5 * (g.at(r, c + 1) - g.at(r, c - 1));
  gx = n >= kMinNeighbours ? medianOfFew(steps, n) : 0.0;
  n = 0;
  for (std::size_t rr = w.r0; rr < w.r1; ++rr) {
    for (std::size_t cc = w.c0; cc <= w.c1; ++cc) {
      if (cc == c && (rr == r || rr + 1 == r)) continue;
      if (g.ok(rr, cc) && g.ok(rr + 1, cc)) steps[n++] = g.at(rr + 1, cc) - g.at(rr, cc);
    }
  }
  if (r > w.r0 && r < w.r1 && g.ok(r - 1, c) && g.ok(r + 1, c)) steps[n++] = 0.5 * (g.at(r + 1, c) - g.at(r - 1, c));
  gy = n >= kMinNeighbours ? medianOfFew(steps, n) : 0.0;
}

// The median of the valid nodes of the window of half-width `reach` around
// (r, c), the node left out, each brought to the node's level by the gradient
// (gx, gy); NaN with fewer than kMinNeighbours.
double levelledMedian(const Grid& g, std::size_t r, std::size_t c, std::size_t reach, double gx, double gy) {
  const Window w = windowAround(g, r, c, reach);
  double v[(2 * kWindowReach + 1) * (2 * kWindowReach + 1)];
  int n = 0;
  for (std::size_t rr = w.r0; rr <= w.r1; ++rr) {
    for (std::size_t cc = w.c0; cc <= w.c1; ++cc) {
      if ((rr == r && cc == c) || !g.ok(rr, cc)) continue;
      const double across = static_cast<double>(cc) - static_cast<double>(c);
      const double down = static_cast<double>(rr) - static_cast<double>(r);
      v[n++] = g.at(rr, cc) - gx * across - gy * down;
    }
  }
  return n < kMinNeighbours ? kNaN : medianOfFew(v, n);
}

// The screening estimate of m for a valid node (r, c) whose ring of 8
// neighbours is not full: the median of the means of its opposite neighbours
// where both are valid, at least 3 pairs (each mean is blind to a tilt);
// else the median of its valid neighbours levelled by the gradient of the
// 3 x 3 window; else, for a node that hangs on by fewer than kMinNeighbours,
// of the valid nodes of its 5 x 5 window levelled by theirs. NaN when that
// window holds fewer too.
double screeningMedian(const Grid& g, std::size_t r, std::size_t c) {
  if (r > 0 && c > 0 && r + 1 < g.rows && c + 1 < g.columns) {
    static constexpr int kPairs[4][4] = {{0, -1, 0, 1}, {-1, 0, 1, 0}, {-1, -1, 1, 1}, {-1, 1, 1, -1}};
    double means[4];
    int n = 0;
    for (const auto& p : kPairs) {
      const std::size_t r0 = r + p[0], c0 = c + p[1], r1 = r + p[2], c1 = c + p[3];
      if (g.ok(r0, c0) && g.ok(r1, c1)) means[n++] = 0.5 * (g.at(r0, c0) + g.at(r1, c1));
    }
    if (n >= kMinNeighbours) return medianOfFew(means, n);
  }
  double gx = 0.0, gy = 0.0;
  localGradient(g, r, c, windowAround(g, r, c, 1), gx, gy);
  const double m = levelledMedian(g, r, c, 1, gx, gy);
  if (!std::isnan(m)) return m;
  localGradient(g, r, c, windowAround(g, r, c, kWindowReach), gx, gy);
  return levelledMedian(g, r, c, kWindowReach, gx, gy);
}

// The screening |d| of the nodes of row r whose 8 neighbours are all valid,
// across the row at once (the sorting network runs on vectors of nodes);
// full[c] says which. The map's border rows and columns have no full ring.
void screenFullRings(const Grid& g, std::size_t r, double* ring, std::uint8_t* full) {
  const std::size_t C = g.columns;
  std::fill(full, full + C, std::uint8_t{0});
  if (r == 0 || r + 1 >= g.rows || C < 3) return;
  const double* up = g.z + (r - 1) * C;
  const double* mid = up + C;
  const double* down = mid + C;
  const std::uint8_t* vu = g.valid + (r - 1) * C;
  const std::uint8_t* vm = vu + C;
  const std::uint8_t* vd = vm + C;
  for (std::size_t c = 1; c + 1 < C; ++c) {
    const std::uint8_t least = std::min({vu[c - 1], vu[c], vu[c + 1], vm[c - 1], vm[c], vm[c + 1], vd[c - 1], vd[c],
                                         vd[c + 1]});
    full[c] = least != 0;
  }
  for (std::size_t c = 1; c + 1 < C; ++c) {
    ring[c] = std::fabs(mid[c] - medianOfEight(up[c - 1], up[c], up[c + 1], mid[c - 1], mid[c + 1], down[c - 1],
                                               down[c], down[c + 1]));
  }
}

// The full test of a node that passed the screening: the gradient of its
// 5 x 5 window, which a cluster of a few pixels does not move; m and d from
// the neighbours levelled by it (from the whole window for a node that hangs
// on by fewer than kMinNeighbours); the window's spread about the plane
// through m; and how many of the window's nodes stand at the node's level.
bool isSpike(const Grid& g, std::size_t r, std::size_t c, double threshold, double floor) {
  const Window w = windowAround(g, r, c, kWindowReach);
  double gx = 0.0, gy = 0.0;
  localGradient(g, r, c, w, gx, gy);
  double m = levelledMedian(g, r, c, 1, gx, gy);
  if (std::isnan(m)) m = levelledMedian(g, r, c, kWindowReach, gx, gy);
  const double d = g.at(r, c) - m;
  const double level = 0.5 * std::fabs(d);
  double spread[(2 * kWindowReach + 1) * (2 * kWindowReach + 1)];
  int n = 0, at_level = 1;
  for (std::size_t rr = w.r0; rr <= w.r1; ++rr) {
    for (std::size_t cc = w.c0; cc <= w.c1; ++cc) {
      if ((rr == r && cc == c) || !g.ok(rr, cc)) continue;
      const double across = static_cast<double>(cc) - static_cast<double>(c);
      const double down = static_cast<double>(rr) - static_cast<double>(r);
      const double e = g.at(rr, cc) - m - gx * across - gy * down;
      spread[n++] = std::fabs(e);
      if ((d > 0.0 ? e : -e) >= level) ++at_level;
    }
  }
  if (at_level > kMaxSpikeCluster) return false;
  return std::fabs(d) > threshold * (medianOfFew(spread, n) + floor);
}

void checkMap(const char* caller, const std::vector<std::uint8_t>& valid, std::size_t rows, std::size_t columns,
              const std::vector<double>* heights) {
  if (rows == 0 || columns == 0) {
    reject(caller, ErrorCode::Input, "map is empty (" + std::to_string(rows) + " rows x " +
           std::to_string(columns) + " columns)");
  }
  const bool fits = rows <= std::numeric_limits<std::size_t>::max() / columns;
  if (!fits || valid.size() != rows * columns) {
    reject(caller, ErrorCode::Input, "valid holds " + std::to_string(valid.size()) + " flags for " +
           std::to_string(rows) + " rows x " + std::to_string(columns) + " columns");
  }
  if (heights == nullptr) return;
  if (heights->size() != rows * columns) {
    reject(caller, ErrorCode::Input, "heights hold " + std::to_string(heights->size()) + " values for " +
           std::to_string(rows) + " rows x " + std::to_string(columns) + " columns");
  }
  for (std::size_t i = 0; i < heights->size(); ++i) {
    if (valid[i] != 0 && !std::isfinite((*heights)[i])) {
      reject(caller, ErrorCode::Input, "heights at row " + std::to_string(i / columns) + ", column " +
             std::to_string(i % columns) + " is " + showValue((*heights)[i]) + " at a valid node");
    }
  }
}

void checkThreshold(const char* caller, double threshold) {
  if (!(threshold >= 0.0 && std::isfinite(threshold))) {
    reject(caller, ErrorCode::Option, "spike threshold must be positive and finite (0: off), got " +
           showValue(threshold));
  }
}

// What a chunk of rows finds in the first pass.
struct ChunkFindings {
  std::size_t judged = 0;                                    // nodes with a screening |d|
  double quantum = std::numeric_limits<double>::infinity();  // smallest nonzero neighbour difference
};

}  // namespace

std::size_t removeSpikes(const std::vector<double>& heights, std::vector<std::uint8_t>& valid, std::size_t rows,
                         std::size_t columns, double threshold) {
  // 1. The map and the setting.
  checkMap(kCaller, valid, rows, columns, &heights);
  checkThreshold(kCaller, threshold);
  if (threshold == 0.0) return 0;
  const Grid g{heights.data(), valid.data(), rows, columns};
  const std::size_t chunks = (rows + kRowsPerChunk - 1) / kRowsPerChunk;

  // 2. Every valid node's screening |d| and the heights' quantum, chunk by
  //    chunk.
  const LargeBuffer<double> screened(rows * columns, kCaller);
  std::vector<ChunkFindings> findings(chunks);
  tbb::enumerable_thread_specific<std::vector<std::size_t>> histograms(
      [] { return std::vector<std::size_t>(kBins, 0); });
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t chunk) {
    ChunkFindings& f = findings[chunk];
    std::vector<std::size_t>& counts = histograms.local();
    std::vector<double> ring(columns);
    std::vector<std::uint8_t> full(columns);
    for (std::size_t r = chunk * kRowsPerChunk, last = std::min(rows, r + kRowsPerChunk); r < last; ++r) {
      screenFullRings(g, r, ring.data(), full.data());
      for (std::size_t c = 0, i = r * columns; c < columns; ++c, ++i) {
        screened[i] = kNaN;
        if (!g.ok(r, c)) continue;
        const double z = heights[i];
        if (c + 1 < columns && g.ok(r, c + 1) && heights[i + 1] != z) {
          f.quantum = std::min(f.quantum, std::fabs(heights[i + 1] - z));
        }
        if (r + 1 < rows && g.ok(r + 1, c) && heights[i + columns] != z) {
          f.quantum = std::min(f.quantum, std::fabs(heights[i + columns] - z));
        }
        if (full[c]) {
          screened[i] = ring[c];
        } else {
          const double m = screeningMedian(g, r, c);
          if (std::isnan(m)) continue;
          screened[i] = std::fabs(z - m);
        }
        ++f.judged;
        ++counts[orderKey(screened[i]) >> kBinShift];
      }
    }
  });

  // 3. The floor g: the median |d| (the upper of the middle two for an even
  //    count), at least the quantum.
  double quantum = std::numeric_limits<double>::infinity();
  std::size_t judged = 0;
  for (const ChunkFindings& f : findings) {
    judged += f.judged;
    quantum = std::min(quantum, f.quantum);
  }
  if (judged == 0) return 0;
  std::vector<std::size_t> counts(kBins, 0);
  for (const std::vector<std::size_t>& h : histograms) {
    for (std::size_t b = 0; b < kBins; ++b) counts[b] += h[b];
  }
  double floor = selectRank(screened.data(), rows * columns, judged / 2, counts);
  if (std::isfinite(quantum)) floor = std::max(floor, quantum);

  // 4. The full test of the nodes whose screening |d| passes the floor alone,
  //    on the map as given; then the spikes are cleared.
  std::vector<std::vector<std::size_t>> spikes(chunks);
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t chunk) {
    for (std::size_t r = chunk * kRowsPerChunk, last = std::min(rows, r + kRowsPerChunk); r < last; ++r) {
      for (std::size_t c = 0, i = r * columns; c < columns; ++c, ++i) {
        if (!(screened[i] > threshold * floor)) continue;  // NaN: not judged
        if (isSpike(g, r, c, threshold, floor)) spikes[chunk].push_back(i);
      }
    }
  });
  std::size_t removed = 0;
  for (const std::vector<std::size_t>& found : spikes) {
    for (std::size_t i : found) valid[i] = 0;
    removed += found.size();
  }
  return removed;
}

OutlierCounts removeOutliers(const std::vector<double>& heights, std::vector<std::uint8_t>& valid, std::size_t rows,
                             std::size_t columns, const OutlierSettings& settings) {
  // 1. Both settings before any node is cleared.
  checkThreshold("removeOutliers", settings.spike_threshold);
  if (!(settings.island_share >= 0.0 && settings.island_share <= 1.0)) {
    reject("removeOutliers", ErrorCode::Option,
           "island share must be 0 to 1, got " + showValue(settings.island_share));
  }
  // 2. The spikes, then the islands of what remains.
  OutlierCounts counts;
  counts.spikes = removeSpikes(heights, valid, rows, columns, settings.spike_threshold);
  const RemovedIslands islands = removeIslands(valid, rows, columns, settings.island_share);
  counts.islands = islands.nodes;
  counts.island_regions = islands.regions;
  return counts;
}

}  // namespace graniq
