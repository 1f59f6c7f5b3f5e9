// Removal of islands from a height map's measured area: optical instruments
// record stray pixels and small patches detached from the part (dust, edges
// at the limit of the acceptance angle, reflections), often far above or
// below it, and a handful of them dominates Sq and Sz of the whole scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace graniq {

// The default size limit of an island, as a share of the measured (valid)
// nodes: 0.1 %, 66 pixels of a 256 x 256 AFM scan, 442 of a 768 x 576 optical
// one. On the real instrument files the stray regions of the ragged scan (a
// chromatic sensor's part with 173 044 valid pixels) hold 1 or 2 pixels each,
// hundreds of micrometres off the part, and no other file has a region besides
// its part: any share from 10^-5 to 10^-2 gives the same result there. 0.1 %
// keeps a region that a part of the surface forms (the halves of a part split
// by a dropout band, a corner of the field of view cut off by a scratch) as
// long as it holds a patch worth filtering, and is a share rather than a pixel
// count so that the same scan at another resolution loses the same regions.
constexpr double kDefaultIslandShare = 1e-3;

// What removeIslands took away.
struct RemovedIslands {
  std::size_t regions = 0;  // regions made invalid
  std::size_t nodes = 0;    // nodes made invalid
};

// Makes invalid every island: a region of valid nodes, connected through
// their 8 neighbours, that holds fewer nodes than `share` times the map's
// valid nodes. The largest region is never removed (of equal largest ones, the
// first in row-major order stays), so that a map of nothing but small regions
// keeps its largest. Heights are not read: an island is a matter of the
// measured area only.
// @param valid    rows x columns flags, row-major (node (r, c) at r * columns
//                 + c), nonzero = valid; islands' nodes are set to 0
// @param rows     nodes along y, > 0
// @param columns  nodes along x, > 0
// @param share    the size limit as a fraction of the valid nodes, in [0, 1];
//                 0 removes nothing
// @returns        the regions and nodes made invalid
// @throws, naming the argument and its value (common/error.h): ErrorCode::Input
//         for an empty map or `valid` not of rows x columns; ErrorCode::Option
//         for a share outside [0, 1] or not a number (all std::invalid_argument)
// Thread-safe for distinct maps. Extra memory: a few words per run of valid
// nodes along a row.
RemovedIslands removeIslands(std::vector<std::uint8_t>& valid, std::size_t rows, std::size_t columns, double share);

}  // namespace graniq
