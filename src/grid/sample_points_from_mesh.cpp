#include "grid/sample_points_from_mesh.h"

#include "common/checks.h"
#include "common/mesh_tree.h"
#include "common/trace.h"

#include <pcl/common/common.h>
#include <tbb/parallel_for.h>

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

  // 3. Sample every node; columns are independent.
  Cloud grid(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny));
  grid.is_dense = false;
  trace("samplePointsFromMesh parallel for start");
  tbb::parallel_for(0, nx, 1, [&](int c) {
    std::vector<SegmentHit> hits;
    const double px = c * resolution + min_pt.x;
    for (int r = 0; r < ny; ++r) {
      const double py = r * resolution + min_pt.y;
      hits.clear();
      tree.all_intersections(Segment3(Point3(px, py, -1.0), Point3(px, py, 1.0)), std::back_inserter(hits));
      int point_hits = 0;
      float z = kMissingHeight;
      for (const auto& hit : hits) {
        if (const Point3* p = boost::get<Point3>(&hit.first)) {
          ++point_hits;
          z = static_cast<float>(p->z());
        }
      }
      auto& node = grid.at(c, r);
      node.x = static_cast<float>(px);
      node.y = static_cast<float>(py);
      node.z = point_hits == 1 ? z : kMissingHeight;
    }
  });
  trace("samplePointsFromMesh parallel for end");

  pcl::copyPointCloud(grid, *cloud);
  trace("samplePointsFromMesh end size: ", static_cast<std::uint64_t>(cloud->size()));
}

}  // namespace graniq
