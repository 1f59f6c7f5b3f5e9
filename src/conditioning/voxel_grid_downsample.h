#pragma once

#include "common/cloud.h"

namespace graniq {

// Thins the cloud in place to one point per occupied cubic voxel, each the mean
// of the points in it (colour included).
// @param cloud    modified in place; the result is unorganised (height 1)
// @param leafSize voxel edge length, in the cloud's unit
void VoxelGridDownsample(CloudPtr& cloud, double leafSize);

}  // namespace graniq
