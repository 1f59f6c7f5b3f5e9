// The robust Gaussian regression L-filter of an instrument height map (zero
// order, in the manner of ISO 16610-71): the waviness of a surface with deep
// scratches, pits or spikes, without the mean surface being drawn into them.
#pragma once

#include "common/height_map.h"

#include <vector>

namespace graniq {

// What an evaluation of the robust filter did.
struct RobustFilterReport {
  int iterations = 0;        // mean surfaces computed, the Gaussian first and the exact one last
  bool converged = false;    // the mean surface settled before the cap (see mapRobustGaussianFilter)
  double threshold = 0.0;    // c of the last weights, metres
  double last_change = 0.0;  // the mean surface's largest change at the last convergence test, metres
};

// c = kRobustThresholdFactor x median |r|: the constant of the robust Gaussian
// regression filters (ISO 16610-31 for profiles, -71 for areal surfaces). For
// normally distributed residuals of deviation s, median |r| = 0.6745 s, so c is
// 2.97 s: a residual beyond about three deviations weighs nothing.
constexpr double kRobustThresholdFactor = 4.4;

// How far the robust filter iterates, and how: the defaults are what a raster
// evaluation runs (see mapRobustGaussianFilter for the rule and the costs).
struct RobustFilterSettings {
  int max_iterations = 12;         // mean surfaces at most, the Gaussian first and the exact one last; >= 2
  double settled_fraction = 0.01;  // the convergence rule's fraction of c; >= 0 and finite
  bool exact_iterations = false;   // every mean surface node by node: the blocks' reference, several times slower
};

// The L-filter's output of the robust Gaussian regression filter: the heights
// minus the robust mean surface. At every valid node n the mean surface is
//   m(n) = sum_m s(n - m) d(m) z(m) / sum_m s(n - m) d(m),
// m over the valid nodes of the kernel's window clipped to the map, with the
// Gaussian weighting function s, sampling and reach of mapGaussianFilter
// (map_gaussian_filter.h) and its passes (map_gaussian_sums.h), so that with
// every d = 1 it is the Gaussian mean surface. d is the biweight of the
// residual r = z - m of the previous mean surface: d = (1 - (r/c)^2)^2 for
// |r| < c, else 0 (r/c evaluated as r (1/c)), with
// c = kRobustThresholdFactor x median |r| over the valid nodes (an even count
// takes the mean of the two middle magnitudes). The first mean surface is the
// Gaussian one (every d = 1).
//
// Iterations. Every mean surface but the last is evaluated on blocks of q x q
// nodes, q = reach / 24 rounded down to an odd number, at least 1, per axis:
// the blocks' sums of d z and d, weighted by the kernel's mean over each
// block's nodes, give the surface at the block centres, interpolated
// bilinearly to every node (linearly extrapolated beyond the outermost
// centres). The weights d still come from the residual at every node; their c
// from the median over the valid nodes of every k-th row, at least 2^20 nodes
// when the map has them. q = 1 (a reach below 72 nodes, or
// settings.exact_iterations, which also takes every row's median) evaluates
// these surfaces node by node. The iteration stops when the largest change of
// the surface between two iterations, at the centres of the blocks that hold a
// valid node, is at most settings.settled_fraction x c (c of the weights that
// made the later surface) or at most 2^-40 of the valid heights' half range
// (rounding), and after at most settings.max_iterations - 1 surfaces. The last
// mean surface is then evaluated node by node under the weights of the one
// before, its c the median over every valid node. The blocks cost it their
// error times the iteration's contraction: on the benchmark's maps at a reach
// of 125 nodes (q = 5), within 4e-3 c of every surface node by node under the
// same cap (bench/map_filter_benchmark.cpp, RobustAccuracy).
//
// Degenerate weights. Where a window's weight is zero, or below 1e-9 of a full
// window's where rounding decides it, the node keeps its previous mean (for
// the last surface, the blocks' one before, whose windows reach a block
// further). c = 0
// (more than half the residuals exactly 0; any c below 2^-500 of the valid
// heights' half range counts as 0): the weights are the limit of the biweight
// as c falls to 0, 1 where r = 0 and 0 elsewhere, so that the mean surface
// follows the nodes it already passes through.
//
// @param map      heights (metres), validity and spacing (metres); read only
// @param cutoff   cut-off wavelength, metres
// @param filtered resized to rows x columns, row-major like the map: the heights
//                 minus the robust mean surface at the valid nodes (metres), NaN
//                 at the invalid ones. May be the vector map.heights points into:
//                 a node is written only after the map has been read for the last time.
// @param report   nullptr, or receives the iterations, convergence and threshold
// @param settings the cap, the convergence rule's fraction and the blocks' use
// @throws, naming the argument and its value (common/error.h): ErrorCode::Input
//         for a map refused by checkHeightMapLayout or checkHeightMapValues (among
//         them a non-finite height at a valid node), ErrorCode::Option for a
//         cut-off that is not positive and finite or settings out of their
//         ranges (both std::invalid_argument);
//         ErrorCode::Filter for a cut-off whose weights leave double precision at
//         the map's spacing, ErrorCode::TooLarge when the buffers do not fit into
//         memory (both std::runtime_error)
// Thread-safe. The loops run on the task scheduler; the result is bit for bit
// the same at any thread count. Extra memory: two maps of doubles (the last
// surface's sums), a map's row per row of blocks (the interpolated surface) and
// the blocks' arrays.
void mapRobustGaussianFilter(const HeightMapView& map, double cutoff, std::vector<double>& filtered,
                             RobustFilterReport* report = nullptr, const RobustFilterSettings& settings = {});

}  // namespace graniq
