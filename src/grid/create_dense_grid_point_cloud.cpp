#include "grid/create_dense_grid_point_cloud.h"

#include "common/trace.h"
#include "grid/crop_point_cloud.h"
#include "grid/dense_mesh.h"
#include "grid/fill_holes_in_grid.h"
#include "grid/sample_points_from_mesh.h"
#include "grid/sample_tiled_surface.h"

#include <pcl/common/pca.h>
#include <pcl/common/transforms.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace graniq {
namespace {

using Vec2 = Eigen::Vector2d;

double cross(const Vec2& o, const Vec2& a, const Vec2& b) {
  return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
}

// Convex hull, counter-clockwise, without collinear points (monotone chain).
std::vector<Vec2> convexHull(std::vector<Vec2> points) {
  std::sort(points.begin(), points.end(),
            [](const Vec2& a, const Vec2& b) { return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y()); });
  points.erase(std::unique(points.begin(), points.end()), points.end());
  if (points.size() < 3) return points;
  std::vector<Vec2> hull(2 * points.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
    hull[k++] = points[i];
  }
  for (std::size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
    hull[k++] = points[i];
  }
  hull.resize(k - 1);
  return hull;
}

}  // namespace

Eigen::Vector2d minimumAreaRectangleSide(const std::vector<Eigen::Vector2d>& points) {
  const std::vector<Vec2> hull = convexHull(points);
  const std::size_t n = hull.size();
  if (n < 3) return Vec2::Zero();
  // Rotating calipers: the smallest rectangle has a side on a hull edge, and
  // the extreme vertices along an edge and across it only move forwards as the
  // edges are visited in order.
  auto at = [&](std::size_t j) -> const Vec2& { return hull[j % n]; };
  std::size_t right = 0, top = 0, left = 0;
  double best_area = std::numeric_limits<double>::infinity();
  Vec2 best = Vec2::Zero();
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 d = (at(i + 1) - at(i)).normalized();
    const Vec2 m(-d.y(), d.x());  // inwards for a counter-clockwise hull
    if (i == 0) {
      for (std::size_t j = 1; j < n; ++j) {
        if (d.dot(hull[j]) > d.dot(hull[right])) right = j;
        if (m.dot(hull[j]) > m.dot(hull[top])) top = j;
        if (d.dot(hull[j]) < d.dot(hull[left])) left = j;
      }
    } else {
      for (std::size_t step = 0; step < n && d.dot(at(right + 1)) >= d.dot(at(right)); ++step) right = (right + 1) % n;
      for (std::size_t step = 0; step < n && m.dot(at(top + 1)) >= m.dot(at(top)); ++step) top = (top + 1) % n;
      for (std::size_t step = 0; step < n && d.dot(at(left + 1)) <= d.dot(at(left)); ++step) left = (left + 1) % n;
    }
    const double area = (d.dot(at(right)) - d.dot(at(left))) * (m.dot(at(top)) - m.dot(at(i)));
    if (area < best_area) {
      best_area = area;
      best = d;
    }
  }
  return best;
}

Eigen::Matrix3f alignAxesWithScan(const Cloud& cloud, const Eigen::Matrix3f& axes) {
  const Eigen::Vector3d a = axes.col(0).cast<double>(), b = axes.col(1).cast<double>();
  const Eigen::Vector3d normal = axes.col(2).cast<double>().normalized();
  std::vector<Vec2> projected;
  projected.reserve(cloud.size());
  for (const auto& p : cloud.points) {
    const Eigen::Vector3d q(p.x, p.y, p.z);
    if (q.allFinite()) projected.emplace_back(q.dot(a), q.dot(b));
  }
  const Vec2 side = minimumAreaRectangleSide(projected);
  if (side.isZero()) return axes;  // points on a line: keep the principal axes

  // Of the rectangle's four side directions, the one nearest to the scan's own
  // x axis becomes the grid's x, so that a raster keeps its rows and columns.
  const Eigen::Vector3d u = (side.x() * a + side.y() * b).normalized();
  const Eigen::Vector3d candidates[4] = {u, normal.cross(u), -u, -normal.cross(u)};
  Eigen::Vector3d x_axis = candidates[0];
  for (const auto& c : candidates) {
    if (c.x() > x_axis.x()) x_axis = c;
  }
  Eigen::Matrix3d frame;
  frame.col(0) = x_axis;
  frame.col(1) = normal.cross(x_axis);
  frame.col(2) = normal;
  return frame.cast<float>();
}

Eigen::Matrix3f PCAcalc(const CloudPtr& cloud) {
  trace("PCAcalc start");
  pcl::PCA<pcl::PointXYZRGBA> pca(false);
  pca.setInputCloud(cloud);
  const Eigen::Matrix3f axes = pca.getEigenVectors();
  trace("PCAcalc end");
  return axes;
}

void formRemoval(CloudPtr& cloud) {
  trace("formRemoval start size: ", static_cast<std::uint64_t>(cloud->size()));
  // The principal axes give the mean plane. Within it they are arbitrary for a
  // square scan, and a grid laid at an angle to the scan loses its corners to
  // the crop, so the in-plane axes follow the scan's outline instead.
  const Eigen::Matrix3f axes = alignAxesWithScan(*cloud, PCAcalc(cloud));
  trace("transformPc start ");
  // The cloud is centred already, so a pure rotation about the origin suffices.
  Eigen::Matrix4f rotation = Eigen::Matrix4f::Identity();
  rotation.topLeftCorner<3, 3>() = axes.transpose();
  pcl::transformPointCloud(*cloud, *cloud, rotation, true);
  trace("transformPc end ");
  trace("formRemoval end ");
}

void createDenseGridPointCloud(CloudPtr& cloud, double resolution, const SurfaceSettings& settings,
                               GridNodes* nodes) {
  trace("createDenseGridPointCloud Start  ");
  requireValidSurfaceSettings(settings);
  if (settings.principalAxes) formRemoval(cloud);
  // A grid that cannot be held fails here, before the costly triangulation.
  planGrid(*cloud, resolution);

  // The sampling needs only the cloud's bounding box and then replaces its
  // contents with the grid, so the grid is built in place rather than in a copy.
  std::vector<double> gridInfo;
  if (useTiles(settings, cloud->size())) {
    sampleTiledSurface(cloud, resolution, settings, gridInfo);
  } else {
    const PolyMesh mesh = denseMesh(cloud, resolution, settings.surface);
    samplePointsFromMesh(cloud, mesh, resolution, gridInfo);
  }
  if (nodes != nullptr) {
    nodes->sampled = static_cast<std::size_t>(std::count_if(
        cloud->begin(), cloud->end(), [](const pcl::PointXYZRGBA& p) { return p.z != kMissingHeight; }));
  }
  if (!settings.completeRectangle) {
    if (nodes != nullptr) nodes->filled.assign(cloud->size(), 0);
    trace("createDenseGridPointCloud end  ");
    return;
  }
  cropPointCloud(cloud, gridInfo);
  // The filling overwrites exactly the nodes that still carry the marker, and
  // neither it nor the later stages change the grid's shape.
  if (nodes != nullptr) {
    nodes->filled.resize(cloud->size());
    for (std::size_t i = 0; i < cloud->size(); ++i) nodes->filled[i] = (*cloud)[i].z == kMissingHeight ? 1 : 0;
  }
  fillHolesInGrid(cloud, gridInfo);
  trace("createDenseGridPointCloud end  ");
}

}  // namespace graniq
