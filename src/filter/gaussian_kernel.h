#pragma once

#include <Eigen/Core>

#include <cmath>
#include <cstddef>
#include <vector>

namespace graniq {

// Nodes the Gaussian kernel reaches to each side of its centre, ceil((cutoff / 2) / spacing),
// so that it spans at least one cut-off wavelength. A ratio no more than `slack` (relative)
// above a whole number counts as that number.
// @param half_cutoff half the cut-off wavelength, metres
// @param spacing     grid spacing, metres
// @param slack       0 takes the ratio as it is rounded
template <typename Real>
Real gaussianKernelReach(Real half_cutoff, Real spacing, Real slack = Real(0)) {
  return std::ceil(half_cutoff / spacing * (Real(1) - slack));
}

// Side length of the square Gaussian kernel for a cut-off: 2 * ceil((cutoff / 2) / spacing) + 1,
// so that the kernel spans at least one cut-off wavelength.
// @param cutoff  cut-off wavelength, metres
// @param spacing grid spacing, metres
// @pre cutoff > 0, spacing > 0
// The filter never builds the square kernel, so any size that fits into int is valid.
// @throws std::runtime_error when the size does not fit into int
int determineKernelSizeFromCutOff(double cutoff, float spacing);

// Fills a kernelSize x kernelSize matrix with the normalised areal Gaussian
// weighting function s(x, y) = exp(-pi (x^2 + y^2) / (alpha lambda)^2) / (alpha lambda)^2,
// alpha = 0.4697, sampled at the grid spacing; element (i, j) is the weight of the
// grid offset (i - h, j - h), h = (kernelSize - 1) / 2. The weights add up to 1.
// @param kernel     a kernelSize x kernelSize matrix; its contents are overwritten
// @param cutoff     cut-off wavelength lambda, metres
// @param kernelSize odd side length
// @param spacing    grid spacing the weights are sampled at, metres
// @throws std::runtime_error when the weights cannot be normalised (cut-off far too small)
Eigen::MatrixXf crateGaussFilterKernel(Eigen::MatrixXf kernel, double cutoff, int kernelSize, float spacing);

// One-dimensional factor of the areal kernel: profile[k] = exp(-pi x_k^2 / (alpha lambda)^2)
// for the offsets x_k = k * spacing, k = 0..reach. The weight of offset (i, j) in
// crateGaussFilterKernel equals profile[|i|] * profile[|j|] up to the kernel's
// normalisation, which the filter's renormalisation of each window cancels.
// @param cutoff  cut-off wavelength lambda, metres
// @param reach   last offset needed, grid nodes (the kernel half-width clipped to the grid)
// @param spacing grid spacing the weights are sampled at, metres
// @throws std::runtime_error when the areal kernel's weights would leave single
//         precision, exactly where crateGaussFilterKernel cannot normalise them
std::vector<double> crateGaussFilterProfile(double cutoff, int reach, float spacing);

// The reach of the kernel along one axis of a height map, in double precision:
// gaussianKernelReach with the slack of a few roundings, so that a half cut-off
// of a whole number of spacings gets the same kernel in any unit; clipped to the
// axis, as offsets beyond its last node never occur.
// @param cutoff  cut-off wavelength, metres
// @param spacing node spacing along the axis, metres
// @param nodes   nodes along the axis
// @throws ErrorCode::Option (std::invalid_argument) naming the cut-off and the spacing unless
//         both are positive and finite
int gaussianMapReach(double cutoff, double spacing, std::size_t nodes);

// crateGaussFilterProfile in double precision throughout: profile[k] =
// exp(-pi (k spacing)^2 / (alpha cutoff)^2), k = 0..reach; profile[0] = 1.
// @param cutoff  cut-off wavelength lambda, metres
// @param reach   last offset needed, nodes (gaussianMapReach)
// @param spacing node spacing the weights are sampled at, metres
// @throws ErrorCode::Filter (std::runtime_error) naming the cut-off and the spacing when
//         (alpha lambda)^2 leaves the normal double range, so that the weights cannot be formed
std::vector<double> gaussianMapProfile(double cutoff, int reach, double spacing);

}  // namespace graniq
