// The areal Gaussian filter of an instrument height map at its own spacing,
// over its valid nodes only: no node is filled, none is made valid.
#pragma once

#include "common/height_map.h"
#include "filter/map_gaussian_sums.h"

#include <vector>

namespace graniq {

// The two stages of the areal Gaussian filter.
enum class GaussianStage {
  smoothing,         // S-filter: the Gaussian mean surface
  waviness_removal,  // L-filter: the heights minus the Gaussian mean surface
};

// One stage of the areal Gaussian filter of a height map. At every valid node n
// the mean surface is
//   mean(n) = sum_m w(n - m) z(m) / sum_m w(n - m),
// m over the valid nodes of the kernel's window clipped to the map, so that the
// weights are renormalised alike at the map's edges and around gaps. w is the
// library's Gaussian weighting function of the cut-off (gaussian_kernel.h),
// sampled at dx along the rows and dy along the columns and reaching
// ceil((cutoff / 2) / dx) columns and ceil((cutoff / 2) / dy) rows to each side.
// @param map      heights (metres), validity and spacing (metres); read only
// @param cutoff   cut-off wavelength, metres
// @param stage    smoothing: the mean surface; waviness_removal: heights minus it
// @param filtered resized to rows x columns, row-major like the map: the stage's
//                 heights at the valid nodes (metres), NaN at the invalid ones.
//                 May be the vector map.heights points into: the map is read
//                 before any node is written.
// @param method   automatic, or one convolution for both axes
// @throws, naming the argument and its value (common/error.h): ErrorCode::Input
//         for a map refused by checkHeightMapLayout or checkHeightMapValues (among
//         them a non-finite height at a valid node), ErrorCode::Option for a
//         cut-off that is not positive and finite (both std::invalid_argument);
//         ErrorCode::Filter for a cut-off whose weights leave double precision at
//         the map's spacing, ErrorCode::TooLarge when the buffers do not fit into
//         memory (both std::runtime_error)
// Thread-safe. The loops run on the task scheduler; the result is bit for bit
// the same at any thread count. Extra memory: one map of doubles, two when some
// node is invalid.
void mapGaussianFilter(const HeightMapView& map, double cutoff, GaussianStage stage, std::vector<double>& filtered,
                       ConvolutionMethod method = ConvolutionMethod::automatic);

}  // namespace graniq
