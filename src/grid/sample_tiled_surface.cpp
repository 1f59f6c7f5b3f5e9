#include "grid/sample_tiled_surface.h"

#include "common/call_context.h"
#include "common/trace.h"
#include "grid/dense_mesh.h"
#include "grid/sample_points_from_mesh.h"
#include "surface/advancing_front.h"
#include "surface/tiling.h"

#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace graniq {
namespace {

using LocalTriangles = std::vector<std::array<std::uint32_t, 3>>;

// What one tile keeps between the passes.
struct Tile {
  std::vector<std::uint32_t> points;  // global indices, increasing
  LocalTriangles triangles;           // into `points`
  std::vector<double> ownShortest;    // shortest edge of each triangle the tile owns
  double zmin = std::numeric_limits<double>::infinity(), zmax = -std::numeric_limits<double>::infinity();
};

std::vector<Point3> pointsOf(const std::vector<Point3>& all, const std::vector<std::uint32_t>& indices) {
  std::vector<Point3> local;
  local.reserve(indices.size());
  for (std::uint32_t i : indices) local.push_back(all[i]);
  return local;
}

// Shares of the tiled surface's time: the triangulations, then the sampling.
constexpr double kTiledSurfaceShare = 0.97;
// A tile's triangulation against the rebuilding of its mesh, in progress counts.
constexpr std::size_t kTriangulationWeight = 4;

// Runs work(t) for every tile, a tile per task, in the calling thread's call
// (the tiles trace), and counts each tile `weight` times in `progress`. A tile
// waiting on its own parallel steps takes no other tile meanwhile, so no more
// tiles are held in memory than there are threads.
template <typename Work>
void forEachTile(std::size_t count, ProgressCounter& progress, std::size_t weight, Work&& work) {
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, count, 1),
      inThisCall([&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t t = range.begin(); t != range.end(); ++t) {
          tbb::this_task_arena::isolate([&] { work(t); });
          progress.add(weight);
        }
      }),
      tbb::simple_partitioner());
}

// The nodes of one axis whose position lies in each core along that axis:
// block[i] = first and last node of core i (first > last when none).
// @param coreOf the core of a position along the axis (TileLayout::columnOf or rowOf)
template <typename CoreOf>
std::vector<std::pair<int, int>> coreNodes(int count, double resolution, float origin, std::size_t cores,
                                           CoreOf&& coreOf) {
  std::vector<std::pair<int, int>> nodes(cores, {0, -1});
  for (int i = 0; i < count; ++i) {
    const std::size_t core = coreOf(nodePosition(i, resolution, origin));
    if (nodes[core].first > nodes[core].second) nodes[core].first = i;
    nodes[core].second = i;
  }
  return nodes;
}

}  // namespace

void requireValidSurfaceSettings(const SurfaceSettings& settings) {
  const int tiles = static_cast<int>(settings.tiles), surface = static_cast<int>(settings.surface);
  if (tiles < static_cast<int>(TileMode::Off) || tiles > static_cast<int>(TileMode::On)) {
    throw std::runtime_error("Surface settings: tiles must be off (0), automatic (1) or on (2), got " +
                             std::to_string(tiles));
  }
  if (surface < static_cast<int>(SurfaceKind::AdvancingFront) || surface > static_cast<int>(SurfaceKind::HeightField)) {
    throw std::runtime_error("Surface settings: surface must be the advancing front (0) or a height field (1), got " +
                             std::to_string(surface));
  }
  if (settings.pointsPerTile == 0) throw std::runtime_error("Surface settings: pointsPerTile must be positive, got 0");
}

bool useTiles(const SurfaceSettings& settings, std::size_t points) {
  switch (settings.tiles) {
    case TileMode::Off:
      return false;
    case TileMode::On:
      return points > settings.pointsPerTile;
    case TileMode::Automatic:
      return points > kAutomaticTilingPoints && points > settings.pointsPerTile;
  }
  return false;
}

void sampleTiledSurface(CloudPtr& cloud, double resolution, const SurfaceSettings& settings,
                        std::vector<double>& gridInfo) {
  trace("sampleTiledSurface start size: ", static_cast<std::uint64_t>(cloud->size()));
  requireValidSurfaceSettings(settings);
  std::optional<ProgressStage> stage(std::in_place, "surface", kTiledSurfaceShare);

  // 1. The grid, the points and the tiles. A kept triangle is no longer than
  // the large-triangle limit, so the margin is at least its floor.
  const GridPlan plan = planGrid(*cloud, resolution);
  appendGridInfo(plan, gridInfo);
  std::vector<Point3> points;
  points.reserve(cloud->size());
  for (const auto& p : cloud->points) points.emplace_back(p.x, p.y, p.z);
  decltype(cloud->points)().swap(cloud->points);  // the grid replaces it; the points hold all that is needed
  const double scale = reconstructionScale(points);
  const TileLayout layout =
      planTiles(points, settings.pointsPerTile, kMaxTriangleTwoEdgeResolutions * resolution);
  std::vector<Tile> tiles(layout.count());
  {
    std::vector<std::vector<std::uint32_t>> lists = tilePoints(points, layout);
    for (std::size_t t = 0; t < tiles.size(); ++t) tiles[t].points = std::move(lists[t]);
  }
  trace("sampleTiledSurface tiles: ", static_cast<std::uint64_t>(layout.columns()), " x ",
        static_cast<std::uint64_t>(layout.rows()), " margin ", layout.margin);

  // 2. Each tile's triangles, and the shortest edges of those it owns.
  ProgressCounter triangulated((kTriangulationWeight + 1) * tiles.size());
  forEachTile(tiles.size(), triangulated, kTriangulationWeight, [&](std::size_t t) {
    Tile& tile = tiles[t];
    const std::vector<Point3> local = pointsOf(points, tile.points);
    const TriangleSoup soup = surfaceTriangles(local, settings.surface, scale);
    tile.triangles.reserve(soup.size());
    for (const auto& s : soup) {
      tile.triangles.push_back(
          {static_cast<std::uint32_t>(s[0]), static_cast<std::uint32_t>(s[1]), static_cast<std::uint32_t>(s[2])});
      const Point3 &a = local[s[0]], &b = local[s[1]], &c = local[s[2]];
      if (owningTile(layout, a, b, c) == t) {
        tile.ownShortest.push_back(shortestEdge(a, b, c));
      }
    }
  });

  // 3. One limit for the whole cloud, from every owned triangle once.
  std::vector<double> shortest;
  {
    std::size_t owned = 0;
    for (const Tile& tile : tiles) owned += tile.ownShortest.size();
    shortest.reserve(owned);
    for (Tile& tile : tiles) {
      shortest.insert(shortest.end(), tile.ownShortest.begin(), tile.ownShortest.end());
      std::vector<double>().swap(tile.ownShortest);
    }
  }
  const double median = medianOf(shortest);
  std::vector<double>().swap(shortest);
  const double limit = largeTriangleLimit(median, resolution);

  // 4. Each tile's mesh without its large triangles: the kept faces as the
  // sampling presents them, and the heights of those the tile owns.
  forEachTile(tiles.size(), triangulated, 1, [&](std::size_t t) {
    Tile& tile = tiles[t];
    const std::vector<Point3> local = pointsOf(points, tile.points);
    TriangleSoup soup(tile.triangles.size());
    for (std::size_t k = 0; k < soup.size(); ++k) soup[k] = {tile.triangles[k][0], tile.triangles[k][1], tile.triangles[k][2]};
    LocalTriangles().swap(tile.triangles);
    PolyMesh mesh = meshOfSoup(local, soup);
    TriangleSoup().swap(soup);
    deleteLargeTriangles(mesh, limit);
    tile.triangles.reserve(mesh.size_of_facets());
    for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
      const auto h = f->halfedge();
      const auto a = h->vertex(), b = h->next()->vertex(), c = h->opposite()->vertex();
      tile.triangles.push_back({static_cast<std::uint32_t>(a->id()), static_cast<std::uint32_t>(b->id()),
                                static_cast<std::uint32_t>(c->id())});
      if (owningTile(layout, a->point(), b->point(), c->point()) != t) continue;
      for (const auto& v : {a, b, c}) {
        tile.zmin = std::min(tile.zmin, v->point().z());
        tile.zmax = std::max(tile.zmax, v->point().z());
      }
    }
  });

  // 5. One vertical span for the whole cloud.
  double zmin = std::numeric_limits<double>::infinity(), zmax = -zmin;
  for (const Tile& tile : tiles) {
    zmin = std::min(zmin, tile.zmin);
    zmax = std::max(zmax, tile.zmax);
  }
  VerticalSpan span;  // no segment when no tile owns a face
  if (zmin <= zmax) span = verticalSpan(zmin, zmax, resolution);

  // 6. Every node from the tile whose core holds it.
  Cloud grid = emptyGrid(plan);
  const auto columns = coreNodes(plan.columns, resolution, plan.min_pt.x, layout.columns(),
                                 [&](double x) { return layout.columnOf(x); });
  const auto rows =
      coreNodes(plan.rows, resolution, plan.min_pt.y, layout.rows(), [&](double y) { return layout.rowOf(y); });
  stage.emplace("sampling", 1.0 - kTiledSurfaceShare);
  ProgressCounter sampled(tiles.size());
  forEachTile(tiles.size(), sampled, 1, [&](std::size_t t) {
    Tile& tile = tiles[t];
    const NodeBlock block{columns[t % layout.columns()].first, columns[t % layout.columns()].second,
                          rows[t / layout.columns()].first, rows[t / layout.columns()].second};
    if (block.firstColumn <= block.lastColumn && block.firstRow <= block.lastRow) {
      std::vector<FaceTriangle> faces;
      faces.reserve(tile.triangles.size());
      for (const auto& k : tile.triangles) {
        faces.push_back(faceTriangle(points[tile.points[k[0]]], points[tile.points[k[1]]], points[tile.points[k[2]]]));
      }
      sampleNodes(faces, plan, resolution, span, block, grid);
    }
    LocalTriangles().swap(tile.triangles);
    std::vector<std::uint32_t>().swap(tile.points);
  });

  cloud->swap(grid);
  trace("sampleTiledSurface end size: ", static_cast<std::uint64_t>(cloud->size()));
}

}  // namespace graniq
