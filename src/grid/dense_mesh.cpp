/*
 * Turns a cloud into a half-edge surface mesh and removes the faces that span gaps. The points are
 * triangulated by the chosen method, the triangles' own edge lengths set a size limit, and the
 * index triangles become a mesh from which oversized faces are erased. The limit has to be taken
 * from the full triangle list before anything is erased. Point order carries through the whole
 * path, because triangles and vertex ids both refer to points by index.
 */
#include "grid/dense_mesh.h"

#include "surface/advancing_front.h"
#include "surface/height_field.h"
#include "common/trace.h"

#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace graniq {
namespace {

double distance(const Point3& a, const Point3& b) { return std::sqrt(CGAL::squared_distance(a, b)); }

// The grid path's radius ratio bound for the advancing front.
constexpr double kRadiusRatioBound = 20.0;

}  // namespace

double shortestEdge(const Point3& a, const Point3& b, const Point3& c) {
  return std::min({distance(a, b), distance(b, c), distance(c, a)});
}

double medianOf(std::vector<double>& values) {
  if (values.empty()) return 0.0;
  // With an even count this picks the upper of the two middle values: 1, 2, 3, 4 has size / 2 = 2
  // and gives 3. nth_element places just that element, which is cheaper than a full sort.
  auto middle = values.begin() + values.size() / 2;
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

double medianShortestEdge(const std::vector<Point3>& points, const TriangleSoup& triangles) {
  std::vector<double> shortest;
  shortest.reserve(triangles.size());
  for (const auto& t : triangles) shortest.push_back(shortestEdge(points[t[0]], points[t[1]], points[t[2]]));
  return medianOf(shortest);
}

double largeTriangleLimit(double medianShortest, double resolution) {
  // At a resolution of 0.0002 m and a median of 0.001 m the candidates are 0.002 and 0.010, so the
  // limit is 0.010 m.
  return std::max(kMaxTriangleTwoEdgeResolutions * resolution, kMaxTriangleTwoEdgeSpacings * medianShortest);
}

void deleteLargeTriangles(PolyMesh& mesh, double maxTwoEdgeLength) {
  trace("deleteLargeTriangles start ");
  for (auto f = mesh.facets_begin(); f != mesh.facets_end();) {
    auto current = f++;  // erase_facet invalidates the current face only
    const auto h = current->halfedge();
    double length = 0.0;
    auto g = h;
    Point3 previous = g->vertex()->point();
    // The walk starts at the target of h and stops on returning to h, so the edge of h itself is
    // not counted. A triangle with edges 3, 4 and 5 mm measures 7 mm if h is the longest edge, but
    // 9 mm if it is the shortest.
    for (g = g->next(); g != h; g = g->next()) {
      const Point3& p = g->vertex()->point();
      length += distance(previous, p);
      previous = p;
    }
    if (length > maxTwoEdgeLength) mesh.erase_facet(h);
  }
  trace("deleteLargeTriangles end ");
}

TriangleSoup surfaceTriangles(const std::vector<Point3>& points, SurfaceKind kind, double scale) {
  // The height field needs neither the scale nor the two bounds; they affect the advancing front
  // alone.
  if (kind == SurfaceKind::HeightField) return heightFieldTriangles(points);
  return advancingFrontTriangles(points, kRadiusRatioBound, kSharpnessBound, scale);
}

PolyMesh meshOfSoup(const std::vector<Point3>& points, const TriangleSoup& triangles) {
  PolyMesh mesh;
  CGAL::Polygon_mesh_processing::polygon_soup_to_polygon_mesh(points, triangles, mesh);
  // The conversion adds one vertex per point, in order.
  std::size_t id = 0;
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v, ++id) {
    if (id >= points.size() || !(v->point() == points[id])) throw std::logic_error("meshOfSoup: vertices out of order");
    // The id keeps the link to points[id] even when later erasures change the vertex list, so read
    // the id rather than counting positions.
    v->id() = id;
  }
  return mesh;
}

PolyMesh denseMesh(CloudPtr& cloud, double resolution, SurfaceKind kind) {
  trace("denseMesh start size: ", static_cast<std::uint64_t>(cloud->size()));

  // 1. Points in cloud order; their index is their index in the soup.
  std::vector<Point3> points;
  points.reserve(cloud->size());
  for (const auto& p : cloud->points) points.emplace_back(p.x, p.y, p.z);

  // 2. Interpolating reconstruction.
  trace("denseMesh  advancing_front_surface_reconstruction start");
  const TriangleSoup triangles = surfaceTriangles(points, kind, reconstructionScale(points));
  trace("denseMesh  advancing_front_surface_reconstruction end");
  const double limit = largeTriangleLimit(medianShortestEdge(points, triangles), resolution);

  // 3. Half-edge mesh.
  trace("denseMesh  polygon_soup_to_polygon_mesh start");
  PolyMesh mesh = meshOfSoup(points, triangles);
  trace("denseMesh  polygon_soup_to_polygon_mesh end");

  // 4. Gaps stay gaps.
  deleteLargeTriangles(mesh, limit);
  trace("denseMesh end");
  return mesh;
}

}  // namespace graniq
