#pragma once

#include "common/cloud.h"

#include <vector>

namespace graniq {

// Trims whole border columns and rows of the grid as long as they hold missing
// nodes (z == 1.0) connected to the border, so that only enclosed holes remain.
// @param grid     organised grid, replaced by the trimmed grid
// @param gridInfo entries 2 and 3 (columns, rows) rewritten
// @throws std::runtime_error when trimming would leave no node at all
void cropPointCloud(CloudPtr& grid, std::vector<double>& gridInfo);

}  // namespace graniq
