// Points of the variogram path with their normals, in double precision and metres.
#pragma once

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <utility>
#include <vector>

namespace graniq {

using PointWithNormal = std::pair<CGAL::Epick::Point_3, CGAL::Epick::Vector_3>;
using PointWithNormalList = std::vector<PointWithNormal>;

}  // namespace graniq
