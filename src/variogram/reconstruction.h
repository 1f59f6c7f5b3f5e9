// The reference surface of the variogram path: reconstruction and uniform remeshing.
#pragma once

#include "common/poly_mesh.h"
#include "variogram/point_with_normal.h"

namespace graniq {

// Interpolates the points with an advancing-front surface reconstruction
// (radius ratio bound 5.0, beta kSharpnessBound); the normals are not used.
// @param mesh   the surface is built into it; pass an empty mesh
// @param points positions in metres; read only
// @return a copy of the built mesh (one vertex per point, unused points isolated)
PolyMesh createDenseMesh(PolyMesh mesh, const PointWithNormalList& points);

// Splits rim edges longer than targetEdgeLength, then remeshes the surface
// isotropically to that edge length (10 iterations, rim protected).
// @param mesh             replaced in place by the remeshed surface
// @param targetEdgeLength metres, > 0
// @return a copy of the remeshed mesh
// @throws std::runtime_error when the remeshed surface would not fit into memory
PolyMesh remesh(PolyMesh& mesh, double targetEdgeLength);

}  // namespace graniq
