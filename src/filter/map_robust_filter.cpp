#include "filter/map_robust_filter.h"

#include "common/checks.h"
#include "common/error.h"
#include "filter/gaussian_kernel.h"
#include "filter/map_gaussian_sums.h"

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
#include <utility>
#include <vector>

namespace graniq {
namespace {

constexpr const char* kCaller = "mapRobustGaussianFilter";

// Blocks of at most reach / kBlockReach nodes keep at least this many block
// centres within the kernel's reach. One surface on them then lies within
// about 2e-3 c of the same surface node by node on a waved map and 3e-4 c on a
// scratched plateau, and the filter's result within 4e-3 c and 2e-4 c of the
// same iterations node by node (bench/map_filter_benchmark.cpp,
// RobustAccuracy); half as many centres cost about three times that.
constexpr std::size_t kBlockReach = 24;

// A window whose weight is below this fraction of a full window's holds no
// weight an FFT's rounding (about 1e-15 of the full window) could not have
// made; its mean would be noise.
constexpr double kEmptyWindow = 1e-9;

// A threshold below this fraction of the frame's scale (half the valid
// heights' range) counts as 0: residuals that small are rounding, and t = r / c
// stays far from overflowing.
const double kLeastThreshold = std::ldexp(1.0, -500);

// Changes of the mean surface below this fraction of the frame's scale (half
// the valid heights' range) are rounding: the iteration has settled even when
// c is 0 or of the order of the rounding.
const double kRoundingChange = std::ldexp(1.0, -40);

// The magnitudes' median is selected among those that share their leading
// bits with it: a non-negative double's exponent and four bits of its
// mantissa, a sixteenth of an octave.
constexpr int kMedianKeyBits = 15;
constexpr std::size_t kMedianBins = std::size_t{1} << kMedianKeyBits;

constexpr std::size_t kRowsPerTask = 8;

inline std::size_t medianKey(double magnitude) {
  std::uint64_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  return static_cast<std::size_t>(bits >> (63 - kMedianKeyBits));
}

// One axis of the blocks the approximate iterations sum over: q nodes a block,
// the sample of block J at its centre node J q + (q - 1) / 2, and for every node
// the two samples it is interpolated between.
struct BlockAxis {
  std::size_t size = 1, blocks = 1;
  std::vector<std::size_t> lower;  // per node: the sample J below it (J + 1 above)
  std::vector<double> fraction;    // per node: its place (1 - f) J + f (J + 1); beyond [0, 1] outside the centres
  std::vector<double> profile;     // block offset j: the kernel's mean over the block's nodes
};

// The blocks of an axis of `nodes` nodes under the kernel's profile (offsets
// 0 .. reach): q = reach / block_reach rounded down to an odd number, at least 1,
// so that every centre is a node.
BlockAxis blockAxis(const std::vector<double>& profile, std::size_t nodes, std::size_t block_reach) {
  const std::size_t reach = profile.size() - 1;
  BlockAxis a;
  a.size = std::max<std::size_t>(1, reach / block_reach);
  if (a.size % 2 == 0) --a.size;
  const std::size_t q = a.size, middle = (q - 1) / 2;
  a.blocks = (nodes + q - 1) / q;
  a.lower.resize(nodes);
  a.fraction.resize(nodes);
  for (std::size_t n = 0; n < nodes; ++n) {
    // J = floor((n - middle) / q), kept to the first and the last pair of
    // centres; a node at a centre takes it with fraction 0, so that q = 1
    // interpolates nothing.
    std::size_t J = n < middle ? 0 : (n - middle) / q;
    if (J >= a.blocks - 1 && n != (a.blocks - 1) * q + middle) J = a.blocks < 2 ? 0 : a.blocks - 2;
    J = std::min(J, a.blocks - 1);
    a.lower[n] = J;
    a.fraction[n] = (static_cast<double>(n) - static_cast<double>(J * q + middle)) / static_cast<double>(q);
    if (a.blocks == 1) a.fraction[n] = 0.0;
  }
  // Block j apart holds the nodes j q - middle .. j q + middle from a centre.
  const std::size_t last = std::min(a.blocks - 1, (reach + middle) / q);
  a.profile.assign(last + 1, 0.0);
  for (std::size_t j = 0; j <= last; ++j) {
    double sum = 0.0;
    for (std::size_t t = 0; t < q; ++t) {
      const std::size_t offset = j * q + t < middle ? middle - j * q - t : j * q + t - middle;
      if (offset <= reach) sum += profile[offset];
    }
    a.profile[j] = sum / static_cast<double>(q);
  }
  return a;
}

// The weight of a full window of weight-1 nodes under a profile of blocks of
// `block` nodes.
double fullWindow(const std::vector<double>& profile, std::size_t block) {
  double sum = profile[0];
  for (std::size_t k = 1; k < profile.size(); ++k) sum += 2.0 * profile[k];
  return sum * static_cast<double>(block);
}

// A task's lines of map columns.
struct RowScratch {
  std::vector<double> mean, values, weights;
};

// The iteration's state on one map: the heights in their frame, the blocks, and
// the approximate mean surface as samples at the block centres, interpolated
// along the rows once per surface (`expanded`, one row of the map's columns per
// row of blocks) and between those rows at each node.
class BlockIteration {
 public:
  BlockIteration(const HeightMapView& map, const HeightFrame& frame, BlockAxis x, BlockAxis y)
      : map_(map), frame_(frame), inverse_scale_(1.0 / frame.scale), x_(std::move(x)), y_(std::move(y)),
        scratch_([this] {
          return RowScratch{std::vector<double>(map_.columns), std::vector<double>(map_.columns),
                            std::vector<double>(map_.columns)};
        }) {}

  const BlockAxis& x() const { return x_; }
  const BlockAxis& y() const { return y_; }

  // Takes `samples` (rows x columns of blocks) as the current mean surface.
  void setSurface(const std::vector<double>& samples) {
    const std::size_t C = map_.columns, Cb = x_.blocks;
    expanded_.resize(y_.blocks * C);
    tbb::parallel_for(std::size_t{0}, y_.blocks, [&](std::size_t J) {
      const double* s = samples.data() + J * Cb;
      double* out = expanded_.data() + J * C;
      for (std::size_t c = 0; c < C; ++c) {
        const std::size_t I = x_.lower[c];
        const double f = x_.fraction[c];
        out[c] = f == 0.0 ? s[I] : s[I] + f * (s[I + 1] - s[I]);
      }
    });
  }

  // The current mean surface along map row r: a row of `expanded` or `line`.
  const double* surfaceRow(std::size_t r, double* line) const {
    const std::size_t C = map_.columns;
    const double* below = expanded_.data() + y_.lower[r] * C;
    const double f = y_.fraction[r];
    if (f == 0.0) return below;
    const double* above = below + C;
    for (std::size_t c = 0; c < C; ++c) line[c] = below[c] + f * (above[c] - below[c]);
    return line;
  }

  // The current mean surface at one node.
  double surfaceAt(std::size_t r, std::size_t c) const {
    const std::size_t C = map_.columns;
    const double* below = expanded_.data() + y_.lower[r] * C;
    const double f = y_.fraction[r];
    return f == 0.0 ? below[c] : below[c] + f * (below[C + c] - below[c]);
  }

  // Row r's weights under the current surface at threshold c (`gaussian`:
  // every valid node 1), into `weights`, and the weighted heights into
  // `values`; both 0 at invalid nodes. r/c is taken as r (1/c), a rounding
  // apart; c below kLeastThreshold counts as 0. The loops hold no branch nor
  // floating-point comparison, so that they vectorise:
  // (1 - t^2)^2 for |t| < 1, else 0, is p^2 with p = (s + |s|) / 2, s = 1 - t^2,
  // exactly.
  void weightRow(std::size_t r, bool gaussian, double c, double* values, double* weights) {
    const std::size_t C = map_.columns, row = r * C;
    const double* z = map_.heights + row;
    const double offset = frame_.offset, inverse = inverse_scale_;
    for (std::size_t col = 0; col < C; ++col) values[col] = (z[col] - offset) * inverse;
    if (gaussian) {
      std::fill(weights, weights + C, 1.0);
    } else if (c >= kLeastThreshold) {
      const double* mean = surfaceRow(r, scratch_.local().mean.data());
      const double inverse_c = 1.0 / c;
      for (std::size_t col = 0; col < C; ++col) {
        const double t = (values[col] - mean[col]) * inverse_c;
        const double s = 1.0 - t * t, p = 0.5 * (s + std::fabs(s));
        weights[col] = p * p;
        values[col] *= weights[col];
      }
    } else {
      // The biweight's limit as c falls to 0: 1 on the surface, 0 off it.
      const double* mean = surfaceRow(r, scratch_.local().mean.data());
      for (std::size_t col = 0; col < C; ++col) {
        weights[col] = values[col] == mean[col] ? 1.0 : 0.0;
        values[col] *= weights[col];
      }
    }
    // Invalid nodes last, their bits cleared: their heights may be anything,
    // NaN among them.
    if (map_.valid == nullptr) return;
    const std::uint8_t* ok = map_.valid + row;
    for (std::size_t col = 0; col < C; ++col) {
      const std::uint64_t keep = std::uint64_t{0} - static_cast<std::uint64_t>(ok[col] != 0);
      std::uint64_t value, weight;
      std::memcpy(&value, values + col, sizeof value);
      std::memcpy(&weight, weights + col, sizeof weight);
      value &= keep;
      weight &= keep;
      std::memcpy(values + col, &value, sizeof value);
      std::memcpy(weights + col, &weight, sizeof weight);
    }
  }

  // The block sums of d z and d (rows x columns of blocks): per block row, the
  // nodes' weights summed down the block's rows column by column, then across
  // each block's columns.
  void blockSums(bool gaussian, double c, std::vector<double>& values, std::vector<double>& weights) {
    const std::size_t R = map_.rows, C = map_.columns, Cb = x_.blocks, qx = x_.size, qy = y_.size;
    values.assign(y_.blocks * Cb, 0.0);
    weights.assign(y_.blocks * Cb, 0.0);
    struct Columns {
      std::vector<double> values, weights;
    };
    tbb::enumerable_thread_specific<Columns> columns(
        [C] { return Columns{std::vector<double>(C), std::vector<double>(C)}; });
    tbb::parallel_for(std::size_t{0}, y_.blocks, [&](std::size_t J) {
      RowScratch& s = scratch_.local();
      Columns& sums = columns.local();
      std::fill(sums.values.begin(), sums.values.end(), 0.0);
      std::fill(sums.weights.begin(), sums.weights.end(), 0.0);
      for (std::size_t r = J * qy; r < std::min(R, (J + 1) * qy); ++r) {
        weightRow(r, gaussian, c, s.values.data(), s.weights.data());
        for (std::size_t col = 0; col < C; ++col) {
          sums.values[col] += s.values[col];
          sums.weights[col] += s.weights[col];
        }
      }
      for (std::size_t I = 0; I < Cb; ++I) {
        double value = 0.0, weight = 0.0;
        for (std::size_t col = I * qx; col < std::min(C, (I + 1) * qx); ++col) {
          value += sums.values[col];
          weight += sums.weights[col];
        }
        values[J * Cb + I] = value;
        weights[J * Cb + I] = weight;
      }
    });
  }

  // The median residual magnitude under the current surface over the valid
  // nodes of every row_stride-th row (an even count takes the mean of the two
  // middle ones): a histogram of the magnitudes' leading bits, then the exact
  // magnitudes of the one or two bins the middle ranks fall into. Rows that
  // hold no valid node give way to every row.
  double residualMedian(std::size_t row_stride) {
    // a. The histogram; counts are integers, so the threads' sum is exact in any order.
    const std::vector<std::uint64_t> counts = histogram(row_stride);
    std::uint64_t total = 0;
    for (std::uint64_t n : counts) total += n;
    if (total == 0) return row_stride > 1 ? residualMedian(1) : 0.0;
    // b. The middle ranks (equal for an odd count), their bins and the count below the lower one.
    const std::uint64_t low_rank = (total - 1) / 2, high_rank = total / 2;
    std::size_t low_bin = 0, high_bin = 0;
    std::uint64_t below = 0, seen = 0;
    for (std::size_t k = 0; k < kMedianBins; ++k) {
      if (seen <= low_rank && low_rank < seen + counts[k]) {
        low_bin = k;
        below = seen;
      }
      if (high_rank < seen + counts[k]) {
        high_bin = k;
        break;
      }
      seen += counts[k];
    }
    // c. The lower bin's magnitudes and the least of the higher bin's; the
    //    k-th of a multiset does not depend on the order it was gathered in.
    struct Bin {
      std::vector<double> magnitudes;
      double least_above = std::numeric_limits<double>::infinity();
    };
    tbb::enumerable_thread_specific<Bin> bins;
    forEachMagnitude(row_stride, [&](const double* magnitudes, const std::uint8_t* ok, std::size_t C) {
      Bin& bin = bins.local();
      for (std::size_t col = 0; col < C; ++col) {
        if (ok != nullptr && ok[col] == 0) continue;
        const std::size_t key = medianKey(magnitudes[col]);
        if (key == low_bin) bin.magnitudes.push_back(magnitudes[col]);
        if (key == high_bin && high_bin != low_bin) bin.least_above = std::min(bin.least_above, magnitudes[col]);
      }
    });
    std::vector<double> magnitudes;
    double least_above = std::numeric_limits<double>::infinity();
    for (Bin& bin : bins) {
      magnitudes.insert(magnitudes.end(), bin.magnitudes.begin(), bin.magnitudes.end());
      least_above = std::min(least_above, bin.least_above);
    }
    const std::size_t k = static_cast<std::size_t>(low_rank - below);
    std::nth_element(magnitudes.begin(), magnitudes.begin() + k, magnitudes.end());
    const double low = magnitudes[k];
    double high = low;
    if (high_rank != low_rank) {
      high = high_bin != low_bin ? least_above : *std::min_element(magnitudes.begin() + k + 1, magnitudes.end());
    }
    return 0.5 * (low + high);
  }

 private:
  // The counts of the residual magnitudes' keys over the valid nodes of every
  // row_stride-th row; integers, so the threads' sum is exact in any order.
  std::vector<std::uint64_t> histogram(std::size_t row_stride) {
    for (auto& h : histograms_) std::fill(h.begin(), h.end(), 0);
    forEachMagnitude(row_stride, [&](const double* magnitudes, const std::uint8_t* ok, std::size_t C) {
      std::vector<std::uint64_t>& h = histograms_.local();
      if (h.empty()) h.assign(kMedianBins, 0);
      for (std::size_t col = 0; col < C; ++col) {
        if (ok == nullptr || ok[col] != 0) ++h[medianKey(magnitudes[col])];
      }
    });
    std::vector<std::uint64_t> counts(kMedianBins, 0);
    for (const auto& h : histograms_) {
      for (std::size_t k = 0; k < h.size(); ++k) counts[k] += h[k];
    }
    return counts;
  }

  // Hands the residual magnitudes under the current surface of every
  // row_stride-th row, with the row's validity (null: all valid), to `visit`,
  // rows in parallel.
  template <class Visit>
  void forEachMagnitude(std::size_t row_stride, const Visit& visit) {
    const std::size_t R = map_.rows, C = map_.columns, sampled = (R + row_stride - 1) / row_stride;
    const tbb::blocked_range<std::size_t> all(0, sampled, kRowsPerTask);
    tbb::parallel_for(all, [&](const tbb::blocked_range<std::size_t>& rows) {
      RowScratch& s = scratch_.local();
      for (std::size_t k = rows.begin(); k != rows.end(); ++k) {
        const std::size_t r = k * row_stride;
        const double* mean = surfaceRow(r, s.mean.data());
        const double* z = map_.heights + r * C;
        const double offset = frame_.offset, inverse = inverse_scale_;
        for (std::size_t col = 0; col < C; ++col) s.values[col] = std::fabs((z[col] - offset) * inverse - mean[col]);
        visit(s.values.data(), map_.valid != nullptr ? map_.valid + r * C : nullptr, C);
      }
    });
  }

  const HeightMapView& map_;
  HeightFrame frame_;
  double inverse_scale_;
  BlockAxis x_, y_;
  std::vector<double> expanded_;
  tbb::enumerable_thread_specific<RowScratch> scratch_;
  tbb::enumerable_thread_specific<std::vector<std::uint64_t>> histograms_;
};

}  // namespace

// Every iteration but the last reads a sample of the map's rows twice (the
// median of their residuals) and the whole map once (the weighted block sums),
// and convolves only the blocks; the last reads the map three more times (the
// median over every node) and convolves the map's nodes, like mapGaussianFilter
// with weights.
void mapRobustGaussianFilter(const HeightMapView& map, double cutoff, std::vector<double>& filtered,
                             RobustFilterReport* report, const RobustFilterSettings& settings) {
  // 1. The map, the settings, the kernel of each axis, its blocks and the
  //    frame of the heights.
  checkHeightMapLayout(map, kCaller);
  const ValidHeights valid = checkHeightMapValues(map, kCaller);
  if (!(std::isfinite(cutoff) && cutoff > 0.0)) {
    fail(ErrorCode::Option, std::string(kCaller) + ": cutoff must be positive and finite, got " + showValue(cutoff));
  }
  if (settings.max_iterations < 2) {
    fail(ErrorCode::Option, std::string(kCaller) + ": settings.max_iterations must be at least 2, got " +
                                std::to_string(settings.max_iterations));
  }
  if (!(std::isfinite(settings.settled_fraction) && settings.settled_fraction >= 0.0)) {
    fail(ErrorCode::Option, std::string(kCaller) + ": settings.settled_fraction must be finite and at least 0, got " +
                                showValue(settings.settled_fraction));
  }
  const std::size_t R = map.rows, C = map.columns, N = R * C;
  std::vector<double> profile_x = gaussianMapProfile(cutoff, gaussianMapReach(cutoff, map.dx, C), map.dx);
  std::vector<double> profile_y = gaussianMapProfile(cutoff, gaussianMapReach(cutoff, map.dy, R), map.dy);
  const double empty_window = kEmptyWindow * fullWindow(profile_x, 1) * fullWindow(profile_y, 1);
  const std::size_t block_reach = settings.exact_iterations ? std::numeric_limits<std::size_t>::max() : kBlockReach;
  const HeightFrame frame = heightFrame(valid);
  BlockIteration iteration(map, frame, blockAxis(profile_x, C, block_reach), blockAxis(profile_y, R, block_reach));
  const std::size_t Cb = iteration.x().blocks, Rb = iteration.y().blocks, B = Rb * Cb;
  const double empty_block_window = kEmptyWindow * fullWindow(iteration.x().profile, iteration.x().size) *
                                    fullWindow(iteration.y().profile, iteration.y().size);
  const std::string what =
      "robust Gaussian filter of a map of " + std::to_string(R) + " x " + std::to_string(C) + " nodes";
  requireMemory(what, static_cast<double>(N) * 3 + static_cast<double>(Rb) * C + static_cast<double>(B) * 7,
                sizeof(double));
  MapGaussianSums exact(R, C, std::move(profile_x), std::move(profile_y), ConvolutionMethod::automatic, what);
  MapGaussianSums coarse(Rb, Cb, iteration.x().profile, iteration.y().profile, ConvolutionMethod::automatic, what);

  // 2. The next mean surface at the block centres from the block sums under
  //    the current surface's weights (the Gaussian's: every valid node 1); a
  //    block window without weight keeps the current value. The thresholds of
  //    these iterations are the median over every row_stride-th row, at least
  //    2^20 nodes when the map has them (every row for the reference).
  std::vector<double> value_blocks, weight_blocks;
  auto nextSurface = [&](bool gaussian, double c, const std::vector<double>& current, std::vector<double>& next) {
    iteration.blockSums(gaussian, c, value_blocks, weight_blocks);
    next.resize(B);
    coarse.run([&](std::size_t J, double* line) { std::copy_n(value_blocks.data() + J * Cb, Cb, line); },
               [&](std::size_t J, double* line) { std::copy_n(weight_blocks.data() + J * Cb, Cb, line); },
               [&](std::size_t J, std::size_t first, std::size_t count, const double* value_sums,
                   const double* weight_sums, std::size_t stride) {
                 for (std::size_t j = 0; j < count; ++j) {
                   const std::size_t b = J * Cb + first + j;
                   const double weight = weight_sums[j * stride];
                   next[b] = weight > empty_block_window ? value_sums[j * stride] / weight : current[b];
                 }
               });
  };
  const std::size_t row_stride = settings.exact_iterations ? 1 : std::max<std::size_t>(1, std::min(R, N >> 20));

  // 3. The Gaussian mean surface on the blocks; the blocks that hold a valid
  //    node are those the convergence rule watches.
  std::vector<double> surface, before, next;
  nextSurface(true, 0.0, std::vector<double>(B, 0.0), surface);
  std::vector<std::uint8_t> watched(B);
  for (std::size_t b = 0; b < B; ++b) watched[b] = weight_blocks[b] > 0.0 ? 1 : 0;
  iteration.setSurface(surface);

  // 4. The robust mean surfaces on the blocks until the change settles or the
  //    cap leaves room for the exact one only.
  int iterations = 1;
  bool converged = false;
  double change = 0.0;
  while (iterations + 1 < settings.max_iterations) {
    const double threshold_made = kRobustThresholdFactor * iteration.residualMedian(row_stride);
    nextSurface(false, threshold_made, surface, next);
    std::swap(before, surface);
    std::swap(surface, next);
    iteration.setSurface(surface);
    ++iterations;
    change = 0.0;
    for (std::size_t b = 0; b < B; ++b) {
      if (watched[b] != 0) change = std::max(change, std::fabs(surface[b] - before[b]));
    }
    converged = change <= std::max(settings.settled_fraction * threshold_made, kRoundingChange);
    if (converged) break;
  }

  // 5. The last mean surface node by node, under the weights of the one
  //    before at the exact threshold, and the heights minus it. Each row's
  //    weights are made once, by the fill of its weighted heights (the passes
  //    fill a row's two lines one after the other on one thread). The map is
  //    read only at the node written, after the first pass has read it all.
  const double threshold = kRobustThresholdFactor * iteration.residualMedian(1);
  struct FilledRow {
    std::size_t row = std::numeric_limits<std::size_t>::max();
    std::vector<double> weights;
  };
  tbb::enumerable_thread_specific<FilledRow> filled(
      [C] { return FilledRow{std::numeric_limits<std::size_t>::max(), std::vector<double>(C)}; });
  filtered.resize(N);
  exact.run(
      [&](std::size_t r, double* line) {
        FilledRow& f = filled.local();
        iteration.weightRow(r, false, threshold, line, f.weights.data());
        f.row = r;
      },
      [&](std::size_t r, double* line) {
        FilledRow& f = filled.local();
        if (f.row == r) {
          std::copy(f.weights.begin(), f.weights.end(), line);
        } else {
          std::vector<double> values(C);
          iteration.weightRow(r, false, threshold, values.data(), line);
        }
      },
      [&, z = map.heights, out = filtered.data()](std::size_t r, std::size_t first, std::size_t count,
                                                  const double* value_sums, const double* weight_sums,
                                                  std::size_t stride) {
        for (std::size_t j = 0; j < count; ++j) {
          const std::size_t c = first + j, i = r * C + c;
          if (!isValidNode(map, i)) {
            out[i] = std::numeric_limits<double>::quiet_NaN();
            continue;
          }
          const double weight = weight_sums[j * stride];
          const double mean =
              (weight > empty_window ? value_sums[j * stride] / weight : iteration.surfaceAt(r, c)) * frame.scale;
          out[i] = (z[i] - frame.offset) - mean;
        }
      });
  if (report != nullptr) {
    report->iterations = iterations + 1;
    report->converged = converged;
    report->threshold = threshold * frame.scale;
    report->last_change = change * frame.scale;
  }
}

}  // namespace graniq
