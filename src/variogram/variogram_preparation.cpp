#include "variogram/variogram_preparation.h"

#include "common/call_context.h"
#include "common/trace.h"
#include "conditioning/statistical_outlier_removal.h"
#include "conditioning/voxel_grid_downsample.h"
#include "roughness/global_variogram.h"
#include "variogram/global_meshing_variogram.h"
#include "variogram/normals.h"

#include <pcl/filters/voxel_grid.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace graniq {
namespace {

const std::string kSeparator(71, '#');
// Share of the path's time (after the conditioning) spent on the outliers, the
// thinning and the normals.
constexpr double kNormalsShare = 0.38;

void appendPointsWithNormals(const Cloud& cloud, PointWithNormalList& list) {
  list.reserve(list.size() + cloud.size());
  for (const auto& p : cloud.points) list.emplace_back(CGAL::Epick::Point_3(p.x, p.y, p.z), CGAL::NULL_VECTOR);
}

}  // namespace

bool legacyDiagnosticsEnabled() {
  const char* value = std::getenv("GRANIQ_LEGACY_DIAGNOSTICS");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

void thinForMesh(CloudPtr& cloud, double mesh_leaf_size) {
  const float leaf = static_cast<float>(mesh_leaf_size);
  requireCountableVoxels(*cloud, leaf, "clusterPrepNoCluster (mesh_leaf_size)");
  pcl::VoxelGrid<pcl::PointXYZRGBA> grid;
  grid.setLeafSize(leaf, leaf, leaf);
  for (int pass = 0; pass < 2; ++pass) {
    Cloud thinned;
    grid.setInputCloud(cloud);
    grid.filter(thinned);
    *cloud = std::move(thinned);
  }
}

void clusterPrepNoCluster(CloudPtr& cloud, pcl::PointXYZRGBA centre, PointWithNormalList& prep_mesh_points,
                          PointWithNormalList& prep_distance_points, int clusterIndex, bool removeOutliers,
                          double mesh_leaf_size) {
  trace(kSeparator);
  trace("clusterPrepNoCluster start  j: ", clusterIndex);
  CloudPtr copy(new Cloud(*cloud));
  if (removeOutliers) StatOutlierRemoval(copy);
  pcl::copyPointCloud(*copy, *cloud);
  appendPointsWithNormals(*copy, prep_distance_points);

  thinForMesh(copy, mesh_leaf_size);
  appendPointsWithNormals(*copy, prep_mesh_points);

  estimateNormalsCGAL(prep_mesh_points);
  estimateNormalsCGAL(prep_distance_points);
  checkNormalOrientation(prep_distance_points, centre);
  trace("clusterPrepNoCluster end", clusterIndex);
  trace(kSeparator);
}

int prepareVariogramCalculation(CloudPtr& cloud, CloudPtr& /*mergedCloud*/, std::string& firstPrefix,
                                std::string& secondPrefix, bool removeOutliers, bool gridFilter,
                                bool secondGridFilter, double /*resolution*/, double mesh_leaf_size,
                                pcl::PointXYZRGBA* centre, bool globalMeshing, double remesh_edge_length,
                                std::chrono::steady_clock::time_point* startTime, std::vector<double>& lagSeries,
                                int lag_count, double lag_width,
                                std::vector<std::vector<double>>& /*seriesCollection*/,
                                std::vector<double>& /*secondSeries*/, std::vector<double>& residualHeights,
                                bool* failed, std::vector<double>& SaSqSvr, int selector, bool computeAll,
                                Cloud* projections) {
  if (gridFilter || secondGridFilter || !globalMeshing) {
    throw std::invalid_argument(
        "prepareVariogramCalculation: only global meshing without a grid filter is available");
  }
  trace("prepareVariogramCalculation start");
  *failed = true;
  const std::size_t K = static_cast<std::size_t>(lag_count);
  std::vector<double> sumVec(K, 0.0), CtrVec(K, 0.0);
  PointWithNormalList prep_mesh_points, prep_distance_points;
  std::vector<double> heights, perPointValues;

  {
    const ProgressStage stage("normals", kNormalsShare);
    clusterPrepNoCluster(cloud, *centre, prep_mesh_points, prep_distance_points, 0, removeOutliers,
                         mesh_leaf_size);
  }
  if (legacyDiagnosticsEnabled()) {
    trace("[legacy] prep_distance_points: ", static_cast<std::uint64_t>(prep_distance_points.size()));
    trace("[legacy] prep_mesh_points: ", static_cast<std::uint64_t>(prep_mesh_points.size()));
  }

  {
    const ProgressStage stage(1.0 - kNormalsShare);
    globalMeshingVariogram(cloud, prep_mesh_points, prep_distance_points, 0, firstPrefix, secondPrefix,
                           remesh_edge_length, heights, startTime, perPointValues, lagSeries, sumVec, CtrVec,
                           lag_count, lag_width, failed, SaSqSvr, selector, computeAll, projections);
  }
  if (*failed) return -1;

  // clusterFinish. No output of the library carries point colours, so the
  // colouring by per-point variogram values is not done.
  trace("clusterFinish start");
  trace("colorPcVariogram start");
  trace("colorPcVariogram end");
  residualHeights.insert(residualHeights.end(), heights.begin(), heights.end());
  trace("clusterFinish end");

  for (std::size_t k = 0; k < K; ++k) {
    lagSeries[k] = CtrVec[k] == 0.0 ? 0.0 : lagValue(sumVec[k], CtrVec[k]);
  }
  *failed = false;
  trace("prepareVariogramCalculation end");
  return 0;
}

}  // namespace graniq
