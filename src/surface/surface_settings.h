// How the grid path builds the surface it samples.
#pragma once

#include <cstddef>

namespace graniq {

// Whether the surface is reconstructed tile by tile (see surface/tiling.h).
enum class TileMode {
  Off,        // the whole cloud at once
  Automatic,  // tiles above kAutomaticTilingPoints points
  On,         // tiles whenever the cloud holds more than one tile's points
};

// The triangulation the grid is sampled from.
enum class SurfaceKind {
  AdvancingFront,  // interpolating 3-D reconstruction; unmeasured pits stay gaps
  HeightField,     // 2-D Delaunay triangulation of the points in the scan's plane
};

// Points a tile's core holds on average. Small tiles keep their triangulation
// in cache and hold less memory, but every seam is a place where a scattered
// cloud's triangles may differ from the whole cloud's. On the noise scan at
// 0.05 mm (bench/README.md), 8k, 16k and 32k points a tile took 0.70, 0.72 and
// 0.75 of the whole-cloud CPU time and moved Sq by 1.4e-4, 3.2e-5 and 2.7e-6.
constexpr std::size_t kPointsPerTile = 16384;

// Clouds of more points than this are tiled by default. On two cores tiles
// measured faster from about 24k points on (0.65-0.79 of the whole cloud's wall
// time up to 75k points, under half from 130k, for the same CPU time or less;
// bench/README.md),
// so two tiles' worth is where they start. Below it results are exactly those
// of the whole-cloud reconstruction; above it a scattered cloud's may move by
// the seams' rounding (up to a few 1e-4 relative).
constexpr std::size_t kAutomaticTilingPoints = 2 * kPointsPerTile;

struct SurfaceSettings {
  TileMode tiles = TileMode::Automatic;
  SurfaceKind surface = SurfaceKind::AdvancingFront;
  std::size_t pointsPerTile = kPointsPerTile;  // target; the points alone decide the layout
  // The cloud is rotated into its principal axes before the grid is laid; off,
  // the grid lies in the scan's own x-y frame (a form is then removed later).
  bool principalAxes = true;
  // The grid is cropped to a complete rectangle and its holes filled; off,
  // nodes the surface does not cover keep the missing marker.
  bool completeRectangle = true;
};

}  // namespace graniq
