#include "filter/map_gaussian_filter.h"

#include "common/checks.h"
#include "common/fftw_plans.h"
#include "filter/gaussian_kernel.h"

#include <fftw3.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace graniq {
namespace {

constexpr const char* kCaller = "mapGaussianFilter";

// From this reach (nodes to each side) on, a line convolves faster through the
// FFT than directly: measured by bench/map_filter_benchmark.cpp on lines of
// 1024 to 8192 nodes (see bench/README.md).
constexpr int kFftFromReach = 24;

// Rows of a task in the pass along the rows, columns of a task in the pass
// along the columns: a column block shares its cache lines. Each node is
// computed alone in a fixed order, so these set the task size, never a result.
constexpr std::size_t kRowsPerTask = 8;
constexpr std::size_t kColumnsPerTask = 8;

// The convolution of lines of one length with the symmetric kernel of one
// axis, the line taken as zero beyond its ends:
//   out[i] = sum_{k=-h..h} profile[|k|] in[i + k].
// Direct: the sum as written, offsets in ascending |k|. FFT: the product of
// spectra over a length that leaves no wrap-around, FFTW_ESTIMATE plans (the
// same algorithm on every run) executed on each task's own aligned buffers.
class LineConvolution {
 public:
  // A task's buffers: fill input(), then convolve.
  struct Scratch {
    std::vector<double> padded;       // direct: h zeros, the line, h zeros
    FftwArray<double> real;           // fft: the line, zeros to the transform's length
    FftwArray<fftw_complex> spectrum;
  };

  LineConvolution(std::vector<double> profile, std::size_t length, bool fft)
      : profile_(std::move(profile)), length_(length), reach_(profile_.size() - 1), fft_(fft) {
    if (!fft_) return;
    const char* what = "FFT convolution buffer";
    transform_length_ = fftwFriendlySize(length_ + reach_);
    const int n = fftwLength(transform_length_, what);
    half_ = transform_length_ / 2 + 1;
    Scratch s = scratch();
    {
      std::lock_guard<std::mutex> lock(fftwPlannerMutex());
      forward_.reset(new FftwPlan(fftw_plan_dft_r2c_1d(n, s.real.get(), s.spectrum.get(), FFTW_ESTIMATE), what));
      inverse_.reset(new FftwPlan(fftw_plan_dft_c2r_1d(n, s.spectrum.get(), s.real.get(), FFTW_ESTIMATE), what));
    }
    // The kernel's spectrum is real (the kernel is even); FFTW's unnormalised
    // inverse is divided out here.
    double* k = s.real.get();
    std::fill(k, k + transform_length_, 0.0);
    k[0] = profile_[0];
    for (std::size_t j = 1; j <= reach_; ++j) k[j] = k[transform_length_ - j] = profile_[j];
    fftw_execute_dft_r2c(forward_->get(), k, s.spectrum.get());
    kernel_spectrum_.resize(half_);
    for (std::size_t j = 0; j < half_; ++j) {
      kernel_spectrum_[j] = s.spectrum[j][0] / static_cast<double>(transform_length_);
    }
  }

  Scratch scratch() const {
    Scratch s;
    if (fft_) {
      s.real = fftwAllocate<double>(transform_length_, "FFT convolution buffer");
      s.spectrum = fftwAllocate<fftw_complex>(half_, "FFT convolution buffer");
    } else {
      s.padded.assign(length_ + 2 * reach_, 0.0);
    }
    return s;
  }

  // Where the line's `length` values go before convolve().
  double* input(Scratch& s) const { return fft_ ? s.real.get() : s.padded.data() + reach_; }

  // The convolution of a line of ones: each node's clipped profile sum.
  std::vector<double> ofOnes() const {
    Scratch s = scratch();
    std::fill(input(s), input(s) + length_, 1.0);
    std::vector<double> sums(length_);
    convolve(s, sums.data());
    return sums;
  }

  void convolve(Scratch& s, double* out) const {
    if (fft_) {
      double* line = s.real.get();
      std::fill(line + length_, line + transform_length_, 0.0);
      fftw_execute_dft_r2c(forward_->get(), line, s.spectrum.get());
      for (std::size_t j = 0; j < half_; ++j) {
        s.spectrum[j][0] *= kernel_spectrum_[j];
        s.spectrum[j][1] *= kernel_spectrum_[j];
      }
      fftw_execute_dft_c2r(inverse_->get(), s.spectrum.get(), line);
      std::copy(line, line + length_, out);
      return;
    }
    // Offsets outer, nodes inner, so that the inner loop vectorises; the
    // padding's zeros stand for the nodes beyond the ends.
    const double* centre = s.padded.data() + reach_;
    const double w0 = profile_[0];
    for (std::size_t i = 0; i < length_; ++i) out[i] = w0 * centre[i];
    for (std::size_t k = 1; k <= reach_; ++k) {
      const double w = profile_[k];
      const double* ahead = centre + k;
      const double* behind = centre - k;
      for (std::size_t i = 0; i < length_; ++i) out[i] += w * (ahead[i] + behind[i]);
    }
  }

 private:
  std::vector<double> profile_;
  std::size_t length_, reach_;
  bool fft_;
  std::size_t transform_length_ = 0, half_ = 0;
  std::unique_ptr<FftwPlan> forward_, inverse_;
  std::vector<double> kernel_spectrum_;
};

// The weights of one axis: the library's profile as far as the map reaches.
std::vector<double> axisProfile(double cutoff, double spacing, std::size_t nodes) {
  return gaussianMapProfile(cutoff, gaussianMapReach(cutoff, spacing, nodes), spacing);
}

bool useFft(ConvolutionMethod method, const std::vector<double>& profile) {
  if (method == ConvolutionMethod::automatic) return static_cast<int>(profile.size()) - 1 >= kFftFromReach;
  return method == ConvolutionMethod::fft;
}

}  // namespace

// The kernel is the outer product of two profiles, so both sums of the mean,
// sum w z [valid] and sum w [valid], are a pass along the rows followed by a
// pass along the columns. Without invalid nodes the second sum is the product
// of the two clipped profile sums and is not convolved.
void mapGaussianFilter(const HeightMapView& map, double cutoff, GaussianStage stage, std::vector<double>& filtered,
                       ConvolutionMethod method) {
  // 1. The map, the kernel of each axis and the frame of the heights.
  checkHeightMapLayout(map, kCaller);
  const ValidHeights valid = checkHeightMapValues(map, kCaller);
  if (!(std::isfinite(cutoff) && cutoff > 0.0)) {
    throw std::invalid_argument(std::string(kCaller) + ": cutoff must be positive and finite, got " +
                                showValue(cutoff));
  }
  const std::size_t R = map.rows, C = map.columns, N = R * C;
  const bool masked = valid.count < N;
  const std::vector<double> profile_x = axisProfile(cutoff, map.dx, C);
  const std::vector<double> profile_y = axisProfile(cutoff, map.dy, R);
  const HeightFrame frame = heightFrame(valid);
  const double inverse_scale = 1.0 / frame.scale;
  requireMemory("Gaussian filter of a map of " + std::to_string(R) + " x " + std::to_string(C) + " nodes",
                static_cast<double>(N) * (masked ? 3 : 2), sizeof(double));
  const LineConvolution along_x(profile_x, C, useFft(method, profile_x));
  const LineConvolution along_y(profile_y, R, useFft(method, profile_y));

  // 2. Along the rows: the heights in their frame (0 at invalid nodes) and,
  //    with gaps, the validity.
  std::vector<double> height_sums(N), weight_sums(masked ? N : 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, R, kRowsPerTask), [&](const tbb::blocked_range<std::size_t>& rows) {
    LineConvolution::Scratch s = along_x.scratch();
    for (std::size_t r = rows.begin(); r != rows.end(); ++r) {
      const std::size_t row = r * C;
      double* line = along_x.input(s);
      for (std::size_t c = 0; c < C; ++c) {
        line[c] = isValidNode(map, row + c) ? (map.heights[row + c] - frame.offset) * inverse_scale : 0.0;
      }
      along_x.convolve(s, height_sums.data() + row);
      if (!masked) continue;
      for (std::size_t c = 0; c < C; ++c) line[c] = map.valid[row + c] != 0 ? 1.0 : 0.0;
      along_x.convolve(s, weight_sums.data() + row);
    }
  });

  // Without gaps, the clipped profile sums: the convolutions of lines of ones.
  std::vector<double> column_weights, row_weights;
  if (!masked) {
    column_weights = along_x.ofOnes();
    row_weights = along_y.ofOnes();
  }

  // 3. Along the columns, a block of columns at a time, each column gathered
  //    into a line; then the mean and the stage's output at every node.
  filtered.resize(N);
  double* out = filtered.data();
  const std::size_t blocks = (C + kColumnsPerTask - 1) / kColumnsPerTask;
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t block) {
    LineConvolution::Scratch s = along_y.scratch();
    std::vector<double> heights_y(R), weights_y(masked ? R : 0);
    for (std::size_t c = block * kColumnsPerTask, last = std::min(C, c + kColumnsPerTask); c < last; ++c) {
      double* line = along_y.input(s);
      for (std::size_t r = 0; r < R; ++r) line[r] = height_sums[r * C + c];
      along_y.convolve(s, heights_y.data());
      if (masked) {
        for (std::size_t r = 0; r < R; ++r) line[r] = weight_sums[r * C + c];
        along_y.convolve(s, weights_y.data());
      }
      for (std::size_t r = 0; r < R; ++r) {
        const std::size_t i = r * C + c;
        if (!isValidNode(map, i)) {
          out[i] = std::numeric_limits<double>::quiet_NaN();
          continue;
        }
        const double weight = masked ? weights_y[r] : column_weights[c] * row_weights[r];
        const double mean = heights_y[r] / weight * frame.scale;
        out[i] = stage == GaussianStage::smoothing ? frame.offset + mean : (map.heights[i] - frame.offset) - mean;
      }
    }
  });
}

}  // namespace graniq
