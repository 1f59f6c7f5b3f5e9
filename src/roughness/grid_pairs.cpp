#include "roughness/grid_pairs.h"

#include "common/units.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace graniq {
namespace {

// Height differences are scaled in single precision, as the grid's heights are.
constexpr float kMillimetresPerMetreSingle = static_cast<float>(kMillimetresPerMetre);

// Differences centre minus neighbour in single precision, the distance in
// double; the squared scaled height difference is exact in double, being the
// square of a single-precision value. The loops below repeat these
// expressions term for term.
double pairDistance2(const GridCoordinates& g, std::size_t i, std::size_t j) {
  const double dx = g.x[i] - g.x[j];
  const double dy = g.y[i] - g.y[j];
  const double dz = static_cast<float>(g.z[i] - g.z[j]);
  return dz * dz + (dy * dy + dx * dx);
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
  // Pairs in the offset's own lag, by far the most, are summed here and added once.
  double guessSum = 0.0, guessCount = 0.0;
  for (int c = first; c < last; ++c) {
    const std::size_t i = centre0 + c, j = other0 + c;
    const double term = pairTerm(g, i, j);
    const int k = bins.lagOf(pairDistance2(g, i, j), o.guess);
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
// squared distance lies in [low, high), both 0 elsewhere, for c < m. It selects
// in double only: GCC vectorises this loop, not one that also counts in
// integers. One body for every vector width.
#define GRANIQ_OWN_LAG_TERMS_BODY                                                    \
  const float *xi = g.x.data() + i0, *yi = g.y.data() + i0, *zi = g.z.data() + i0; \
  const float *xj = g.x.data() + j0, *yj = g.y.data() + j0, *zj = g.z.data() + j0; \
  for (int c = 0; c < m; ++c) {                                                      \
    const double dx = xi[c] - xj[c];                                                 \
    const double dy = yi[c] - yj[c];                                                 \
    const float dz_f = zi[c] - zj[c];                                                \
    const double dz = dz_f;                                                          \
    const double diff = dz_f * kMillimetresPerMetreSingle;                            \
    const double d2 = dz * dz + (dy * dy + dx * dx);                                 \
    const double term = diff * diff;                                                 \
    const bool inside = d2 >= low && d2 < high;                                      \
    ownLag[c] = inside ? term : 0.0;                                                 \
    own[c] = inside ? 1.0 : 0.0;                                                     \
  }

using OwnLagTerms = RowPairs::OwnLagTerms;

void ownLagTermsBaseline(const GridCoordinates& g, std::size_t i0, std::size_t j0, int m, double low, double high,
                         double* ownLag, double* own) {
  GRANIQ_OWN_LAG_TERMS_BODY
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GRANIQ_HAVE_AVX2_PAIRS 1
// Without FMA: a fused multiply-add would round differently.
__attribute__((target("avx2"))) void ownLagTermsAvx2(const GridCoordinates& g, std::size_t i0, std::size_t j0, int m,
                                                     double low, double high, double* ownLag, double* own) {
  GRANIQ_OWN_LAG_TERMS_BODY
}
#endif
#undef GRANIQ_OWN_LAG_TERMS_BODY

OwnLagTerms ownLagTermsFor(PairVectors vectors) {
#ifdef GRANIQ_HAVE_AVX2_PAIRS
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  if (vectors == PairVectors::Widest && avx2) return ownLagTermsAvx2;
#endif
  (void)vectors;
  return ownLagTermsBaseline;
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
  double low[N], high[N], guessSum[N], guessCount[N];
  for (int n = 0; n < N; ++n) {
    other0[n] = static_cast<std::size_t>(row + o[n].b) * g.width + o[n].a;
    low[n] = bins.lowerBound(o[n].guess);
    high[n] = bins.lowerBound(o[n].guess + 1);
    guessSum[n] = 0.0;
    guessCount[n] = 0.0;
    s.strays[n].clear();
  }
  for (int c0 = first; c0 < last; c0 += kColumnBlock) {
    const int m = std::min(kColumnBlock, last - c0);
    const std::size_t i0 = centre0 + c0;
    for (int n = 0; n < N; ++n) ownLagTerms(g, i0, other0[n] + c0, m, low[n], high[n], s.ownLag[n], s.own[n]);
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
        const int k = bins.lagOf(pairDistance2(g, i0 + c, j0 + c), o[n].guess);  // -1: NaN, beyond the last lag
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

RowPairs::RowPairs(const GridCoordinates& grid, const LagBins<double>& bins, const std::vector<WindowOffset>& offsets,
                   PairVectors vectors)
    : grid_(grid),
      bins_(bins),
      offsets_(offsets),
      ownLagTerms_(ownLagTermsFor(vectors)),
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

}  // namespace graniq
