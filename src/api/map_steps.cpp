#include "api/map_steps.h"

#include "common/height_map.h"
#include "conditioning/height_threshold.h"
#include "conditioning/map_form_removal.h"
#include "conditioning/map_outliers.h"
#include "conditioning/row_alignment.h"
#include "filter/map_gaussian_filter.h"
#include "filter/map_robust_filter.h"
#include "roughness/map_variogram.h"

#include <cstdint>
#include <limits>

namespace graniq {
namespace {

// The grid as a map view; `mask` receives one flag per node (left empty, and
// the view unmasked, when every node is in).
template <class InMap>
HeightMapView viewOf(const HeightGrid& grid, std::vector<std::uint8_t>& mask, InMap inMap) {
  const std::size_t nodes = grid.rows * grid.columns;
  mask.assign(nodes, 0);
  bool all = true;
  for (std::size_t i = 0; i < nodes; ++i) {
    mask[i] = inMap(grid.state[i]) ? 1 : 0;
    all = all && mask[i] != 0;
  }
  if (all) mask.clear();
  HeightMapView view;
  view.heights = grid.heights.data();
  view.valid = mask.empty() ? nullptr : mask.data();
  view.rows = grid.rows;
  view.columns = grid.columns;
  view.dx = grid.dx;
  view.dy = grid.dy;
  return view;
}

bool hasHeight(NodeState state) { return state != NodeState::Invalid; }

// One flag a node: it holds a height.
std::vector<std::uint8_t> validFlags(const HeightGrid& grid) {
  std::vector<std::uint8_t> valid(grid.state.size());
  for (std::size_t i = 0; i < valid.size(); ++i) valid[i] = hasHeight(grid.state[i]) ? 1 : 0;
  return valid;
}

// The nodes whose flag an operator cleared become invalid nodes.
void invalidateCleared(const std::vector<std::uint8_t>& valid, HeightGrid& grid) {
  for (std::size_t i = 0; i < valid.size(); ++i) {
    if (valid[i] == 0 && grid.state[i] != NodeState::Invalid) {
      grid.state[i] = NodeState::Invalid;
      grid.heights[i] = std::numeric_limits<double>::quiet_NaN();
    }
  }
}


}  // namespace

void removeGridForm(HeightGrid& grid, int degree) {
  std::vector<std::uint8_t> mask;
  const HeightMapView view = viewOf(grid, mask, hasHeight);
  RemovedForm removed;
  mapFormRemoval(view, degree == 1 ? MapForm::plane : MapForm::polynomial, degree, grid.heights, removed);
}

void filterGrid(HeightGrid& grid, double cutoff, bool highPass) {
  std::vector<std::uint8_t> mask;
  const HeightMapView view = viewOf(grid, mask, hasHeight);
  mapGaussianFilter(view, cutoff, highPass ? GaussianStage::waviness_removal : GaussianStage::smoothing, grid.heights);
}

void removeGridMean(HeightGrid& grid) {
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < grid.heights.size(); ++i) {
    if (!hasHeight(grid.state[i])) continue;
    sum += grid.heights[i];
    ++count;
  }
  if (count == 0) return;
  const double mean = sum / static_cast<double>(count);
  for (std::size_t i = 0; i < grid.heights.size(); ++i) {
    if (hasHeight(grid.state[i])) grid.heights[i] -= mean;
  }
}

int filterGridRobust(HeightGrid& grid, double cutoff) {
  std::vector<std::uint8_t> mask;
  const HeightMapView view = viewOf(grid, mask, hasHeight);
  RobustFilterReport report;
  mapRobustGaussianFilter(view, cutoff, grid.heights, &report);
  return report.iterations;
}

void alignGridLines(HeightGrid& grid, const MapOperators& operators) {
  const std::vector<std::uint8_t> valid = validFlags(grid);
  alignRows(grid.heights, valid.data(), grid.rows, grid.columns, operators.align, operators.axis,
            operators.alignDegree);
}

OutlierCount removeGridOutliers(HeightGrid& grid, const MapOperators& operators) {
  std::vector<std::uint8_t> valid = validFlags(grid);
  OutlierSettings settings;
  settings.spike_threshold = operators.spikeThreshold;
  settings.island_share = operators.islandFraction;
  const OutlierCounts removed = removeOutliers(grid.heights, valid, grid.rows, grid.columns, settings);
  invalidateCleared(valid, grid);
  return {removed.spikes, removed.islands};
}

std::size_t thresholdGrid(HeightGrid& grid, double low_percent, double high_percent) {
  std::vector<std::uint8_t> valid = validFlags(grid);
  HeightThreshold band;
  band.low_percent = low_percent;
  band.high_percent = high_percent;
  const std::size_t removed = applyHeightThreshold(grid.heights, valid, grid.rows, grid.columns, band);
  invalidateCleared(valid, grid);
  return removed;
}

double gridVariogram(const HeightGrid& grid, const GridSettings& settings, std::vector<double>& lagSeries) {
  std::vector<std::uint8_t> mask;
  const HeightMapView view = viewOf(grid, mask, [&](NodeState s) { return isEvaluated(s, settings); });
  return mapSvr(view, settings.lagCount, settings.lagWidth, lagSeries);
}

}  // namespace graniq
