#pragma once

#include "common/cloud.h"

#include <array>
#include <vector>

namespace graniq {

// Gives every node that carries the missing marker (z == 1.0) a height
// extrapolated along its row or column, pass after pass, visiting the nodes
// from the centre of the grid outwards.
// @param grid     organised grid, modified in place
// @param gridInfo entries 2 and 3: columns and rows of the grid
// @throws std::runtime_error when a pass fills no node while marked nodes remain
void fillHolesInGrid(CloudPtr& grid, std::vector<double>& gridInfo);

// Whether any node's z lies within [0.99, 1.01], the band around the missing marker.
bool checkForMissingPoints(CloudPtr& grid);

// All (column, row) pairs of a width x height grid, from the corner (0, 0)
// down column 0 and then spiralling inwards ring by ring.
std::vector<std::vector<int>> spiralOrder(int width, int height);

// Scores of the four fill directions up, right, down, left: -1 fewer than four
// nodes that way, 0 one of the four nearest is missing, 1 usable, 2 usable and
// preferred (the run towards the nearer border).
std::array<int, 4> rateFillDirections(const CloudPtr& grid, int row, int column,
                                      const std::vector<double>& gridInfo);

// Height for node (column, row): the mean of the linear extrapolations along the
// best-rated directions, or 1.0 (still missing) when no direction is usable.
double computeFillValue(const CloudPtr& grid, const std::vector<double>& gridInfo, int column, int row);

// Least-squares line through the samples a, b, c, d at positions 0..3,
// evaluated at position 4; 1.0 when that is not finite.
double linearExtrapolate(double a, double b, double c, double d);

}  // namespace graniq
