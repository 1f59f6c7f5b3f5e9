#include "common/triangle_soup.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace graniq {
namespace {

std::size_t findRoot(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

}  // namespace

void canonicalTriangleOrder(TriangleSoup& triangles) {
  const std::size_t n = triangles.size();
  for (auto& t : triangles) std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());

  // Patches: triangles joined through shared edges. The edges are grouped by
  // their smaller vertex in buckets, then sorted within each bucket: the same
  // groups as one sort of all edges, whose order the patches do not depend on.
  std::size_t vertices = 0;
  for (const auto& t : triangles) vertices = std::max({vertices, t[0] + 1, t[1] + 1, t[2] + 1});
  struct EdgeUse {
    std::size_t larger;
    std::size_t triangle;
    bool operator<(const EdgeUse& o) const { return larger < o.larger; }
  };
  std::vector<std::size_t> start(vertices + 1, 0);
  for (const auto& t : triangles) {
    for (int e = 0; e < 3; ++e) ++start[std::min(t[e], t[(e + 1) % 3]) + 1];
  }
  std::partial_sum(start.begin(), start.end(), start.begin());
  std::vector<EdgeUse> uses(3 * n);
  {
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      for (int e = 0; e < 3; ++e) {
        const std::size_t a = triangles[i][e], b = triangles[i][(e + 1) % 3];
        uses[fill[std::min(a, b)]++] = {std::max(a, b), i};
      }
    }
  }
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  for (std::size_t v = 0; v < vertices; ++v) {
    EdgeUse* first = uses.data() + start[v];
    EdgeUse* last = uses.data() + start[v + 1];
    std::sort(first, last);
    for (EdgeUse* e = first + 1; e < last; ++e) {
      if (e->larger == e[-1].larger) parent[findRoot(parent, e->triangle)] = findRoot(parent, e[-1].triangle);
    }
  }

  // Each patch takes the orientation that makes its smallest triangle ascend.
  const std::size_t none = n;
  std::vector<std::size_t> smallest(n, none);
  auto sortedKey = [&](std::size_t i) {
    auto t = triangles[i];
    std::sort(t.begin(), t.end());
    return t;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t root = findRoot(parent, i);
    if (smallest[root] == none || sortedKey(i) < sortedKey(smallest[root])) smallest[root] = i;
  }
  std::vector<char> flip(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (smallest[i] != none) flip[i] = triangles[smallest[i]][1] > triangles[smallest[i]][2];
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (flip[findRoot(parent, i)]) std::swap(triangles[i][1], triangles[i][2]);
  }
  std::sort(triangles.begin(), triangles.end());
}

}  // namespace graniq
