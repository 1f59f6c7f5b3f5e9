#include "roughness/global_variogram.h"

#include "common/checks.h"
#include "common/error.h"
#include "common/trace.h"
#include "roughness/lag_bins.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>

namespace graniq {
namespace {

// Points per work chunk, at least; the chunks are fixed by the cloud alone, so
// the sums do not depend on how many threads share them.
constexpr std::size_t kPointsPerChunk = 256;
// Lag accumulators of all chunks together stay within about this many bytes.
constexpr double kAccumulatorBytes = 32.0 * (1 << 20);
// Squared distances worked out together, so that the loop over them vectorises.
constexpr std::size_t kBatch = 256;

using CellKey = std::array<std::int64_t, 3>;  // z, y, x cell indices: sorted by z, then y, then x

// The points sorted by cube cells of edge at least the search radius, so that
// the points within the radius of a point lie in its own and the 26 adjacent
// cells. Of those, the 13 cells after its own in sorted order form 5 runs of
// consecutive cells (x - 1 .. x + 1 of a row of cells), so each run is one
// range of sorted points.
struct CellGrid {
  std::vector<std::size_t> order;  // sorted position -> cloud index
  std::vector<float> x, y, z;      // by sorted position
  std::vector<std::uint32_t> cellOf;
  std::vector<std::size_t> cellEnd;  // end of each cell's points
  std::vector<std::array<std::array<std::size_t, 2>, 5>> later;  // the 5 runs of later neighbour cells
};

std::int64_t cellIndex(float coordinate, double origin, double edge) {
  return static_cast<std::int64_t>(std::floor((static_cast<double>(coordinate) - origin) / edge));
}

CellGrid buildCellGrid(const Cloud& cloud, double radius) {
  CellGrid g;
  // Points with a coordinate that is not finite are outside every radius.
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    if (std::isfinite(cloud[i].x) && std::isfinite(cloud[i].y) && std::isfinite(cloud[i].z)) g.order.push_back(i);
  }
  if (g.order.empty()) return g;
  double lo[3], hi[3];
  for (int a = 0; a < 3; ++a) lo[a] = hi[a] = cloud[g.order[0]].data[a];
  for (std::size_t i : g.order) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min<double>(lo[a], cloud[i].data[a]);
      hi[a] = std::max<double>(hi[a], cloud[i].data[a]);
    }
  }
  // A little over the radius covers the rounding of single-precision distances;
  // a cloud far wider than the radius gets wider cells so that indices stay small.
  const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  const double edge = std::max(radius * (1.0 + 1e-5), std::ldexp(extent, -40));
  std::vector<CellKey> keys(cloud.size());
  for (std::size_t i : g.order) {
    keys[i] = {cellIndex(cloud[i].z, lo[2], edge), cellIndex(cloud[i].y, lo[1], edge),
               cellIndex(cloud[i].x, lo[0], edge)};
  }
  std::stable_sort(g.order.begin(), g.order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

  const std::size_t n = g.order.size();
  g.x.resize(n);
  g.y.resize(n);
  g.z.resize(n);
  g.cellOf.resize(n);
  std::vector<CellKey> cellKeys;
  for (std::size_t s = 0; s < n; ++s) {
    const auto& p = cloud[g.order[s]];
    g.x[s] = p.x;
    g.y[s] = p.y;
    g.z[s] = p.z;
    if (s == 0 || keys[g.order[s]] != cellKeys.back()) {
      if (s > 0) g.cellEnd.push_back(s);
      cellKeys.push_back(keys[g.order[s]]);
    }
    g.cellOf[s] = static_cast<std::uint32_t>(cellKeys.size() - 1);
  }
  g.cellEnd.push_back(n);

  auto pointsFrom = [&](const CellKey& key) {
    const std::size_t c = std::lower_bound(cellKeys.begin(), cellKeys.end(), key) - cellKeys.begin();
    return c == 0 ? std::size_t{0} : g.cellEnd[c - 1];
  };
  g.later.resize(cellKeys.size());
  for (std::size_t c = 0; c < cellKeys.size(); ++c) {
    const auto [cz, cy, cx] = cellKeys[c];
    const CellKey runs[5][2] = {{{cz, cy, cx + 1}, {cz, cy, cx + 2}},
                                {{cz, cy + 1, cx - 1}, {cz, cy + 1, cx + 2}},
                                {{cz + 1, cy - 1, cx - 1}, {cz + 1, cy - 1, cx + 2}},
                                {{cz + 1, cy, cx - 1}, {cz + 1, cy, cx + 2}},
                                {{cz + 1, cy + 1, cx - 1}, {cz + 1, cy + 1, cx + 2}}};
    for (int r = 0; r < 5; ++r) g.later[c][r] = {pointsFrom(runs[r][0]), pointsFrom(runs[r][1])};
  }
  return g;
}

// Ordered pairs the accumulation examines: every point with the later points
// of its own cell and the 5 runs, both ends counted.
double pairsToExamine(const CellGrid& g) {
  double pairs = 0.0;
  for (std::size_t c = 0, begin = 0; c < g.cellEnd.size(); begin = g.cellEnd[c++]) {
    const double own = static_cast<double>(g.cellEnd[c] - begin);
    double others = 0.0;
    for (const auto& run : g.later[c]) others += static_cast<double>(run[1] - run[0]);
    pairs += own * (own - 1.0) + 2.0 * own * others;
  }
  return pairs;
}

// The bound on pairsToExamine: GRANIQ_MAX_PAIRS when set, else the default.
double maxPairs() {
  const char* text = std::getenv("GRANIQ_MAX_PAIRS");
  if (text == nullptr) return kDefaultMaxVariogramPairs;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0' || errno == ERANGE || value == 0) {
    // A setting of the environment, not of the call: a runtime failure like the limit it sets.
    throw CodedError<std::runtime_error>(
        ErrorCode::Option, std::string("GRANIQ_MAX_PAIRS must be a positive whole number, got \"") + text + "\"");
  }
  return static_cast<double>(value);
}

}  // namespace

void requireVariogramPairsWithinLimit(const char* who, double pairs, double radius) {
  const double limit = maxPairs();
  if (pairs <= limit) return;
  std::ostringstream msg;
  msg << who << ": a search radius of " << radius << " m (lag_count x lag_width) would examine "
      << pairs << " point pairs, more than the limit of " << limit
      << " (GRANIQ_MAX_PAIRS); lower lag_count or lag_width, or thin the cloud with a larger resolution";
  fail(ErrorCode::TooLarge, msg.str());
}

double calcVariogramFromPCParallel(std::vector<double>& /*perPointValues*/, const CloudPtr& cloud,
                                   std::vector<double> values, std::vector<double>& lagSeries,
                                   std::vector<double>& sumVec, std::vector<double>& CtrVec, int lag_count,
                                   double lag_width) {
  trace("calcVariogramFromPCParallel start");
  const std::size_t K = static_cast<std::size_t>(std::max(lag_count, 0));
  const double radius = static_cast<float>(lag_count * lag_width);
  // The pairs a k-d tree radius search finds: squared distance summed in single
  // precision over x, y, z, strictly below the single-precision squared radius.
  const float radius2 = static_cast<float>(radius * radius);
  std::fill_n(sumVec.begin(), K, 0.0);
  std::fill_n(CtrVec.begin(), K, 0.0);

  if (K > 0 && radius2 > 0.0f && cloud->size() > 1) {
    const CellGrid g = buildCellGrid(*cloud, radius);
    requireVariogramPairsWithinLimit("calcVariogramFromPCParallel", pairsToExamine(g), radius);
    const LagBins<float> bins(lag_count, lag_width);
    const std::size_t n = g.order.size();
    std::vector<double> v(n);
    for (std::size_t s = 0; s < n; ++s) v[s] = values[g.order[s]];

    const std::size_t perChunk = std::max(
        kPointsPerChunk, static_cast<std::size_t>(std::ceil(n * (2.0 * sizeof(double) * K) / kAccumulatorBytes)));
    const std::size_t chunks = (n + perChunk - 1) / perChunk;
    requireMemory("calcVariogramFromPCParallel pair accumulators", 2.0 * static_cast<double>(K) * chunks,
                  sizeof(double));
    std::vector<double> sums(chunks * K, 0.0), counts(chunks * K, 0.0);
    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t chunk) {
      double* chunkSums = &sums[chunk * K];
      double* chunkCounts = &counts[chunk * K];
      float d2[kBatch], hitD2[kBatch];
      std::uint32_t hits[kBatch];
      int lags[kBatch];
      // Pairs of point p with the sorted points [begin, end), both ends at once:
      // the squared difference of the two values is the same from either end,
      // so each term is added once here and the totals doubled at the end.
      auto addPairs = [&](std::size_t p, std::size_t begin, std::size_t end) {
        for (std::size_t q0 = begin; q0 < end; q0 += kBatch) {
          const std::size_t m = std::min(kBatch, end - q0);
          for (std::size_t t = 0; t < m; ++t) {
            const float dx = g.x[p] - g.x[q0 + t], dy = g.y[p] - g.y[q0 + t], dz = g.z[p] - g.z[q0 + t];
            d2[t] = dx * dx + dy * dy + dz * dz;
          }
          // The candidates within the radius, listed without a branch per candidate.
          std::size_t found = 0;
          for (std::size_t t = 0; t < m; ++t) {
            hits[found] = static_cast<std::uint32_t>(t);
            hitD2[found] = d2[t];
            found += d2[t] < radius2;
          }
          bins.lagsOf(hitD2, found, lags);
          for (std::size_t h = 0; h < found; ++h) {
            const int k = lags[h];
            if (k >= lag_count) continue;
            const double diff = (v[p] - v[q0 + hits[h]]) * 1000.0;
            chunkSums[k] += diff * diff;
            chunkCounts[k] += 1.0;
          }
        }
      };
      const std::size_t last = std::min(n, (chunk + 1) * perChunk);
      for (std::size_t p = chunk * perChunk; p < last; ++p) {
        const std::uint32_t c = g.cellOf[p];
        addPairs(p, p + 1, g.cellEnd[c]);
        for (const auto& run : g.later[c]) addPairs(p, run[0], run[1]);
      }
    });
    for (std::size_t k = 0; k < K; ++k) {
      for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        sumVec[k] += sums[chunk * K + k];
        CtrVec[k] += counts[chunk * K + k];
      }
      sumVec[k] *= 2.0;  // both ends of every pair
      CtrVec[k] *= 2.0;
    }
  }

  double total = 0.0;
  for (std::size_t k = 0; k < K; ++k) {
    lagSeries[k] = 0.0;
    if (CtrVec[k] > 0) {
      lagSeries[k] = lagValue(sumVec[k], CtrVec[k]);
      trace("var[", k, "] = ", lagSeries[k]);
      total += lagSeries[k];
    } else {
      trace("Warning: no point pairs were found for: ", k);
    }
  }
  return total / static_cast<double>(K);
}

}  // namespace graniq
