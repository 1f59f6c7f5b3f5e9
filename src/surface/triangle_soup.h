// Triangle soups as the surface reconstruction reports them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <utility>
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

// Union-find over 0..n-1 that also keeps, for every element, whether it is
// turned (flipped) relative to the root of its set; sets that never relate
// a turn are plain connected parts.
class ParityUnionFind {
 public:
  explicit ParityUnionFind(std::size_t n) : parent_(n), turn_(n, 0) { std::iota(parent_.begin(), parent_.end(), 0); }

  // Root of i, and whether i is turned relative to it.
  std::pair<std::uint32_t, std::uint8_t> find(std::uint32_t i) {
    std::uint8_t turn = 0;
    std::uint32_t root = i;
    while (parent_[root] != root) {
      turn ^= turn_[root];
      root = parent_[root];
    }
    // Path compression keeps the parity of every node on the path.
    std::uint8_t along = turn;
    while (parent_[i] != root) {
      const std::uint32_t next = parent_[i];
      const std::uint8_t own = turn_[i];
      parent_[i] = root;
      turn_[i] = along;
      along ^= own;
      i = next;
    }
    return {root, turn};
  }

  // Joins the sets of a and b, requiring turn(a) xor turn(b) == differ; false
  // on a contradiction with what the sets already relate.
  bool relate(std::uint32_t a, std::uint32_t b, std::uint8_t differ = 0) {
    const auto [ra, ta] = find(a);
    const auto [rb, tb] = find(b);
    if (ra == rb) return (ta ^ tb) == differ;
    parent_[rb] = ra;
    turn_[rb] = ta ^ tb ^ differ;
    return true;
  }

 private:
  std::vector<std::uint32_t> parent_;
  std::vector<std::uint8_t> turn_;
};

// One use of an edge by a triangle, filed under the edge's smaller vertex.
struct EdgeUse {
  std::uint32_t larger;    // the edge's larger vertex
  std::uint32_t triangle;  // index into the soup
  std::uint8_t forward;    // the triangle runs from the smaller vertex to the larger
};

// Every edge of every triangle once, grouped by the edge's smaller vertex: the
// uses at vertex v are uses[start[v]] up to uses[start[v + 1]], sorted by the
// larger vertex, so that the uses of one edge stand together (among them, an
// order the soup alone decides). Returns false, and fills nothing, for a soup
// of 2^32 - 1 or more vertices or edge uses.
bool edgeUsesBySmallerVertex(const TriangleSoup& triangles, std::vector<std::uint32_t>& start,
                             std::vector<EdgeUse>& uses);

}  // namespace graniq
