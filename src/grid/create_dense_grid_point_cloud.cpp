#include "grid/create_dense_grid_point_cloud.h"

#include "common/trace.h"
#include "grid/crop_point_cloud.h"
#include "grid/dense_mesh.h"
#include "grid/fill_holes_in_grid.h"
#include "grid/sample_points_from_mesh.h"

#include <pcl/common/pca.h>
#include <pcl/common/transforms.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace graniq {

Eigen::Matrix3f PCAcalc(const CloudPtr& cloud) {
  trace("PCAcalc start");
  pcl::PCA<pcl::PointXYZRGBA> pca(false);
  pca.setInputCloud(cloud);
  const Eigen::Matrix3f axes = pca.getEigenVectors();
  trace("PCAcalc end");
  return axes;
}

void formRemoval(CloudPtr& cloud) {
  trace("formRemoval start size: ", static_cast<std::uint64_t>(cloud->size()));
  const Eigen::Matrix3f axes = PCAcalc(cloud);
  trace("transformPc start ");
  // The cloud is centred already, so a pure rotation about the origin suffices.
  Eigen::Matrix4f rotation = Eigen::Matrix4f::Identity();
  rotation.topLeftCorner<3, 3>() = axes.transpose();
  pcl::transformPointCloud(*cloud, *cloud, rotation, true);
  trace("transformPc end ");
  trace("formRemoval end ");
}

void createDenseGridPointCloud(CloudPtr& cloud, double resolution) {
  trace("createDenseGridPointCloud Start  ");
  formRemoval(cloud);
  // A grid that cannot be held fails here, before the costly triangulation.
  planGrid(*cloud, resolution);
  PolyMesh mesh = denseMesh(cloud);

  CloudPtr grid(new Cloud);
  pcl::copyPointCloud(*cloud, *grid);
  std::vector<double> gridInfo;
  samplePointsFromMesh(grid, std::move(mesh), resolution, gridInfo);
  cropPointCloud(grid, gridInfo);
  fillHolesInGrid(grid, gridInfo);

  pcl::copyPointCloud(*grid, *cloud);
  trace("createDenseGridPointCloud end  ");
}

}  // namespace graniq
