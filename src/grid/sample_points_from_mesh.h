#pragma once

#include "common/cloud.h"
#include "common/poly_mesh.h"

#include <vector>

namespace graniq {

class ProgressCounter;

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

// The largest grid a cloud of n points may ask for: kGridNodesPerPoint * n +
// kGridNodesSpare nodes. A scan's own grid has about one node a point; a grid
// far beyond that means a relief that the rotation into the principal axes
// turned into lateral extent (a height scale far off in the file) or a
// resolution far finer than the points, and the sampling would exhaust memory
// long before it finished.
constexpr double kGridNodesPerPoint = 64.0;
constexpr double kGridNodesSpare = 1 << 20;

// The regular grid over the x-y bounding box of a cloud.
struct GridPlan {
  pcl::PointXYZRGBA min_pt, max_pt;  // bounding box of the cloud's finite points
  int columns = 0, rows = 0;         // ceil(extent / resolution) + 1 along x and y
};

// Lays out the grid of spacing `resolution` over the cloud's bounding box.
// @param cloud      metres; only x and y (and the number of points) are used
// @param resolution grid spacing, metres
// @pre resolution > 0
// @throws std::runtime_error when the node count does not fit into int indices
//         or memory, or exceeds the bound of kGridNodesPerPoint (the message
//         gives the extent, the resolution and the node count)
GridPlan planGrid(const Cloud& cloud, double resolution);

// Appends the plan's max x, max y, columns and rows to gridInfo, the layout the
// later stages read.
void appendGridInfo(const GridPlan& plan, std::vector<double>& gridInfo);

// The plan's columns x rows organised grid, not dense, for sampleNodes to fill.
Cloud emptyGrid(const GridPlan& plan);

// A face as the sampling meets it (target of its half-edge, target of the
// next, source: the order CGAL's search-tree primitive presents it in), with
// its extent in x and y.
struct FaceTriangle {
  Kernel::Triangle_3 triangle;
  double xmin, xmax, ymin, ymax;
};

FaceTriangle faceTriangle(const Point3& a, const Point3& b, const Point3& c);

// Every face of the mesh, in the mesh's order.
std::vector<FaceTriangle> faceTriangles(const PolyMesh& mesh);

// The part of each node's vertical line that is intersected with the faces.
struct VerticalSpan {
  double low = 1.0, high = -1.0;  // metres; low >= high: no segment, every node missing
};

// The span for faces whose corners' heights run from zmin to zmax: the
// heights with room to spare, never beyond |z| = 1 m (a segment far longer
// than the surface's relief would cost the intersections their precision).
VerticalSpan verticalSpan(double zmin, double zmax, double resolution);

// A block of grid nodes, first to last column and row inclusive.
struct NodeBlock {
  int firstColumn = 0, lastColumn = -1, firstRow = 0, lastRow = -1;
};

// x (y) of grid column (row) i, formed the one way every step forms it.
inline double nodePosition(int i, double resolution, float origin) { return i * resolution + origin; }

// Samples the nodes of one block from the faces: each node gets its position
// and the height of the faces along its vertical line (see singleSurfaceHeight),
// or kMissingHeight. Nodes outside the block are not touched.
// @param grid    organised, plan.columns x plan.rows nodes
// @param columns when not null, counts each column of the block as it is done
void sampleNodes(const std::vector<FaceTriangle>& triangles, const GridPlan& plan, double resolution,
                 const VerticalSpan& span, const NodeBlock& block, Cloud& grid, ProgressCounter* columns = nullptr);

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
