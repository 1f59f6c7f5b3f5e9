#include "grid/sample_tiled_surface.h"

#include "core_test_common.h"
#include "grid/create_dense_grid_point_cloud.h"
#include "grid/dense_mesh.h"
#include "grid/sample_points_from_mesh.h"
#include "surface/tiling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using graniq::SurfaceKind;
using graniq::SurfaceSettings;
using graniq::TileMode;

// A raster of columns x rows pixels at `spacing` metres, centred, heights from
// z(x, y); pixels where keep(x, y) is false are left out. The plane is tilted
// by `tilt` (dz/dx) and turned by `turn` radians about the vertical.
struct RasterPlan {
  int columns = 100, rows = 100;
  double spacing = 1e-6;
  double tilt = 0.0, turn = 0.0;
  std::function<double(double, double)> z;
  std::function<bool(double, double)> keep = [](double, double) { return true; };
};

graniq::CloudPtr raster(const RasterPlan& s) {
  graniq::CloudPtr cloud(new graniq::Cloud);
  const double cx = (s.columns - 1) * s.spacing / 2, cy = (s.rows - 1) * s.spacing / 2;
  for (int r = 0; r < s.rows; ++r) {
    for (int c = 0; c < s.columns; ++c) {
      const double u = c * s.spacing - cx, v = r * s.spacing - cy;
      if (!s.keep(u, v)) continue;
      const double w = s.z(u, v) + s.tilt * u;
      const double x = u * std::cos(s.turn) - v * std::sin(s.turn), y = u * std::sin(s.turn) + v * std::cos(s.turn);
      cloud->push_back(graniq::makePoint(float(x), float(y), float(w)));
    }
  }
  return cloud;
}

// Heights as quantised instrument heights: a wave and a noise of its own at
// each pixel, in 0.1 nm steps.
std::function<double(double, double)> texture(double spacing, int seed) {
  return [=](double x, double y) {
    double noise = std::sin(x / spacing * 12.9898 + y / spacing * 78.233 + seed) * 43758.5453;
    noise -= std::floor(noise);
    const double z = 0.3 * spacing * std::sin(x / (7 * spacing)) * std::cos(y / (11 * spacing)) +
                     0.05 * spacing * (noise - 0.5);
    return std::round(z / 1e-10) * 1e-10;
  };
}

// The grid as sampled, before trimming and filling: whole cloud or tiles.
struct Sampled {
  graniq::Cloud grid;
  std::vector<double> info;
};

Sampled sampled(const graniq::CloudPtr& input, double resolution, const SurfaceSettings& settings) {
  graniq::CloudPtr cloud(new graniq::Cloud(*input));
  Sampled out;
  testing::internal::CaptureStdout();
  graniq::formRemoval(cloud);
  if (settings.tiles == TileMode::On) {
    graniq::sampleTiledSurface(cloud, resolution, settings, out.info);
  } else {
    const graniq::PolyMesh mesh = graniq::denseMesh(cloud, resolution, settings.surface);
    graniq::samplePointsFromMesh(cloud, mesh, resolution, out.info);
  }
  testing::internal::GetCapturedStdout();
  out.grid = *cloud;
  return out;
}

std::size_t tileCount(const graniq::CloudPtr& input, double resolution, std::size_t pointsPerTile) {
  graniq::CloudPtr cloud(new graniq::Cloud(*input));
  testing::internal::CaptureStdout();
  graniq::formRemoval(cloud);
  testing::internal::GetCapturedStdout();
  std::vector<graniq::Point3> points;
  for (const auto& p : cloud->points) points.emplace_back(p.x, p.y, p.z);
  return graniq::planTiles(points, pointsPerTile, 10 * resolution).count();
}

// Same grid, same missing nodes, heights within tolerance; the count of
// differing heights is returned for the message.
void expectSameGrid(const Sampled& whole, const Sampled& tiled, double tolerance) {
  ASSERT_EQ(tiled.info, whole.info);
  ASSERT_EQ(tiled.grid.width, whole.grid.width);
  ASSERT_EQ(tiled.grid.height, whole.grid.height);
  std::size_t missing = 0, differ = 0, missingDiffer = 0;
  double worst = 0.0;
  for (std::size_t i = 0; i < whole.grid.size(); ++i) {
    const auto &a = whole.grid[i], &b = tiled.grid[i];
    ASSERT_EQ(a.x, b.x);
    ASSERT_EQ(a.y, b.y);
    const bool aMissing = a.z == graniq::kMissingHeight, bMissing = b.z == graniq::kMissingHeight;
    missing += aMissing;
    if (aMissing != bMissing) {
      ++missingDiffer;
    } else if (!aMissing && a.z != b.z) {
      ++differ;
      worst = std::max(worst, double(std::fabs(a.z - b.z)));
    }
  }
  EXPECT_EQ(missingDiffer, 0u) << "nodes missing in one grid only, of " << missing << " missing";
  EXPECT_LE(worst, tolerance) << differ << " of " << whole.grid.size() << " heights differ";
}

// Sq (root mean square height) of the finished grid.
double gridSq(const graniq::Cloud& grid) {
  double sum = 0.0;
  for (const auto& p : grid.points) sum += double(p.z) * p.z;
  return std::sqrt(sum / grid.size());
}

struct TileCase {
  const char* name;
  RasterPlan plan;
  std::size_t pointsPerTile;
};

void PrintTo(const TileCase& c, std::ostream* os) { *os << c.name; }

std::vector<TileCase> tileCases() {
  const double s = 1e-6;
  std::vector<TileCase> cases;
  RasterPlan square;
  square.columns = square.rows = 120;
  square.z = texture(s, 1);
  cases.push_back({"Square", square, 2000});

  RasterPlan oblong;
  oblong.columns = 260;
  oblong.rows = 60;
  oblong.spacing = 1.66e-6;
  oblong.z = texture(oblong.spacing, 2);
  cases.push_back({"Oblong", oblong, 2500});

  RasterPlan tilted = square;
  tilted.z = texture(s, 3);
  tilted.tilt = 0.1;
  tilted.turn = 0.35;
  cases.push_back({"TiltedAndTurned", tilted, 2000});

  // Unmeasured pixels: single ones, as instruments drop them, and pits wider
  // than the large-triangle limit, one of them on a seam. (Pits narrower than
  // the limit are bridged, and how is the front's choice: see TiledRoughness.)
  RasterPlan pits = square;
  pits.z = texture(s, 4);
  pits.keep = [s](double x, double y) {
    for (const auto& [cx, cy, r] : {std::array<double, 3>{-30, -35, 6.5}, {25, 31, 7}, {-20, 5, 6}}) {
      if (std::hypot(x / s - cx, y / s - cy) < r) return false;
    }
    return std::fmod(std::fabs(x * 7 + y * 13) / s, 97.0) >= 1.0;
  };
  cases.push_back({"UnmeasuredPits", pits, 2000});

  // A hole 30 pixels wide where four tiles meet, wider than the margin.
  RasterPlan hole = square;
  hole.z = texture(s, 5);
  hole.keep = [s](double x, double y) { return std::hypot(x, y) >= 15 * s; };
  cases.push_back({"HoleAcrossTheSeams", hole, 3600});

  // A round scan: the seams run into a curved, ragged border.
  RasterPlan round = square;
  round.z = texture(s, 6);
  round.keep = [s](double x, double y) { return std::hypot(x, y) < (58 + 2 * std::sin(x / s)) * s; };
  cases.push_back({"RoundScanBorder", round, 2000});
  return cases;
}

class TiledSurface : public testing::TestWithParam<TileCase> {};

TEST_P(TiledSurface, RasterGivesTheWholeCloudsGrid) {
  const TileCase& c = GetParam();
  const graniq::CloudPtr cloud = raster(c.plan);
  ASSERT_GE(tileCount(cloud, c.plan.spacing, c.pointsPerTile), 4u);
  const Sampled whole = sampled(cloud, c.plan.spacing, {TileMode::Off});
  const Sampled tiled = sampled(cloud, c.plan.spacing, {TileMode::On, SurfaceKind::AdvancingFront, c.pointsPerTile});
  expectSameGrid(whole, tiled, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Rasters, TiledSurface, testing::ValuesIn(tileCases()),
                         [](const testing::TestParamInfo<TileCase>& info) { return info.param.name; });

// A scattered cloud: a jittered 50 um lattice with 5 um noise, tilted. Its
// near-co-circular quads may be split otherwise near a seam, so only the
// grid's roughness must agree.
graniq::CloudPtr scatteredCloud() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> jitter(-1e-5, 1e-5);
  std::normal_distribution<double> noise(0.0, 5e-6);
  graniq::CloudPtr cloud(new graniq::Cloud);
  for (int i = 0; i < 160; ++i) {
    for (int j = 0; j < 120; ++j) {
      const double x = i * 5e-5 - 0.004 + jitter(rng), y = j * 5e-5 - 0.003 + jitter(rng);
      cloud->push_back(graniq::makePoint(float(x), float(y), float(0.05 * x + noise(rng))));
    }
  }
  return cloud;
}

// Pits twenty pixels deep, whose walls are too steep for the reconstruction to
// follow, and unmeasured pits 3 to 9 pixels wide, which it bridges. Which
// triangles it picks there depends on the order in which its front reaches
// them and on Delaunay cells whose spheres reach far; a tile need not share
// either with the whole cloud.
graniq::CloudPtr pits() {
  const double s = 1e-6;
  RasterPlan plan;
  plan.columns = plan.rows = 120;
  plan.keep = [s](double x, double y) {
    for (const auto& [cx, cy, r] : {std::array<double, 3>{-30, 20, 4.5}, {-20, 5, 2.5}, {5, -20, 1.5}}) {
      if (std::hypot(x / s - cx, y / s - cy) < r) return false;
    }
    return true;
  };
  const auto base = texture(s, 4);
  plan.z = [base, s](double x, double y) {
    for (const auto& c : {std::pair{-30.0, -20.0}, {25.0, 31.0}, {0.5, 0.5}, {40.0, -41.0}}) {
      if (std::hypot(x / s - c.first, y / s - c.second) < 4.5) return base(x, y) - 20 * s;
    }
    return base(x, y);
  };
  return raster(plan);
}

struct RoughCase {
  const char* name;
  graniq::CloudPtr (*cloud)();
  double resolution;
  std::size_t pointsPerTile;
};

void PrintTo(const RoughCase& c, std::ostream* os) { *os << c.name; }

class TiledRoughness : public testing::TestWithParam<RoughCase> {};

TEST_P(TiledRoughness, GridKeepsItsRoughness) {
  const RoughCase& c = GetParam();
  const graniq::CloudPtr input = c.cloud();
  ASSERT_GE(tileCount(input, c.resolution, c.pointsPerTile), 4u);
  auto finished = [&](const SurfaceSettings& settings) {
    graniq::CloudPtr cloud(new graniq::Cloud(*input));
    testing::internal::CaptureStdout();
    graniq::createDenseGridPointCloud(cloud, c.resolution, settings);
    testing::internal::GetCapturedStdout();
    return cloud;
  };
  const graniq::CloudPtr whole = finished({TileMode::Off});
  const graniq::CloudPtr tiled = finished({TileMode::On, SurfaceKind::AdvancingFront, c.pointsPerTile});
  ASSERT_EQ(tiled->width, whole->width);
  ASSERT_EQ(tiled->height, whole->height);
  EXPECT_NEAR(gridSq(*tiled), gridSq(*whole), 1e-3 * gridSq(*whole));
}

INSTANTIATE_TEST_SUITE_P(Clouds, TiledRoughness,
                         testing::Values(RoughCase{"Scattered", scatteredCloud, 5e-5, 3000},
                                         RoughCase{"Pits", pits, 1e-6, 2000}),
                         [](const testing::TestParamInfo<RoughCase>& info) { return info.param.name; });

TEST(TiledSurface, SameGridForAnyThreadCount) {
  for (SurfaceKind kind : {SurfaceKind::AdvancingFront, SurfaceKind::HeightField}) {
    const graniq::CloudPtr input = scatteredCloud();
    const auto grids = graniq_test::underThreadCounts([&] {
      const Sampled s = sampled(input, 5e-5, {TileMode::On, kind, 3000});
      std::vector<float> z;
      for (const auto& p : s.grid.points) z.push_back(p.z);
      return z;
    });
    EXPECT_EQ(grids[1], grids[0]);
    EXPECT_EQ(grids[2], grids[0]);
  }
}

// The same raster in other units gives the same grid in those units, for both
// surfaces, whole and tiled: every length the surface step compares (margins,
// the large-triangle limit, the vertical span) follows the scan.
TEST(SurfaceSettings, GridScalesWithTheScan) {
  RasterPlan plan;
  plan.columns = 120;
  plan.rows = 90;
  plan.z = texture(1e-6, 8);
  plan.keep = [](double x, double y) {
    const double u = x / 1e-6, v = y / 1e-6;
    return !(v > -5 && v < 9 && u < 40) && std::hypot(u - 30, v - 25) >= 8 && std::hypot(u + 35, v + 30) >= 3;
  };
  const graniq::CloudPtr input = raster(plan);
  for (SurfaceKind kind : {SurfaceKind::AdvancingFront, SurfaceKind::HeightField}) {
    for (TileMode tiles : {TileMode::Off, TileMode::On}) {
      const SurfaceSettings settings{tiles, kind, 2000};
      std::vector<graniq::CloudPtr> grids;
      for (int k : {0, -8, 5}) {
        graniq::CloudPtr cloud(new graniq::Cloud(*input));
        for (auto& p : cloud->points) {
          p.x = std::ldexp(p.x, k);
          p.y = std::ldexp(p.y, k);
          p.z = std::ldexp(p.z, k);
        }
        testing::internal::CaptureStdout();
        graniq::createDenseGridPointCloud(cloud, std::ldexp(1e-6, k), settings);
        testing::internal::GetCapturedStdout();
        for (auto& p : cloud->points) p.z = std::ldexp(p.z, -k);
        grids.push_back(cloud);
      }
      const double sq = gridSq(*grids[0]);
      for (std::size_t g = 1; g < grids.size(); ++g) {
        ASSERT_EQ(grids[g]->width, grids[0]->width);
        ASSERT_EQ(grids[g]->height, grids[0]->height);
        EXPECT_NEAR(gridSq(*grids[g]), sq, 1e-6 * sq) << (kind == SurfaceKind::HeightField) << int(tiles);
      }
    }
  }
}

// The height field spans every gap inside the scan's outline, and the
// large-triangle limit (two edges of at most ten pixels here) decides which
// spans stay: an unmeasured pit 4 pixels wide is bridged, one 14 pixels wide
// stays a gap.
TEST(SurfaceSettings, HeightFieldKeepsGapsWiderThanTheLimit) {
  auto missingNearPit = [](const Sampled& s) {  // the scan's own border aside
    std::size_t n = 0;
    for (const auto& p : s.grid.points) n += p.z == graniq::kMissingHeight && std::hypot(p.x, p.y) < 20e-6;
    return n;
  };
  for (double width : {4.0, 14.0}) {
    RasterPlan plan;
    plan.columns = plan.rows = 80;
    plan.z = texture(1e-6, 9);
    plan.keep = [width](double x, double y) { return std::hypot(x, y) >= width / 2 * 1e-6; };
    const Sampled field = sampled(raster(plan), 1e-6, {TileMode::Off, SurfaceKind::HeightField});
    if (width < 5) {
      EXPECT_EQ(missingNearPit(field), 0u);
    } else {
      EXPECT_GT(missingNearPit(field), 100u);
    }
  }
}

TEST(SurfaceSettings, OutOfRangeSettingsAreRefusedByName) {
  struct Bad {
    SurfaceSettings settings;
    const char* message;
  };
  for (const Bad& bad : {Bad{{TileMode(3)}, "tiles must be off (0), automatic (1) or on (2), got 3"},
                         Bad{{TileMode::On, SurfaceKind(-1)}, "surface must be the advancing front (0) or a height field (1), got -1"},
                         Bad{{TileMode::On, SurfaceKind::HeightField, 0}, "pointsPerTile must be positive, got 0"}}) {
    graniq::CloudPtr cloud = raster(RasterPlan{20, 20, 1e-6, 0, 0, texture(1e-6, 1)});
    try {
      graniq::createDenseGridPointCloud(cloud, 1e-6, bad.settings);
      ADD_FAILURE() << "accepted: " << bad.message;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(bad.message), std::string::npos) << e.what();
    }
  }
}

TEST(TiledSurface, AutomaticTilesOnlyLargeClouds) {
  EXPECT_FALSE(graniq::useTiles({TileMode::Automatic}, graniq::kAutomaticTilingPoints));
  EXPECT_TRUE(graniq::useTiles({TileMode::Automatic}, graniq::kAutomaticTilingPoints + 1));
  EXPECT_FALSE(graniq::useTiles({TileMode::Off}, 100 * graniq::kAutomaticTilingPoints));
  EXPECT_TRUE(graniq::useTiles({TileMode::On, SurfaceKind::AdvancingFront, 1000}, 1001));
  EXPECT_FALSE(graniq::useTiles({TileMode::On, SurfaceKind::AdvancingFront, 1000}, 1000)) << "one tile is the whole";
}

}  // namespace
