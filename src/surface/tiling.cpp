#include "surface/tiling.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace graniq {
namespace {

struct Box {
  double xmin, xmax, ymin, ymax;
};

Box boxOf(const std::vector<Point3>& points) {
  Box b{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (const Point3& p : points) {
    b.xmin = std::min(b.xmin, p.x());
    b.xmax = std::max(b.xmax, p.x());
    b.ymin = std::min(b.ymin, p.y());
    b.ymax = std::max(b.ymax, p.y());
  }
  return b;
}

// count - 1 cuts that split [lo, hi] into count equal parts.
std::vector<double> cuts(double lo, double hi, std::size_t count) {
  std::vector<double> at;
  for (std::size_t i = 1; i < count; ++i) at.push_back(lo + (hi - lo) * static_cast<double>(i) / count);
  return at;
}

// The cores (first..last) whose widened interval holds v.
std::pair<std::size_t, std::size_t> widenedCores(const std::vector<double>& at, double margin, double v) {
  // Core i is [at[i-1], at[i]); widened, [at[i-1] - margin, at[i] + margin].
  const std::size_t first = std::lower_bound(at.begin(), at.end(), v - margin) - at.begin();
  const std::size_t last = std::upper_bound(at.begin(), at.end(), v + margin) - at.begin();
  return {first, last};
}

}  // namespace

std::size_t TileLayout::columnOf(double x) const {
  return std::upper_bound(xCuts.begin(), xCuts.end(), x) - xCuts.begin();
}

std::size_t TileLayout::rowOf(double y) const {
  return std::upper_bound(yCuts.begin(), yCuts.end(), y) - yCuts.begin();
}

double typicalSpacing(const std::vector<Point3>& points) {
  if (points.size() < 2) return 0.0;
  const Box b = boxOf(points);
  const double area = (b.xmax - b.xmin) * (b.ymax - b.ymin);
  const double spacing = std::sqrt(area / static_cast<double>(points.size()));
  return std::isfinite(spacing) ? spacing : 0.0;
}

TileLayout planTiles(const std::vector<Point3>& points, std::size_t pointsPerTile, double minimumMargin) {
  TileLayout layout;
  layout.margin = std::max(kTileMarginSpacings * typicalSpacing(points), minimumMargin);
  if (points.empty() || pointsPerTile == 0) return layout;
  const Box b = boxOf(points);
  const double width = b.xmax - b.xmin, height = b.ymax - b.ymin;
  if (!(width >= 0.0 && height >= 0.0) || !std::isfinite(width * height)) return layout;
  const double tiles = std::ceil(static_cast<double>(points.size()) / static_cast<double>(pointsPerTile));
  if (tiles <= 1.0) return layout;
  // Columns over rows as width over height, so that tiles come out about square.
  double columns = 1.0, rows = 1.0;
  if (height <= 0.0) {
    columns = tiles;
  } else if (width <= 0.0) {
    rows = tiles;
  } else {
    columns = std::clamp(std::round(std::sqrt(tiles * width / height)), 1.0, tiles);
    rows = std::ceil(tiles / columns);
  }
  layout.xCuts = cuts(b.xmin, b.xmax, static_cast<std::size_t>(columns));
  layout.yCuts = cuts(b.ymin, b.ymax, static_cast<std::size_t>(rows));
  return layout;
}

std::vector<std::vector<std::uint32_t>> tilePoints(const std::vector<Point3>& points, const TileLayout& layout) {
  if (points.size() >= std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("tilePoints: too many points for 32-bit indices");
  }
  std::vector<std::vector<std::uint32_t>> tiles(layout.count());
  // Counted first, so that every list is allocated once.
  std::vector<std::size_t> counts(layout.count(), 0);
  auto forEachTile = [&](const Point3& p, auto&& visit) {
    const auto [c0, c1] = widenedCores(layout.xCuts, layout.margin, p.x());
    const auto [r0, r1] = widenedCores(layout.yCuts, layout.margin, p.y());
    for (std::size_t r = r0; r <= r1; ++r) {
      for (std::size_t c = c0; c <= c1; ++c) visit(r * layout.columns() + c);
    }
  };
  for (const Point3& p : points) forEachTile(p, [&](std::size_t t) { ++counts[t]; });
  for (std::size_t t = 0; t < tiles.size(); ++t) tiles[t].reserve(counts[t]);
  for (std::size_t i = 0; i < points.size(); ++i) {
    forEachTile(points[i], [&](std::size_t t) { tiles[t].push_back(static_cast<std::uint32_t>(i)); });
  }
  return tiles;
}

std::size_t owningTile(const TileLayout& layout, const Point3& a, const Point3& b, const Point3& c) {
  const Point3& first = std::min({a, b, c});  // CGAL orders points by x, then y, then z
  return layout.tileOf(first.x(), first.y());
}

}  // namespace graniq
