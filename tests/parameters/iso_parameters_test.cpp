#include "parameters/iso_parameters.h"
#include "parameters/material_ratio.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using graniq::IsoParameters;
using graniq::ParameterSettings;

constexpr double kPi = 3.14159265358979323846;
constexpr double kA = 1e-6;  // amplitude, metres

// A height map that owns its heights and mask.
struct Map {
  std::size_t rows = 0, columns = 0;
  double dx = 1e-6, dy = 1e-6;
  std::vector<double> z;
  std::vector<std::uint8_t> valid;  // empty: every node valid
  graniq::HeightMapView view() const {
    return {z.data(), valid.empty() ? nullptr : valid.data(), rows, columns, dx, dy};
  }
};

// f(x, y) with x, y in metres.
Map makeMap(std::size_t rows, std::size_t columns, double dx, double dy, const std::function<double(double, double)>& f) {
  Map m;
  m.rows = rows;
  m.columns = columns;
  m.dx = dx;
  m.dy = dy;
  m.z.resize(rows * columns);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) m.z[r * columns + c] = f(c * dx, r * dy);
  }
  return m;
}

Map gaussianNoise(std::size_t rows, std::size_t columns, double sigma, unsigned seed = 0) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, sigma);
  return makeMap(rows, columns, 1e-6, 1e-6, [&](double, double) { return normal(rng); });
}

// Standard normal: upper tail and its inverse (by bisection), density.
double upperTail(double t) { return 0.5 * std::erfc(t / std::sqrt(2.0)); }
double density(double t) { return std::exp(-0.5 * t * t) / std::sqrt(2.0 * kPi); }
double upperQuantile(double p) {  // t with upperTail(t) = p
  double lo = -10.0, hi = 10.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (upperTail(mid) > p ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// ---- Analytic values ------------------------------------------------------

struct AnalyticCase {
  const char* name;
  std::function<Map()> surface;
  double IsoParameters::*member;
  double expected;
  double tolerance;  // absolute
};

void PrintTo(const AnalyticCase& c, std::ostream* os) { *os << c.name; }

// z = A sin(2 pi x / L), 128 nodes a period, 32 periods across x (the masked
// autocorrelation's edge error falls with the number of periods).
constexpr double kSineNodes = 128;
const Map& sinusoid() {
  static const Map m = makeMap(8, 4096, 1e-6, 1e-6, [](double x, double) {
    return kA * std::sin(2 * kPi * x / (kSineNodes * 1e-6));
  });
  return m;
}
constexpr double kL = kSineNodes * 1e-6;

const Map& noise() {
  static const Map m = gaussianNoise(512, 512, kA);
  return m;
}

// Ratio and height of the Gaussian material ratio curve: h(mr) = sigma q(1 - mr),
// integral from 0 to mr of h = sigma density(q).
double gaussHeight(double mr) { return kA * upperQuantile(mr); }
double gaussIntegral(double mr) { return kA * density(upperQuantile(mr)); }
double gaussVm(double mr) { return gaussIntegral(mr) - mr * gaussHeight(mr); }
double gaussVv(double mr) { return (1 - mr) * gaussHeight(mr) + gaussIntegral(mr); }  // mean is 0

// ISO 13565-2 on a Gaussian: the least-gradient 40 % secant is the central one,
// from q(0.3) to q(0.7) = -q(0.3); the equivalence line meets ratio 0 at 2.5 q(0.3).
const double kCore = upperQuantile(0.3);
const double kTop = 2.5 * kCore;

// A tilted plane z = g x and z = gx x + gy y: gradients exact for every cell.
Map tiltedPlane(double gx, double gy) {
  return makeMap(40, 50, 2e-6, 1e-6, [=](double x, double y) { return gx * x + gy * y; });
}

// A plane at -a to the left and +b from column 30 on, 20 x 60 nodes.
constexpr double kStepA = 3e-6, kStepB = 5e-6;
Map step() {
  return makeMap(20, 60, 1e-6, 1e-6, [](double x, double) { return x < 29.5e-6 ? -kStepA : kStepB; });
}

// The sampled sinusoid's |sin| kinks at its zeros: Riemann error (pi/128)^2/6 = 1e-4.
// Material ratios of a period sampled at 128 nodes are quantised to 1/128; a height
// read at ratio mr is then within A pi / 128 of the curve.
// Noise of N = 512^2 nodes: sampling deviations of about 4 standard errors.
const AnalyticCase kAnalytic[] = {
    {"SineSa", sinusoid, &IsoParameters::Sa, 2 * kA / kPi, 2e-4 * kA},
    {"SineSq", sinusoid, &IsoParameters::Sq, kA / std::sqrt(2.0), 1e-12 * kA},
    {"SineSsk", sinusoid, &IsoParameters::Ssk, 0.0, 1e-10},
    {"SineSku", sinusoid, &IsoParameters::Sku, 1.5, 1e-10},
    {"SineSz", sinusoid, &IsoParameters::Sz, 2 * kA, 1e-12 * kA},
    // Cell differences see sin(kh/2)/(kh/2) of the slope, 1 - 1.0e-4, and the
    // 4095 cells fall one node short of 32 periods: up to 1.2e-4 more.
    {"SineSdq", sinusoid, &IsoParameters::Sdq, std::sqrt(2.0) * kPi * kA / kL, 2.5e-4 * std::sqrt(2.0) * kPi * kA / kL},
    {"SineSmrAtZero", sinusoid, &IsoParameters::Smr, 0.5, 1.0 / kSineNodes},
    {"SineSmc", sinusoid, &IsoParameters::Smc, kA * std::cos(kPi * 0.1), kPi * kA / kSineNodes},
    {"SineSxp", sinusoid, &IsoParameters::Sxp, kA * std::cos(kPi * 0.025), kPi * kA / kSineNodes},
    // ACF of a sinusoid: cos(2 pi tau / L) along x, 1 along y. Edge error of the
    // pair-normalised estimate: 1 / (sin(2 pi / 128) (4096 - 28)) = 0.5 % of the ACF.
    {"SineSal", sinusoid, &IsoParameters::Sal, kL * std::acos(0.2) / (2 * kPi), 0.005 * kL * std::acos(0.2) / (2 * kPi)},
    {"SineStrNoDecayAlongGrooves", sinusoid, &IsoParameters::Str, 0.0, 0.0},
    {"SineStdGroovesAlongY", sinusoid, &IsoParameters::Std, 90.0, 0.05},

    {"NoiseSq", noise, &IsoParameters::Sq, kA, 0.01 * kA},
    {"NoiseSsk", noise, &IsoParameters::Ssk, 0.0, 0.02},
    {"NoiseSku", noise, &IsoParameters::Sku, 3.0, 0.04},
    {"NoiseSmrAtSigma", noise, &IsoParameters::Smr, upperTail(1.0), 0.003},
    {"NoiseSmc", noise, &IsoParameters::Smc, gaussHeight(0.1), 0.01 * kA},
    {"NoiseSxp", noise, &IsoParameters::Sxp, gaussHeight(0.025) - gaussHeight(0.5), 0.02 * kA},
    {"NoiseVm", noise, &IsoParameters::Vm, gaussVm(0.1), 0.003 * kA},
    {"NoiseVv", noise, &IsoParameters::Vv, gaussVv(0.1), 0.01 * kA},
    {"NoiseVmc", noise, &IsoParameters::Vmc, gaussVm(0.8) - gaussVm(0.1), 0.01 * kA},
    {"NoiseVvc", noise, &IsoParameters::Vvc, gaussVv(0.1) - gaussVv(0.8), 0.01 * kA},
    {"NoiseVvv", noise, &IsoParameters::Vvv, gaussVv(0.8), 0.003 * kA},
    {"NoiseSk", noise, &IsoParameters::Sk, 2 * kTop * kA, 0.04 * kA},
    {"NoiseSmr1", noise, &IsoParameters::Smr1, upperTail(kTop), 0.005},
    {"NoiseSmr2", noise, &IsoParameters::Smr2, 1 - upperTail(kTop), 0.005},
    {"NoiseSpk", noise, &IsoParameters::Spk, 2 * kA * (density(kTop) - kTop * upperTail(kTop)) / upperTail(kTop), 0.04 * kA},
    {"NoiseSvk", noise, &IsoParameters::Svk, 2 * kA * (density(kTop) - kTop * upperTail(kTop)) / upperTail(kTop), 0.04 * kA},

    {"TiltSdq", [] { return tiltedPlane(0.3, 0.0); }, &IsoParameters::Sdq, 0.3, 1e-12},
    {"TiltSdr", [] { return tiltedPlane(0.3, 0.0); }, &IsoParameters::Sdr, std::sqrt(1 + 0.09) - 1, 1e-12},
    {"TwoWayTiltSdr", [] { return tiltedPlane(0.3, -0.4); }, &IsoParameters::Sdr, std::sqrt(1 + 0.25) - 1, 1e-12},
    {"GentleTiltSdr", [] { return tiltedPlane(1e-5, 0.0); }, &IsoParameters::Sdr, 1e-10 / (std::sqrt(1 + 1e-10) + 1), 1e-23},
    {"StepSp", step, &IsoParameters::Sp, kStepB, 0.0},
    {"StepSv", step, &IsoParameters::Sv, kStepA, 0.0},
    {"StepSz", step, &IsoParameters::Sz, kStepA + kStepB, 1e-12 * kStepB},
    // One column of the 59 cell columns rises by a + b over dx = 1 um.
    {"StepSdr", step, &IsoParameters::Sdr, (std::sqrt(1 + 64.0) - 1) / 59, 1e-12},
    {"StepSmrBetweenTheLevels", step, &IsoParameters::Smr, 0.5 + kStepB / (kStepA + kStepB) / 1200 - 0.5 / 1200, 1e-12},
};

class AnalyticValues : public testing::TestWithParam<AnalyticCase> {};

TEST_P(AnalyticValues, MatchWithinTheStatedTolerance) {
  const AnalyticCase& c = GetParam();
  ParameterSettings settings;
  if (std::string(c.name) == "NoiseSmrAtSigma") settings.smr_c = kA;
  const IsoParameters p = graniq::computeIsoParameters(c.surface().view(), settings);
  EXPECT_NEAR(p.*c.member, c.expected, c.tolerance) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Surfaces, AnalyticValues, testing::ValuesIn(kAnalytic),
                         [](const testing::TestParamInfo<AnalyticCase>& info) { return info.param.name; });

// ---- Spatial parameters of two-dimensional textures -------------------------

// First fall to s of the exact autocorrelation acf along direction theta (fine
// steps, then bisection); infinity when it stays above s within `reach`.
double exactDecay(const std::function<double(double, double)>& acf, double theta, double s, double reach) {
  const double h = reach / 20000;
  for (double t = h; t < reach; t += h) {
    if (acf(t * std::cos(theta), t * std::sin(theta)) <= s) {
      double lo = t - h, hi = t;
      for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (acf(mid * std::cos(theta), mid * std::sin(theta)) <= s ? hi : lo) = mid;
      }
      return hi;
    }
  }
  return std::numeric_limits<double>::infinity();
}

struct ProductCase {
  const char* name;
  double Lx, Ly;  // periods, metres
  double dx, dy;
};

class ProductOfSines : public testing::TestWithParam<ProductCase> {};

// z = A sin(2 pi x / Lx) sin(2 pi y / Ly) has the autocorrelation
// cos(2 pi tx / Lx) cos(2 pi ty / Ly). Sal and Str against that exact function
// over 0.05 degree directions; the map's 16 periods and more give an edge error
// of about 1 % of the ACF, so 2 % on the lengths.
TEST_P(ProductOfSines, SalAndStrFollowTheExactAutocorrelation) {
  const ProductCase& c = GetParam();
  const std::size_t columns = static_cast<std::size_t>(std::lround(16 * c.Lx / c.dx));
  const std::size_t rows = static_cast<std::size_t>(std::lround(16 * c.Ly / c.dy));
  const Map m = makeMap(rows, columns, c.dx, c.dy, [&](double x, double y) {
    return kA * std::sin(2 * kPi * x / c.Lx) * std::sin(2 * kPi * y / c.Ly);
  });
  const auto acf = [&](double tx, double ty) { return std::cos(2 * kPi * tx / c.Lx) * std::cos(2 * kPi * ty / c.Ly); };
  double shortest = std::numeric_limits<double>::infinity(), longest = 0;
  for (int k = 0; k < 3600; ++k) {
    const double d = exactDecay(acf, k * kPi / 3600, 0.2, 2 * std::max(c.Lx, c.Ly));
    shortest = std::min(shortest, d);
    longest = std::max(longest, d);
  }
  const IsoParameters p = graniq::computeIsoParameters(m.view());
  EXPECT_NEAR(p.Sal, shortest, 0.02 * shortest);
  EXPECT_NEAR(p.Str, shortest / longest, 0.02 * shortest / longest);
}

const ProductCase kProducts[] = {
    {"Isotropic", 32e-6, 32e-6, 1e-6, 1e-6},
    {"LongerAlongY", 32e-6, 64e-6, 1e-6, 1e-6},
    {"CoarserRows", 64e-6, 32e-6, 1e-6, 2e-6},
};
INSTANTIATE_TEST_SUITE_P(Textures, ProductOfSines, testing::ValuesIn(kProducts),
                         [](const testing::TestParamInfo<ProductCase>& info) { return info.param.name; });

struct GratingCase {
  const char* name;
  int nx, ny;  // whole periods across the map in x and y
  double dx, dy;
  double std_deg;  // the lay: across the wave direction
};

class Grating : public testing::TestWithParam<GratingCase> {};

// z = A cos(2 pi (nx c / C + ny r / R)): a single wave whose crests (the lay)
// run across its wave direction atan2(ny / (R dy), nx / (C dx)).
TEST_P(Grating, StdIsTheDirectionOfTheLay) {
  const GratingCase& c = GetParam();
  const std::size_t R = 192, C = 256;
  Map m = makeMap(R, C, c.dx, c.dy, [&](double x, double y) {
    return kA * std::cos(2 * kPi * (c.nx * x / (C * c.dx) + c.ny * y / (R * c.dy)));
  });
  const IsoParameters p = graniq::computeIsoParameters(m.view());
  // Directions are sampled every 0.5 degrees and the peak refined by a parabola.
  EXPECT_NEAR(p.Std, c.std_deg, 0.25);
  EXPECT_EQ(p.Str, 0.0) << "the autocorrelation never falls along the crests";
}

const double kOblique = std::atan2(8.0 / 192, 16.0 / 256) * 180 / kPi;
const GratingCase kGratings[] = {
    {"WavesAlongX", 16, 0, 1e-6, 1e-6, 90.0},
    {"WavesAlongY", 0, 12, 1e-6, 1e-6, 0.0},
    {"Oblique", 16, 8, 1e-6, 1e-6, kOblique + 90},
    {"Falling", 16, -12, 1e-6, 1e-6, 180 - std::atan2(12.0 / 192, 16.0 / 256) * 180 / kPi - 90},
    {"ObliqueOnCoarserRows", 16, 8, 1e-6, 3e-6, std::atan2(8.0 / (192 * 3), 16.0 / 256) * 180 / kPi + 90},
};
INSTANTIATE_TEST_SUITE_P(Directions, Grating, testing::ValuesIn(kGratings),
                         [](const testing::TestParamInfo<GratingCase>& info) { return info.param.name; });

// A Gaussian random field whose lay runs along phi: white noise smoothed by a
// Gaussian with standard deviations `along` phi and `across` it, both in
// metres, so that the texture is rotated in metric space whatever dx and dy.
// The kernel keeps its taps within 3.5 standard deviations; fixed seed.
Map randomTexture(std::size_t rows, std::size_t columns, double dx, double dy, double phi_deg, double along,
                  double across, unsigned seed) {
  struct Tap {
    long i, j;
    double w;
  };
  const double phi = phi_deg * kPi / 180;
  const long ex = long(std::ceil(3.5 * along / dx)), ey = long(std::ceil(3.5 * along / dy));
  std::vector<Tap> taps;
  for (long j = -ey; j <= ey; ++j) {
    for (long i = -ex; i <= ex; ++i) {
      const double x = i * dx, y = j * dy;
      const double a = (x * std::cos(phi) + y * std::sin(phi)) / along;
      const double b = (-x * std::sin(phi) + y * std::cos(phi)) / across;
      if (a * a + b * b <= 3.5 * 3.5) taps.push_back({i, j, std::exp(-0.5 * (a * a + b * b))});
    }
  }
  const std::size_t wide = columns + 2 * ex;
  std::vector<double> noise(wide * (rows + 2 * ey));
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (double& n : noise) n = normal(rng);
  Map m = makeMap(rows, columns, dx, dy, [](double, double) { return 0.0; });
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      double z = 0.0;
      for (const Tap& t : taps) z += t.w * noise[(r + ey + t.j) * wide + (c + ex + t.i)];
      m.z[r * columns + c] = 1e-9 * z;
    }
  }
  return m;
}

// Distance between two directions of a lay, in degrees.
double layDifference(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 180.0);
  return std::min(d, 180.0 - d);
}

struct TextureCase {
  const char* name;
  std::size_t side;
  double dx, dy;
  double lay_deg, along, across;  // metres
  bool masked = false;            // a band of rows and one node in eleven invalid
};

void PrintTo(const TextureCase& c, std::ostream* os) { *os << c.name; }

class RandomTexture : public testing::TestWithParam<TextureCase> {};

// Broad spectra used to snap Std to the grid's rows, columns and diagonals. A
// texture ten times longer along its lay than across has an angular spectrum
// that peaks within about a degree of the lay in any one sample.
TEST_P(RandomTexture, StdFollowsTheLayOffTheGridDirections) {
  const TextureCase& c = GetParam();
  Map m = randomTexture(c.side, c.side, c.dx, c.dy, c.lay_deg, c.along, c.across, 7);
  if (c.masked) {
    m.valid.assign(m.z.size(), 1);
    for (std::size_t i = 0; i < m.z.size(); ++i) {
      const std::size_t row = i / c.side;
      if (i % 11 == 0 || (row >= c.side / 3 && row < c.side / 3 + c.side / 10)) m.valid[i] = 0;
    }
  }
  const IsoParameters p = graniq::computeIsoParameters(m.view());
  EXPECT_LE(layDifference(p.Std, c.lay_deg), 2.0) << "Std " << p.Std << ", lay " << c.lay_deg;
}

const TextureCase kTextures[] = {
    {"Small30", 64, 1e-6, 1e-6, 30, 8e-6, 0.6e-6},
    {"Small60", 64, 1e-6, 1e-6, 60, 8e-6, 0.6e-6},
    {"Small10", 64, 1e-6, 1e-6, 10, 8e-6, 0.6e-6},
    {"Small135", 64, 1e-6, 1e-6, 135, 8e-6, 0.6e-6},
    {"Small163", 64, 1e-6, 1e-6, 163, 8e-6, 0.6e-6},
    {"Large30", 256, 1e-6, 1e-6, 30, 16e-6, 1.2e-6},
    {"Large60", 256, 1e-6, 1e-6, 60, 16e-6, 1.2e-6},
    {"Large45", 256, 1e-6, 1e-6, 45, 16e-6, 1.2e-6},
    {"Large98", 256, 1e-6, 1e-6, 98, 16e-6, 1.2e-6},
    // Pixels 0.128 x 0.315 um: the lay's angle in metres, not in pixels.
    {"TallPixels30", 256, 0.128e-6, 0.315e-6, 30, 4e-6, 0.3e-6},
    {"TallPixels60", 256, 0.128e-6, 0.315e-6, 60, 4e-6, 0.3e-6},
    {"TallPixelsSmall120", 64, 0.128e-6, 0.315e-6, 120, 1.6e-6, 0.12e-6},
    {"Masked30", 256, 1e-6, 1e-6, 30, 16e-6, 1.2e-6, true},
    {"MaskedTallPixels150", 256, 0.128e-6, 0.315e-6, 150, 4e-6, 0.3e-6, true},
};
INSTANTIATE_TEST_SUITE_P(Lays, RandomTexture, testing::ValuesIn(kTextures),
                         [](const testing::TestParamInfo<TextureCase>& info) { return info.param.name; });

// Isotropic random textures have no lay: their Std falls anywhere, and only
// rarely within a degree of a row, column or diagonal (8 of 180 degrees, 1.8 of
// 40 maps). The grid's own lines of frequencies drew nearly all there; the
// slope's jump between opposite borders still draws a few more than chance.
TEST(RandomTexture, IsotropicTexturesFavourNoGridDirection) {
  int near_grid = 0;
  const int maps = 40;
  for (int seed = 0; seed < maps; ++seed) {
    const Map m = randomTexture(64, 64, 1e-6, 1e-6, 0, 2e-6, 2e-6, 100 + seed);
    const double std_deg = graniq::computeIsoParameters(m.view()).Std;
    double nearest = 90.0;
    for (double grid_deg : {0.0, 45.0, 90.0, 135.0}) nearest = std::min(nearest, layDifference(std_deg, grid_deg));
    near_grid += nearest <= 1.0;
  }
  EXPECT_LE(near_grid, 8) << "of " << maps;
}

// ---- Masks, scale, threads ------------------------------------------------

// Noise on a grating: every parameter, Std included, well defined.
Map texturedNoise(std::size_t rows, std::size_t columns, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 0.3 * kA);
  return makeMap(rows, columns, 1e-6, 1.5e-6, [&](double x, double y) {
    return kA * std::sin(2 * kPi * (x / 9e-6 + y / 21e-6)) + normal(rng);
  });
}

std::vector<double> values(const IsoParameters& p) {
  std::size_t count = 0;
  const graniq::ParameterInfo* table = graniq::isoParameterTable(&count);
  std::vector<double> v;
  for (std::size_t k = 0; k < count; ++k) v.push_back(p.*(table[k].member));
  return v;
}

std::vector<std::string> names() {
  std::size_t count = 0;
  const graniq::ParameterInfo* table = graniq::isoParameterTable(&count);
  std::vector<std::string> n;
  for (std::size_t k = 0; k < count; ++k) n.push_back(table[k].name);
  return n;
}

TEST(Masks, InvalidNodesAreLeftOutWhateverTheyHold) {
  Map m = texturedNoise(48, 64, 1);
  m.valid.assign(m.z.size(), 1);
  std::mt19937 rng(2);
  for (std::size_t i = 0; i < m.z.size(); ++i) {
    if (rng() % 7 == 0) m.valid[i] = 0;
  }
  Map garbage = m;
  for (std::size_t i = 0; i < m.z.size(); ++i) {
    if (!m.valid[i]) garbage.z[i] = (i % 2) ? std::numeric_limits<double>::quiet_NaN() : 1e300;
  }
  Map zeros = m;
  for (std::size_t i = 0; i < m.z.size(); ++i) {
    if (!m.valid[i]) zeros.z[i] = 0.0;
  }
  const std::vector<double> a = values(graniq::computeIsoParameters(garbage.view()));
  const std::vector<double> b = values(graniq::computeIsoParameters(zeros.view()));
  const std::vector<std::string> n = names();
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_EQ(a[k], b[k]) << n[k];
}

TEST(Masks, AMaskedBorderEqualsTheCroppedMap) {
  const std::size_t R = 60, C = 80, r0 = 7, c0 = 11, rows = 41, columns = 57;
  Map full = texturedNoise(R, C, 3);
  full.valid.assign(R * C, 0);
  Map crop = full;
  crop.rows = rows;
  crop.columns = columns;
  crop.valid.clear();
  crop.z.clear();
  for (std::size_t r = 0; r < R; ++r) {
    for (std::size_t c = 0; c < C; ++c) {
      if (r >= r0 && r < r0 + rows && c >= c0 && c < c0 + columns) {
        full.valid[r * C + c] = 1;
        crop.z.push_back(full.z[r * C + c]);
      } else {
        full.z[r * C + c] = -1e200;
      }
    }
  }
  const std::vector<double> a = values(graniq::computeIsoParameters(full.view()));
  const std::vector<double> b = values(graniq::computeIsoParameters(crop.view()));
  const std::vector<std::string> n = names();
  for (std::size_t k = 0; k < a.size(); ++k) {
    // The transforms differ in length, so the autocorrelation agrees to rounding;
    // Std reads the spectrum sampled on a different frequency grid.
    const double tol = n[k] == "Std" ? 1.0 : 1e-9 * std::max(1e-300, std::fabs(b[k]));
    EXPECT_NEAR(a[k], b[k], tol) << n[k];
  }
}

class ScaleInvariance : public testing::TestWithParam<int> {};

// Heights, spacing and smr_c times 2^k: lengths and heights scale by 2^k, the
// rest stays. Powers of two are exact in floating point, so only the transforms'
// rounding may differ.
TEST_P(ScaleInvariance, ParametersScaleWithTheirUnit) {
  const int k = GetParam();
  const double f = std::ldexp(1.0, k);
  Map m = texturedNoise(40, 56, 4);
  m.valid.assign(m.z.size(), 1);
  for (std::size_t i = 0; i < m.z.size(); i += 13) m.valid[i] = 0;
  Map scaled = m;
  for (double& z : scaled.z) z *= f;
  scaled.dx *= f;
  scaled.dy *= f;
  ParameterSettings settings;
  settings.smr_c = 0.4 * kA;
  ParameterSettings scaled_settings = settings;
  scaled_settings.smr_c *= f;
  const IsoParameters a = graniq::computeIsoParameters(m.view(), settings);
  const IsoParameters b = graniq::computeIsoParameters(scaled.view(), scaled_settings);
  std::size_t count = 0;
  const graniq::ParameterInfo* table = graniq::isoParameterTable(&count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string unit = table[i].unit;
    const bool length = unit == "um" || unit == "mm" || unit == "ml/m2";
    const double expected = (a.*(table[i].member)) * (length ? f : 1.0);
    EXPECT_NEAR(b.*(table[i].member), expected, 1e-12 * std::fabs(expected)) << table[i].name << " at 2^" << k;
  }
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, ScaleInvariance, testing::Values(-60, -20, -1, 3, 20, 60),
                         [](const testing::TestParamInfo<int>& info) {
                           return (info.param < 0 ? "Minus" : "") + std::to_string(std::abs(info.param));
                         });

TEST(Threads, ResultsRepeatBitForBitOnOneThread) {
  Map m = texturedNoise(300, 280, 5);
  m.valid.assign(m.z.size(), 1);
  for (std::size_t i = 0; i < m.z.size(); i += 17) m.valid[i] = 0;
  const std::vector<double> many = values(graniq::computeIsoParameters(m.view()));
  std::vector<double> one;
  {
    tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    one = values(graniq::computeIsoParameters(m.view()));
  }
  EXPECT_EQ(0, std::memcmp(many.data(), one.data(), many.size() * sizeof(double)));
}

// ---- Degenerate maps and bad arguments ------------------------------------

TEST(Degenerate, AFlatMapGivesZerosAndTheWholeMaterialAtItsHeight) {
  const Map m = makeMap(16, 16, 1e-6, 1e-6, [](double, double) { return 0.0; });
  const IsoParameters p = graniq::computeIsoParameters(m.view());
  const std::vector<double> v = values(p);
  const std::vector<std::string> n = names();
  for (std::size_t k = 0; k < v.size(); ++k) {
    const double expected = (n[k] == "Smr" || n[k] == "Smr2") ? 1.0 : 0.0;
    EXPECT_EQ(v[k], expected) << n[k];
  }
}

TEST(Degenerate, TinyAndThinMapsGiveFiniteValues) {
  for (const auto& shape : {std::pair<std::size_t, std::size_t>{1, 1}, {1, 9}, {9, 1}, {2, 2}}) {
    Map m = makeMap(shape.first, shape.second, 1e-6, 1e-6, [](double x, double y) { return 1e-6 * (x + 2 * y) * 1e6; });
    const std::vector<double> v = values(graniq::computeIsoParameters(m.view()));
    for (double x : v) EXPECT_TRUE(std::isfinite(x)) << shape.first << " x " << shape.second;
  }
  // A single row has no cell: no gradient to report.
  const Map row = makeMap(1, 9, 1e-6, 1e-6, [](double x, double) { return x; });
  EXPECT_EQ(graniq::computeIsoParameters(row.view()).Sdq, 0.0);
}

struct BadCase {
  const char* name;
  std::function<void(Map&, graniq::HeightMapView&, ParameterSettings&)> spoil;
  const char* message;  // part of the error's text
};

class BadArguments : public testing::TestWithParam<BadCase> {};

TEST_P(BadArguments, AreRejectedNamingTheArgument) {
  const BadCase& c = GetParam();
  Map m = makeMap(6, 7, 1e-6, 1e-6, [](double x, double y) { return 1e-3 * (x - y); });
  m.valid.assign(m.z.size(), 1);
  graniq::HeightMapView view = m.view();
  ParameterSettings settings;
  c.spoil(m, view, settings);
  try {
    graniq::computeIsoParameters(view, settings);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const BadCase kBad[] = {
    {"NoRows", [](Map&, graniq::HeightMapView& v, ParameterSettings&) { v.rows = 0; }, "map is empty"},
    {"NoColumns", [](Map&, graniq::HeightMapView& v, ParameterSettings&) { v.columns = 0; }, "map is empty"},
    {"Unaddressable", [](Map&, graniq::HeightMapView& v, ParameterSettings&) { v.rows = v.columns = std::size_t{1} << 40; }, "too large"},
    {"NullHeights", [](Map&, graniq::HeightMapView& v, ParameterSettings&) { v.heights = nullptr; }, "map.heights is null"},
    {"ZeroDx", [](Map&, graniq::HeightMapView& v, ParameterSettings&) { v.dx = 0; }, "map.dx"},
    {"NegativeDy", [](Map&, graniq::HeightMapView& v, ParameterSettings&) { v.dy = -1e-6; }, "map.dy"},
    {"NaNDx", [](Map&, graniq::HeightMapView& v, ParameterSettings&) { v.dx = kNaN; }, "map.dx"},
    {"InfiniteDy", [](Map&, graniq::HeightMapView& v, ParameterSettings&) { v.dy = kInf; }, "map.dy"},
    {"NoValidNode", [](Map& m, graniq::HeightMapView&, ParameterSettings&) { std::fill(m.valid.begin(), m.valid.end(), 0); }, "no node"},
    {"NaNHeight", [](Map& m, graniq::HeightMapView&, ParameterSettings&) { m.z[9] = kNaN; }, "row 1, column 2"},
    {"InfiniteHeight", [](Map& m, graniq::HeightMapView&, ParameterSettings&) { m.z[0] = -kInf; }, "row 0, column 0"},
    {"SmrHeightNaN", [](Map&, graniq::HeightMapView&, ParameterSettings& s) { s.smr_c = kNaN; }, "settings.smr_c"},
    {"SmcRatioAboveOne", [](Map&, graniq::HeightMapView&, ParameterSettings& s) { s.smc_mr = 1.5; }, "settings.smc_mr"},
    {"VmRatioNaN", [](Map&, graniq::HeightMapView&, ParameterSettings& s) { s.vm_mr = kNaN; }, "settings.vm_mr"},
    {"VvvNegative", [](Map&, graniq::HeightMapView&, ParameterSettings& s) { s.vvv_q = -0.1; }, "settings.vvv_q"},
    {"SxpReversed", [](Map&, graniq::HeightMapView&, ParameterSettings& s) { s.sxp_p = 0.6; }, "settings.sxp_p"},
    {"VmcReversed", [](Map&, graniq::HeightMapView&, ParameterSettings& s) { s.vmc_p = 0.9; }, "settings.vmc_p"},
    {"VvcReversed", [](Map&, graniq::HeightMapView&, ParameterSettings& s) { s.vvc_q = 0.05; }, "settings.vvc_p"},
    {"ThresholdOne", [](Map&, graniq::HeightMapView&, ParameterSettings& s) { s.autocorrelation_threshold = 1.0; }, "autocorrelation_threshold"},
    {"ThresholdNegative", [](Map&, graniq::HeightMapView&, ParameterSettings& s) { s.autocorrelation_threshold = -0.2; }, "autocorrelation_threshold"},
    {"SlopeOverflows", [](Map& m, graniq::HeightMapView& v, ParameterSettings&) { m.z[3] = 1e300; v.dx = 1e-300; }, "overflow"},
};
INSTANTIATE_TEST_SUITE_P(Arguments, BadArguments, testing::ValuesIn(kBad),
                         [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

TEST(BadArguments, AValidMaskIgnoresNonFiniteHeightsAtInvalidNodes) {
  Map m = makeMap(6, 7, 1e-6, 1e-6, [](double x, double) { return x; });
  m.valid.assign(m.z.size(), 1);
  m.z[5] = kNaN;
  m.valid[5] = 0;
  EXPECT_NO_THROW(graniq::computeIsoParameters(m.view()));
}

// ---- The material ratio curve, by hand ------------------------------------

TEST(MaterialRatioCurve, ReadsAndInvertsThePiecewiseLinearCurve) {
  // Heights 3, 2, 1, 0 from the top at ratios 1/8, 3/8, 5/8, 7/8.
  const graniq::MaterialRatioCurve curve({1.0, 3.0, 0.0, 2.0});
  EXPECT_DOUBLE_EQ(curve.heightAt(0.0), 3.0);
  EXPECT_DOUBLE_EQ(curve.heightAt(0.5), 1.5);
  EXPECT_DOUBLE_EQ(curve.heightAt(1.0), 0.0);
  EXPECT_DOUBLE_EQ(curve.ratioAtOrAbove(1.5), 0.5);
  EXPECT_DOUBLE_EQ(curve.ratioAtOrAbove(3.5), 0.0);
  EXPECT_DOUBLE_EQ(curve.ratioAtOrAbove(-1.0), 1.0);
  EXPECT_DOUBLE_EQ(curve.integral(1.0), 1.5) << "the mean height";
  // Up to 1/8 the curve is flat at 3, then falls to 2 at 3/8: 3/8 + (3 + 2.5) / 2 / 8.
  EXPECT_DOUBLE_EQ(curve.integral(0.25), 3.0 / 8 + 5.5 / 16);
  EXPECT_DOUBLE_EQ(curve.materialVolume(0.5), curve.integral(0.5) - 0.5 * 1.5);
  EXPECT_DOUBLE_EQ(curve.voidVolume(0.5), 0.5 * 1.5 - (1.5 - curve.integral(0.5)));
}

TEST(MaterialRatioCurve, FlatStretchesGiveTheirEnds) {
  // 1, 1 at ratios 1/8, 3/8 and 0, 0 at 5/8, 7/8.
  const graniq::MaterialRatioCurve curve({0.0, 1.0, 0.0, 1.0});
  EXPECT_DOUBLE_EQ(curve.ratioAtOrAbove(1.0), 3.0 / 8);
  EXPECT_DOUBLE_EQ(curve.ratioAbove(1.0), 0.0);
  EXPECT_DOUBLE_EQ(curve.ratioAbove(0.0), 5.0 / 8);
  EXPECT_DOUBLE_EQ(curve.ratioAtOrAbove(0.0), 1.0);
  // No flat stretch is 40 % long: the secants from 0 and from 0.6 both drop 0.1
  // (up to rounding), the ones between more.
  const graniq::MaterialRatioCurve::Secant s = curve.leastGradientSecant();
  EXPECT_NEAR(s.drop, 0.1, 1e-15);
  EXPECT_TRUE(s.start == 0.0 || std::fabs(s.start - 0.6) < 1e-15) << s.start;
}

TEST(MaterialRatioCurve, SecantStartsWhereTheCurveIsFlattest) {
  // Steep at both ends, flat in the middle: heights 10, 9, 1.0, 0.9, 0.8, 0.7, 0.6, -8, -9, -10.
  const graniq::MaterialRatioCurve curve({10, 9, 1.0, 0.9, 0.8, 0.7, 0.6, -8, -9, -10});
  const graniq::MaterialRatioCurve::Secant s = curve.leastGradientSecant();
  // Nodes at (i + 0.5) / 10: 1.0 at 0.25 ... 0.6 at 0.65, so the secant 0.25 -> 0.65 drops 0.4.
  EXPECT_NEAR(s.start, 0.25, 1e-12);
  EXPECT_NEAR(s.drop, 0.4, 1e-12);
}

// ---- The table --------------------------------------------------------------

TEST(ParameterTable, ListsEveryMemberOnceInOrderWithItsUnit) {
  std::size_t count = 0;
  const graniq::ParameterInfo* table = graniq::isoParameterTable(&count);
  const std::vector<std::string> expected = {"Sa", "Sq", "Sp", "Sv", "Sz", "Ssk", "Sku", "Sdq", "Sdr",
                                             "Sal", "Str", "Std", "Smr", "Smc", "Sxp", "Vm", "Vv", "Vmp",
                                             "Vmc", "Vvc", "Vvv", "Sk", "Spk", "Svk", "Smr1", "Smr2"};
  ASSERT_EQ(count, expected.size());
  // Each row's member is the field at the row's place in the record.
  IsoParameters p{};
  double* fields = &p.Sa;
  for (std::size_t k = 0; k < count; ++k) fields[k] = static_cast<double>(k);
  for (std::size_t k = 0; k < count; ++k) {
    EXPECT_EQ(table[k].name, expected[k]);
    EXPECT_EQ(p.*(table[k].member), static_cast<double>(k)) << table[k].name;
  }
  EXPECT_STREQ(table[0].unit, "um");
  EXPECT_EQ(table[0].scale, 1e6);
  EXPECT_STREQ(table[8].unit, "%");
  EXPECT_STREQ(table[9].unit, "mm");
  EXPECT_EQ(table[9].scale, 1e3);
  EXPECT_STREQ(table[11].unit, "deg");
  EXPECT_STREQ(table[15].unit, "ml/m2");
  EXPECT_EQ(table[15].scale, 1e6);
  EXPECT_STREQ(table[24].family, "functional");
  EXPECT_STREQ(table[7].family, "hybrid");
}

}  // namespace
