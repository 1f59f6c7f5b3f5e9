#pragma once

#include "common/cloud.h"
#include "common/poly_mesh.h"

#include <vector>

namespace graniq {

// Height that marks a grid node without a measured surface above or below it.
constexpr float kMissingHeight = 1.0f;

// Point intersections of one node closer together than this fraction of the
// grid spacing are one surface point.
constexpr double kCoincidentHitFraction = 1e-6;

// The height of a node from the heights at which its vertical line meets the
// triangles: their common value when they all agree within `tolerance`
// (a node above a shared edge or vertex), kMissingHeight when there is none or
// they disagree (a gap, or two layers of a folded surface).
// @param heights   metres; reordered
// @param tolerance metres, >= 0
float singleSurfaceHeight(std::vector<double>& heights, double tolerance);

// The regular grid over the x-y bounding box of a cloud.
struct GridPlan {
  pcl::PointXYZRGBA min_pt, max_pt;  // bounding box of the cloud's finite points
  int columns = 0, rows = 0;         // ceil(extent / resolution) + 1 along x and y
};

// Lays out the grid of spacing `resolution` over the cloud's bounding box.
// @param cloud      metres; only x and y are used
// @param resolution grid spacing, metres
// @pre resolution > 0
// @throws std::runtime_error when the node count does not fit into int indices or memory
GridPlan planGrid(const Cloud& cloud, double resolution);

// Replaces the cloud by a regular grid over its bounding box, each node holding
// the height of the mesh above or below it.
// @param cloud      in: rotated cloud, metres (only its x-y bounding box is used);
//                   out: organised grid, node (c, r) at r * width + c
// @param mesh       the triangles to sample; read only (the half-edge mesh has no
//                   move, so taking it by value would copy every face)
// @param resolution grid spacing, metres
// @param gridInfo   out: max x, max y, columns, rows appended in this order
// @pre resolution > 0
// @throws std::runtime_error as planGrid()
// Nodes where the vertical line |z| <= 1 m meets no triangle, or meets the
// triangles at different heights, get kMissingHeight.
void samplePointsFromMesh(CloudPtr& cloud, const PolyMesh& mesh, double resolution, std::vector<double>& gridInfo);

}  // namespace graniq
