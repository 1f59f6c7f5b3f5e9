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

// Clouds of more points than this are tiled by default: from here on the tiles
// save time and memory (see bench/README.md for the measurements), and below
// it results are exactly those of the whole-cloud reconstruction.
constexpr std::size_t kAutomaticTilingPoints = 262144;

// Points a tile's core holds on average. Small tiles keep their triangulation
// in cache and hold less memory, but every seam is a place where a scattered
// cloud's triangles may differ from the whole cloud's. On the noise scan at
// 0.05 mm (bench/README.md), 8k, 16k and 32k points a tile took 0.70, 0.72 and
// 0.75 of the whole-cloud CPU time and moved Sq by 1.4e-4, 3.2e-5 and 2.7e-6.
constexpr std::size_t kPointsPerTile = 16384;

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
