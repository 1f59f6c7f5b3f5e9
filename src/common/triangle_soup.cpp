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

  // Patches: triangles joined through shared edges.
  std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::size_t>> edges;
  edges.reserve(3 * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (int e = 0; e < 3; ++e) {
      const std::size_t a = triangles[i][e], b = triangles[i][(e + 1) % 3];
      edges.push_back({{std::min(a, b), std::max(a, b)}, i});
    }
  }
  std::sort(edges.begin(), edges.end());
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  for (std::size_t k = 1; k < edges.size(); ++k) {
    if (edges[k].first == edges[k - 1].first) {
      parent[findRoot(parent, edges[k].second)] = findRoot(parent, edges[k - 1].second);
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
