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

}  // namespace graniq
