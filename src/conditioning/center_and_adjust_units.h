#pragma once

#include "common/cloud.h"

namespace graniq {

// Moves the cloud so that its centroid lies at the origin and converts its
// coordinates to metres, in place.
// @param cloud           modified in place; the pointer keeps its object
// @param centre          out: the centroid of the moved and scaled cloud (the origin up to rounding)
// @param fromMillimetres scale by 0.001 (wins over fromInches)
// @param fromInches      scale by 0.0254
void CenterPointCloudAndAdjustUnits(CloudPtr& cloud, pcl::PointXYZRGBA& centre, bool fromMillimetres,
                                    bool fromInches);

// Steps 2 and 3 of CenterPointCloudAndAdjustUnits on their own, for a cloud
// whose centroid is known ahead (one that arrives in parts): subtracts
// `centre`, then multiplies by `scale` unless it is 0.
void shiftAndScale(Cloud& cloud, const pcl::PointXYZRGBA& centre, double scale);

}  // namespace graniq
