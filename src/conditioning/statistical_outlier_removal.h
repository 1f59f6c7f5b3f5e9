// Statistical outlier removal of a point cloud: the points that sit far from
// their neighbours compared with the cloud's own spacing. Both paths use it:
// the variogram path before its reference surface, the grid path before the
// surface is sampled.
#pragma once

#include "common/cloud.h"

namespace graniq {

// Removes statistical outliers in place: points whose mean distance to their 6
// nearest neighbours exceeds the mean of all such distances by more than 3
// standard deviations. The rule compares distances with distances, so a cloud
// in other units loses the same points.
// @throws std::invalid_argument when the cloud has fewer than 7 points
void StatOutlierRemoval(CloudPtr cloud);

}  // namespace graniq
