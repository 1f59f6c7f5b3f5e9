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

// Svr's per-lag series (millimetres) of the evaluated nodes; returns their mean.
double gridVariogram(const HeightGrid& grid, const GridSettings& settings, std::vector<double>& lagSeries);

}  // namespace graniq
