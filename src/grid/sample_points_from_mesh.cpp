#include "grid/sample_points_from_mesh.h"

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
using Triangle3 = Kernel::Triangle_3;

// A face as the mesh's search-tree primitive presents it (target of its
// half-edge, target of the next, source), with its extent in x and y.
struct FaceTriangle {
  Triangle3 triangle;
  double xmin, xmax, ymin, ymax;
};

std::vector<FaceTriangle> faceTriangles(const PolyMesh& mesh) {
  std::vector<FaceTriangle> triangles;
  triangles.reserve(mesh.size_of_facets());
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    const auto h = f->halfedge();
    const Point3& a = h->vertex()->point();
    const Point3& b = h->next()->vertex()->point();
    const Point3& c = h->opposite()->vertex()->point();
    triangles.push_back({Triangle3(a, b, c), std::min({a.x(), b.x(), c.x()}), std::max({a.x(), b.x(), c.x()}),
                         std::min({a.y(), b.y(), c.y()}), std::max({a.y(), b.y(), c.y()})});
  }
  return triangles;
}

// The nodes first..last of one grid axis whose position index * resolution +
// origin lies within [lo, hi]; first > last when there is none. Positions are
// formed exactly as the sampling forms them, so no node is lost to rounding.
std::pair<int, int> nodesWithin(double lo, double hi, double origin, double resolution, int count) {
  if (!(lo <= hi)) return {0, -1};
  auto at = [&](int i) { return i * resolution + origin; };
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
  return toIntChecked(what.str(), std::ceil(extent / resolution) + 1.0);
}

}  // namespace

float singleSurfaceHeight(std::vector<double>& heights, double tolerance) {
  if (heights.empty()) return kMissingHeight;
  std::sort(heights.begin(), heights.end());
  // A node above a shared edge or vertex meets every triangle around it at the
  // same point; only hits at different heights (a folded surface) are ambiguous.
  if (heights.back() - heights.front() > tolerance) return kMissingHeight;
  return static_cast<float>(heights.front());
}

GridPlan planGrid(const Cloud& cloud, double resolution) {
  GridPlan plan;
  pcl::getMinMax3D(cloud, plan.min_pt, plan.max_pt);
  plan.columns = nodeCount(plan.min_pt.x, plan.max_pt.x, resolution, "x");
  plan.rows = nodeCount(plan.min_pt.y, plan.max_pt.y, resolution, "y");
  std::ostringstream what;
  what << "Height grid of " << plan.columns << " x " << plan.rows << " nodes at resolution " << resolution << " m";
  const double nodes = static_cast<double>(plan.columns) * plan.rows;
  toIntChecked(what.str(), nodes);
  // The grid is copied a few times on its way through the filters.
  requireMemory(what.str(), nodes, 4 * sizeof(pcl::PointXYZRGBA));
  return plan;
}

void samplePointsFromMesh(CloudPtr& cloud, const PolyMesh& mesh, double resolution, std::vector<double>& gridInfo) {
  trace("samplePointsFromMesh start size: ", static_cast<std::uint64_t>(cloud->size()));

  // 1. Grid extent.
  const GridPlan plan = planGrid(*cloud, resolution);
  const int nx = plan.columns, ny = plan.rows;
  const pcl::PointXYZRGBA& min_pt = plan.min_pt;
  const pcl::PointXYZRGBA& max_pt = plan.max_pt;
  gridInfo.push_back(max_pt.x);
  gridInfo.push_back(max_pt.y);
  gridInfo.push_back(nx);
  gridInfo.push_back(ny);

  // 2. The triangles each column's vertical lines can meet: those whose x
  // extent holds the column's x. Equals the candidates a bounding-box tree
  // would test, without building one; the intersections are the same calls.
  const std::vector<FaceTriangle> triangles = faceTriangles(mesh);
  std::vector<std::size_t> columnStart(static_cast<std::size_t>(nx) + 1, 0);
  for (const auto& t : triangles) {
    const auto [first, last] = nodesWithin(t.xmin, t.xmax, min_pt.x, resolution, nx);
    for (int c = first; c <= last; ++c) ++columnStart[c + 1];
  }
  std::partial_sum(columnStart.begin(), columnStart.end(), columnStart.begin());
  std::vector<std::uint32_t> columnTriangles(columnStart.back());
  {
    std::vector<std::size_t> fill(columnStart.begin(), columnStart.end() - 1);
    for (std::size_t k = 0; k < triangles.size(); ++k) {
      const auto [first, last] = nodesWithin(triangles[k].xmin, triangles[k].xmax, min_pt.x, resolution, nx);
      for (int c = first; c <= last; ++c) columnTriangles[fill[c]++] = static_cast<std::uint32_t>(k);
    }
  }

  // 3. Sample every node; columns are independent. The vertical segment spans
  // the mesh's heights with room to spare, never beyond |z| = 1 m: a segment
  // far longer than the surface's relief would cost the intersections their
  // precision on fine scans.
  double z_low = 1.0, z_high = -1.0;  // no segment for a mesh without faces
  if (!triangles.empty()) {
    double zmin = triangles.front().triangle[0].z(), zmax = zmin;
    for (const auto& t : triangles) {
      for (int v = 0; v < 3; ++v) {
        zmin = std::min(zmin, t.triangle[v].z());
        zmax = std::max(zmax, t.triangle[v].z());
      }
    }
    const double reach = std::max(zmax - zmin, resolution);
    z_low = std::max(-1.0, zmin - reach);
    z_high = std::min(1.0, zmax + reach);
  }
  const double coincident = kCoincidentHitFraction * resolution;
  const auto intersect = Kernel().intersect_3_object();
  Cloud grid(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny));
  grid.is_dense = false;
  trace("samplePointsFromMesh parallel for start");
  tbb::parallel_for(0, nx, 1, [&](int c) {
    std::vector<std::pair<int, double>> hits;  // row, height
    std::vector<double> heights;
    const double px = c * resolution + min_pt.x;
    if (z_low < z_high) {
      for (std::size_t k = columnStart[c]; k < columnStart[c + 1]; ++k) {
        const FaceTriangle& t = triangles[columnTriangles[k]];
        const auto [first, last] = nodesWithin(t.ymin, t.ymax, min_pt.y, resolution, ny);
        for (int r = first; r <= last; ++r) {
          const double py = r * resolution + min_pt.y;
          const auto hit = intersect(Segment3(Point3(px, py, z_low), Point3(px, py, z_high)), t.triangle);
          if (!hit) continue;
          if (const Point3* p = boost::get<Point3>(&*hit)) hits.emplace_back(r, p->z());
        }
      }
    }
    std::sort(hits.begin(), hits.end());
    auto next = hits.begin();
    for (int r = 0; r < ny; ++r) {
      const double py = r * resolution + min_pt.y;
      heights.clear();
      for (; next != hits.end() && next->first == r; ++next) heights.push_back(next->second);
      auto& node = grid.at(c, r);
      node.x = static_cast<float>(px);
      node.y = static_cast<float>(py);
      node.z = singleSurfaceHeight(heights, coincident);
    }
  });
  trace("samplePointsFromMesh parallel for end");

  pcl::copyPointCloud(grid, *cloud);
  trace("samplePointsFromMesh end size: ", static_cast<std::uint64_t>(cloud->size()));
}

}  // namespace graniq
