#include "conditioning/voxel_grid_downsample.h"

#include "common/trace.h"

#include <pcl/filters/voxel_grid.h>

#include <cstdint>

namespace graniq {

void VoxelGridDownsample(CloudPtr& cloud, double leafSize) {
  trace("VoxelGridDownsample start cloud->size(): ", static_cast<std::uint64_t>(cloud->size()));
  const float leaf = static_cast<float>(leafSize);
  pcl::VoxelGrid<pcl::PointXYZRGBA> grid;
  grid.setInputCloud(cloud);
  grid.setLeafSize(leaf, leaf, leaf);
  Cloud thinned;
  grid.filter(thinned);
  pcl::copyPointCloud(thinned, *cloud);
  trace("VoxelGridDownsample end cloud->size(): ", static_cast<std::uint64_t>(cloud->size()));
}

}  // namespace graniq
