// Surface generators and small helpers shared by the tests.
#pragma once

#include "graniq_native.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace graniq_test {

constexpr double kPi = 3.14159265358979323846;

// The options a user starts from (lengths in metres).
inline gq_options defaultOptions() { return GQ_OPTIONS_DEFAULT; }

struct ScanShape {
  double width_mm = 40.0;
  double height_mm = 30.0;
  double spacing_mm = 0.05;
  double jitter_mm = 0.01;        // lateral jitter, uniform +-
  double amplitude_mm = 0.0;      // of z = A sin(2 pi x / L)
  double wavelength_mm = 4.0;
  double noise_sigma_mm = 0.0;    // Gaussian height noise
  double tilt_deg = 5.0;          // about the y axis, then offset
};

// A scan on a jittered lattice, heights from `shape`, tilted and offset as a
// real measurement would be. Millimetres. Fixed seed.
inline std::vector<gq_point> makeScan(const ScanShape& shape, std::uint32_t seed = 0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> jitter(-shape.jitter_mm, shape.jitter_mm);
  std::normal_distribution<double> noise(0.0, shape.noise_sigma_mm > 0 ? shape.noise_sigma_mm : 1.0);
  const double t = shape.tilt_deg * kPi / 180.0;
  const int nx = static_cast<int>(std::lround(shape.width_mm / shape.spacing_mm)) + 1;
  const int ny = static_cast<int>(std::lround(shape.height_mm / shape.spacing_mm)) + 1;
  std::vector<gq_point> points;
  points.reserve(static_cast<std::size_t>(nx) * ny);
  for (int i = 0; i < nx; ++i) {
    for (int j = 0; j < ny; ++j) {
      const double x = i * shape.spacing_mm + jitter(rng);
      const double y = j * shape.spacing_mm + jitter(rng);
      double z = shape.amplitude_mm * std::sin(2.0 * kPi * x / shape.wavelength_mm);
      if (shape.noise_sigma_mm > 0) z += noise(rng);
      points.push_back({x * std::cos(t) - z * std::sin(t) + 100.0, y + 50.0, x * std::sin(t) + z * std::cos(t) + 20.0});
    }
  }
  return points;
}

// A height map in millimetres, as an instrument writes it: row-major (node
// (r, c) at r * columns + c), NaN where nothing was measured.
struct MapMm {
  std::size_t rows = 0, columns = 0;
  double dx = 0.0, dy = 0.0;        // millimetres
  std::vector<double> heights;      // NaN where not measured

  double& at(std::size_t r, std::size_t c) { return heights[r * columns + c]; }
  std::size_t valid() const {
    std::size_t n = 0;
    for (double h : heights) n += std::isnan(h) ? 0 : 1;
    return n;
  }
};

// An instrument-like raster: a regular grid from the origin, heights quantised
// to a fixed step, a tilt, and a few invalid pixels left out. Millimetres.
struct RasterShape {
  int columns = 250;
  int rows = 250;
  double spacing_mm = 4e-5;       // 40 nm
  double amplitude_mm = 5e-6;     // of z = A sin(2 pi x / L)
  double wavelength_mm = 1e-3;
  double noise_sigma_mm = 0.0;    // Gaussian height noise
  double slope_x = 0.003;         // tilt, dz/dx and dz/dy
  double slope_y = -0.002;
  double quantum_mm = 1e-7;       // 0.1 nm
  int invalid_every = 397;        // every n-th pixel is left out
};

inline std::vector<gq_point> makeRaster(const RasterShape& shape, std::uint32_t seed = 0) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, shape.noise_sigma_mm > 0 ? shape.noise_sigma_mm : 1.0);
  std::vector<gq_point> points;
  points.reserve(static_cast<std::size_t>(shape.columns) * shape.rows);
  for (int r = 0; r < shape.rows; ++r) {
    for (int c = 0; c < shape.columns; ++c) {
      const double x = c * shape.spacing_mm, y = r * shape.spacing_mm;
      double z = shape.amplitude_mm * std::sin(2.0 * kPi * x / shape.wavelength_mm) + shape.slope_x * x +
                 shape.slope_y * y;
      if (shape.noise_sigma_mm > 0) z += noise(rng);
      if ((r * shape.columns + c) % shape.invalid_every == shape.invalid_every / 2) continue;
      points.push_back({x, y, std::round(z / shape.quantum_mm) * shape.quantum_mm});
    }
  }
  return points;
}

// Sq that the grid path should report for a sine of amplitude A and wavelength L
// (any unit; the cut-offs and resolution in the same unit): the band-pass
// transmission of the two Gaussian stages times the attenuation of voxel
// averaging and of linear interpolation between grid samples.
inline double predictedSineSq(double A, double L, double lc, double ls, double r) {
  const double alpha = std::sqrt(std::log(2.0) / kPi);
  const double highpass = 1.0 - std::exp(-kPi * std::pow(alpha * lc / L, 2));
  const double lowpass = std::exp(-kPi * std::pow(alpha * ls / L, 2));
  const double sinc = std::sin(kPi * r / L) / (kPi * r / L);
  const double interp = std::sqrt(2.0 / 3.0 + std::cos(2.0 * kPi * r / L) / 3.0);
  return A / std::sqrt(2.0) * highpass * lowpass * sinc * interp;
}

}  // namespace graniq_test
