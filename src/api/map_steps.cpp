#include "api/map_steps.h"

#include "common/error.h"
#include "common/height_map.h"
#include "conditioning/map_form_removal.h"
#include "filter/map_gaussian_filter.h"
#include "roughness/map_variogram.h"

#include <cstdint>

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

int filterGridRobust(HeightGrid&, double) {
  fail(ErrorCode::Internal, "the robust L-filter is not built yet");
}

void alignGridLines(HeightGrid&, const MapOperators&) {
  fail(ErrorCode::Internal, "the row alignment is not built yet");
}

OutlierCount removeGridOutliers(HeightGrid&, const MapOperators&) {
  fail(ErrorCode::Internal, "the outlier operators are not built yet");
}

std::size_t thresholdGrid(HeightGrid&, double, double) {
  fail(ErrorCode::Internal, "the threshold is not built yet");
}

double gridVariogram(const HeightGrid& grid, const GridSettings& settings, std::vector<double>& lagSeries) {
  std::vector<std::uint8_t> mask;
  const HeightMapView view = viewOf(grid, mask, [&](NodeState s) { return isEvaluated(s, settings); });
  return mapSvr(view, settings.lagCount, settings.lagWidth, lagSeries);
}

}  // namespace graniq
