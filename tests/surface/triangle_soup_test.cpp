#include "surface/triangle_soup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <random>

namespace {

using graniq::TriangleSoup;

TriangleSoup flipped(TriangleSoup soup) {
  for (auto& t : soup) std::swap(t[1], t[2]);
  return soup;
}

TEST(CanonicalTriangleOrder, SameTrianglesInAnyOrderAndOrientationGiveOneSoup) {
  // Two patches: a fan of three triangles around vertex 0, and a lone triangle.
  const TriangleSoup fan = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}};
  const TriangleSoup lone = {{7, 9, 8}};
  TriangleSoup expected = fan;
  expected.push_back({7, 8, 9});  // the patch is turned so that its smallest triangle ascends

  std::mt19937 rng(5);
  for (int flips = 0; flips < 4; ++flips) {
    TriangleSoup soup = (flips & 1) ? flipped(fan) : fan;
    const TriangleSoup other = (flips & 2) ? flipped(lone) : lone;
    soup.insert(soup.end(), other.begin(), other.end());
    for (auto& t : soup) std::rotate(t.begin(), t.begin() + (rng() % 3), t.end());
    std::shuffle(soup.begin(), soup.end(), rng);
    graniq::canonicalTriangleOrder(soup);
    EXPECT_EQ(soup, expected) << "flips " << flips;
  }
}

TEST(CanonicalTriangleOrder, PatchesKeepTheirOwnConsistentOrientation) {
  // A strip whose smallest triangle descends: every triangle of it turns.
  TriangleSoup strip = {{0, 2, 1}, {1, 2, 3}, {2, 4, 3}};
  graniq::canonicalTriangleOrder(strip);
  EXPECT_EQ(strip, (TriangleSoup{{0, 1, 2}, {1, 3, 2}, {2, 3, 4}}));
}

// The canonical order in its plain form: one sort of all edges finds the
// patches.
void plainCanonicalTriangleOrder(TriangleSoup& triangles) {
  const std::size_t n = triangles.size();
  for (auto& t : triangles) std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
  std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::size_t>> edges;
  for (std::size_t i = 0; i < n; ++i) {
    for (int e = 0; e < 3; ++e) {
      const std::size_t a = triangles[i][e], b = triangles[i][(e + 1) % 3];
      edges.push_back({{std::min(a, b), std::max(a, b)}, i});
    }
  }
  std::sort(edges.begin(), edges.end());
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  auto root = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i];
    return i;
  };
  for (std::size_t k = 1; k < edges.size(); ++k) {
    if (edges[k].first == edges[k - 1].first) parent[root(edges[k].second)] = root(edges[k - 1].second);
  }
  std::map<std::size_t, std::array<std::size_t, 3>> smallest;  // patch root -> its smallest sorted triangle
  std::map<std::size_t, std::size_t> smallestIndex;
  for (std::size_t i = 0; i < n; ++i) {
    auto key = triangles[i];
    std::sort(key.begin(), key.end());
    const std::size_t r = root(i);
    if (!smallest.count(r) || key < smallest[r]) {
      smallest[r] = key;
      smallestIndex[r] = i;
    }
  }
  std::vector<std::array<std::size_t, 3>> out = triangles;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& s = triangles[smallestIndex[root(i)]];
    if (s[1] > s[2]) std::swap(out[i][1], out[i][2]);
  }
  std::sort(out.begin(), out.end());
  triangles = out;
}

// Strips of a triangulated lattice, each with its own random orientation, a
// few triangles on edges that three triangles share, every triangle rotated at
// random and the soup shuffled.
TEST(CanonicalTriangleOrder, EqualsThePlainFormOnLargeMixedSoups) {
  std::mt19937 rng(11);
  for (int round = 0; round < 5; ++round) {
    TriangleSoup soup;
    const std::size_t columns = 40;
    for (std::size_t strip = 0; strip < 12; ++strip) {
      const bool turn = rng() % 2;
      const std::size_t row = strip * 2 + (strip % 3 == 0 ? 1 : 0);  // some strips touch the next
      for (std::size_t c = 0; c + 1 < columns; ++c) {
        if (rng() % 17 == 0) continue;  // gaps split strips into patches
        const std::size_t a = row * columns + c, b = a + 1, d = a + columns, e = d + 1;
        soup.push_back(turn ? std::array<std::size_t, 3>{a, e, b} : std::array<std::size_t, 3>{a, b, e});
        soup.push_back(turn ? std::array<std::size_t, 3>{a, d, e} : std::array<std::size_t, 3>{a, e, d});
        if (rng() % 29 == 0) soup.push_back({a, b, 5000 + rng() % 100});  // a third triangle on edge a-b
      }
    }
    for (auto& t : soup) std::rotate(t.begin(), t.begin() + (rng() % 3), t.end());
    std::shuffle(soup.begin(), soup.end(), rng);
    TriangleSoup expected = soup;
    plainCanonicalTriangleOrder(expected);
    graniq::canonicalTriangleOrder(soup);
    EXPECT_EQ(soup, expected) << "round " << round;
  }
}

}  // namespace
