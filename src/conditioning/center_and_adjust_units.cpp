#include "conditioning/center_and_adjust_units.h"

#include "common/trace.h"
#include "common/units.h"

#include <pcl/common/centroid.h>
#include <pcl/common/transforms.h>

namespace graniq {

void shiftAndScale(Cloud& cloud, const pcl::PointXYZRGBA& centre, double scale) {
  Eigen::Matrix4f shift = Eigen::Matrix4f::Identity();
  shift(0, 3) = -centre.x;
  shift(1, 3) = -centre.y;
  shift(2, 3) = -centre.z;
  pcl::transformPointCloud(cloud, cloud, shift, true);
  if (scale != 0.0) {
    for (auto& p : cloud.points) {
      p.x = static_cast<float>(p.x * scale);
      p.y = static_cast<float>(p.y * scale);
      p.z = static_cast<float>(p.z * scale);
    }
  }
}

void CenterPointCloudAndAdjustUnits(CloudPtr& cloud, pcl::PointXYZRGBA& centre, bool fromMillimetres,
                                    bool fromInches) {
  trace("CenterPointCloudAndAdjustUnits start ");

  // 1. Centroid; a cloud without finite points leaves `centre` as it was.
  pcl::computeCentroid(*cloud, centre);

  // 2. and 3. Move the centroid to the origin, scale to metres.
  double scale = 0.0;
  if (fromMillimetres) {
    scale = kMetresPerMillimetre;
  } else if (fromInches) {
    scale = kMetresPerInch;
  }
  shiftAndScale(*cloud, centre, scale);

  // 4. The centre reported back is that of the final cloud.
  pcl::computeCentroid(*cloud, centre);
  trace("CenterPointCloudAndAdjustUnits end ");
}

}  // namespace graniq
