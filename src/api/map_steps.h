// The numerical stages of a height grid's evaluation, on the grid's own nodes:
// the map stages of conditioning/, filter/ and roughness/ with the grid's node
// states as their validity.
#pragma once

#include "api/grid_evaluation.h"

#include <vector>

namespace graniq {

// Subtracts the least-squares polynomial of total degree `degree` (1: a plane)
// fitted to the nodes that hold a height (measured or filled).
void removeGridForm(HeightGrid& grid, int degree);

// One ISO 16610-61 Gaussian stage over the nodes that hold a height, weights
// renormalised over them: the mean surface (S-filter) or the heights minus it
// (L-filter).
void filterGrid(HeightGrid& grid, double cutoff, bool highPass);

// Subtracts the mean of the nodes that hold a height.
void removeGridMean(HeightGrid& grid);

// The robust Gaussian regression L-filter over the nodes that hold a height:
// the heights minus a mean surface that outliers (scratches, pits) do not pull.
// @return the iterations it took
int filterGridRobust(HeightGrid& grid, double cutoff);

// Aligns the scan lines of a measured map (no filled node yet) along the fast
// axis (rows when it is unknown).
void alignGridLines(HeightGrid& grid, const MapOperators& operators);

// What removeGridOutliers made invalid.
struct OutlierCount {
  std::size_t spikes = 0, islands = 0;
};

// Spikes, then islands, of a measured map become invalid nodes.
OutlierCount removeGridOutliers(HeightGrid& grid, const MapOperators& operators);

// Nodes above the height at material ratio `low_percent` and below the height
// at material ratio `high_percent` become invalid; returns how many.
std::size_t thresholdGrid(HeightGrid& grid, double low_percent, double high_percent);

// Svr's per-lag series (millimetres) of the evaluated nodes; returns their mean.
double gridVariogram(const HeightGrid& grid, const GridSettings& settings, std::vector<double>& lagSeries);

}  // namespace graniq
