// Search tree over the triangles of a PolyMesh. Heavy: include only from .cpp files.
#pragma once

#include "common/poly_mesh.h"

#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>

namespace graniq {

using MeshTreePrimitive = CGAL::AABB_face_graph_triangle_primitive<PolyMesh>;
using MeshTree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, MeshTreePrimitive>>;

}  // namespace graniq
