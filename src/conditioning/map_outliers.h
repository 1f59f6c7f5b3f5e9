// Removal of the outliers of a height map's measured area before its form is
// taken away: spikes (single pixels and small clusters far off their
// neighbours: dropouts that read a wrong height, dust, the ringing of an
// interferometer at a sharp edge) and then islands (map_islands.h). What they
// remove becomes invalid; nothing is filled.
#pragma once

#include "conditioning/map_islands.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace graniq {

// The default spike threshold k: 8. Calibrated on the real instrument files
// (after the form, the S- and the L-filter derived from their spacing): the
// clean maps lose at most 0.061 % of their pixels at 8 (the small particles of
// an AFM scan, 40 of 65 536 pixels), against 0.18 % at 6 and 0.60 % at 4, and
// no Sq moves by more than 0.05 %; while the artefacts stand far above it and
// go at any k from 4 to 15 alike: the fringe-order errors of an optical
// profiler (a band of pixels a half wavelength off, 0.35 % of the map, Sq
// -18 %), an interferometer's spike cluster (+-0.7 um on 3 nm, Sz -85 %), the
// dropouts along a ragged part's edge and the pixels hanging off it by a corner.
// Over 4 million pixels of white noise none passes from k = 5 on (956 at 3,
// 15 at 4); of Laplace noise, whose tails are heavier, 54 pass at 8.
constexpr double kDefaultSpikeThreshold = 8.0;

// The most pixels a spike cluster holds within a 5 x 5 window: a pixel with
// more others at its level (half its deviation or more, on its side) in its
// window belongs to a feature of the surface (the corner of a plateau or of a
// step, a ridge), not to a spike.
constexpr int kMaxSpikeCluster = 4;

// Finds and makes invalid the spikes of a map. For each valid node:
//   gx, gy the local gradient: the median of the one-step differences along x
//          (along y) between valid nodes of the node's 5 x 5 window that leave
//          the node out, and of the half difference across it (0 along an axis
//          with fewer than 3 of them);
//   m      the median of the node's valid 8 neighbours, each brought to the
//          node's level by that gradient; for a node that hangs on by fewer
//          than 3 neighbours, of the valid nodes of its 5 x 5 window (fewer than
//          3 there too: the node is not judged; a stray pixel is an island);
//   d      = z - m, the node's deviation from its neighbours;
//   a      the median absolute deviation of the window's valid nodes from the
//          plane through m with the local gradient: the spread of the node's
//          surroundings, which grows with any smooth bump, pit or groove a
//          pixel or more wide, while a cluster of a few pixels does not move it;
//   g      a floor for the whole map: the median over the judged nodes of their
//          screening deviation |z - m0| (below), never below the heights'
//          quantum (the smallest nonzero difference between neighbouring valid
//          heights), so that a map quantised to a few levels does not turn
//          one-level steps into spikes.
// The node is a spike when |z - m0| > threshold * g, |d| > threshold * (a + g),
// and at most kMaxSpikeCluster nodes of its window (itself included) stand at
// its level. m0 screens every node cheaply: the median of the 8 neighbours as
// they are when all are valid (a full ring is blind to a tilt), else the median
// of the means of the opposite neighbours where both are valid (at least 3
// pairs), else m as above from the 3 x 3 window's gradient.
// What is never a spike: a step edge (each of its nodes has half or more of
// its neighbours at its level, so d stays at the noise), the corner of a
// raised or sunken block of 5 pixels or more, a bump, pit, ridge or groove of
// Gaussian section down to a standard deviation of a pixel, however tall. A
// line one pixel wide keeps all but the 2 pixels at each of its ends, which a
// cluster of 4 cannot be told from.
// Every quantity is a height difference or a ratio of them: heights in any
// unit, or scaled by any power of two, give the same spikes. All nodes are
// judged on the map as given; the spikes are cleared afterwards.
// @param heights   rows x columns heights, row-major (node (r, c) at
//                  r * columns + c), metres; read only
// @param valid     rows x columns flags, nonzero = valid; the spikes are set to 0
// @param rows      nodes along y, > 0
// @param columns   nodes along x, > 0
// @param threshold k above, > 0 and finite; 0 removes nothing
// @returns         the nodes made invalid
// @throws, naming the argument and its value (common/error.h): ErrorCode::Input
//         for an empty map, heights or flags not of rows x columns, or a valid
//         node whose height is not finite; ErrorCode::Option for a threshold
//         that is negative or not finite (all std::invalid_argument);
//         ErrorCode::TooLarge (std::runtime_error) when the scratch map does not
//         fit into memory
// Thread-safe for distinct maps. The nodes are judged on the task scheduler,
// each on its own, the floor selected with integer counts: the result is the
// same at any thread count. Extra memory: a double per node.
std::size_t removeSpikes(const std::vector<double>& heights, std::vector<std::uint8_t>& valid, std::size_t rows,
                         std::size_t columns, double threshold);

// The two steps' settings; 0 turns a step off.
struct OutlierSettings {
  double spike_threshold = kDefaultSpikeThreshold;  // k of removeSpikes
  double island_share = kDefaultIslandShare;        // share of removeIslands, fraction of the valid nodes
};

// What removeOutliers took away, in nodes (and regions for the islands).
struct OutlierCounts {
  std::size_t spikes = 0;
  std::size_t islands = 0;         // nodes of the islands
  std::size_t island_regions = 0;  // the islands themselves
};

// The spikes, then the islands of what remains (a spike's removal may cut a
// thin bridge); arguments and failures as removeSpikes and removeIslands. Both
// settings are checked before any node is cleared.
OutlierCounts removeOutliers(const std::vector<double>& heights, std::vector<std::uint8_t>& valid, std::size_t rows,
                             std::size_t columns, const OutlierSettings& settings);

}  // namespace graniq
