// The two sums behind every Gaussian mean surface of a height map: the
// separable passes that the Gaussian filter and the robust Gaussian filter share.
#pragma once

#include "common/large_buffer.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace graniq {

// How the two one-dimensional passes convolve. `automatic` chooses per axis by
// the kernel's reach; the others are there to compare the two.
enum class ConvolutionMethod { automatic, direct, fft };

// The kernel-weighted sums of a map of rows x columns nodes under per-node
// weights w >= 0 (0 at an invalid node):
//   value sum(n)  = sum_m k(n - m) w(m) v(m),
//   weight sum(n) = sum_m k(n - m) w(m),
// m over the window of reach profile_x.size() - 1 columns and profile_y.size() - 1
// rows to each side, clipped to the map, k(i, j) = profile_x[|i|] profile_y[|j|].
// Their ratio is the weighted mean of v over the window, renormalised alike at
// the map's edges and around zero weights. The kernel is the outer product of
// two profiles, so each sum is a pass along the rows followed by a pass along the
// columns; without weights (every w 1), the weight sum is the product of the two
// clipped profile sums and is not convolved.
//
// Built once per map and kernel and run as often as the caller needs: the plans
// and the buffers of the sums are kept. run() is not reentrant on one object;
// distinct objects may run on distinct threads. The loops run on the task
// scheduler; every node is computed alone in a fixed order, so the sums are bit
// for bit the same at any thread count.
class MapGaussianSums {
 public:
  // Fills line[0 .. columns) with row `row`'s weighted values w v, or with its
  // weights w. Called from several threads at once, each row once per run; a
  // row's weights right after its values, on the same thread.
  using RowFill = std::function<void(std::size_t row, double* line)>;

  // Receives the sums of the nodes (row, first + j), j < count: the value sum at
  // value_sums[j * stride] and the weight sum at weight_sums[j * stride];
  // weight_sums is null for a run without weights (see unweightedSum). Called
  // from several threads at once, each node once.
  using Finish = std::function<void(std::size_t row, std::size_t first, std::size_t count,
                                    const double* value_sums, const double* weight_sums, std::size_t stride)>;

  // Prepares the passes of one map shape and kernel.
  // @param rows, columns nodes of the map, both > 0
  // @param profile_x     weights of the offsets 0, 1, .. along the rows (one column
  //                      apart), profile_x[0] the centre's; finite, >= 0, not empty
  // @param profile_y     the same along the columns (one row apart)
  // @param method        automatic, or one convolution for both axes
  // @param what          names the map in a failure to allocate
  // @throws ErrorCode::TooLarge (std::runtime_error) when an FFT buffer or line
  //         length is out of range
  MapGaussianSums(std::size_t rows, std::size_t columns, std::vector<double> profile_x,
                  std::vector<double> profile_y, ConvolutionMethod method, std::string what);
  ~MapGaussianSums();
  MapGaussianSums(const MapGaussianSums&) = delete;
  MapGaussianSums& operator=(const MapGaussianSums&) = delete;

  // The two passes: `values` fills each row's w v, `weights` its w (an empty
  // function: every weight 1, no weight sum convolved), then `finish` receives
  // every node's sums. The first run of each kind allocates its buffers: one map
  // of doubles, two with weights.
  // @throws ErrorCode::TooLarge (std::runtime_error) when they do not fit into memory
  void run(const RowFill& values, const RowFill& weights, const Finish& finish);

  // The weight sum of node (row, column) in a run without weights: the clipped
  // profile sums of its column and its row, multiplied.
  double unweightedSum(std::size_t row, std::size_t column) const {
    return column_sums_[column] * row_sums_[row];
  }

  // Whether the passes along the rows (x) and along the columns (y) run by FFT.
  bool fftAlongX() const;
  bool fftAlongY() const;

 private:
  class LineConvolution;
  std::size_t rows_, columns_;
  std::string what_;
  std::unique_ptr<LineConvolution> along_x_, along_y_;
  std::vector<double> column_sums_, row_sums_;  // of a line of ones, per axis
  std::unique_ptr<LargeBuffer<double>> value_sums_, weight_sums_;  // after the pass along the rows
};

}  // namespace graniq
