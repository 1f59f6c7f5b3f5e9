#pragma once

#include <Eigen/Core>

namespace graniq {

// Side length of the square Gaussian kernel for a cut-off: 2 * ceil((cutoff / 2) / spacing) + 1,
// so that the kernel spans at least one cut-off wavelength.
// @param cutoff  cut-off wavelength, metres
// @param spacing grid spacing, metres
// @pre cutoff > 0, spacing > 0
// @throws std::runtime_error when the size does not fit into int or the kernel into memory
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

}  // namespace graniq
