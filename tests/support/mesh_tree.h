// CGAL's own search tree over the triangles of a PolyMesh: the reference that
// tests and benchmarks hold the library's searches to. Heavy.
#pragma once

#include "common/poly_mesh.h"

#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>

namespace graniq {

using MeshTreePrimitive = CGAL::AABB_face_graph_triangle_primitive<PolyMesh>;
using MeshTree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, MeshTreePrimitive>>;

}  // namespace graniq
