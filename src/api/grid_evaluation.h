// The evaluation of a height grid as the grid it is: an instrument raster, or
// the grid a point cloud was sampled onto. The form is removed, the area chosen
// (every measured node, or a complete rectangle with its holes filled), the S-
// and L-filters applied over the valid nodes, and Sa, Sq and Svr taken over the
// evaluated nodes; invalid nodes stay invalid throughout.
#pragma once

#include "conditioning/row_alignment.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace graniq {

// State of one node; the values are those of the companion's GQS_NODE_*.
enum class NodeState : std::uint8_t { Invalid = 0, Measured = 1, Filled = 2 };

// The form removed before the filters; the values are those of GQS_FORM_*.
enum class FormKind : std::int32_t { Default = 0, Plane = 1, Polynomial = 2, None = 3, PrincipalAxes = 4 };

// The L-filter's kind; the values are those of GQS_HIGHPASS_*.
enum class HighpassKind : std::int32_t { Gaussian = 0, Robust = 1 };

// The operators that separate a height map's artefacts from its surface. They
// act on instrument maps only: a grid sampled from a cloud has no scan lines,
// and its spikes are the cloud's outliers.
struct MapOperators {
  RowAlignment align = RowAlignment::none;
  ScanAxis axis = ScanAxis::x;        // the lines' axis: rows (x) unless the scan says otherwise
  int alignDegree = 1;                // RowAlignment::polynomial
  bool outliers = false;              // spikes and islands become invalid
  double spikeThreshold = 0.0;        // robust spreads
  double islandFraction = 0.0;        // of the measured area
};

// A height grid: node (r, c) at r * columns + c lies at x0 + c dx, y0 + r dy.
struct HeightGrid {
  std::size_t rows = 0, columns = 0;
  double dx = 0.0, dy = 0.0;         // metres, > 0
  double x0 = 0.0, y0 = 0.0;         // metres
  std::vector<double> heights;       // metres; NaN at invalid nodes
  std::vector<NodeState> state;      // one per node
};

struct GridSettings {
  bool measuredArea = true;          // every measured node; else a complete rectangle, holes filled
  FormKind form = FormKind::Plane;   // resolved: never Default
  int formDegree = 2;                // FormKind::Polynomial
  bool measuredOnly = false;         // filled nodes are filtered but not evaluated
  double lowpassCutoff = 0.0;        // metres; +infinity: no S-filter
  double highpassCutoff = 0.0;       // metres; +infinity: no L-filter (the S-F surface)
  HighpassKind highpass = HighpassKind::Gaussian;
  MapOperators operators;            // before the form
  double thresholdLowPercent = 0.0;    // material ratio: higher nodes become invalid (0: none)
  double thresholdHighPercent = 100.0; // material ratio: lower nodes become invalid (100: none)
  int lagCount = 0;
  double lagWidth = 0.0;             // metres
};


struct GridResult {
  double sa = 0.0, sq = 0.0, svr = 0.0;  // micrometres
  std::vector<double> lagSeries;         // millimetres, lagCount entries
  std::vector<double> heights;           // metres: the evaluated nodes, row-major
  std::size_t measured = 0;              // evaluated nodes that were measured
  std::size_t filled = 0;                // evaluated nodes set by the hole filling
  std::size_t invalid = 0;               // nodes of the grid not evaluated
  // What the operators did.
  std::size_t spikes = 0, islands = 0;   // nodes made invalid as outliers
  std::size_t thresholded = 0;           // nodes made invalid by the material-ratio threshold
  RowAlignment aligned = RowAlignment::none;
  ScanAxis alignedAlong = ScanAxis::x;   // when aligned
  int filterIterations = 0;              // the robust L-filter's
};

// Evaluates `grid` in place: on return its heights are the residual heights,
// NaN at every node that is not evaluated, and its state says which those are
// (a node left out by measuredOnly keeps the Filled state but its height is NaN
// only in `result`'s sense: it is not among result.heights).
// @throws the coded errors of the stages (no valid node, a form that cannot be
//         fitted, no complete rectangle, a cut-off that does not suit the spacing)
void evaluateHeightGrid(HeightGrid& grid, const GridSettings& settings, GridResult& result);

// Whether node i takes part in the evaluation under `settings`.
inline bool isEvaluated(NodeState state, const GridSettings& settings) {
  return state == NodeState::Measured || (state == NodeState::Filled && !settings.measuredOnly);
}

}  // namespace graniq
