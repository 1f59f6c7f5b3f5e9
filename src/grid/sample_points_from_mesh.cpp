#include "grid/sample_points_from_mesh.h"

#include "common/checks.h"
#include "common/mesh_tree.h"
#include "common/trace.h"

#include <pcl/common/common.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <vector>

namespace graniq {
namespace {

using Segment3 = Kernel::Segment_3;
using SegmentHit = MeshTree::Intersection_and_primitive_id<Segment3>::Type;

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

void samplePointsFromMesh(CloudPtr& cloud, PolyMesh mesh, double resolution, std::vector<double>& gridInfo) {
  trace("samplePointsFromMesh start size: ", static_cast<std::uint64_t>(cloud->size()));

  // 1. Tree over all faces, built before the parallel queries.
  MeshTree tree(faces(mesh).first, faces(mesh).second, mesh);
  tree.build();

  // 2. Grid extent.
  const GridPlan plan = planGrid(*cloud, resolution);
  const int nx = plan.columns, ny = plan.rows;
  const pcl::PointXYZRGBA& min_pt = plan.min_pt;
  const pcl::PointXYZRGBA& max_pt = plan.max_pt;
  gridInfo.push_back(max_pt.x);
  gridInfo.push_back(max_pt.y);
  gridInfo.push_back(nx);
  gridInfo.push_back(ny);

  // 3. Sample every node; columns are independent. The vertical segment spans
  // the mesh's heights with room to spare, never beyond |z| = 1 m: a segment
  // far longer than the surface's relief would cost the intersections their
  // precision on fine scans.
  double z_low = 1.0, z_high = -1.0;  // no segment for a mesh without faces
  if (!tree.empty()) {
    const auto box = tree.bbox();
    const double reach = std::max(box.zmax() - box.zmin(), resolution);
    z_low = std::max(-1.0, box.zmin() - reach);
    z_high = std::min(1.0, box.zmax() + reach);
  }
  const double coincident = kCoincidentHitFraction * resolution;
  Cloud grid(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny));
  grid.is_dense = false;
  trace("samplePointsFromMesh parallel for start");
  tbb::parallel_for(0, nx, 1, [&](int c) {
    std::vector<SegmentHit> hits;
    std::vector<double> heights;
    const double px = c * resolution + min_pt.x;
    for (int r = 0; r < ny; ++r) {
      const double py = r * resolution + min_pt.y;
      hits.clear();
      if (z_low < z_high) {
        tree.all_intersections(Segment3(Point3(px, py, z_low), Point3(px, py, z_high)), std::back_inserter(hits));
      }
      heights.clear();
      for (const auto& hit : hits) {
        if (const Point3* p = boost::get<Point3>(&hit.first)) heights.push_back(p->z());
      }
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
