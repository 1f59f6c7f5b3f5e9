// Triangle soups as the surface reconstruction reports them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace graniq {

using TriangleSoup = std::vector<std::array<std::size_t, 3>>;

// Puts a reconstructed soup into one canonical form. The reconstruction finds
// the same triangles on every call, but their order, and the orientation it
// gives each connected patch, follow memory addresses inside it; the meshes
// built from the soup (and everything computed on them) would then change from
// call to call. Each edge-connected patch is oriented so that its smallest
// triangle runs in increasing index order, each triangle is rotated to start at
// its smallest index, and the triangles are sorted. Patches stay consistently
// oriented; the set of triangles is unchanged.
// @throws std::length_error for a soup of 2^32 - 1 or more vertices or edge uses
void canonicalTriangleOrder(TriangleSoup& triangles);

// One use of an edge by a triangle, filed under the edge's smaller vertex.
struct EdgeUse {
  std::uint32_t larger;    // the edge's larger vertex
  std::uint32_t triangle;  // index into the soup
  std::uint8_t forward;    // the triangle runs from the smaller vertex to the larger
};

// Every edge of every triangle once, grouped by the edge's smaller vertex: the
// uses at vertex v are uses[start[v]] up to uses[start[v + 1]], in triangle
// order. Returns false, and fills nothing, for a soup of 2^32 - 1 or more
// vertices or edge uses.
bool edgeUsesBySmallerVertex(const TriangleSoup& triangles, std::vector<std::uint32_t>& start,
                             std::vector<EdgeUse>& uses);

}  // namespace graniq
