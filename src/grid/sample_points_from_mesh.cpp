/*
 * Resamples a triangulated surface onto a regular x-y grid by cutting a vertical segment at each
 * node with the faces. The plan fixes the grid's origin and size, the faces are copied out with
 * their x-y extents, and their height range sets the segment's ends. Sampling then lists the
 * candidate faces per column and works through the columns in parallel, reducing each node's hits
 * to one height or the missing marker. Blocks of one grid can be sampled separately, provided they
 * share the same plan and span.
 */
#include "grid/sample_points_from_mesh.h"

#include "common/call_context.h"
#include "common/checks.h"
#include "common/trace.h"

#include <CGAL/intersections.h>
#include <pcl/common/common.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>
#include <sstream>
#include <vector>

namespace graniq {
namespace {

using Segment3 = Kernel::Segment_3;

// The nodes first..last of one grid axis whose position index * resolution +
// origin lies within [lo, hi]; first > last when there is none. Positions are
// formed exactly as the sampling forms them, so no node is lost to rounding.
std::pair<int, int> nodesWithin(double lo, double hi, double origin, double resolution, int count) {
  // Written as a negation so that a NaN bound also gives the empty range.
  if (!(lo <= hi)) return {0, -1};
  auto at = [&](int i) { return i * resolution + origin; };  // as nodePosition()
  // Clamping happens in double, before the cast, because casting an out-of-range double to int is
  // undefined. The result is only a first guess that the loops below correct in both directions.
  // With origin 0, resolution 0.5, count 5 and the range 0.6 to 1.4, the guess is 1 to 3; nodes 1
  // (0.5) and 3 (1.5) lie outside, so the answer is {2, 2}.
  int first = static_cast<int>(std::clamp(std::floor((lo - origin) / resolution), 0.0, double(count)));
  int last = static_cast<int>(std::clamp(std::ceil((hi - origin) / resolution), -1.0, double(count - 1)));
  while (first > 0 && at(first - 1) >= lo) --first;
  while (first < count && at(first) < lo) ++first;
  while (last < count - 1 && at(last + 1) <= hi) ++last;
  while (last >= 0 && at(last) > hi) --last;
  return {first, last};
}

// Number of nodes along one axis: ceil(extent / resolution) + 1, checked.
int nodeCount(float min_value, float max_value, double resolution, const char* axis) {
  const double extent = static_cast<double>(max_value - min_value);
  std::ostringstream what;
  what << "Height grid: number of nodes along " << axis << " (extent " << extent << " m at resolution "
       << resolution << " m)";
  // Rounding up and adding one makes the last node reach or pass the maximum: an extent of 1.05 at
  // resolution 0.5 gives 3 + 1 = 4 nodes, the last at 1.5. The count stays a double until it has
  // been checked.
  return toIntChecked(what.str(), std::ceil(extent / resolution) + 1.0);
}

}  // namespace

float singleSurfaceHeight(std::vector<double>& heights, double tolerance) {
  if (heights.empty()) return kMissingHeight;
  std::sort(heights.begin(), heights.end());
  // A node above a shared edge or vertex meets every triangle around it at the
  // same point; only hits at different heights (a folded surface) are ambiguous.
  if (heights.back() - heights.front() > tolerance) return kMissingHeight;
  // After the sort this is the lowest of the agreeing heights, so the result does not depend on
  // the order in which the triangles were met.
  return static_cast<float>(heights.front());
}

GridPlan planGrid(const Cloud& cloud, double resolution) {
  GridPlan plan;
  pcl::getMinMax3D(cloud, plan.min_pt, plan.max_pt);
  plan.columns = nodeCount(plan.min_pt.x, plan.max_pt.x, resolution, "x");
  plan.rows = nodeCount(plan.min_pt.y, plan.max_pt.y, resolution, "y");
  std::ostringstream what;
  what << "Height grid of " << plan.columns << " x " << plan.rows << " nodes at resolution " << resolution << " m";
  // Multiplied as doubles because two counts that each fit an int can have a product that does
  // not: 50000 x 50000 is 2.5e9.
  const double nodes = static_cast<double>(plan.columns) * plan.rows;
  toIntChecked(what.str(), nodes);
  // The spare keeps small clouds from being refused: 1000 points may ask for 64000 + 1048576 =
  // 1112576 nodes.
  const double limit = kGridNodesPerPoint * static_cast<double>(cloud.size()) + kGridNodesSpare;
  if (nodes > limit) {
    std::ostringstream msg;
    msg << "Height grid too large for the cloud: its extent of " << static_cast<double>(plan.max_pt.x - plan.min_pt.x)
        << " x " << static_cast<double>(plan.max_pt.y - plan.min_pt.y) << " m (in its principal-axis frame) at resolution "
        << resolution << " m needs " << plan.columns << " x " << plan.rows << " = " << static_cast<std::uint64_t>(nodes)
        << " nodes, more than the " << static_cast<std::uint64_t>(limit) << " allowed for " << cloud.size()
        << " points (" << kGridNodesPerPoint << " a point plus " << static_cast<std::uint64_t>(kGridNodesSpare)
        << "): the relief is far larger than the scan's width (check the file's height scale) or the resolution far "
           "finer than the points' spacing";
    throw std::runtime_error(msg.str());
  }
  // The grid is copied a few times on its way through the filters.
  requireMemory(what.str(), nodes, 4 * sizeof(pcl::PointXYZRGBA));
  return plan;
}

FaceTriangle faceTriangle(const Point3& a, const Point3& b, const Point3& c) {
  return {Kernel::Triangle_3(a, b, c), std::min({a.x(), b.x(), c.x()}), std::max({a.x(), b.x(), c.x()}),
          std::min({a.y(), b.y(), c.y()}), std::max({a.y(), b.y(), c.y()})};
}

std::vector<FaceTriangle> faceTriangles(const PolyMesh& mesh) {
  std::vector<FaceTriangle> triangles;
  triangles.reserve(mesh.size_of_facets());
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    const auto h = f->halfedge();
    // Three corners are read per face, so the mesh must consist of triangles. The opposite
    // half-edge's target is the source of h, which is the third corner.
    triangles.push_back(faceTriangle(h->vertex()->point(), h->next()->vertex()->point(), h->opposite()->vertex()->point()));
  }
  return triangles;
}

VerticalSpan verticalSpan(double zmin, double zmax, double resolution) {
  // The resolution is the minimum reach, so a perfectly flat surface still gets a segment of
  // non-zero length. Heights from 0.010 to 0.014 at resolution 0.0002 have a reach of 0.004 and a
  // span from 0.006 to 0.018.
  const double reach = std::max(zmax - zmin, resolution);
  return {std::max(-1.0, zmin - reach), std::min(1.0, zmax + reach)};
}

void sampleNodes(const std::vector<FaceTriangle>& triangles, const GridPlan& plan, double resolution,
                 const VerticalSpan& span, const NodeBlock& block, Cloud& grid, ProgressCounter* columns) {
  const int nx = plan.columns, ny = plan.rows;
  // Clipping to the grid keeps the writes below in range; a block left empty by it returns without
  // touching the grid or the counter.
  const int c0 = std::max(block.firstColumn, 0), c1 = std::min(block.lastColumn, nx - 1);
  const int r0 = std::max(block.firstRow, 0), r1 = std::min(block.lastRow, ny - 1);
  if (c0 > c1 || r0 > r1) return;
  const float min_x = plan.min_pt.x, min_y = plan.min_pt.y;

  // 1. The triangles each column's vertical lines can meet: those whose x
  // extent holds the column's x. Equals the candidates a bounding-box tree
  // would test, without building one; the intersections are the same calls.
  const std::size_t width = static_cast<std::size_t>(c1 - c0) + 1;
  // Both passes below must use this same function: the first counts entries and the second writes
  // them, so any difference would overrun a column's share.
  auto columnsOf = [&](const FaceTriangle& t) {
    const auto [first, last] = nodesWithin(t.xmin, t.xmax, min_x, resolution, nx);
    return std::pair<int, int>(std::max(first, c0), std::min(last, c1));
  };
  // Counts are stored one place to the right, so the running sum turns them into start offsets.
  // Columns with 2, 0 and 1 triangles give {0, 2, 0, 1} and then {0, 2, 2, 3}; column i owns the
  // entries from columnStart[i] up to, but not including, columnStart[i + 1].
  std::vector<std::size_t> columnStart(width + 1, 0);
  for (const auto& t : triangles) {
    const auto [first, last] = columnsOf(t);
    for (int c = first; c <= last; ++c) ++columnStart[c - c0 + 1];
  }
  std::partial_sum(columnStart.begin(), columnStart.end(), columnStart.begin());
  std::vector<std::uint32_t> columnTriangles(columnStart.back());
  {
    // A separate copy serves as the write cursors, because columnStart is still needed unchanged
    // for reading.
    std::vector<std::size_t> fill(columnStart.begin(), columnStart.end() - 1);
    for (std::size_t k = 0; k < triangles.size(); ++k) {
      const auto [first, last] = columnsOf(triangles[k]);
      for (int c = first; c <= last; ++c) columnTriangles[fill[c - c0]++] = static_cast<std::uint32_t>(k);
    }
  }

  // 2. Sample every node; columns are independent.
  const double coincident = kCoincidentHitFraction * resolution;
  const auto intersect = Kernel().intersect_3_object();
  // Each task writes only to its own column of the grid and keeps its hit lists local; the
  // triangle lists are just read, so no locking is needed here.
  tbb::parallel_for(c0, c1 + 1, 1, [&](int c) {
    std::vector<std::pair<int, double>> hits;  // row, height
    std::vector<double> heights;
    const double px = nodePosition(c, resolution, min_x);
    // Without a valid span the intersections are skipped, but the loop over the rows still gives
    // the nodes their positions and the missing marker.
    if (span.low < span.high) {
      for (std::size_t k = columnStart[c - c0]; k < columnStart[c - c0 + 1]; ++k) {
        const FaceTriangle& t = triangles[columnTriangles[k]];
        const auto [first, last] = nodesWithin(t.ymin, t.ymax, min_y, resolution, ny);
        for (int r = std::max(first, r0); r <= std::min(last, r1); ++r) {
          const double py = nodePosition(r, resolution, min_y);
          const auto hit = intersect(Segment3(Point3(px, py, span.low), Point3(px, py, span.high)), t.triangle);
          if (!hit) continue;
          // A face standing upright can meet the line in a whole segment, which has no single
          // height, so only point hits are kept.
          if (const Point3* p = boost::get<Point3>(&*hit)) hits.emplace_back(r, p->z());
        }
      }
    }
    // Sorting by row lets one cursor hand out the hits in a single pass. Since hits were limited
    // to r0..r1, none can be left blocking the cursor.
    std::sort(hits.begin(), hits.end());
    auto next = hits.begin();
    for (int r = r0; r <= r1; ++r) {
      const double py = nodePosition(r, resolution, min_y);
      heights.clear();
      for (; next != hits.end() && next->first == r; ++next) heights.push_back(next->second);
      auto& node = grid.at(c, r);
      node.x = static_cast<float>(px);
      node.y = static_cast<float>(py);
      node.z = singleSurfaceHeight(heights, coincident);
    }
    if (columns != nullptr) columns->add();
  });
}

void appendGridInfo(const GridPlan& plan, std::vector<double>& gridInfo) {
  gridInfo.push_back(plan.max_pt.x);
  gridInfo.push_back(plan.max_pt.y);
  // Hole filling reads columns and rows at entries 2 and 3, so gridInfo must be empty before these
  // four values are appended.
  gridInfo.push_back(plan.columns);
  gridInfo.push_back(plan.rows);
}

Cloud emptyGrid(const GridPlan& plan) {
  Cloud grid(static_cast<std::uint32_t>(plan.columns), static_cast<std::uint32_t>(plan.rows));
  grid.is_dense = false;
  return grid;
}

void samplePointsFromMesh(CloudPtr& cloud, const PolyMesh& mesh, double resolution, std::vector<double>& gridInfo) {
  trace("samplePointsFromMesh start size: ", static_cast<std::uint64_t>(cloud->size()));

  // 1. Grid extent.
  const GridPlan plan = planGrid(*cloud, resolution);
  // The plan is taken from the original points and has to come before the swap at the end, which
  // replaces them.
  appendGridInfo(plan, gridInfo);

  // 2. The vertical segment spans the mesh's heights.
  const std::vector<FaceTriangle> triangles = faceTriangles(mesh);
  VerticalSpan span;  // no segment for a mesh without faces
  if (!triangles.empty()) {
    // Starting from a real corner means the range needs no sentinel values, but it relies on the
    // check that there is at least one face.
    double zmin = triangles.front().triangle[0].z(), zmax = zmin;
    for (const auto& t : triangles) {
      for (int v = 0; v < 3; ++v) {
        zmin = std::min(zmin, t.triangle[v].z());
        zmax = std::max(zmax, t.triangle[v].z());
      }
    }
    span = verticalSpan(zmin, zmax, resolution);
  }

  // 3. Every node.
  Cloud grid = emptyGrid(plan);
  trace("samplePointsFromMesh parallel for start");
  ProgressCounter columns(static_cast<std::size_t>(plan.columns));
  sampleNodes(triangles, plan, resolution, span, NodeBlock{0, plan.columns - 1, 0, plan.rows - 1}, grid, &columns);
  trace("samplePointsFromMesh parallel for end");

  // Swapping changes the cloud object itself, so every holder of this pointer sees the grid; the
  // old points are released when the local goes out of scope.
  cloud->swap(grid);
  trace("samplePointsFromMesh end size: ", static_cast<std::uint64_t>(cloud->size()));
}

}  // namespace graniq
