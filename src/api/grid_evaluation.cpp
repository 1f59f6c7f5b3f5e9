#include "api/grid_evaluation.h"

#include "api/map_steps.h"
#include "common/call_context.h"
#include "common/cloud.h"
#include "common/error.h"
#include "common/large_buffer.h"
#include "common/sa_sq.h"
#include "common/units.h"
#include "grid/crop_point_cloud.h"
#include "grid/fill_holes_in_grid.h"
#include "grid/sample_points_from_mesh.h"

#include <cmath>
#include <limits>
#include <sstream>

namespace graniq {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Shares of an evaluation's progress: the form, the area and the filters, then the pairs of the variogram.
constexpr double kFilteringShare = 0.6;

bool hasInvalidNode(const HeightGrid& grid) {
  for (NodeState s : grid.state) {
    if (s == NodeState::Invalid) return true;
  }
  return false;
}

// The rectangle mode on a grid with gaps: the borders that reach a gap are
// trimmed and the holes left inside are filled, by the same steps the point
// cloud's grid takes. They work on single-precision heights, which the residual
// heights (after the form) easily fit.
void cropAndFill(HeightGrid& grid) {
  CloudPtr cloud(new Cloud(static_cast<std::uint32_t>(grid.columns), static_cast<std::uint32_t>(grid.rows)));
  cloud->is_dense = false;
  for (std::size_t r = 0; r < grid.rows; ++r) {
    for (std::size_t c = 0; c < grid.columns; ++c) {
      const std::size_t i = r * grid.columns + c;
      auto& p = (*cloud)[i];
      p.x = static_cast<float>(static_cast<double>(c) * grid.dx);
      p.y = static_cast<float>(static_cast<double>(r) * grid.dy);
      p.z = grid.state[i] == NodeState::Invalid ? kMissingHeight : static_cast<float>(grid.heights[i]);
    }
  }
  std::vector<double> gridInfo = {static_cast<double>(grid.columns - 1) * grid.dx,
                                  static_cast<double>(grid.rows - 1) * grid.dy, static_cast<double>(grid.columns),
                                  static_cast<double>(grid.rows)};
  cropPointCloud(cloud, gridInfo);
  // Where the trimmed grid starts: its first node's position on the old grid.
  const auto c0 = static_cast<std::size_t>(std::lround((*cloud)[0].x / grid.dx));
  const auto r0 = static_cast<std::size_t>(std::lround((*cloud)[0].y / grid.dy));
  const std::size_t columns = cloud->width, rows = cloud->height;
  std::vector<NodeState> state(rows * columns);
  for (std::size_t i = 0; i < state.size(); ++i) {
    state[i] = (*cloud)[i].z == kMissingHeight ? NodeState::Filled : NodeState::Measured;
  }
  fillHolesInGrid(cloud, gridInfo);

  HeightGrid out;
  out.rows = rows;
  out.columns = columns;
  out.dx = grid.dx;
  out.dy = grid.dy;
  out.x0 = grid.x0 + static_cast<double>(c0) * grid.dx;
  out.y0 = grid.y0 + static_cast<double>(r0) * grid.dy;
  out.heights.resize(rows * columns);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      const std::size_t i = r * columns + c;
      // Measured nodes keep their double-precision heights; filled ones take the fill.
      out.heights[i] = state[i] == NodeState::Measured ? grid.heights[(r0 + r) * grid.columns + (c0 + c)]
                                                       : static_cast<double>((*cloud)[i].z);
    }
  }
  out.state = std::move(state);
  grid = std::move(out);
}

}  // namespace

void evaluateHeightGrid(HeightGrid& grid, const GridSettings& settings, GridResult& result) {
  result = GridResult{};
  // 1. Invalid nodes carry NaN, whatever they held.
  std::size_t valid = 0;
  for (std::size_t i = 0; i < grid.heights.size(); ++i) {
    if (grid.state[i] == NodeState::Invalid) {
      grid.heights[i] = kNaN;
    } else {
      ++valid;
    }
  }
  if (valid == 0) fail(ErrorCode::TooFewPoints, "The height grid has no valid node to evaluate");

  OutlierCount removed;
  std::size_t thresholded = 0;
  int iterations = 0;
  {
    const ProgressStage stage("filtering", kFilteringShare);
    // 2. The map's artefacts: its scan lines aligned, its spikes and islands out.
    const MapOperators& operators = settings.operators;
    if (operators.align != RowAlignment::none) alignGridLines(grid, operators);
    if (operators.outliers) removed = removeGridOutliers(grid, operators);

    // 3. The form.
    if (settings.form == FormKind::Plane || settings.form == FormKind::Polynomial) {
      removeGridForm(grid, settings.form == FormKind::Plane ? 1 : settings.formDegree);
    }

    // 4. The material-ratio threshold, on the levelled heights.
    if (settings.thresholdLowPercent > 0.0 || settings.thresholdHighPercent < 100.0) {
      thresholded = thresholdGrid(grid, settings.thresholdLowPercent, settings.thresholdHighPercent);
    }

    // 5. The area.
    if (!settings.measuredArea && hasInvalidNode(grid)) cropAndFill(grid);

    // 6. The S- and L-filters over the valid nodes; a cut-off of none leaves its filter out.
    if (std::isfinite(settings.lowpassCutoff)) filterGrid(grid, settings.lowpassCutoff, false);
    stage.report(0.5);
    if (std::isfinite(settings.highpassCutoff)) {
      if (settings.highpass == HighpassKind::Robust) {
        iterations = filterGridRobust(grid, settings.highpassCutoff);
      } else {
        filterGrid(grid, settings.highpassCutoff, true);
      }
    } else {
      // The S-F surface about its mean plane, where an L-filter of any length
      // would have taken the mean: the S-filter's renormalisation at the edges
      // leaves the levelled heights a little off 0.
      removeGridMean(grid);
    }
  }

  // 7. Sa, Sq and Svr over the evaluated nodes (of the cropped grid, in the rectangle).
  const ProgressStage stage("variogram", 1.0 - kFilteringShare);
  const std::size_t nodes = grid.rows * grid.columns;
  result.spikes = removed.spikes;
  result.islands = removed.islands;
  result.thresholded = thresholded;
  result.filterIterations = iterations;
  result.aligned = settings.operators.align;
  result.alignedAlong = settings.operators.axis;
  std::size_t evaluated = 0;
  for (std::size_t i = 0; i < nodes; ++i) evaluated += isEvaluated(grid.state[i], settings);
  reserveLarge(result.heights, evaluated);
  for (std::size_t i = 0; i < nodes; ++i) {
    if (!isEvaluated(grid.state[i], settings)) continue;
    result.heights.push_back(grid.heights[i]);
    if (grid.state[i] == NodeState::Measured) {
      ++result.measured;
    } else {
      ++result.filled;
    }
  }
  if (result.heights.empty()) fail(ErrorCode::TooFewPoints, "The height grid has no measured node to evaluate");
  const SaSq sasq = saSqOf(result.heights);
  result.sa = sasq.sa;
  result.sq = sasq.sq;
  result.lagSeries.assign(static_cast<std::size_t>(settings.lagCount), 0.0);
  result.svr = gridVariogram(grid, settings, result.lagSeries) * kMillimetresPerMetre;
  // Nodes left out by measuredOnly are not invalid, but not evaluated either.
  result.invalid = nodes - result.measured - result.filled;
  stage.report(1.0);
}

}  // namespace graniq
