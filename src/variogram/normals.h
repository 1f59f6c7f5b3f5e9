// Normal estimation and orientation of the variogram path's point lists.
#pragma once

#include "variogram/point_with_normal.h"

#include <pcl/point_types.h>

namespace graniq {

// Sets the normal of every entry by principal component analysis of its 18
// nearest neighbours, orients the normals consistently over a minimum spanning
// tree (the highest point's normal pointing to +z), and erases the entries whose
// normals could not be oriented (the kept ones stay in their relative order).
// @param points at least one entry; changed in place
// @throws std::runtime_error when the orientation would not fit into memory, or
//         when fewer than half of the points could be oriented
void estimateNormalsCGAL(PointWithNormalList& points);

// Negates every normal of the list when the mean normal points against the
// direction from referencePoint to the list's centroid; otherwise (also when the
// dot product is exactly 0, or the list is empty) leaves the list unchanged.
// @param points         changed in place
// @param referencePoint single-precision point in the list's frame (metres)
void checkNormalOrientation(PointWithNormalList& points, pcl::PointXYZRGBA referencePoint);

}  // namespace graniq
