// The advancing front's private steps, reached from outside CGAL. Heavy:
// include only from .cpp files.
#pragma once

#include "surface/front_types.h"

namespace graniq {
namespace front {

// Sets the radius ratio bound and the cosine of the sharpness bound, then
// prepares vertices and cells as the start of Reconstruction::run() does.
// @param beta radians
void initializeFront(Reconstruction& reconstruction, double radiusRatioBound, double beta);

// The counter of surface parts, and the most parts the reconstruction may start.
int& componentCount(Reconstruction& reconstruction);
int maxComponentCount(const Reconstruction& reconstruction);

// The rest of Reconstruction::init() once the first facet of a part is chosen:
// its three edges go on the border queue and the facet is selected.
// @param cell, index the facet, as the cell it is computed from and the opposite vertex
void startPartAt(Reconstruction& reconstruction, Delaunay::Cell_handle cell, int index);

// Reconstruction::extend(), then its post-processing rounds where run() does them.
void extendPart(Reconstruction& reconstruction, const Delaunay& triangulation);

// Makes the cell forget its priority cache without freeing it, for caches the
// cell did not allocate (it would free them with delete[] when destroyed).
void forgetRadiusCache(Delaunay::Cell& cell);

// The cell's priority cache, or nullptr when it has none.
const double* radiusCache(const Delaunay::Cell& cell);

}  // namespace front
}  // namespace graniq
