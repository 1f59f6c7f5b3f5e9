// The numerical steps of a height grid's evaluation, behind one small interface.
#pragma once

#include "api/grid_evaluation.h"

#include <vector>

namespace graniq {

// Subtracts the least-squares polynomial of total degree `degree` (1: a plane)
// fitted to the valid nodes.
void removeGridForm(HeightGrid& grid, int degree);

// One ISO 16610-61 Gaussian stage over the valid nodes, weights renormalised
// over them: the mean surface (S-filter) or the heights minus it (L-filter).
void filterGrid(HeightGrid& grid, double cutoff, bool highPass);

// Svr's per-lag series (millimetres) of the evaluated nodes; returns their mean.
double gridVariogram(const HeightGrid& grid, const GridSettings& settings, std::vector<double>& lagSeries);

}  // namespace graniq
