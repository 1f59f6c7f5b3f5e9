#include "parameters/parameter_families.h"

#include "common/fftw_plans.h"

#include <fftw3.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace graniq {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Directions followed for Sal, Str and for the angular spectrum: 0.5 degrees apart over half a turn
// (both the autocorrelation and the amplitude spectrum are point-symmetric).
constexpr int kDirections = 360;
// A shift of the autocorrelation is used only where at least this share of the
// valid nodes has a valid partner; beyond, the estimate rests on too few pairs.
constexpr double kMinPairShare = 0.25;

// A real rows x columns transform and its inverse on the half spectrum. Made
// with FFTW_ESTIMATE, which picks the same algorithm on every run. In place,
// the spectrum overwrites the reals, whose rows are then `stride` =
// 2 * half doubles apart: half the memory, for a caller that needs the heights
// no more once they are transformed.
struct RealTransform {
  RealTransform(std::size_t rows_, std::size_t columns_, const char* what, bool in_place = false)
      : rows(rows_), columns(columns_), half(columns_ / 2 + 1), stride(in_place ? 2 * half : columns_),
        real(fftwAllocate<double>(rows_ * stride, what)),
        spectrum(in_place ? nullptr : fftwAllocate<fftw_complex>(rows_ * half, what)) {
    const int n0 = fftwLength(rows, what), n1 = fftwLength(columns, what);
    fftw_complex* out = spectrumOf(real.get());
    std::lock_guard<std::mutex> lock(fftwPlannerMutex());
    forward.reset(new FftwPlan(fftw_plan_dft_r2c_2d(n0, n1, real.get(), out, FFTW_ESTIMATE), what));
    inverse.reset(new FftwPlan(fftw_plan_dft_c2r_2d(n0, n1, out, real.get(), FFTW_ESTIMATE), what));
  }
  // Where the spectrum of the reals at `data` goes: over them in place, else
  // into the transform's own spectrum.
  fftw_complex* spectrumOf(double* data) const {
    return spectrum ? spectrum.get() : reinterpret_cast<fftw_complex*>(data);
  }
  std::size_t rows, columns, half, stride;
  FftwArray<double> real;
  FftwArray<fftw_complex> spectrum;
  std::unique_ptr<FftwPlan> forward, inverse;
};

// The circular autocorrelation of `real` (zero-padded, rows t.stride apart),
// times its size, through |spectrum|^2; `real` is overwritten with it.
void autocorrelateInPlace(const RealTransform& t, double* real, fftw_complex* spectrum) {
  fftw_execute_dft_r2c(t.forward->get(), real, spectrum);
  tbb::parallel_for(std::size_t{0}, t.rows, [&](std::size_t r) {
    fftw_complex* row = spectrum + r * t.half;
    for (std::size_t k = 0; k < t.half; ++k) {
      row[k][0] = row[k][0] * row[k][0] + row[k][1] * row[k][1];
      row[k][1] = 0.0;
    }
  });
  fftw_execute_dft_c2r(t.inverse->get(), spectrum, real);
}

// The autocorrelation of the valid heights, each shift normalised by its own
// number of valid pairs, then by the value at zero shift.
class Autocorrelation {
 public:
  Autocorrelation(const HeightMapView& map, double inverse_scale)
      : rows_(map.rows), columns_(map.columns),
        transform_(fftwFriendlySize(2 * map.rows - 1), fftwFriendlySize(2 * map.columns - 1),
                   "autocorrelation buffer", true) {
    const std::size_t S = transform_.stride, cells = transform_.rows * S;
    double* z = transform_.real.get();
    std::fill(z, z + cells, 0.0);
    std::size_t valid = 0;
    for (std::size_t r = 0; r < rows_; ++r) {
      for (std::size_t c = 0; c < columns_; ++c) {
        const std::size_t i = r * columns_ + c;
        if (!isValidNode(map, i)) continue;
        z[r * S + c] = map.heights[i] * inverse_scale;
        ++valid;
      }
    }
    min_pairs_ = std::max(1.0, kMinPairShare * static_cast<double>(valid));
    // The pair counts of a masked map come from the same correlation of the mask,
    // run beside the heights'.
    FftwArray<double> mask;
    if (map.valid != nullptr) {
      mask = fftwAllocate<double>(cells, "autocorrelation pair counts");
      std::fill(mask.get(), mask.get() + cells, 0.0);
      for (std::size_t r = 0; r < rows_; ++r) {
        for (std::size_t c = 0; c < columns_; ++c) mask[r * S + c] = map.valid[r * columns_ + c] != 0 ? 1.0 : 0.0;
      }
    }
    tbb::parallel_invoke([&] { autocorrelateInPlace(transform_, z, transform_.spectrumOf(z)); },
                         [&] {
                           if (mask) autocorrelateInPlace(transform_, mask.get(), transform_.spectrumOf(mask.get()));
                         });
    pairs_ = std::move(mask);
    const double size = static_cast<double>(transform_.rows * transform_.columns);
    // FFTW leaves the correlation multiplied by the transform's size; the counts
    // are whole numbers, so rounding removes the transforms' error from them.
    if (pairs_) {
      tbb::parallel_for(std::size_t{0}, transform_.rows, [&](std::size_t r) {
        for (std::size_t c = 0; c < transform_.columns; ++c) pairs_[r * S + c] = std::nearbyint(pairs_[r * S + c] / size);
      });
    }
    zero_ = z[0] / static_cast<double>(valid);
  }

  // Whether the heights vary at all: the autocorrelation needs a non-zero variance.
  bool defined() const { return zero_ > 0.0; }

  // Normalised autocorrelation at the shift of (tx, ty) nodes; false where the
  // shift lies outside the map or has too few valid pairs.
  bool at(long tx, long ty, double& value) const {
    const long C = static_cast<long>(columns_), R = static_cast<long>(rows_);
    if (tx <= -C || tx >= C || ty <= -R || ty >= R) return false;
    const std::size_t index =
        static_cast<std::size_t>(ty < 0 ? ty + static_cast<long>(transform_.rows) : ty) * transform_.stride +
        static_cast<std::size_t>(tx < 0 ? tx + static_cast<long>(transform_.columns) : tx);
    const double pairs = pairs_ ? pairs_[index]
                                : static_cast<double>(R - std::labs(ty)) * static_cast<double>(C - std::labs(tx));
    if (pairs < min_pairs_) return false;
    value = transform_.real[index] / pairs / zero_;
    return true;
  }

 private:
  std::size_t rows_, columns_;
  RealTransform transform_;
  FftwArray<double> pairs_;
  double min_pairs_ = 1.0;
  double zero_ = 0.0;
};

// Distance along direction theta (radians from x towards y) at which the
// autocorrelation first falls to s, by bilinear interpolation between shifts
// and linear interpolation between steps; infinity when it does not fall to s
// within the usable shifts.
double decayLength(const Autocorrelation& acf, double dx, double dy, double theta, double s) {
  // Half a node per step along the faster-moving index, so that the number of
  // steps stays within the map whatever the ratio of the spacings.
  const double cx = std::cos(theta) / dx, cy = std::sin(theta) / dy;
  const double step = 0.5 / std::max(std::fabs(cx), std::fabs(cy));
  const double ux = cx * step, uy = cy * step;
  double previous = 1.0;
  for (long m = 1;; ++m) {
    const double u = static_cast<double>(m) * ux, v = static_cast<double>(m) * uy;
    const double fu = std::floor(u), fv = std::floor(v);
    const long i = static_cast<long>(fu), j = static_cast<long>(fv);
    const double a = u - fu, b = v - fv;
    const double weights[4] = {(1 - a) * (1 - b), a * (1 - b), (1 - a) * b, a * b};
    const long di[4] = {0, 1, 0, 1}, dj[4] = {0, 0, 1, 1};
    double value = 0.0;
    for (int k = 0; k < 4; ++k) {
      if (weights[k] == 0.0) continue;
      double corner = 0.0;
      if (!acf.at(i + di[k], j + dj[k], corner)) return std::numeric_limits<double>::infinity();
      value += weights[k] * corner;
    }
    if (value <= s) {
      const double fraction = previous > value ? (previous - s) / (previous - value) : 1.0;
      return (static_cast<double>(m - 1) + fraction) * step;
    }
    previous = value;
  }
}

// The amplitude spectrum of the heights about their mean (invalid nodes 0), of
// the map's periodic component: a transform sees the jumps between opposite
// borders as edges, whose spectrum is a cross along the axes that would pose
// as a lay along x or y. The periodic component (Moisan's periodic plus smooth
// decomposition) is the map less the smooth surface whose discrete Laplacian is
// those jumps; its spectrum is the map's, less the jumps' divided by the
// Laplacian's. Transformed at the map's own size, as padding would bring the
// edges back. Empty for a flat map.
struct AmplitudeSpectrum {
  std::size_t rows = 0, columns = 0;
  FftwArray<double> amplitude;  // rows x columns, row-major: frequency (column k, row r) at r * columns + k
};

// The transform of the n reals x at frequencies 0 to n / 2.
std::vector<std::complex<double>> realTransform(const std::vector<double>& x, const char* what) {
  const std::size_t n = x.size(), half = n / 2 + 1;
  FftwArray<double> in = fftwAllocate<double>(n, what);
  FftwArray<fftw_complex> out = fftwAllocate<fftw_complex>(half, what);
  std::copy(x.begin(), x.end(), in.get());
  std::unique_ptr<FftwPlan> plan;
  {
    std::lock_guard<std::mutex> lock(fftwPlannerMutex());
    plan.reset(new FftwPlan(fftw_plan_dft_r2c_1d(fftwLength(n, what), in.get(), out.get(), FFTW_ESTIMATE), what));
  }
  fftw_execute(plan->get());
  std::vector<std::complex<double>> y(half);
  for (std::size_t k = 0; k < half; ++k) y[k] = {out[k][0], out[k][1]};
  return y;
}

AmplitudeSpectrum periodicAmplitudeSpectrum(const HeightMapView& map, double inverse_scale) {
  const std::size_t R = map.rows, C = map.columns, n = R * C;
  double sum = 0.0, lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
  std::size_t valid = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!isValidNode(map, i)) continue;
    const double z = map.heights[i] * inverse_scale;
    sum += z;
    lowest = std::min(lowest, z);
    highest = std::max(highest, z);
    ++valid;
  }
  AmplitudeSpectrum s;
  if (!(lowest < highest)) return s;
  const double mean = sum / static_cast<double>(valid);

  // 1. The heights about their mean and their jumps across opposite borders:
  //    a[c] from the last row to the first, b[r] from the last column to the first.
  const char* what = "amplitude spectrum buffer";
  RealTransform t(R, C, what);
  double* z = t.real.get();
  for (std::size_t i = 0; i < n; ++i) z[i] = isValidNode(map, i) ? map.heights[i] * inverse_scale - mean : 0.0;
  std::vector<double> a(C), b(R);
  for (std::size_t c = 0; c < C; ++c) a[c] = z[(R - 1) * C + c] - z[c];
  for (std::size_t r = 0; r < R; ++r) b[r] = z[r * C + C - 1] - z[r * C];

  // 2. The transforms. The jumps sit on the border nodes (+a on the first row,
  //    -a on the last, b and -b on the first and last columns), so theirs is
  //    A(k) (1 - e^(2 pi i r / R)) + B(r) (1 - e^(2 pi i k / C)) from the two
  //    one-dimensional transforms.
  std::vector<std::complex<double>> A, B;
  tbb::parallel_invoke([&] { fftw_execute(t.forward->get()); }, [&] { A = realTransform(a, what); },
                       [&] { B = realTransform(b, what); });

  // 3. The amplitudes of the periodic component, written over the heights: the
  //    half spectrum and its mirror image through the origin, each cell once
  //    (columns from `half` on mirror those below C / 2).
  const auto unit = [](double turns) { return std::polar(1.0, 2.0 * kPi * turns); };
  tbb::parallel_for(std::size_t{0}, R, [&](std::size_t r) {
    const double row_turns = static_cast<double>(r) / static_cast<double>(R);
    const std::complex<double> B_r = r < B.size() ? B[r] : std::conj(B[R - r]);
    const std::complex<double> row_factor = 1.0 - unit(row_turns);
    const std::size_t mirror_row = r == 0 ? 0 : R - r;
    for (std::size_t k = 0; k < t.half; ++k) {
      double amplitude = 0.0;  // the mean is gone: the origin carries no texture
      if (r != 0 || k != 0) {
        const double column_turns = static_cast<double>(k) / static_cast<double>(C);
        const double laplacian = 2.0 * std::cos(2.0 * kPi * row_turns) + 2.0 * std::cos(2.0 * kPi * column_turns) - 4.0;
        const std::complex<double> jumps = A[k] * row_factor + B_r * (1.0 - unit(column_turns));
        const fftw_complex& f = t.spectrum[r * t.half + k];
        amplitude = std::abs(std::complex<double>(f[0], f[1]) - jumps / laplacian);
      }
      z[r * C + k] = amplitude;
      if (k > 0 && C - k >= t.half) z[mirror_row * C + (C - k)] = amplitude;
    }
  });
  s.rows = R;
  s.columns = C;
  s.amplitude = std::move(t.real);
  return s;
}

// The angular amplitude spectrum over kDirections directions, 0.5 degrees
// apart from the x axis towards the y axis: the sum of the amplitude along a
// ray from the origin to the lower Nyquist frequency, sampled every half
// frequency step (the coarser of the two axes'). Each sample is the mean of the
// amplitudes around it weighted by a Gaussian of one frequency step, round in
// metric frequencies: every ray then meets the same number of samples, each of
// about the same number of cells, whatever its direction, so no direction of
// the grid is favoured; and a single spectral line gives a profile symmetric
// about its own direction, so its peak falls where the line is.
std::vector<double> angularSpectrum(const AmplitudeSpectrum& s, double dx, double dy) {
  std::vector<double> profile(kDirections, 0.0);
  if (!s.amplitude) return profile;
  // Lengths in column frequency steps; a row frequency step is q of them.
  const double C = static_cast<double>(s.columns), R = static_cast<double>(s.rows);
  const double q = (dx / dy) * (C / R);
  if (!(std::isfinite(q) && q > 0.0)) return profile;
  const double sigma = std::max(1.0, q);
  const double sigma_x = sigma, sigma_y = sigma / q;  // in column and row steps
  const long ex = static_cast<long>(std::min(std::ceil(3.0 * sigma_x), std::floor((C - 1.0) / 2.0)));
  const long ey = static_cast<long>(std::min(std::ceil(3.0 * sigma_y), std::floor((R - 1.0) / 2.0)));
  const double step = 0.5 * sigma;
  const long samples = static_cast<long>(std::min(C / 2.0, q * R / 2.0) / step);
  const auto wrap = [](long i, long n) { return static_cast<std::size_t>(((i % n) + n) % n); };
  tbb::parallel_for(0, kDirections, [&](int k) {
    const double theta = k * kPi / kDirections;
    const std::size_t nx = static_cast<std::size_t>(2 * ex + 1), ny = static_cast<std::size_t>(2 * ey + 1);
    std::vector<double> wx(nx), wy(ny);
    std::vector<std::size_t> column(nx), row(ny);
    double total = 0.0;
    for (long m = 1; m <= samples; ++m) {
      const double rho = static_cast<double>(m) * step;
      const double u = rho * std::cos(theta), v = rho * std::sin(theta) / q;
      const long i0 = std::lround(u), j0 = std::lround(v);
      double sx = 0.0, sy = 0.0;
      for (std::size_t a = 0; a < nx; ++a) {
        const long i = i0 + static_cast<long>(a) - ex;
        const double d = (static_cast<double>(i) - u) / sigma_x;
        sx += wx[a] = std::exp(-0.5 * d * d);
        column[a] = wrap(i, static_cast<long>(s.columns));
      }
      for (std::size_t b = 0; b < ny; ++b) {
        const long j = j0 + static_cast<long>(b) - ey;
        const double d = (static_cast<double>(j) - v) / sigma_y;
        sy += wy[b] = std::exp(-0.5 * d * d);
        row[b] = wrap(j, static_cast<long>(s.rows)) * s.columns;
      }
      double sample = 0.0;
      for (std::size_t b = 0; b < ny; ++b) {
        const double* cells = s.amplitude.get() + row[b];
        double along_row = 0.0;
        for (std::size_t a = 0; a < nx; ++a) along_row += wx[a] * cells[column[a]];
        sample += wy[b] * along_row;
      }
      total += sample / (sx * sy);
    }
    profile[k] = total;
  });
  return profile;
}

// Direction in degrees, [0, 180), of the maximum of the angular spectrum,
// refined by the parabola through it and its two neighbours.
double peakDirectionDegrees(const std::vector<double>& profile) {
  const int best = static_cast<int>(std::max_element(profile.begin(), profile.end()) - profile.begin());
  const double left = profile[(best + kDirections - 1) % kDirections], centre = profile[best];
  const double right = profile[(best + 1) % kDirections];
  const double curvature = left - 2.0 * centre + right;
  const double offset = curvature < 0.0 ? 0.5 * (left - right) / curvature : 0.0;
  return std::fmod((best + offset) * 180.0 / kDirections + 180.0, 180.0);
}

}  // namespace

void spatialParameters(const HeightMapView& map, double autocorrelation_threshold, IsoParameters& out,
                       SpatialNotes& notes) {
  notes = SpatialNotes{};
  out.Sal = 0.0;
  out.Str = 0.0;
  out.Std = 0.0;
  const double inverse_scale = 1.0 / heightScale(map);

  // 1. The autocorrelation and the angular spectrum, side by side.
  std::unique_ptr<Autocorrelation> acf;
  std::vector<double> angular;
  tbb::parallel_invoke(
      [&] { acf.reset(new Autocorrelation(map, inverse_scale)); },
      [&] { angular = angularSpectrum(periodicAmplitudeSpectrum(map, inverse_scale), map.dx, map.dy); });
  if (!acf->defined()) {
    notes.sal_undefined = notes.str_undefined = true;
    return;
  }

  // 2. Decay lengths along each direction: Sal the shortest, Str shortest over longest.
  std::vector<double> lengths(kDirections);
  tbb::parallel_for(0, kDirections, [&](int k) {
    lengths[k] = decayLength(*acf, map.dx, map.dy, k * kPi / kDirections, autocorrelation_threshold);
  });
  const double shortest = *std::min_element(lengths.begin(), lengths.end());
  const double longest = *std::max_element(lengths.begin(), lengths.end());
  if (std::isfinite(shortest)) {
    out.Sal = shortest;
    out.Str = std::isfinite(longest) ? shortest / longest : 0.0;
  }
  notes.sal_undefined = !std::isfinite(shortest);
  notes.str_undefined = !std::isfinite(longest);

  // 3. The lay lies across the wave direction of the largest angular amplitude.
  if (*std::max_element(angular.begin(), angular.end()) > 0.0) {
    out.Std = std::fmod(peakDirectionDegrees(angular) + 90.0, 180.0);
  }
}

}  // namespace graniq
