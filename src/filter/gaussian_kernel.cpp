#include "filter/gaussian_kernel.h"

#include "common/checks.h"
#include "common/error.h"
#include "common/trace.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace graniq {
namespace {

constexpr double kAlpha = 0.4697;  // sqrt(ln 2 / pi), rounded as the filter standard gives it
constexpr double kPi = 3.14159265358979323846;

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
  const float size = std::ceil(half / spacing) * 2.0f + 1.0f;
  std::ostringstream what;
  what << "Gaussian kernel for cut-off " << cutoff << " m at spacing " << spacing << " m";
  const int kernelSize = toIntChecked(what.str() + ": side length", size);
  trace("determineKernelSizeFromCutOff end kernelSize: ", kernelSize);
  return kernelSize;
}

Eigen::MatrixXf crateGaussFilterKernel(Eigen::MatrixXf kernel, double cutoff, int kernelSize, float spacing) {
  trace("crateGaussFilterKernel start");
  const int h = (kernelSize - 1) / 2;
  const double scale = kAlpha * kAlpha * cutoff * cutoff;
  double sum = 0.0;
  for (int r = -h; r <= h; ++r) {
    for (int c = -h; c <= h; ++c) {
      const double x = static_cast<float>(r) * spacing;
      const double y = static_cast<float>(c) * spacing;
      const double w = std::exp(-kPi * (x * x + y * y) / scale) / scale;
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
  const double scale = kAlpha * kAlpha * cutoff * cutoff;
  // Every areal weight lies between 0 and the centre weight 1 / scale, so the
  // areal kernel sums to a finite, positive single-precision value exactly when
  // its centre weight does.
  const float centre = static_cast<float>(1.0 / scale);
  if (!(std::isfinite(centre) && centre > 0.0f)) throwOutOfRange(cutoff);
  std::vector<double> profile(static_cast<std::size_t>(reach) + 1);
  for (int k = 0; k <= reach; ++k) {
    const double x = static_cast<float>(k) * spacing;
    profile[static_cast<std::size_t>(k)] = std::exp(-kPi * (x * x) / scale);
  }
  trace("crateGaussFilterKernel end");
  return profile;
}

}  // namespace graniq
