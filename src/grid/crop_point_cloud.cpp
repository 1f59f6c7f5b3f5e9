#include "grid/crop_point_cloud.h"

#include "common/error.h"
#include "common/trace.h"
#include "grid/fill_holes_in_grid.h"

#include <sstream>
#include <stdexcept>

namespace graniq {
namespace {

enum Mask : int { kValid = 0, kMissingNode = 1, kBorderConnected = 2 };

}  // namespace

void cropPointCloud(CloudPtr& grid, std::vector<double>& gridInfo) {
  trace("Start  cropPointCloud");
  const int width = static_cast<int>(gridInfo[2]);
  const int height = static_cast<int>(gridInfo[3]);

  // 1. Mask, indexed [column][row].
  std::vector<std::vector<int>> mask(width, std::vector<int>(height, kValid));
  for (int c = 0; c < width; ++c) {
    for (int r = 0; r < height; ++r) {
      if (grid->at(c, r).z == 1.0) mask[c][r] = kMissingNode;
    }
  }

  // 2. One spiral pass from the corner inwards marks missing nodes that touch
  // the border, directly or through nodes marked earlier in the pass.
  auto isMarked = [&](int c, int r) {
    return c >= 0 && c < width && r >= 0 && r < height && mask[c][r] == kBorderConnected;
  };
  for (const auto& node : spiralOrder(width, height)) {
    const int c = node[0];
    const int r = node[1];
    if (mask[c][r] != kMissingNode) continue;
    const bool on_border = c == 0 || c == width - 1 || r == 0 || r == height - 1;
    if (on_border || isMarked(c - 1, r) || isMarked(c + 1, r) || isMarked(c, r - 1) || isMarked(c, r + 1)) {
      mask[c][r] = kBorderConnected;
    }
  }

  // 3. Peel rows and columns [c0, c1) x [r0, r1) that hold marked nodes.
  int c0 = 0, c1 = width, r0 = 0, r1 = height;
  auto rowMarked = [&](int r) {
    for (int c = c0; c < c1; ++c) {
      if (mask[c][r] == kBorderConnected) return true;
    }
    return false;
  };
  auto columnMarked = [&](int c) {
    for (int r = r0; r < r1; ++r) {
      if (mask[c][r] == kBorderConnected) return true;
    }
    return false;
  };
  auto empty = [&] { return c0 >= c1 || r0 >= r1; };
  bool dropped = true;
  while (dropped && !empty()) {
    dropped = false;
    if (!empty() && rowMarked(r0)) { ++r0; dropped = true; }
    if (!empty() && columnMarked(c1 - 1)) { --c1; dropped = true; }
    if (!empty() && rowMarked(r1 - 1)) { --r1; dropped = true; }
    if (!empty() && columnMarked(c0)) { ++c0; dropped = true; }
  }
  if (empty()) {
    std::ostringstream msg;
    msg << "cropPointCloud: missing nodes connected to the border reach every row or column of the "
        << width << " x " << height << " grid; no complete grid is left to evaluate";
    fail(ErrorCode::Grid, msg.str());
  }

  // 4. The trimmed grid.
  Cloud trimmed(static_cast<std::uint32_t>(c1 - c0), static_cast<std::uint32_t>(r1 - r0));
  trimmed.is_dense = false;
  for (int c = c0; c < c1; ++c) {
    for (int r = r0; r < r1; ++r) {
      const auto& from = grid->at(c, r);
      auto& to = trimmed.at(c - c0, r - r0);
      to.x = from.x;
      to.y = from.y;
      to.z = from.z;
    }
  }
  pcl::copyPointCloud(trimmed, *grid);
  gridInfo[2] = c1 - c0;
  gridInfo[3] = r1 - r0;
  trace("cropPointCloud end");
}

}  // namespace graniq
