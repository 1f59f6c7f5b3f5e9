#include "parameters/parameter_families.h"

#include "common/fftw_plans.h"

#include <fftw3.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cmath>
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
// with FFTW_ESTIMATE, which picks the same algorithm on every run.
struct RealTransform {
  RealTransform(std::size_t rows_, std::size_t columns_, const char* what)
      : rows(rows_), columns(columns_), half(columns_ / 2 + 1),
        real(fftwAllocate<double>(rows_ * columns_, what)), spectrum(fftwAllocate<fftw_complex>(rows_ * half, what)) {
    const int n0 = fftwLength(rows, what), n1 = fftwLength(columns, what);
    std::lock_guard<std::mutex> lock(fftwPlannerMutex());
    forward.reset(new FftwPlan(fftw_plan_dft_r2c_2d(n0, n1, real.get(), spectrum.get(), FFTW_ESTIMATE), what));
    inverse.reset(new FftwPlan(fftw_plan_dft_c2r_2d(n0, n1, spectrum.get(), real.get(), FFTW_ESTIMATE), what));
  }
  std::size_t rows, columns, half;
  FftwArray<double> real;
  FftwArray<fftw_complex> spectrum;
  std::unique_ptr<FftwPlan> forward, inverse;
};

// The circular autocorrelation of `real` (zero-padded), times its size, through
// |spectrum|^2; `real` is overwritten with it.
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
                   "autocorrelation buffer") {
    const std::size_t P = transform_.columns;
    double* z = transform_.real.get();
    std::fill(z, z + transform_.rows * P, 0.0);
    std::size_t valid = 0;
    for (std::size_t r = 0; r < rows_; ++r) {
      for (std::size_t c = 0; c < columns_; ++c) {
        const std::size_t i = r * columns_ + c;
        if (!isValidNode(map, i)) continue;
        z[r * P + c] = map.heights[i] * inverse_scale;
        ++valid;
      }
    }
    min_pairs_ = std::max(1.0, kMinPairShare * static_cast<double>(valid));
    // The pair counts of a masked map come from the same correlation of the mask,
    // run beside the heights'.
    FftwArray<double> mask;
    FftwArray<fftw_complex> mask_spectrum;
    if (map.valid != nullptr) {
      mask = fftwAllocate<double>(transform_.rows * P, "autocorrelation pair counts");
      mask_spectrum = fftwAllocate<fftw_complex>(transform_.rows * transform_.half, "autocorrelation pair counts");
      std::fill(mask.get(), mask.get() + transform_.rows * P, 0.0);
      for (std::size_t r = 0; r < rows_; ++r) {
        for (std::size_t c = 0; c < columns_; ++c) mask[r * P + c] = map.valid[r * columns_ + c] != 0 ? 1.0 : 0.0;
      }
    }
    tbb::parallel_invoke([&] { autocorrelateInPlace(transform_, z, transform_.spectrum.get()); },
                         [&] {
                           if (mask) autocorrelateInPlace(transform_, mask.get(), mask_spectrum.get());
                         });
    pairs_ = std::move(mask);
    const double size = static_cast<double>(transform_.rows * P);
    // FFTW leaves the correlation multiplied by the transform's size; the counts
    // are whole numbers, so rounding removes the transforms' error from them.
    if (pairs_) {
      tbb::parallel_for(std::size_t{0}, transform_.rows, [&](std::size_t r) {
        for (std::size_t c = 0; c < P; ++c) pairs_[r * P + c] = std::nearbyint(pairs_[r * P + c] / size);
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
    const std::size_t P = transform_.columns;
    const std::size_t index = static_cast<std::size_t>(ty < 0 ? ty + static_cast<long>(transform_.rows) : ty) * P +
                              static_cast<std::size_t>(tx < 0 ? tx + static_cast<long>(P) : tx);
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

// The angular amplitude spectrum of the heights about their mean: the amplitude
// of every frequency within the disc of the lower Nyquist frequency, summed per
// direction bin. Summing cells, rather than following rays through them, keeps a
// single spectral line in a single bin however unequal the frequency steps in x
// and y are. Each bin also keeps the amplitude-weighted offsets of its
// frequencies' directions from the bin's centre, which locate a peak within it.
struct AngularSpectrum {
  std::vector<double> amplitude = std::vector<double>(kDirections, 0.0);
  std::vector<double> offset = std::vector<double>(kDirections, 0.0);  // degrees times amplitude
};

AngularSpectrum angularSpectrum(const HeightMapView& map, double inverse_scale) {
  RealTransform t(fftwFriendlySize(map.rows), fftwFriendlySize(map.columns), "amplitude spectrum buffer");
  // Heights about their mean: the mean's own spectrum is the map's window, whose
  // side lobes lie along the axes and would pose as a lay along x or y.
  const std::size_t n = map.rows * map.columns;
  double sum = 0.0;
  std::size_t valid = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!isValidNode(map, i)) continue;
    sum += map.heights[i] * inverse_scale;
    ++valid;
  }
  const double mean = sum / static_cast<double>(valid);
  const std::size_t P = t.columns;
  double* z = t.real.get();
  std::fill(z, z + t.rows * P, 0.0);
  for (std::size_t r = 0; r < map.rows; ++r) {
    for (std::size_t c = 0; c < map.columns; ++c) {
      const std::size_t i = r * map.columns + c;
      if (isValidNode(map, i)) z[r * P + c] = map.heights[i] * inverse_scale - mean;
    }
  }
  fftw_execute(t.forward->get());

  const double bin_degrees = 180.0 / kDirections;
  // Frequencies in cycles per x spacing: directions depend only on dx / dy, so
  // extreme spacings (subnormal, huge) cannot overflow into NaN bins.
  const double aspect = map.dx / map.dy;
  const double fx_step = 1.0 / static_cast<double>(P);
  const double fy_step = aspect / static_cast<double>(t.rows);
  const double reach = std::min(0.5, 0.5 * aspect);
  const std::size_t rows_per_chunk = 64;
  const std::size_t chunks = (t.rows + rows_per_chunk - 1) / rows_per_chunk;
  std::vector<AngularSpectrum> partial(chunks);
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t chunk) {
    AngularSpectrum& a = partial[chunk];
    const std::size_t last = std::min(t.rows, (chunk + 1) * rows_per_chunk);
    for (std::size_t r = chunk * rows_per_chunk; r < last; ++r) {
      const double ky = r <= t.rows / 2 ? static_cast<double>(r) : static_cast<double>(r) - static_cast<double>(t.rows);
      const double fy = ky * fy_step;
      for (std::size_t k = 0; k < t.half; ++k) {
        const double fx = static_cast<double>(k) * fx_step;
        const double radius = std::hypot(fx, fy);
        if (radius == 0.0 || radius > reach) continue;
        const fftw_complex& f = t.spectrum[r * t.half + k];
        // A column strictly inside the half spectrum also stands for its mirror
        // image, which has the same direction modulo half a turn.
        const double weight = (k == 0 || 2 * k == P) ? 1.0 : 2.0;
        const double amplitude = weight * std::hypot(f[0], f[1]);
        double degrees = std::atan2(fy, fx) * 180.0 / kPi;
        if (!std::isfinite(degrees) || !std::isfinite(amplitude)) continue;
        if (degrees < 0.0) degrees += 180.0;
        const int bin = static_cast<int>(std::floor(degrees / bin_degrees + 0.5)) % kDirections;
        double from_centre = degrees - bin * bin_degrees;
        if (from_centre > 90.0) from_centre -= 180.0;
        a.amplitude[bin] += amplitude;
        a.offset[bin] += amplitude * from_centre;
      }
    }
  });
  AngularSpectrum total;
  for (const AngularSpectrum& a : partial) {
    for (int k = 0; k < kDirections; ++k) {
      total.amplitude[k] += a.amplitude[k];
      total.offset[k] += a.offset[k];
    }
  }
  return total;
}

// Direction in degrees, [0, 180), of the largest bin of the angular spectrum:
// the amplitude-weighted mean direction of the frequencies in it and its two
// neighbours.
double peakDirectionDegrees(const AngularSpectrum& s) {
  const double bin_degrees = 180.0 / kDirections;
  int best = 0;
  for (int k = 1; k < kDirections; ++k) {
    if (s.amplitude[k] > s.amplitude[best]) best = k;
  }
  double weight = 0.0, moment = 0.0;
  for (int j = -1; j <= 1; ++j) {
    const int k = (best + j + kDirections) % kDirections;
    weight += s.amplitude[k];
    moment += s.amplitude[k] * (best + j) * bin_degrees + s.offset[k];
  }
  return std::fmod(moment / weight + 180.0, 180.0);
}

}  // namespace

void spatialParameters(const HeightMapView& map, double autocorrelation_threshold, IsoParameters& out) {
  out.Sal = 0.0;
  out.Str = 0.0;
  out.Std = 0.0;
  const double inverse_scale = 1.0 / heightScale(map);

  // 1. The autocorrelation and the angular spectrum, side by side.
  std::unique_ptr<Autocorrelation> acf;
  AngularSpectrum angular;
  tbb::parallel_invoke([&] { acf.reset(new Autocorrelation(map, inverse_scale)); },
                       [&] { angular = angularSpectrum(map, inverse_scale); });
  if (!acf->defined()) return;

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

  // 3. The lay lies across the wave direction of the largest angular amplitude.
  if (*std::max_element(angular.amplitude.begin(), angular.amplitude.end()) > 0.0) {
    out.Std = std::fmod(peakDirectionDegrees(angular) + 90.0, 180.0);
  }
}

}  // namespace graniq
