// The grid variogram's inner loop: every node of a row against the nodes of a
// half window of offsets, summed per lag.
#pragma once

#include "common/cloud.h"
#include "roughness/lag_bins.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace graniq {

// The node coordinates row by row, one single-precision array per coordinate.
struct GridCoordinates {
  explicit GridCoordinates(const Cloud& cloud);
  int width;
  std::vector<float> x, y, z;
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
  using OwnLagTerms = void (*)(const GridCoordinates& grid, std::size_t i0, std::size_t j0, int m, double low,
                               double high, double* ownLag, double* own);

 private:
  const GridCoordinates& grid_;
  const LagBins<double>& bins_;
  const std::vector<WindowOffset>& offsets_;
  std::vector<std::size_t> columnRuns_;  // offsets [columnRuns_[r], columnRuns_[r + 1]) share one column offset a
  OwnLagTerms ownLagTerms_;
  std::unique_ptr<Scratch> scratch_;
};

}  // namespace graniq
