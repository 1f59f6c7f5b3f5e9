#pragma once

#include "common/cloud.h"
#include "surface/surface_settings.h"

#include <cstddef>
#include <vector>

namespace graniq {

// @throws std::runtime_error naming the field for a tile mode or surface kind
//         out of range, or a tile of no points
void requireValidSurfaceSettings(const SurfaceSettings& settings);

// Whether the grid path reconstructs a cloud of this many points in tiles.
bool useTiles(const SurfaceSettings& settings, std::size_t points);

// Replaces the cloud by the regular grid of samplePointsFromMesh(), the surface
// reconstructed tile by tile: the cloud's x-y box is split into tiles (see
// planTiles), each tile's core and margin are triangulated on their own and in
// parallel, and every node takes its height from the mesh of the tile whose
// core holds it. The tiles' meshes are never joined, so that a seam where two
// tiles disagree cannot break the surface. Every tile uses the whole cloud's
// reconstruction scale, one large-triangle limit (the median over all tiles'
// own triangles) and one vertical span, so that a node gets the whole cloud's
// height wherever its tile's triangles around it are the whole cloud's. Peak
// memory is the cloud, the grid and the tiles' triangle lists, plus the
// triangulations of the tiles in work at a time.
// @param cloud      in: rotated cloud, metres; out: organised grid, node (c, r) at r * width + c
// @param resolution grid spacing, metres
// @param settings   the surface kind and the tile size
// @param gridInfo   out: max x, max y, columns, rows appended in this order
// @pre resolution > 0
// @throws std::runtime_error as planGrid()
void sampleTiledSurface(CloudPtr& cloud, double resolution, const SurfaceSettings& settings,
                        std::vector<double>& gridInfo);

}  // namespace graniq
