// Nearest points of a triangle surface. Heavy: include only from .cpp files.
#pragma once

#include "common/poly_mesh.h"

#include <array>
#include <cstdint>
#include <vector>

namespace graniq {

// The distance tree: nearest points of a triangle surface, from a bounding-volume
// hierarchy over its triangles in double precision. Built once, then only read,
// so any number of threads may query it at once.
class DistanceTree {
 public:
  // @param surface the triangles; must outlive the tree (the answers name its facets)
  explicit DistanceTree(const PolyMesh& surface);

  struct Nearest {
    Point3 point;                         // nearest point of the surface
    PolyMesh::Facet_const_handle facet;  // the triangle that holds it
  };

  // The nearest point of the surface to q. Of triangles at the same distance
  // the one met first wins; the search depends on q alone, never on other queries.
  // @pre the surface has at least one triangle
  Nearest closest(const Point3& q) const;

 private:
  struct Node {
    std::array<double, 3> lo, hi;  // bounds of the node's triangles
    std::uint32_t first, count;    // a leaf's triangles; count 0 for an inner node
    std::uint32_t right;           // an inner node's second child (the first follows it)
  };
  struct Triangle {
    std::array<double, 9> corners;  // a, b, c
    PolyMesh::Facet_const_handle facet;
  };
  std::uint32_t build(std::uint32_t first, std::uint32_t count, std::vector<std::array<double, 3>>& centres);

  std::vector<Node> nodes_;
  std::vector<Triangle> triangles_;
};

}  // namespace graniq
