// Removal of the form (the nominal shape) of an instrument height map before
// it is filtered: a least-squares fit over the valid nodes, subtracted from them.
#pragma once

#include "common/height_map.h"

#include <cstddef>
#include <vector>

namespace graniq {

// The form taken away.
enum class MapForm {
  none,        // the heights as they are
  plane,       // z = a + b x + c y
  polynomial,  // every term x^i y^j with i + j <= degree
};

// Lowest and highest total degree of the polynomial form.
constexpr int kMinFormDegree = 2;
constexpr int kMaxFormDegree = 6;

// What a form removal took away, for a caller to report.
struct RemovedForm {
  std::size_t terms = 0;  // terms fitted: 0 (none), 3 (plane), (n + 1)(n + 2) / 2 (degree n)
  double mean = 0.0;      // mean of the removed form over the valid nodes, metres
  double rms = 0.0;       // RMS of the removed form about that mean over the valid nodes, metres:
                          // the tilt and curvature taken away
};

// Fits the form to the valid nodes by least squares (x = c dx, y = r dy) and
// subtracts it from every valid node. The fit runs in coordinates centred and
// scaled to [-1, 1] over the valid nodes' rows and columns, on products of
// Legendre polynomials, and on heights taken about their mid-range, so that it
// is the same in any unit and keeps nanometres on a stage at 76 mm. A plane or
// polynomial of total degree n spans the same forms in any such coordinates:
// the result does not depend on dx and dy.
// @param map      heights (metres), validity and spacing (metres); read only
// @param form     none, plane or polynomial
// @param degree   total degree of the polynomial form, kMinFormDegree to
//                 kMaxFormDegree; ignored for the other forms
// @param residual resized to rows x columns, row-major like the map: the height
//                 minus the form at the valid nodes (metres), NaN at the
//                 invalid ones. May be the vector map.heights points into.
// @param removed  the count of terms and the mean and RMS of the removed form
// @throws, naming the setting and the value or count (common/error.h):
//         ErrorCode::Input for a map refused by checkHeightMapLayout or
//         checkHeightMapValues, ErrorCode::Option for a form or degree out of
//         range (both std::invalid_argument); ErrorCode::NoArea (std::runtime_error)
//         for fewer valid nodes than the form has terms, or valid nodes that do
//         not determine the form (all in one row for a plane, on fewer rows than
//         the degree needs, on a line, ...)
// Thread-safe. The sums run on the task scheduler in fixed chunks added in a
// fixed order: the result is bit for bit the same at any thread count.
void mapFormRemoval(const HeightMapView& map, MapForm form, int degree, std::vector<double>& residual,
                    RemovedForm& removed);

}  // namespace graniq
