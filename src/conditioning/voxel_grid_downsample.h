#pragma once

#include "common/cloud.h"

namespace graniq {

// Thins the cloud in place to one point per occupied cubic voxel, each the mean
// of the points in it (colour included).
// @param cloud    modified in place; the result is unorganised (height 1)
// @param leafSize voxel edge length, in the cloud's unit
void VoxelGridDownsample(CloudPtr& cloud, double leafSize);

// Refuses a leaf that the voxel filter cannot count voxels with: not positive,
// 1/leaf not finite, or more than 4e18 voxels along an axis (the filter's own
// 64-bit conversion would overflow). Smaller counts are left to the filter.
// @param stage names the caller in the message
// @throws std::invalid_argument "<stage>: leaf size L is too small for the cloud's extent E"
void requireCountableVoxels(const Cloud& cloud, float leaf, const char* stage);

}  // namespace graniq
