#pragma once

#include "common/cloud.h"

#include <vector>

namespace graniq {

// Leaves the band between the two cut-offs in the grid heights: a Gaussian
// low-pass with the short cut-off, then the removal of the Gaussian mean surface
// of the long cut-off.
// @param cloud          organised grid, heights replaced in place
// @param resolution     grid spacing, metres
// @param lowpassCutoff  short cut-off wavelength, metres (applied first)
// @param highpassCutoff long cut-off wavelength, metres
// @pre resolution > 0 and both cut-offs > 0
void filterSortLong(CloudPtr& cloud, double resolution, float lowpassCutoff, float highpassCutoff);

// One Gaussian stage over the whole grid; near the borders the kernel is
// clipped to the grid and renormalised. The areal kernel is the outer product of
// `profile` with itself: offset (dc, dr) weighs profile[|dc|] * profile[|dr|].
// @param cloud      organised grid, heights replaced in place
// @param profile    one-dimensional weights of the offsets 0, 1, ...; needed up to
//                   min(h, max(width, height) - 1), h = (kernelSize - 1) / 2
// @param kernelSize odd side length of the areal kernel
// @param highPass   false: heights become the weighted mean; true: heights minus that mean
void applyGaussianFilterToCloud(CloudPtr& cloud, const std::vector<double>& profile, int kernelSize, bool highPass);

}  // namespace graniq
