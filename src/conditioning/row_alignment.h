// Alignment of the scan lines of a height map: scanning-probe instruments
// (AFMs, STMs) record each line along the fast-scan axis with an offset of its
// own (drift of the piezo and of the feedback between lines), which shows as
// steps between lines and dominates the slopes (Sdq) of a flat sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace graniq {

// How each line is brought to its neighbours.
//
// - none: the heights as they are.
// - median: each line minus its own median. Exact for offsets alone, but it
//   also takes away whatever makes one line's median differ from another's:
//   on a map with features that fill some lines more than others (particles,
//   a grating at an angle) it cuts real height from them.
// - median_difference: each line shifted so that the median of its differences
//   to the line before it (at the positions valid in both) is 0, the shifts
//   accumulating down the map. Two neighbouring lines differ by more than their
//   offsets only where a feature changes between them (its rim), so unless that
//   is half of their common positions a feature-rich map keeps its features
//   while the offsets between lines go. A line with no valid node in common
//   with the line before chains to the nearest earlier line it shares a
//   position with; a line that shares none with any earlier line (the first
//   line among them) is aligned by its own median, each such chain starting at
//   median 0.
// - polynomial: each line minus its own least-squares polynomial of the given
//   degree (0: its mean, 1: a line, ... 5), fitted in the position along the
//   line scaled to [-1, 1] over the line's valid nodes, on Legendre
//   polynomials and solved by QR, so that the fit is as good at 4096 nodes as
//   at 16 or on a few clustered ones. A line of n valid nodes where
//   n <= degree takes degree n - 1. This removes the
//   bow of a scanner's line and every offset and tilt, and like `median` it
//   takes real shape from features that fill a line.
//
// Recommended for AFM files: median_difference (see kAfmRowAlignment).
enum class RowAlignment { none, median, median_difference, polynomial };

// The fast-scan axis, along which the lines run.
enum class ScanAxis {
  x,  // lines are rows: node (r, c) is on line r at position c
  y,  // lines are columns: node (r, c) is on line c at position r
};

// Highest degree of a line's polynomial.
constexpr int kMaxRowAlignmentDegree = 5;

// The alignment an evaluation derives for a scanning-probe (AFM) file, lines
// along x. Measured on the real AFM files, Sa and Sdq after a plane and the
// S- and L-filters derived from the spacing, against no alignment:
// median_difference takes the map whose lines are offset (atomic terraces,
// Sa 1.47 nm) to Sa 0.72 nm and Sdq -18 %, as a line's mean does, and leaves
// the feature-rich maps (a rough film, grains, flakes, steps with particles)
// within 5 % (Sa -3.5, +0.2, -3.0 and -4.6 %). A line's median moves the rough
// film's Sa by +17 % (its lines' medians follow its features) and takes the
// terraces only to -39 %; a line's polynomial of degree 1 or 2 cuts the rough
// film's Sa by 9 to 17 %.
constexpr RowAlignment kAfmRowAlignment = RowAlignment::median_difference;

// Aligns the lines of a height map in place: only valid nodes are read and
// written, invalid nodes keep whatever they hold.
// @param heights  rows x columns heights, row-major (node (r, c) at r * columns
//                 + c), metres (any unit: the result scales with the heights)
// @param valid    rows x columns flags, nonzero = valid; nullptr: every node valid
// @param rows     nodes along y, > 0
// @param columns  nodes along x, > 0
// @param mode     none, median, median_difference or polynomial
// @param axis     the fast-scan axis: x (lines are rows) or y (lines are columns)
// @param degree   the polynomial's degree, 0 to kMaxRowAlignmentDegree;
//                 ignored by the other modes
// @returns        the lines that hold a valid node and were aligned (0 for none)
// @throws, naming the argument and its value (common/error.h): ErrorCode::Input
//         for an empty map, heights not of rows x columns, and unless the mode
//         is none for no valid node or a valid node whose height is not finite;
//         ErrorCode::Option for a mode, axis or degree out of range (all
//         std::invalid_argument)
// Thread-safe for distinct maps. Lines are aligned on the task scheduler, each
// on its own, the chained shifts added on the calling thread in line order:
// the result is bit for bit the same at any thread count.
std::size_t alignRows(std::vector<double>& heights, const std::uint8_t* valid, std::size_t rows,
                      std::size_t columns, RowAlignment mode, ScanAxis axis, int degree);

}  // namespace graniq
