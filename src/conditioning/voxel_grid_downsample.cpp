#include "conditioning/voxel_grid_downsample.h"

#include "common/error.h"
#include "common/trace.h"

#include <pcl/common/common.h>
#include <pcl/filters/voxel_grid.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>

namespace graniq {

// The voxel filter converts the number of voxels along each axis to a 64-bit
// integer before it checks anything; beyond that range the conversion itself
// is undefined, so such a leaf is refused here. Below it the filter's own
// rule applies (it warns and keeps the cloud when the voxels overflow int).
void requireCountableVoxels(const Cloud& cloud, float leaf, const char* stage) {
  if (cloud.empty()) return;
  Eigen::Vector4f min_pt, max_pt;
  pcl::getMinMax3D(cloud, min_pt, max_pt);
  const double limit = 4e18;
  for (int axis = 0; axis < 3; ++axis) {
    const double voxels = static_cast<double>(max_pt[axis] - min_pt[axis]) / static_cast<double>(leaf);
    if (!(leaf > 0.0f) || !std::isfinite(1.0f / leaf) || !(voxels < limit)) {
      std::ostringstream msg;
      msg << stage << ": leaf size " << leaf << " is too small for the cloud's extent "
          << (max_pt[axis] - min_pt[axis]);
      fail(ErrorCode::Option, msg.str());
    }
  }
}

void VoxelGridDownsample(CloudPtr& cloud, double leafSize) {
  trace("VoxelGridDownsample start cloud->size(): ", static_cast<std::uint64_t>(cloud->size()));
  const float leaf = static_cast<float>(leafSize);
  requireCountableVoxels(*cloud, leaf, "VoxelGridDownsample");
  pcl::VoxelGrid<pcl::PointXYZRGBA> grid;
  grid.setInputCloud(cloud);
  grid.setLeafSize(leaf, leaf, leaf);
  Cloud thinned;
  grid.filter(thinned);
  pcl::copyPointCloud(thinned, *cloud);
  trace("VoxelGridDownsample end cloud->size(): ", static_cast<std::uint64_t>(cloud->size()));
}

}  // namespace graniq
