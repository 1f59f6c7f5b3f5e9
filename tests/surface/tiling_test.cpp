#include "surface/tiling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using graniq::Point3;

std::vector<Point3> scatter(std::size_t n, double width, double height, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> x(0.0, width), y(0.0, height);
  std::vector<Point3> points;
  for (std::size_t i = 0; i < n; ++i) points.emplace_back(x(rng), y(rng), 0.0);
  return points;
}

TEST(PlanTiles, TilesAboutSquareAndDecidedByThePointsAlone) {
  const std::vector<Point3> points = scatter(12000, 4e-3, 1e-3, 1);
  const graniq::TileLayout layout = graniq::planTiles(points, 1000, 0.0);
  EXPECT_GE(layout.count(), 12u);
  EXPECT_LE(layout.count(), 15u);
  EXPECT_GT(layout.columns(), 2 * layout.rows()) << layout.columns() << " x " << layout.rows();
  EXPECT_NEAR(layout.margin, graniq::kTileMarginSpacings * graniq::typicalSpacing(points), 1e-18);
  EXPECT_EQ(graniq::planTiles(points, 1000, 1.0).margin, 1.0) << "the caller's floor";
  EXPECT_EQ(graniq::planTiles(points, 12000, 0.0).count(), 1u);
  // The same points scaled by 2^k give the same layout, scaled.
  std::vector<Point3> scaled;
  for (const Point3& p : points) scaled.emplace_back(p.x() * 0.25, p.y() * 0.25, 0.0);
  const graniq::TileLayout small = graniq::planTiles(scaled, 1000, 0.0);
  ASSERT_EQ(small.xCuts.size(), layout.xCuts.size());
  for (std::size_t i = 0; i < layout.xCuts.size(); ++i) EXPECT_EQ(small.xCuts[i], layout.xCuts[i] * 0.25);
  EXPECT_EQ(small.margin, layout.margin * 0.25);
}

TEST(PlanTiles, DegenerateClouds) {
  EXPECT_EQ(graniq::planTiles({}, 10, 0.0).count(), 1u);
  const std::vector<Point3> line = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(2, 0, 0), Point3(3, 0, 0)};
  EXPECT_EQ(graniq::planTiles(line, 2, 0.0).columns(), 2u);
  EXPECT_EQ(graniq::planTiles(line, 2, 0.0).rows(), 1u);
  const std::vector<Point3> same(10, Point3(1, 1, 1));
  EXPECT_GE(graniq::planTiles(same, 2, 0.0).count(), 1u);
  EXPECT_EQ(graniq::typicalSpacing(same), 0.0);
}

TEST(TilePoints, EveryTileHoldsItsCoreAndMarginInIndexOrder) {
  const std::vector<Point3> points = scatter(5000, 1.0, 1.0, 2);
  const graniq::TileLayout layout = graniq::planTiles(points, 600, 0.05);
  const auto tiles = graniq::tilePoints(points, layout);
  ASSERT_EQ(tiles.size(), layout.count());
  std::vector<int> inOwnCore(points.size(), 0);
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    EXPECT_TRUE(std::is_sorted(tiles[t].begin(), tiles[t].end()));
    EXPECT_EQ(std::adjacent_find(tiles[t].begin(), tiles[t].end()), tiles[t].end());
    for (std::uint32_t i : tiles[t]) inOwnCore[i] += layout.tileOf(points[i].x(), points[i].y()) == t;
  }
  for (int n : inOwnCore) ASSERT_EQ(n, 1) << "each point is listed by the tile of its core";
  // A point within the margin of a core is listed by that tile too.
  const std::size_t column = 1, row = 1, t = row * layout.columns() + column;
  const double m = layout.margin;
  ASSERT_LT(m, 0.15);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double x = points[i].x(), y = points[i].y();
    const bool near = x >= layout.xCuts[column - 1] - m && x <= layout.xCuts[column] + m &&
                      y >= layout.yCuts[row - 1] - m && y <= layout.yCuts[row] + m;
    EXPECT_EQ(std::binary_search(tiles[t].begin(), tiles[t].end(), std::uint32_t(i)), near) << i;
  }
}

TEST(OwningTile, DoesNotDependOnTheCornerOrder) {
  graniq::TileLayout layout;
  layout.xCuts = {1.0};
  const Point3 a(0.9, 0, 0), b(1.1, 0, 0), c(1.0, 1, 0);
  EXPECT_EQ(graniq::owningTile(layout, a, b, c), 0u);
  EXPECT_EQ(graniq::owningTile(layout, c, b, a), 0u);
  EXPECT_EQ(graniq::owningTile(layout, b, c, Point3(1.0, 0.5, 0)), 1u) << "a corner on a cut belongs to the core after it";
}

}  // namespace
