// Triangle soups as the surface reconstruction reports them.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace graniq {

using TriangleSoup = std::vector<std::array<std::size_t, 3>>;

// Puts a reconstructed soup into one canonical form. The reconstruction finds
// the same triangles on every call, but their order, and the orientation it
// gives each connected patch, follow memory addresses inside it; the meshes
// built from the soup (and everything computed on them) would then change from
// call to call. Each edge-connected patch is oriented so that its smallest
// triangle runs in increasing index order, each triangle is rotated to start at
// its smallest index, and the triangles are sorted. Patches stay consistently
// oriented; the set of triangles is unchanged.
void canonicalTriangleOrder(TriangleSoup& triangles);

}  // namespace graniq
