#include "filter/map_gaussian_sums.h"

#include "common/error.h"
#include "common/fftw_plans.h"

#include <fftw3.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace graniq {
namespace {

// From this reach (nodes to each side) on, the passes run faster through the
// FFT than directly: on one thread of a 2048 x 2048 map with gaps the two
// cross between reaches 12 and 16 (bench/map_filter_benchmark.cpp, Crossover;
// bench/README.md).
constexpr int kFftFromReach = 14;

// Rows of a task; columns of a task in the FFT pass along the columns, which
// gathers them row by row into lines. Every node is computed alone in a fixed
// order, so these set the task size, never a result.
constexpr std::size_t kRowsPerTask = 8;
constexpr std::size_t kColumnsPerTask = 16;

// The direct pass along the columns for one row of the output: the sums of
// LineConvolution's direct lines, in the same order, taken across whole rows
// of `sums` (rows x columns), so that it reads the map row after row:
//   out[c] = sum_{k=-h..h} profile[|k|] sums[r + k][c], rows beyond the map 0.
void convolveAcrossRows(const double* sums, std::size_t rows, std::size_t columns,
                        const std::vector<double>& profile, std::size_t r, double* out) {
  const double* centre = sums + r * columns;
  const double w0 = profile[0];
  for (std::size_t c = 0; c < columns; ++c) out[c] = w0 * centre[c];
  for (std::size_t k = 1; k < profile.size() && (k <= r || r + k < rows); ++k) {
    const double w = profile[k];
    const double* ahead = r + k < rows ? centre + k * columns : nullptr;
    const double* behind = k <= r ? centre - k * columns : nullptr;
    // w * (a + 0) is w * a exactly: a missing row changes no rounding.
    if (ahead != nullptr && behind != nullptr) {
      for (std::size_t c = 0; c < columns; ++c) out[c] += w * (ahead[c] + behind[c]);
    } else {
      const double* one = ahead != nullptr ? ahead : behind;
      for (std::size_t c = 0; c < columns; ++c) out[c] += w * one[c];
    }
  }
}

bool useFft(ConvolutionMethod method, const std::vector<double>& profile) {
  if (method == ConvolutionMethod::automatic) return static_cast<int>(profile.size()) - 1 >= kFftFromReach;
  return method == ConvolutionMethod::fft;
}

}  // namespace

// The convolution of lines of one length with the symmetric kernel of one
// axis, the line taken as zero beyond its ends:
//   out[i] = sum_{k=-h..h} profile[|k|] in[i + k].
// Direct: the sum as written, offsets in ascending |k|. FFT: the product of
// spectra over a length that leaves no wrap-around, FFTW_ESTIMATE plans (the
// same algorithm on every run) executed on each task's own aligned buffers.
class MapGaussianSums::LineConvolution {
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
      s.real = lines(1);
      s.spectrum = spectrum();
    } else {
      s.padded.assign(length_ + 2 * reach_, 0.0);
    }
    return s;
  }

  const std::vector<double>& profile() const { return profile_; }
  bool fft() const { return fft_; }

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

  // FFT only: line buffers for convolveInPlace, one after another `lineStride()`
  // apart in one FFTW array, so that each starts aligned as the plans want.
  std::size_t lineStride() const { return (transform_length_ + 7) / 8 * 8; }
  FftwArray<double> lines(std::size_t count) const {
    return fftwAllocate<double>(count * lineStride(), "FFT convolution buffer");
  }

  FftwArray<fftw_complex> spectrum() const { return fftwAllocate<fftw_complex>(half_, "FFT convolution buffer"); }

  // FFT only: the line's `length` values at the start of `line` (a buffer of
  // lines()) replaced by their convolution; the rest of the buffer is scratch.
  void convolveInPlace(double* line, fftw_complex* spectrum) const {
    std::fill(line + length_, line + transform_length_, 0.0);
    fftw_execute_dft_r2c(forward_->get(), line, spectrum);
    for (std::size_t j = 0; j < half_; ++j) {
      spectrum[j][0] *= kernel_spectrum_[j];
      spectrum[j][1] *= kernel_spectrum_[j];
    }
    fftw_execute_dft_c2r(inverse_->get(), spectrum, line);
  }

  void convolve(Scratch& s, double* out) const {
    if (fft_) {
      convolveInPlace(s.real.get(), s.spectrum.get());
      std::copy(s.real.get(), s.real.get() + length_, out);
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

MapGaussianSums::MapGaussianSums(std::size_t rows, std::size_t columns, std::vector<double> profile_x,
                                 std::vector<double> profile_y, ConvolutionMethod method, std::string what)
    : rows_(rows), columns_(columns), what_(std::move(what)) {
  const bool fft_x = useFft(method, profile_x), fft_y = useFft(method, profile_y);
  along_x_.reset(new LineConvolution(std::move(profile_x), columns_, fft_x));
  along_y_.reset(new LineConvolution(std::move(profile_y), rows_, fft_y));
}

MapGaussianSums::~MapGaussianSums() = default;

bool MapGaussianSums::fftAlongX() const { return along_x_->fft(); }
bool MapGaussianSums::fftAlongY() const { return along_y_->fft(); }

void MapGaussianSums::run(const RowFill& values, const RowFill& weights, const Finish& finish) {
  // 1. The buffers of the first pass, kept for the next run.
  const std::size_t R = rows_, C = columns_, N = R * C;
  const bool weighted = static_cast<bool>(weights);
  if (!value_sums_) value_sums_.reset(new LargeBuffer<double>(N, what_));
  if (weighted && !weight_sums_) weight_sums_.reset(new LargeBuffer<double>(N, what_));
  double* const value_sums = value_sums_->data();
  double* const weight_sums = weighted ? weight_sums_->data() : nullptr;
  const LineConvolution& along_x = *along_x_;
  const LineConvolution& along_y = *along_y_;

  // 2. Along the rows: the weighted values and, with weights, the weights.
  // Each thread's buffers serve all its tasks.
  tbb::enumerable_thread_specific<LineConvolution::Scratch> row_scratch([&] { return along_x.scratch(); });
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, R, kRowsPerTask), [&](const tbb::blocked_range<std::size_t>& rows) {
    LineConvolution::Scratch& s = row_scratch.local();
    for (std::size_t r = rows.begin(); r != rows.end(); ++r) {
      const std::size_t row = r * C;
      double* line = along_x.input(s);
      values(r, line);
      along_x.convolve(s, value_sums + row);
      if (!weighted) continue;
      weights(r, line);
      along_x.convolve(s, weight_sums + row);
    }
  });

  // Without weights, the clipped profile sums: the convolutions of lines of ones.
  if (!weighted && column_sums_.empty()) {
    column_sums_ = along_x.ofOnes();
    row_sums_ = along_y.ofOnes();
  }

  // 3. Along the columns, each node's two sums handed to `finish`.
  if (!along_y.fft()) {
    // Directly: whole rows of the first pass's sums, row after row.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, R, kRowsPerTask), [&](const tbb::blocked_range<std::size_t>& rows) {
      const std::unique_ptr<double[]> values_y(new double[C]), weights_y(new double[weighted ? C : 0]);
      for (std::size_t r = rows.begin(); r != rows.end(); ++r) {
        convolveAcrossRows(value_sums, R, C, along_y.profile(), r, values_y.get());
        if (weighted) convolveAcrossRows(weight_sums, R, C, along_y.profile(), r, weights_y.get());
        finish(r, 0, C, values_y.get(), weighted ? weights_y.get() : nullptr, 1);
      }
    });
    return;
  }
  // By FFT: a block of columns gathered row by row into line buffers, each
  // convolved in place, the block finished row by row.
  struct BlockScratch {
    FftwArray<double> values, weights;
    FftwArray<fftw_complex> spectrum;
  };
  tbb::enumerable_thread_specific<BlockScratch> block_scratch([&] {
    return BlockScratch{along_y.lines(kColumnsPerTask), along_y.lines(weighted ? kColumnsPerTask : 0),
                        along_y.spectrum()};
  });
  const std::size_t stride = along_y.lineStride();
  const std::size_t blocks = (C + kColumnsPerTask - 1) / kColumnsPerTask;
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t block) {
    BlockScratch& s = block_scratch.local();
    const std::size_t first = block * kColumnsPerTask, count = std::min(C - first, kColumnsPerTask);
    auto gatherAndConvolve = [&](const double* sums, double* lines) {
      for (std::size_t r = 0; r < R; ++r) {
        for (std::size_t j = 0; j < count; ++j) lines[j * stride + r] = sums[r * C + first + j];
      }
      for (std::size_t j = 0; j < count; ++j) along_y.convolveInPlace(lines + j * stride, s.spectrum.get());
    };
    gatherAndConvolve(value_sums, s.values.get());
    if (weighted) gatherAndConvolve(weight_sums, s.weights.get());
    for (std::size_t r = 0; r < R; ++r) {
      finish(r, first, count, s.values.get() + r, weighted ? s.weights.get() + r : nullptr, stride);
    }
  });
}

}  // namespace graniq
