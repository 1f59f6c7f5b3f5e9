// Point and cloud types shared by every stage of the analysis.
#pragma once

#include <pcl/common/io.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

namespace graniq {

// x, y, z in single precision plus a packed colour; the library's working cloud.
using Cloud = pcl::PointCloud<pcl::PointXYZRGBA>;
using CloudPtr = Cloud::Ptr;

// A point as the library creates it: only x, y and z set, fourth coordinate 1,
// colour opaque black (packed 0xFF000000).
inline pcl::PointXYZRGBA makePoint(float x, float y, float z) {
  pcl::PointXYZRGBA p;
  p.x = x;
  p.y = y;
  p.z = z;
  return p;
}

}  // namespace graniq
