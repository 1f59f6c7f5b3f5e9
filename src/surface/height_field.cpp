#include "surface/height_field.h"

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <cstddef>
#include <utility>

namespace graniq {
namespace {

using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<std::size_t, Kernel>;
using DataStructure = CGAL::Triangulation_data_structure_2<VertexBase>;
using Delaunay2 = CGAL::Delaunay_triangulation_2<Kernel, DataStructure>;

}  // namespace

TriangleSoup heightFieldTriangles(const std::vector<Point3>& points) {
  // 1. Points in the plane, each carrying its index.
  std::vector<std::pair<Kernel::Point_2, std::size_t>> planar;
  planar.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) planar.emplace_back(Kernel::Point_2(points[i].x(), points[i].y()), i);

  // 2. Delaunay triangulation; the range insertion sorts the points spatially
  // with a fixed seed, so the same points give the same triangles.
  Delaunay2 triangulation(planar.begin(), planar.end());
  std::vector<std::pair<Kernel::Point_2, std::size_t>>().swap(planar);

  // 3. Its finite faces, counter-clockwise as CGAL keeps them.
  TriangleSoup triangles;
  if (triangulation.dimension() < 2) return triangles;
  triangles.reserve(triangulation.number_of_faces());
  for (auto f = triangulation.finite_faces_begin(); f != triangulation.finite_faces_end(); ++f) {
    triangles.push_back({f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()});
  }
  canonicalTriangleOrder(triangles);
  return triangles;
}

}  // namespace graniq
