#pragma once

#include "common/cloud.h"
#include "surface/surface_settings.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace graniq {

// What the grid construction tells about the nodes of the grid it leaves.
struct GridNodes {
  // One entry per node of the final grid, in the cloud's order: 1 for a node the
  // hole filling set, 0 for a node sampled from the surface (or still missing).
  std::vector<std::uint8_t> filled;
  // Nodes the surface covered on the whole sampled grid, before any crop.
  std::size_t sampled = 0;
};

// Replaces the cloud by a regular height grid: form removal by rotation into
// the principal-axis frame, triangulation (of the whole cloud, or tile by tile;
// see sampleTiledSurface), sampling at the grid nodes, then, for a complete
// rectangle, trimming of incomplete borders and filling of enclosed holes.
// @param cloud      in: centred cloud, metres; out: organised grid (node (c, r) at
//                   r * width + c, spacing `resolution` in x and y, z the height,
//                   kMissingHeight at nodes the surface does not cover when
//                   settings.completeRectangle is off)
// @param resolution grid spacing, metres
// @param settings   the surface kind, whether to tile, rotate and complete
// @param nodes      out when not null
// @pre resolution > 0
void createDenseGridPointCloud(CloudPtr& cloud, double resolution, const SurfaceSettings& settings = {},
                               GridNodes* nodes = nullptr);

// Principal axes of the cloud as columns, largest variance first, right-handed.
// @throws pcl::InitFailedException for fewer than three points
Eigen::Matrix3f PCAcalc(const CloudPtr& cloud);

// Direction of one side of the smallest-area rectangle that encloses the points.
// @return a unit vector, or zero when the points do not span an area
Eigen::Vector2d minimumAreaRectangleSide(const std::vector<Eigen::Vector2d>& points);

// A right-handed frame with the principal axes' third column as its normal and
// its first two columns along the sides of the smallest rectangle that encloses
// the cloud projected into that plane; of the four side directions, the one
// nearest to the cloud's own +x becomes the first column. The principal axes
// are returned unchanged when the projected points do not span an area.
// @param cloud metres, centred
// @param axes  the principal axes as PCAcalc gives them
Eigen::Matrix3f alignAxesWithScan(const Cloud& cloud, const Eigen::Matrix3f& axes);

// Rotates the cloud in place into the frame of alignAxesWithScan: afterwards z
// runs along the direction of least variance, the normal of the mean plane, and
// x and y along the sides of the scan.
void formRemoval(CloudPtr& cloud);

}  // namespace graniq
