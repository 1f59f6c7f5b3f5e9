#pragma once

#include "common/cloud.h"
#include "common/poly_mesh.h"

namespace graniq {

// Longest allowed sum of two edges of a kept triangle, metres; longer triangles
// bridge measurement gaps and are removed.
constexpr double kMaxTriangleTwoEdgeLength = 0.002;

// Triangulates the (rotated) cloud by advancing-front reconstruction and drops
// the triangles that bridge gaps.
// @param cloud points, metres; read only
// @return a mesh with one vertex per cloud point and the kept triangles as faces
PolyMesh denseMesh(CloudPtr& cloud);

// Erases every face whose two edges after its stored half-edge add up to more
// than kMaxTriangleTwoEdgeLength.
// @param mesh modified in place
void deleteLargeTriangles(PolyMesh& mesh);

}  // namespace graniq
