#include "filter/gaussian_kernel.h"

#include "common/checks.h"
#include "common/error.h"
#include "common/trace.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace graniq {
namespace {

constexpr double kAlpha = 0.4697;  // sqrt(ln 2 / pi), rounded as the filter standard gives it
constexpr double kPi = 3.14159265358979323846;

// exp(-pi x^2 / scale), scale = (alpha lambda)^2: the weighting function's shape.
double gaussianScale(double cutoff) { return kAlpha * kAlpha * cutoff * cutoff; }
double gaussianShape(double squared_offset, double scale) { return std::exp(-kPi * squared_offset / scale); }

// A ratio of cut-off to spacing carries the rounding of both and of their unit
// conversions: a few units in the last place.
constexpr double kReachSlack = 8 * std::numeric_limits<double>::epsilon();

std::string cutoffAndSpacing(double cutoff, double spacing) {
  std::ostringstream s;
  s << "cut-off " << cutoff << " m at spacing " << spacing << " m";
  return s.str();
}

// Cut-offs far below any grid spacing push the weights out of single precision.
[[noreturn]] void throwOutOfRange(double cutoff) {
  std::ostringstream msg;
  msg << "Gaussian kernel for cut-off " << cutoff << " m cannot be normalised: its weights are out of range";
  fail(ErrorCode::Filter, msg.str());
}

}  // namespace

int determineKernelSizeFromCutOff(double cutoff, float spacing) {
  trace("determineKernelSizeFromCutOff start");
  const float half = static_cast<float>(cutoff * 0.5);
  const float size = gaussianKernelReach(half, spacing) * 2.0f + 1.0f;
  std::ostringstream what;
  what << "Gaussian kernel for cut-off " << cutoff << " m at spacing " << spacing << " m";
  const int kernelSize = toIntChecked(what.str() + ": side length", size);
  trace("determineKernelSizeFromCutOff end kernelSize: ", kernelSize);
  return kernelSize;
}

Eigen::MatrixXf crateGaussFilterKernel(Eigen::MatrixXf kernel, double cutoff, int kernelSize, float spacing) {
  trace("crateGaussFilterKernel start");
  const int h = (kernelSize - 1) / 2;
  const double scale = gaussianScale(cutoff);
  double sum = 0.0;
  for (int r = -h; r <= h; ++r) {
    for (int c = -h; c <= h; ++c) {
      const double x = static_cast<float>(r) * spacing;
      const double y = static_cast<float>(c) * spacing;
      const double w = gaussianShape(x * x + y * y, scale) / scale;
      kernel(r + h, c + h) = static_cast<float>(w);
      sum += kernel(r + h, c + h);
    }
  }
  if (!(std::isfinite(sum) && sum > 0.0)) throwOutOfRange(cutoff);
  for (Eigen::Index i = 0; i < kernel.size(); ++i) {
    kernel.data()[i] = static_cast<float>(kernel.data()[i] / sum);
  }
  trace("crateGaussFilterKernel end");
  return kernel;
}

std::vector<double> crateGaussFilterProfile(double cutoff, int reach, float spacing) {
  // The trace names the areal kernel this profile factorises.
  trace("crateGaussFilterKernel start");
  const double scale = gaussianScale(cutoff);
  // Every areal weight lies between 0 and the centre weight 1 / scale, so the
  // areal kernel sums to a finite, positive single-precision value exactly when
  // its centre weight does.
  const float centre = static_cast<float>(1.0 / scale);
  if (!(std::isfinite(centre) && centre > 0.0f)) throwOutOfRange(cutoff);
  std::vector<double> profile(static_cast<std::size_t>(reach) + 1);
  for (int k = 0; k <= reach; ++k) {
    const double x = static_cast<float>(k) * spacing;
    profile[static_cast<std::size_t>(k)] = gaussianShape(x * x, scale);
  }
  trace("crateGaussFilterKernel end");
  return profile;
}

int gaussianMapReach(double cutoff, double spacing, std::size_t nodes) {
  if (!(std::isfinite(cutoff) && cutoff > 0.0 && std::isfinite(spacing) && spacing > 0.0)) {
    fail(ErrorCode::Option,
         "Gaussian kernel for " + cutoffAndSpacing(cutoff, spacing) + ": cut-off and spacing must be positive and finite");
  }
  const double reach = gaussianKernelReach(cutoff * 0.5, spacing, kReachSlack);
  const double last = nodes == 0 ? 0.0 : static_cast<double>(nodes - 1);
  return static_cast<int>(std::min({reach, last, static_cast<double>(INT_MAX)}));
}

std::vector<double> gaussianMapProfile(double cutoff, int reach, double spacing) {
  const double scale = gaussianScale(cutoff);
  // The centre weight is exp(0) = 1 whatever the scale, but the exponent
  // needs the scale itself: zero, subnormal or infinite, it turns to 0/0 or
  // inf/inf somewhere along the profile.
  if (!(std::isfinite(scale) && scale >= std::numeric_limits<double>::min())) {
    fail(ErrorCode::Filter, "Gaussian kernel for " + cutoffAndSpacing(cutoff, spacing) +
                                " cannot be formed: its weights are out of the range of double precision");
  }
  std::vector<double> profile(static_cast<std::size_t>(std::max(reach, 0)) + 1);
  for (std::size_t k = 0; k < profile.size(); ++k) {
    const double x = static_cast<double>(k) * spacing;
    profile[k] = gaussianShape(x * x, scale);
  }
  return profile;
}

}  // namespace graniq
