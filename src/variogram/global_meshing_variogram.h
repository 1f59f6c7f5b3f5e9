// Signed distances of the measured points to the reference surface, and the
// roughness parameters taken from them.
#pragma once

#include "common/cloud.h"
#include "common/poly_mesh.h"
#include "surface/distance_tree.h"
#include "variogram/point_with_normal.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace graniq {

// Builds the reference surface from prep_mesh_points (reconstruction, then
// remeshing to remesh_edge_length), measures the signed distance of every
// distance point to it, writes all distances to the call's distance file
// (outside every call scope firstPrefix + secondPrefix +
// "globalMeshingVariogramDistance<fileNumber>.pcd"; see distanceFileOfCall),
// drops the points marked at the surface's rim, and appends Sa, Sq (micrometres)
// and Svr (micrometres) of the kept distances to SaSqSvr.
// @param cloud                out: the kept distance points (narrowed positions)
// @param prep_mesh_points     surface points, metres; read only
// @param prep_distance_points in: measured points with normals; out: the kept ones, order kept
// @param residualHeights      out: the kept signed distances (metres) are appended
// @param startTime            not used
// @param perPointValues       not written
// @param lagSeries, sumVec, CtrVec out: per-lag results, lag_count entries each
// @param failed               set while the surface stage runs, cleared on success
// @param selector, computeAll 0 Sa, 1 Sq, 2 Svr, or all three; a parameter not computed is 0
// @param projections          out when not null: replaced by the kept points' projections onto
//                             the surface (metres, single precision), in the order of the distances
// @return 0
// @throws std::runtime_error when the surface has no triangle or no point is kept;
//         a DistanceFileFailure when the distance file cannot be written;
//         CallCancelled when the call's progress sink says stop
int globalMeshingVariogram(CloudPtr& cloud, PointWithNormalList& prep_mesh_points,
                           PointWithNormalList& prep_distance_points, int fileNumber,
                           const std::string& firstPrefix, const std::string& secondPrefix,
                           double remesh_edge_length, std::vector<double>& residualHeights,
                           const std::chrono::steady_clock::time_point* startTime,
                           std::vector<double>& perPointValues, std::vector<double>& lagSeries,
                           std::vector<double>& sumVec, std::vector<double>& CtrVec, int lag_count,
                           double lag_width, bool* failed, std::vector<double>& SaSqSvr, int selector,
                           bool computeAll, Cloud* projections = nullptr);

// Signed distance of each of the first n points to the surface in tree, in
// parallel: |q - c| to the closest surface point c, negative when q - c points
// against the point's normal. A point whose closest triangle touches the rim and
// whose offset makes more than 20 and less than 160 degrees with its normal gets
// the mark 1.0 (or -1.0) instead (see touchesRim).
// @param dist   out: entries 0..n-1, metres
// @param points the measured points with normals
// @param cloud  out: point i is set to c (must hold n points)
// @param tree   built over a surface of at least one triangle; only read
void ParallelDistance(std::vector<double>& dist, PointWithNormalList points, CloudPtr cloud,
                      const DistanceTree* tree, std::size_t n);

// Keeps the points whose distance is not a mark (exactly 1.0 or -1.0; a NaN is
// kept): their projections stay in `projected`, their entries in `points`, their
// distances are appended to residualHeights, and `cloud` is replaced by their
// positions narrowed to single precision. Order is kept.
// @param dist one distance per entry of `projected` and `points`
void keepUnmarkedPoints(const std::vector<double>& dist, Cloud& projected, PointWithNormalList& points, Cloud& cloud,
                        std::vector<double>& residualHeights);

// True when the triangle has an edge or a corner on the border of its mesh.
bool touchesRim(const PolyMesh::Facet_const_handle& f);

// Running total of the time spent in ParallelDistance by every call of this
// process, whole microseconds.
std::uint64_t distanceTimeTotalMicroseconds();

}  // namespace graniq
