#pragma once

#include "common/cloud.h"

#include <Eigen/Core>

namespace graniq {

// Replaces the cloud by a regular, gap-free height grid: form removal by
// rotation into the principal-axis frame, triangulation, sampling at the grid
// nodes, trimming of incomplete borders and filling of enclosed holes.
// @param cloud      in: centred cloud, metres; out: organised grid (node (c, r) at
//                   r * width + c, spacing `resolution` in x and y, z the height)
// @param resolution grid spacing, metres
// @pre resolution > 0
void createDenseGridPointCloud(CloudPtr& cloud, double resolution);

// Principal axes of the cloud as columns, largest variance first, right-handed.
// @throws pcl::InitFailedException for fewer than three points
Eigen::Matrix3f PCAcalc(const CloudPtr& cloud);

// Rotates the cloud in place into its principal-axis frame: afterwards z runs
// along the direction of least variance, the normal of the mean plane.
void formRemoval(CloudPtr& cloud);

}  // namespace graniq
