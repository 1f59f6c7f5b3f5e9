// The variogram path from the conditioned cloud to Sa, Sq, Svr and the residual heights.
#pragma once

#include "common/cloud.h"
#include "variogram/point_with_normal.h"

#include <chrono>
#include <string>
#include <vector>

namespace graniq {

// Runs the variogram path on the whole cloud as one cluster: optional outlier
// removal, normals, reference surface, signed distances and their parameters.
// @param cloud            centred cloud in metres; replaced by the kept distance points
// @param mergedCloud, seriesCollection, secondSeries not written
// @param firstPrefix, secondPrefix put in front of the distance file's name
// @param removeOutliers   statistical outlier removal before anything else
// @param gridFilter, secondGridFilter must be false (no grid filter variant exists)
// @param resolution       not used on this path
// @param mesh_leaf_size   voxel size of the surface points, metres
// @param centre           reference point of the normal orientation
// @param globalMeshing    must be true (the only variant)
// @param remesh_edge_length target edge length of the reference surface, metres
// @param lagSeries        out: lag_count per-lag values, millimetres
// @param residualHeights  out: the kept signed distances (metres) are appended
// @param failed           raised on entry, lowered on success
// @param SaSqSvr          out: Sa, Sq, Svr (micrometres) appended
// @param selector, computeAll which parameters are computed (see globalMeshingVariogram)
// @param projections      out when not null: the kept points' projections onto the
//                         reference surface, metres, one per residual height
// @return 0 on success, -1 when the distance stage left `failed` raised
// @throws std::invalid_argument for an unsupported switch; the stages' exceptions pass through
int prepareVariogramCalculation(CloudPtr& cloud, CloudPtr& mergedCloud, std::string& firstPrefix,
                                std::string& secondPrefix, bool removeOutliers, bool gridFilter,
                                bool secondGridFilter, double resolution, double mesh_leaf_size,
                                pcl::PointXYZRGBA* centre, bool globalMeshing, double remesh_edge_length,
                                std::chrono::steady_clock::time_point* startTime, std::vector<double>& lagSeries,
                                int lag_count, double lag_width, std::vector<std::vector<double>>& seriesCollection,
                                std::vector<double>& secondSeries, std::vector<double>& residualHeights,
                                bool* failed, std::vector<double>& SaSqSvr, int selector, bool computeAll,
                                Cloud* projections = nullptr);

// Prepares the cloud as cluster `clusterIndex`: the working cloud is replaced by
// its outlier-filtered copy, which also becomes prep_distance_points; its
// voxel-thinned copy (leaf mesh_leaf_size, filtered twice) becomes
// prep_mesh_points. Both lists get oriented normals; entries that cannot be
// oriented are dropped.
void clusterPrepNoCluster(CloudPtr& cloud, pcl::PointXYZRGBA centre, PointWithNormalList& prep_mesh_points,
                          PointWithNormalList& prep_distance_points, int clusterIndex, bool removeOutliers,
                          double mesh_leaf_size);

// Thins the cloud in place for the reference surface: two passes of a voxel
// filter with cubes of mesh_leaf_size (single precision), other settings default.
// @throws std::invalid_argument when the leaf is too small to count voxels with
void thinForMesh(CloudPtr& cloud, double mesh_leaf_size);

// True when the environment variable GRANIQ_LEGACY_DIAGNOSTICS is exactly "1";
// read anew at every call.
bool legacyDiagnosticsEnabled();

}  // namespace graniq
