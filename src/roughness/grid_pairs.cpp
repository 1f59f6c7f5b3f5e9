#include "roughness/grid_pairs.h"

#include "common/call_context.h"
#include "common/checks.h"
#include "common/units.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace graniq {
namespace {

// Height differences are scaled in single precision, as the grid's heights are.
constexpr float kMillimetresPerMetreSingle = static_cast<float>(kMillimetresPerMetre);

// Lag accumulators of all chunks together stay within this many bytes (at least one row per chunk).
constexpr double kAccumulatorBytes = 32.0 * (1 << 20);
constexpr std::size_t kRowsPerChunk = 4;

std::size_t chunkRows(int H, std::size_t K) {
  const double chunksInBudget = std::max(1.0, kAccumulatorBytes / (2.0 * sizeof(double) * std::max<double>(K, 1)));
  const double rows = std::ceil(std::max(1, H) / chunksInBudget);
  return std::max(kRowsPerChunk, static_cast<std::size_t>(rows));
}

// Differences centre minus neighbour in single precision, the distance in
// double; the squared scaled height difference is exact in double, being the
// square of a single-precision value. The loops below repeat these
// expressions term for term.
double squaredPlanar(double dx, double dy) { return dy * dy + dx * dx; }

// @param planar2 the offset's GridCoordinates::planar2, used on a lattice
double pairDistance2(const GridCoordinates& g, std::size_t i, std::size_t j, double planar2) {
  const double dz = static_cast<float>(g.z[i] - g.z[j]);
  if (g.lattice) return dz * dz + planar2;
  return dz * dz + squaredPlanar(g.x[i] - g.x[j], g.y[i] - g.y[j]);
}

double pairTerm(const GridCoordinates& g, std::size_t i, std::size_t j) {
  const float dz_f = g.z[i] - g.z[j];
  const double diff = dz_f * kMillimetresPerMetreSingle;
  return diff * diff;
}

// Pairs of node (c, row) and node (c + a, row + b) for c in [first, last), one
// offset at a time: the loop for lag bins that work each index out.
void addOffsetPairs(const GridCoordinates& g, const LagBins<double>& bins, int row, const WindowOffset& o, int first,
                    int last, double* sums, double* counts) {
  const std::size_t centre0 = static_cast<std::size_t>(row) * g.width;
  const std::size_t other0 = static_cast<std::size_t>(row + o.b) * g.width + o.a;
  const double planar2 = g.planar2(o.a, o.b);
  // Pairs in the offset's own lag, by far the most, are summed here and added once.
  double guessSum = 0.0, guessCount = 0.0;
  for (int c = first; c < last; ++c) {
    const std::size_t i = centre0 + c, j = other0 + c;
    const double term = pairTerm(g, i, j);
    const int k = bins.lagOf(pairDistance2(g, i, j, planar2), o.guess);
    if (k == o.guess) {
      guessSum += term;
      guessCount += 1.0;
    } else if (k >= 0) {  // NaN and lags beyond the last give -1
      sums[k] += 2.0 * term;
      counts[k] += 2.0;
    }
  }
  sums[o.guess] += 2.0 * guessSum;
  counts[o.guess] += 2.0 * guessCount;
}

// ownLag[c] = the term of pair (i0 + c, j0 + c) and own[c] = 1 where its
// squared distance lies in [low, high), both 0 elsewhere, for c < m; PLANAR2 is
// the pair's squared planar length. It selects in double only: GCC vectorises
// this loop, not one that also counts in integers. One body for every vector
// width and both kinds of grid.
#define GRANIQ_OWN_LAG_TERMS_BODY(PLANAR2)                       \
  const float *zi = g.z.data() + i0, *zj = g.z.data() + j0;     \
  for (int c = 0; c < m; ++c) {                                  \
    const float dz_f = zi[c] - zj[c];                            \
    const double dz = dz_f;                                      \
    const double diff = dz_f * kMillimetresPerMetreSingle;        \
    const double d2 = dz * dz + (PLANAR2);                       \
    const double term = diff * diff;                             \
    const bool inside = d2 >= low && d2 < high;                  \
    ownLag[c] = inside ? term : 0.0;                             \
    own[c] = inside ? 1.0 : 0.0;                                 \
  }
// A cloud's pairs take their planar length from the node coordinates.
#define GRANIQ_CLOUD_TERMS_BODY                                                     \
  const float *xi = g.x.data() + i0, *yi = g.y.data() + i0;                         \
  const float *xj = g.x.data() + j0, *yj = g.y.data() + j0;                         \
  GRANIQ_OWN_LAG_TERMS_BODY(squaredPlanar(xi[c] - xj[c], yi[c] - yj[c]))

using OwnLagTerms = RowPairs::OwnLagTerms;

void cloudTermsBaseline(const GridCoordinates& g, std::size_t i0, std::size_t j0, int m, double /*planar2*/,
                        double low, double high, double* ownLag, double* own) {
  GRANIQ_CLOUD_TERMS_BODY
}

void latticeTermsBaseline(const GridCoordinates& g, std::size_t i0, std::size_t j0, int m, double planar2,
                          double low, double high, double* ownLag, double* own) {
  GRANIQ_OWN_LAG_TERMS_BODY(planar2)
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GRANIQ_HAVE_AVX2_PAIRS 1
// Without FMA: a fused multiply-add would round differently.
__attribute__((target("avx2"))) void cloudTermsAvx2(const GridCoordinates& g, std::size_t i0, std::size_t j0, int m,
                                                    double /*planar2*/, double low, double high, double* ownLag,
                                                    double* own) {
  GRANIQ_CLOUD_TERMS_BODY
}

__attribute__((target("avx2"))) void latticeTermsAvx2(const GridCoordinates& g, std::size_t i0, std::size_t j0,
                                                      int m, double planar2, double low, double high,
                                                      double* ownLag, double* own) {
  GRANIQ_OWN_LAG_TERMS_BODY(planar2)
}
#endif
#undef GRANIQ_CLOUD_TERMS_BODY
#undef GRANIQ_OWN_LAG_TERMS_BODY

OwnLagTerms ownLagTermsFor(PairVectors vectors, bool lattice) {
#ifdef GRANIQ_HAVE_AVX2_PAIRS
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  if (vectors == PairVectors::Widest && avx2) return lattice ? latticeTermsAvx2 : cloudTermsAvx2;
#endif
  (void)vectors;
  return lattice ? latticeTermsBaseline : cloudTermsBaseline;
}

// Offsets taken together, and columns a block at a time.
constexpr int kOffsetsTogether = 8;
constexpr int kColumnBlock = 128;

}  // namespace

struct RowPairs::Scratch {
  double ownLag[kOffsetsTogether][kColumnBlock];  // the term, or 0 outside the offset's own lag
  double own[kOffsetsTogether][kColumnBlock];     // 1 in the offset's own lag, else 0
  std::vector<std::pair<int, double>> strays[kOffsetsTogether];  // lag, term of the others, in column order
};

namespace {

// The pairs of N offsets of one column offset a together, as fast as they
// come: the vectorised loop gives each pair its term, or zero outside the
// offset's own lag, and the N running sums then interleave so that no addition
// waits for the one before it. Adding zero leaves a sum of squares as it is;
// each offset still adds its own-lag pairs in column order, and its other
// pairs (those a height difference or rounding carries over a lag bound) are
// replayed afterwards in the order the one-offset loop meets them. So the
// accumulators end bit for bit where addOffsetPairs leaves them.
template <int N>
void addPairsTogether(const GridCoordinates& g, const LagBins<double>& bins, OwnLagTerms ownLagTerms, int row,
                      const WindowOffset* o, int first, int last, double* sums, double* counts,
                      RowPairs::Scratch& s) {
  const std::size_t centre0 = static_cast<std::size_t>(row) * g.width;
  std::size_t other0[N];
  double planar2[N], low[N], high[N], guessSum[N], guessCount[N];
  for (int n = 0; n < N; ++n) {
    other0[n] = static_cast<std::size_t>(row + o[n].b) * g.width + o[n].a;
    planar2[n] = g.planar2(o[n].a, o[n].b);
    low[n] = bins.lowerBound(o[n].guess);
    high[n] = bins.lowerBound(o[n].guess + 1);
    guessSum[n] = 0.0;
    guessCount[n] = 0.0;
    s.strays[n].clear();
  }
  for (int c0 = first; c0 < last; c0 += kColumnBlock) {
    const int m = std::min(kColumnBlock, last - c0);
    const std::size_t i0 = centre0 + c0;
    for (int n = 0; n < N; ++n) {
      ownLagTerms(g, i0, other0[n] + c0, m, planar2[n], low[n], high[n], s.ownLag[n], s.own[n]);
    }
    double blockCount[N] = {};
    for (int c = 0; c < m; ++c) {
#pragma GCC unroll 8
      for (int n = 0; n < N; ++n) {
        guessSum[n] += s.ownLag[n][c];
        blockCount[n] += s.own[n][c];
      }
    }
    for (int n = 0; n < N; ++n) {
      guessCount[n] += blockCount[n];
      if (blockCount[n] == m) continue;
      const std::size_t j0 = other0[n] + c0;
      for (int c = 0; c < m; ++c) {
        if (s.own[n][c] != 0.0) continue;
        // -1: NaN, beyond the last lag
        const int k = bins.lagOf(pairDistance2(g, i0 + c, j0 + c, planar2[n]), o[n].guess);
        if (k >= 0) s.strays[n].emplace_back(k, pairTerm(g, i0 + c, j0 + c));
      }
    }
  }
  for (int n = 0; n < N; ++n) {
    for (const auto& [k, term] : s.strays[n]) {
      sums[k] += 2.0 * term;
      counts[k] += 2.0;
    }
    sums[o[n].guess] += 2.0 * guessSum[n];
    counts[o[n].guess] += 2.0 * guessCount[n];
  }
}

// addPairsTogether<n> for n offsets at once, n <= kOffsetsTogether.
using PairsTogether = void (*)(const GridCoordinates&, const LagBins<double>&, OwnLagTerms, int, const WindowOffset*,
                               int, int, double*, double*, RowPairs::Scratch&);
constexpr PairsTogether kPairsTogether[kOffsetsTogether + 1] = {
    nullptr,
    addPairsTogether<1>,
    addPairsTogether<2>,
    addPairsTogether<3>,
    addPairsTogether<4>,
    addPairsTogether<5>,
    addPairsTogether<6>,
    addPairsTogether<7>,
    addPairsTogether<8>};
static_assert(kOffsetsTogether == 8, "one entry per count of offsets taken together");

}  // namespace

GridCoordinates::GridCoordinates(const Cloud& cloud) : width(static_cast<int>(cloud.width)) {
  x.reserve(cloud.size());
  y.reserve(cloud.size());
  z.reserve(cloud.size());
  for (const auto& p : cloud) {
    x.push_back(p.x);
    y.push_back(p.y);
    z.push_back(p.z);
  }
}

GridCoordinates::GridCoordinates(int width_, double dx_, double dy_, std::vector<float> z_)
    : width(width_), z(std::move(z_)), lattice(true), dx(dx_), dy(dy_) {}

RowPairs::RowPairs(const GridCoordinates& grid, const LagBins<double>& bins, const std::vector<WindowOffset>& offsets,
                   PairVectors vectors)
    : grid_(grid),
      bins_(bins),
      offsets_(offsets),
      ownLagTerms_(ownLagTermsFor(vectors, grid.lattice)),
      scratch_(std::make_unique<Scratch>()) {
  columnRuns_.push_back(0);
  for (std::size_t k = 1; k <= offsets.size(); ++k) {
    if (k == offsets.size() || offsets[k].a != offsets[k - 1].a) columnRuns_.push_back(k);
  }
}

RowPairs::~RowPairs() = default;

void RowPairs::add(int row, int height, double* sums, double* counts) {
  const int W = grid_.width;
  for (std::size_t r = 0; r + 1 < columnRuns_.size(); ++r) {
    // The run's offsets whose neighbour row lies in the grid, b increasing.
    const WindowOffset* first = offsets_.data() + columnRuns_[r];
    const WindowOffset* last = offsets_.data() + columnRuns_[r + 1];
    while (first != last && row + first->b < 0) ++first;
    while (last != first && row + (last - 1)->b >= height) --last;
    if (first == last) continue;
    const int from = std::max(0, -first->a), to = std::min(W, W - first->a);
    if (!bins_.tabulated()) {
      for (const WindowOffset* o = first; o != last; ++o) addOffsetPairs(grid_, bins_, row, *o, from, to, sums, counts);
      continue;
    }
    while (first != last) {
      const int n = static_cast<int>(std::min<std::ptrdiff_t>(last - first, kOffsetsTogether));
      kPairsTogether[n](grid_, bins_, ownLagTerms_, row, first, from, to, sums, counts, *scratch_);
      first += n;
    }
  }
}

double offsetPairCount(const WindowOffset& o, int width, int height) {
  return 2.0 * std::max(0, width - std::abs(o.a)) * static_cast<double>(std::max(0, height - std::abs(o.b)));
}

double windowPairCount(const std::vector<WindowOffset>& offsets, int width, int height) {
  double pairs = 0.0;
  for (const WindowOffset& o : offsets) pairs += offsetPairCount(o, width, height);
  return pairs;
}

void sumWindowPairs(const char* who, const GridCoordinates& grid, int height, const std::vector<WindowOffset>& offsets,
                    int lag_count, double lag_width, PairVectors vectors, std::vector<double>& sums,
                    std::vector<double>& counts) {
  const std::size_t K = static_cast<std::size_t>(lag_count);
  const LagBins<double> bins(lag_count, lag_width);
  const std::size_t rowsPerChunk = chunkRows(height, K);
  const std::size_t chunks = height == 0 ? 0 : (static_cast<std::size_t>(height) + rowsPerChunk - 1) / rowsPerChunk;
  requireMemory(std::string(who) + " pair accumulators", 2.0 * static_cast<double>(K) * chunks, sizeof(double));
  sums.assign(K * chunks, 0.0);
  counts.assign(K * chunks, 0.0);
  ProgressCounter chunksDone(K == 0 ? 0 : chunks);
  tbb::parallel_for(std::size_t{0}, K == 0 ? 0 : chunks, [&](std::size_t chunk) {
    const int firstRow = static_cast<int>(chunk * rowsPerChunk);
    const int lastRow = std::min(height, static_cast<int>((chunk + 1) * rowsPerChunk));
    RowPairs rowPairs(grid, bins, offsets, vectors);
    for (int y = firstRow; y < lastRow; ++y) {
      rowPairs.add(y, height, sums.data() + chunk * K, counts.data() + chunk * K);
    }
    chunksDone.add();
  });
}

}  // namespace graniq
