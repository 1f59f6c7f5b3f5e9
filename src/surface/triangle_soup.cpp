#include "surface/triangle_soup.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace graniq {
bool edgeUsesBySmallerVertex(const TriangleSoup& triangles, std::vector<std::uint32_t>& start,
                             std::vector<EdgeUse>& uses) {
  const std::size_t count = triangles.size();
  std::size_t vertices = 0;
  for (const auto& t : triangles) vertices = std::max({vertices, t[0] + 1, t[1] + 1, t[2] + 1});
  if (std::max(3 * count, vertices) >= std::numeric_limits<std::uint32_t>::max()) return false;
  start.assign(vertices + 1, 0);
  for (const auto& t : triangles) {
    for (int e = 0; e < 3; ++e) ++start[std::min(t[e], t[(e + 1) % 3]) + 1];
  }
  std::partial_sum(start.begin(), start.end(), start.begin());
  uses.resize(3 * count);
  std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
  for (std::size_t k = 0; k < count; ++k) {
    const auto& t = triangles[k];
    for (int e = 0; e < 3; ++e) {
      const std::size_t a = t[e], b = t[(e + 1) % 3];
      uses[fill[std::min(a, b)]++] = {static_cast<std::uint32_t>(std::max(a, b)), static_cast<std::uint32_t>(k),
                                      static_cast<std::uint8_t>(a < b)};
    }
  }
  // Every caller looks for the uses of one edge next to each other.
  for (std::size_t v = 0; v + 1 < start.size(); ++v) {
    std::sort(uses.begin() + start[v], uses.begin() + start[v + 1],
              [](const EdgeUse& a, const EdgeUse& b) { return a.larger < b.larger; });
  }
  return true;
}

void canonicalTriangleOrder(TriangleSoup& triangles) {
  const std::size_t n = triangles.size();
  for (auto& t : triangles) std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());

  // Patches: triangles joined through shared edges. Each vertex's edges in
  // order find the same groups as one sort of all edges would, and the
  // patches do not depend on the order in which they are joined.
  std::vector<std::uint32_t> start;
  std::vector<EdgeUse> uses;
  if (!edgeUsesBySmallerVertex(triangles, start, uses)) {
    throw std::length_error("canonicalTriangleOrder: too many vertices or triangles");
  }
  ParityUnionFind patches(n);
  for (std::size_t v = 0; v + 1 < start.size(); ++v) {
    EdgeUse* first = uses.data() + start[v];
    EdgeUse* last = uses.data() + start[v + 1];
    for (EdgeUse* e = first + 1; e < last; ++e) {
      if (e->larger == e[-1].larger) patches.relate(e->triangle, e[-1].triangle);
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
    const std::size_t root = patches.find(static_cast<std::uint32_t>(i)).first;
    if (smallest[root] == none || sortedKey(i) < sortedKey(smallest[root])) smallest[root] = i;
  }
  std::vector<char> flip(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (smallest[i] != none) flip[i] = triangles[smallest[i]][1] > triangles[smallest[i]][2];
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (flip[patches.find(static_cast<std::uint32_t>(i)).first]) std::swap(triangles[i][1], triangles[i][2]);
  }
  std::sort(triangles.begin(), triangles.end());
}

}  // namespace graniq
