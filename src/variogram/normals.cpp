#include "variogram/normals.h"

#include "common/checks.h"
#include "common/trace.h"
#include "variogram/normal_orientation.h"

#include <pcl/common/centroid.h>
#include <pcl/point_cloud.h>

#include <sstream>
#include <stdexcept>
#include <string>

namespace graniq {
namespace {

constexpr unsigned int kNeighbours = 18;
// The orientation's neighbour lists, graph and tree: 76 bytes of neighbours and
// up to 8 bytes for each end of at most 18 links a point, with room to spare
// (measured: the whole variogram path peaks below 480 MB on 1.2 million points).
constexpr std::size_t kOrientationBytesPerPoint = 512;

}  // namespace

void estimateNormalsCGAL(PointWithNormalList& points) {
  trace("estimateNormalsCGAL start");
  requireMemory("normal orientation of " + std::to_string(points.size()) + " points",
                static_cast<double>(points.size()), kOrientationBytesPerPoint);
  const std::size_t estimated = points.size();
  const std::size_t oriented = estimateAndOrientNormals(points, kNeighbours);  // may reallocate the list
  points.erase(points.begin() + static_cast<std::ptrdiff_t>(oriented), points.end());
  trace("estimateNormalsCGAL end: points left after orienting point cloud (small is bad): ",
        static_cast<std::uint64_t>(points.size()));
  // The orientation spreads from the highest point over the neighbour graph.
  // An outlier above the surface is usually the highest point, and the graph
  // links it only to neighbours that come later in the list; thinning sorts it
  // to the end, so it can end up alone and nearly every point is dropped. The
  // distances of the few points left would be reported as the scan's roughness.
  if (2 * points.size() < estimated) {
    std::ostringstream msg;
    msg << "estimateNormalsCGAL: the normals of only " << points.size() << " of " << estimated
        << " points could be oriented from the highest point; an isolated highest point, such as an outlier "
           "above the surface, is the usual cause (switch on remove_outliers)";
    throw std::runtime_error(msg.str());
  }
}

void checkNormalOrientation(PointWithNormalList& points, pcl::PointXYZRGBA referencePoint) {
  trace("checkNormalOrientation start");
  pcl::PointCloud<pcl::PointNormal> work;
  work.reserve(points.size());
  for (const auto& [p, n] : points) {
    pcl::PointNormal q;
    q.x = static_cast<float>(p.x());
    q.y = static_cast<float>(p.y());
    q.z = static_cast<float>(p.z());
    q.normal_x = static_cast<float>(n.x());
    q.normal_y = static_cast<float>(n.y());
    q.normal_z = static_cast<float>(n.z());
    q.curvature = 0.0f;
    work.push_back(q);
  }
  pcl::PointNormal centroid;  // stays at the origin with a zero normal for an empty list
  pcl::computeCentroid(work, centroid);

  const CGAL::Epick::Vector_3 meanNormal(centroid.normal_x, centroid.normal_y, centroid.normal_z);
  const CGAL::Epick::Vector_3 toCentroid(centroid.x - referencePoint.x, centroid.y - referencePoint.y,
                                         centroid.z - referencePoint.z);
  if (CGAL::angle(meanNormal, toCentroid) == CGAL::OBTUSE) {
    for (auto& entry : points) entry.second = -entry.second;
    trace("checkNormalOrientation: Normals were aligned.");
  } else {
    trace("checkNormalOrientation: Normals are aligned correctly. NO action needed.");
  }
  trace("checkNormalOrientation end");
}

}  // namespace graniq
