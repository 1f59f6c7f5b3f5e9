// make_sample_scan: writes the deterministic example scan used by the docs and
// smoke runs. A known sinusoid under a tilt, an offset, noise and a hole gives
// a scan whose roughness is predictable yet exercises levelling, gaps and
// non-lattice points the way a real scanner output does.
//
// Usage: make_sample_scan [output]   (default examples/sample_scan.xyz)

#include <cmath>
#include <cstdio>
#include <random>

namespace {

constexpr double kPi = 3.14159265358979323846;

constexpr double kLengthX = 30.0;  // mm
constexpr double kLengthY = 20.0;  // mm
constexpr double kSpacing = 0.1;   // mm
constexpr double kJitter = 0.01;   // mm, lateral, uniform +-

constexpr double kAmplitude = 0.010;  // mm (10 um)
constexpr double kWavelength = 4.0;   // mm
constexpr double kNoiseSigma = 0.002; // mm

constexpr double kHoleX = 12.0;  // mm
constexpr double kHoleY = 9.0;   // mm
constexpr double kHoleRadius = 1.5;  // mm

constexpr double kTiltDegrees = 5.0;  // about the y axis
constexpr double kOffsetX = 100.0;    // mm
constexpr double kOffsetY = 50.0;     // mm
constexpr double kOffsetZ = 20.0;     // mm

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "examples/sample_scan.xyz";
  std::FILE* out = std::fopen(path, "w");
  if (!out) {
    std::perror(path);
    return 1;
  }
  static char buffer[1 << 20];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);

  std::fprintf(out,
               "# sample scan, x y z in mm: %g x %g mm lattice at %g mm (jitter +-%g mm), "
               "z = %g*sin(2*pi*x/%g) + N(0, %g), hole r=%g mm at (%g, %g), "
               "tilted %g deg about y, offset (%g, %g, %g)\n",
               kLengthX, kLengthY, kSpacing, kJitter, kAmplitude, kWavelength, kNoiseSigma,
               kHoleRadius, kHoleX, kHoleY, kTiltDegrees, kOffsetX, kOffsetY, kOffsetZ);

  std::mt19937 rng(0);
  std::uniform_real_distribution<double> jitter(-kJitter, kJitter);
  std::normal_distribution<double> noise(0.0, kNoiseSigma);

  const double t = kTiltDegrees * kPi / 180.0;
  const double c = std::cos(t);
  const double s = std::sin(t);

  // Integer lattice indices: accumulating 0.1 would drift and could lose the
  // last row or column.
  const int nx = static_cast<int>(std::lround(kLengthX / kSpacing));
  const int ny = static_cast<int>(std::lround(kLengthY / kSpacing));

  long written = 0;
  for (int j = 0; j <= ny; ++j) {
    for (int i = 0; i <= nx; ++i) {
      // Draw every random number for every lattice node, holes included, so
      // the sequence - and so each point - does not depend on the hole.
      const double x = i * kSpacing + jitter(rng);
      const double y = j * kSpacing + jitter(rng);
      const double z = kAmplitude * std::sin(2.0 * kPi * x / kWavelength) + noise(rng);

      const double dx = x - kHoleX;
      const double dy = y - kHoleY;
      if (dx * dx + dy * dy <= kHoleRadius * kHoleRadius) continue;

      std::fprintf(out, "%.5f %.5f %.6f\n", x * c - z * s + kOffsetX, y + kOffsetY,
                   x * s + z * c + kOffsetZ);
      ++written;
    }
  }

  const bool failed = std::ferror(out) != 0;
  if (std::fclose(out) != 0 || failed) {
    std::perror(path);
    return 1;
  }
  std::printf("%ld\n", written);
  return 0;
}
