// Tiles of a cloud for a surface reconstructed piece by piece: cores that cover
// the plane without overlap, each reconstructed with a margin around it.
#pragma once

#include "common/poly_mesh.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace graniq {

// Margin around a tile's core, in typical point spacings: enough for the
// reconstruction near the core's edge to see what the whole cloud's sees.
constexpr double kTileMarginSpacings = 8.0;

// Columns and rows of tiles over the x-y plane. Column i's core is
// [xCuts[i - 1], xCuts[i]), the first reaching to -infinity and the last to
// +infinity, so that every position lies in exactly one core; rows alike in y.
struct TileLayout {
  std::vector<double> xCuts, yCuts;  // inner cut positions, increasing
  double margin = 0.0;               // metres, on every side of a core

  std::size_t columns() const { return xCuts.size() + 1; }
  std::size_t rows() const { return yCuts.size() + 1; }
  std::size_t count() const { return columns() * rows(); }
  // The column (row) whose core holds x (y).
  std::size_t columnOf(double x) const;
  std::size_t rowOf(double y) const;
  // Tile t is column t % columns(), row t / columns().
  std::size_t tileOf(double x, double y) const { return rowOf(y) * columns() + columnOf(x); }
};

// sqrt(area / n) over the points' x-y bounding box: their typical spacing for a
// scan that covers its box; 0 for fewer than two points or no area.
double typicalSpacing(const std::vector<Point3>& points);

// Lays tiles of equal size over the points' x-y bounding box, about
// ceil(n / pointsPerTile) of them in a grid shaped like the box. The points
// alone decide the layout, never the thread count.
// @param pointsPerTile  > 0
// @param minimumMargin  metres; the margin is kTileMarginSpacings typical
//                       spacings or this, whichever is larger
TileLayout planTiles(const std::vector<Point3>& points, std::size_t pointsPerTile, double minimumMargin);

// The indices of the points in each tile's core widened by the margin, in
// increasing order, so that a tile ranks its points as the whole cloud does.
// @throws std::length_error for 2^32 or more points
std::vector<std::vector<std::uint32_t>> tilePoints(const std::vector<Point3>& points, const TileLayout& layout);

// The tile that owns a triangle: the one whose core holds its corner of
// smallest (x, y, z). Every triangle has one owner, and a triangle found by two
// tiles has the same owner in both.
std::size_t owningTile(const TileLayout& layout, const Point3& a, const Point3& b, const Point3& c);

}  // namespace graniq
