#include "common/triangle_soup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
