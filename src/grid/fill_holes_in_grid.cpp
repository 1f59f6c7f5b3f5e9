#include "grid/fill_holes_in_grid.h"

#include "common/error.h"
#include "common/trace.h"

#include <pcl/filters/passthrough.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>

namespace graniq {
namespace {

constexpr double kMissing = 1.0;
constexpr int kRun = 4;  // nodes of one extrapolation run

// Steps (column, row) of the directions up, right, down, left.
constexpr int kStepColumn[4] = {0, 1, 0, -1};
constexpr int kStepRow[4] = {-1, 0, 1, 0};

double heightAt(const CloudPtr& grid, int column, int row) { return grid->at(column, row).z; }

// Whether one of the kRun nodes from (column, row) in direction `dir` is missing.
bool runHasMissing(const CloudPtr& grid, int column, int row, int dir) {
  for (int step = 1; step <= kRun; ++step) {
    if (heightAt(grid, column + step * kStepColumn[dir], row + step * kStepRow[dir]) == kMissing) return true;
  }
  return false;
}

std::size_t countMarkedNodes(const Cloud& grid) {
  return static_cast<std::size_t>(
      std::count_if(grid.begin(), grid.end(), [](const pcl::PointXYZRGBA& p) { return p.z == kMissing; }));
}

}  // namespace

double linearExtrapolate(double a, double b, double c, double d) {
  const double m = (a + b + c + d) / 4.0;
  const double slope = ((a - m) * -1.5 + (b - m) * -0.5 + (c - m) * 0.5 + (d - m) * 1.5) / 5.0;
  const double result = 4.0 * slope + (m - 1.5 * slope);
  return std::isfinite(result) ? result : kMissing;
}

std::array<int, 4> rateFillDirections(const CloudPtr& grid, int row, int column,
                                      const std::vector<double>& gridInfo) {
  const double width = gridInfo[2];
  const double height = gridInfo[3];
  const int dh = static_cast<int>(std::min(width - column, static_cast<double>(column)));
  const int dv = static_cast<int>(std::min(height - row, static_cast<double>(row)));
  const bool has_run[4] = {row > kRun - 1, column < width - kRun, row < height - kRun, column > kRun - 1};
  // Up and down are preferred for nodes nearer to the top or bottom border,
  // right and left for nodes nearer to a side border.
  const bool preferred[4] = {dv < dh, dv > dh, dv < dh, dv > dh};
  std::array<int, 4> scores{};
  for (int dir = 0; dir < 4; ++dir) {
    if (!has_run[dir]) {
      scores[dir] = -1;
    } else if (runHasMissing(grid, column, row, dir)) {
      scores[dir] = 0;
    } else {
      scores[dir] = preferred[dir] ? 2 : 1;
    }
  }
  return scores;
}

double computeFillValue(const CloudPtr& grid, const std::vector<double>& gridInfo, int column, int row) {
  const std::array<int, 4> scores = rateFillDirections(grid, row, column, gridInfo);
  const int best = *std::max_element(scores.begin(), scores.end());
  if (best <= 0) return kMissing;
  double sum = 0.0;
  int used = 0;
  for (int dir = 0; dir < 4; ++dir) {
    if (scores[dir] != best) continue;
    double z[kRun + 1];
    for (int step = 1; step <= kRun; ++step) {
      z[step] = heightAt(grid, column + step * kStepColumn[dir], row + step * kStepRow[dir]);
    }
    sum += linearExtrapolate(z[4], z[3], z[2], z[1]);
    ++used;
  }
  return sum / used;
}

std::vector<std::vector<int>> spiralOrder(int width, int height) {
  constexpr int kTurnColumn[4] = {0, 1, 0, -1};
  constexpr int kTurnRow[4] = {1, 0, -1, 0};
  const std::size_t total = static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0);
  std::vector<std::vector<int>> order;
  order.reserve(total);
  std::vector<bool> visited(total, false);
  int column = 0, row = 0, dir = 0;
  for (std::size_t i = 0; i < total; ++i) {
    order.push_back({column, row});
    visited[static_cast<std::size_t>(row) * width + column] = true;
    int next_column = column + kTurnColumn[dir];
    int next_row = row + kTurnRow[dir];
    const bool blocked = next_column < 0 || next_column >= width || next_row < 0 || next_row >= height ||
                         visited[static_cast<std::size_t>(next_row) * width + next_column];
    if (blocked) {
      dir = (dir + 1) % 4;
      next_column = column + kTurnColumn[dir];
      next_row = row + kTurnRow[dir];
    }
    column = next_column;
    row = next_row;
  }
  return order;
}

bool checkForMissingPoints(CloudPtr& grid) {
  trace("checkForMissingPoints start");
  pcl::PassThrough<pcl::PointXYZRGBA> band;
  band.setInputCloud(grid);
  band.setFilterFieldName("z");
  band.setFilterLimits(0.99f, 1.01f);
  Cloud inside;
  band.filter(inside);
  trace("checkForMissingPoints: Nbr of missing points: ", static_cast<std::uint64_t>(inside.size()));
  return !inside.empty();
}

void fillHolesInGrid(CloudPtr& grid, std::vector<double>& gridInfo) {
  trace("fillHolesInGrid start  ");
  const std::vector<std::vector<int>> order =
      spiralOrder(static_cast<int>(gridInfo[2]), static_cast<int>(gridInfo[3]));
  // From the centre of the spiral outwards: a node filled early in a pass
  // already serves the nodes visited after it.
  while (checkForMissingPoints(grid)) {
    std::size_t filled = 0;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      const int column = (*it)[0];
      const int row = (*it)[1];
      auto& node = grid->at(column, row);
      if (node.z != kMissing) continue;
      node.z = static_cast<float>(computeFillValue(grid, gridInfo, column, row));
      if (node.z != kMissing) ++filled;
    }
    if (filled > 0) continue;
    // A pass that fills nothing would be repeated forever. What is left in the
    // band is either a real height close to 1 m (fine) or a hole too narrow to
    // extrapolate into (an error: the marker must never reach the filters).
    const std::size_t unfilled = countMarkedNodes(*grid);
    if (unfilled == 0) break;
    std::ostringstream msg;
    msg << "fillHolesInGrid: " << unfilled << " grid node" << (unfilled == 1 ? "" : "s")
        << " without a height could not be filled (no row or column of 4 measured nodes reaches them)";
    fail(ErrorCode::Grid, msg.str());
  }
  trace("fillHolesInGrid end  ");
}

}  // namespace graniq
