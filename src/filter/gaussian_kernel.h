#pragma once

#include <Eigen/Core>

#include <vector>

namespace graniq {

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

}  // namespace graniq
