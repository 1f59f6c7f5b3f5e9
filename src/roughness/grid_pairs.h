// The grid variogram's inner loop: every node of a row against the nodes of a
// half window of offsets, summed per lag.
#pragma once

#include "common/cloud.h"
#include "roughness/lag_bins.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace graniq {

// The node coordinates row by row, one single-precision array per coordinate;
// or, for a lattice, the heights alone and the two spacings.
struct GridCoordinates {
  explicit GridCoordinates(const Cloud& cloud);
  // Node (c, r) at (c dx, r dy, z[r * width + c]); a NaN height pairs with nothing.
  GridCoordinates(int width, double dx, double dy, std::vector<float> z);

  // The squared planar length of offset (a, b) on a lattice, in double
  // precision from the spacings, so that it is the same wherever the pair lies;
  // 0 for a cloud, whose pairs take theirs from the node coordinates.
  double planar2(int a, int b) const {
    const double u = a * dx, v = b * dy;
    return lattice ? v * v + u * u : 0.0;
  }

  int width;
  std::vector<float> x, y, z;  // x and y empty on a lattice
  bool lattice = false;
  double dx = 0.0, dy = 0.0;  // lattice spacings
};

// A node offset of the variogram window in columns and rows, with the lag of
// its planar length as the place to start looking for a pair's lag.
struct WindowOffset {
  int a, b;
  int guess;  // in [0, K)
};

// Which vector instructions the pair loop may use. The same operations give the
// same values in any vector width, so this changes the speed alone.
enum class PairVectors { Widest, Baseline };

// Sums of the pairs of one grid row with a fixed half window. Each pair
// (centre minus neighbour) adds the squared height difference in millimetres,
// twice, to the lag of its 3-D distance, and 2 to that lag's count; pairs with
// a NaN or beyond the last lag add nothing. Additions into each accumulator
// happen in one fixed order: offsets as given, each offset's columns in
// increasing order, so sums do not depend on the vector width or the thread.
// One object per thread.
class RowPairs {
 public:
  // @param offsets ordered by column offset a and then by row offset b, the
  //                order the additions follow; kept by reference
  RowPairs(const GridCoordinates& grid, const LagBins<double>& bins, const std::vector<WindowOffset>& offsets,
           PairVectors vectors = PairVectors::Widest);
  ~RowPairs();
  RowPairs(const RowPairs&) = delete;
  RowPairs& operator=(const RowPairs&) = delete;

  // Adds the pairs of every node of `row` to sums[k] and counts[k], k < K.
  void add(int row, int height, double* sums, double* counts);

  // Defined in the source file: the loop's buffers, and its vectorised part in
  // the width chosen.
  struct Scratch;
  using OwnLagTerms = void (*)(const GridCoordinates& grid, std::size_t i0, std::size_t j0, int m, double planar2,
                               double low, double high, double* ownLag, double* own);

 private:
  const GridCoordinates& grid_;
  const LagBins<double>& bins_;
  const std::vector<WindowOffset>& offsets_;
  std::vector<std::size_t> columnRuns_;  // offsets [columnRuns_[r], columnRuns_[r + 1]) share one column offset a
  OwnLagTerms ownLagTerms_;
  std::unique_ptr<Scratch> scratch_;
};

// Ordered node pairs that one offset of a half window, or the whole half
// window, meets on a width x height grid, each unordered pair counted from both ends.
double offsetPairCount(const WindowOffset& o, int width, int height);
double windowPairCount(const std::vector<WindowOffset>& offsets, int width, int height);

// The pair sums of a whole grid over a half window, for reduceLagAccumulators:
// rows go to chunks of a fixed size, whatever the thread count, and each chunk
// adds its rows' pairs with RowPairs into its own K lag accumulators (lag k of
// chunk c at c * K + k), so the sums repeat bit for bit. The chunks hold about
// 32 MB of accumulators at most, whatever the grid's size. Runs on the task scheduler.
// @param who     the caller, named in the message when the accumulators do not fit
// @param offsets as RowPairs takes them
// @param sums, counts out: replaced by the chunks' accumulators
void sumWindowPairs(const char* who, const GridCoordinates& grid, int height, const std::vector<WindowOffset>& offsets,
                    int lag_count, double lag_width, PairVectors vectors, std::vector<double>& sums,
                    std::vector<double>& counts);

}  // namespace graniq
