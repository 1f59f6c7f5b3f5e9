#include "conditioning/row_alignment.h"

#include "common/error.h"
#include "common/height_map.h"

#include <Eigen/Dense>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace graniq {
namespace {

constexpr const char* kCaller = "alignRows";
constexpr std::size_t kNoLine = std::numeric_limits<std::size_t>::max();

[[noreturn]] void reject(ErrorCode code, const std::string& what) { fail(code, std::string(kCaller) + ": " + what); }

// The lines of the map along the fast axis: node k of line l is
// heights[l * line_step + k * node_step].
struct Lines {
  std::size_t count = 0, length = 0, line_step = 0, node_step = 0;
  std::size_t at(std::size_t line, std::size_t k) const { return line * line_step + k * node_step; }
};

bool isValid(const std::uint8_t* valid, std::size_t i) { return valid == nullptr || valid[i] != 0; }

// The median of `values` (reordered), the mean of the two middle ones for an
// even count; `values` must not be empty.
double medianOf(std::vector<double>& values) {
  const std::size_t n = values.size(), half = n / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half), values.end());
  const double upper = values[half];
  if (n % 2 == 1) return upper;
  const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half));
  return 0.5 * (lower + upper);
}

// Lines are handled in blocks of this many, each block's nodes visited in
// memory order: along y a block's lines lie side by side in every row, and
// reading them one by one would cost a cache line per node.
constexpr std::size_t kLinesPerBlock = 16;

std::size_t blocksOf(const Lines& lines) { return (lines.count + kLinesPerBlock - 1) / kLinesPerBlock; }

// Calls visit(j, k, i) for node k (at heights[i]) of line first + j, for j <
// count and every k, in memory order; each line's nodes in position order.
template <class Visit>
void visitBlock(const Lines& lines, std::size_t first, std::size_t count, Visit&& visit) {
  if (lines.node_step == 1) {
    for (std::size_t j = 0; j < count; ++j) {
      for (std::size_t k = 0; k < lines.length; ++k) visit(j, k, lines.at(first + j, k));
    }
  } else {
    for (std::size_t k = 0; k < lines.length; ++k) {
      for (std::size_t j = 0; j < count; ++j) visit(j, k, lines.at(first + j, k));
    }
  }
}

// Adds shifts[line] to every valid node of every line, row by row.
void shiftLines(std::vector<double>& heights, const std::uint8_t* valid, std::size_t rows, std::size_t columns,
                ScanAxis axis, const std::vector<double>& shifts) {
  tbb::parallel_for(std::size_t{0}, rows, [&](std::size_t r) {
    for (std::size_t c = 0, i = r * columns; c < columns; ++c, ++i) {
      if (isValid(valid, i)) heights[i] += shifts[axis == ScanAxis::x ? r : c];
    }
  });
}

// Per line, the median of what `collect` gathers from it (a block at a time),
// into step[line], with has_nodes[line] set where it gathered anything.
template <class Collect>
void lineMedians(const Lines& lines, Collect&& collect, std::vector<double>& step,
                 std::vector<std::uint8_t>& has_nodes) {
  step.assign(lines.count, 0.0);
  has_nodes.assign(lines.count, 0);
  tbb::parallel_for(std::size_t{0}, blocksOf(lines), [&](std::size_t block) {
    const std::size_t first = block * kLinesPerBlock, count = std::min(kLinesPerBlock, lines.count - first);
    std::vector<std::vector<double>> values(count);
    for (std::vector<double>& v : values) v.reserve(lines.length);
    visitBlock(lines, first, count, [&](std::size_t j, std::size_t k, std::size_t i) {
      collect(first + j, k, i, values[j]);
    });
    for (std::size_t j = 0; j < count; ++j) {
      if (values[j].empty()) continue;
      has_nodes[first + j] = 1;
      step[first + j] = medianOf(values[j]);
    }
  });
}

std::size_t countLines(const std::vector<std::uint8_t>& has_nodes) {
  return static_cast<std::size_t>(std::count(has_nodes.begin(), has_nodes.end(), std::uint8_t{1}));
}

std::size_t alignByMedian(std::vector<double>& heights, const std::uint8_t* valid, std::size_t rows,
                          std::size_t columns, const Lines& lines, ScanAxis axis) {
  std::vector<double> medians;
  std::vector<std::uint8_t> has_nodes;
  lineMedians(lines, [&](std::size_t, std::size_t, std::size_t i, std::vector<double>& values) {
    if (isValid(valid, i)) values.push_back(heights[i]);
  }, medians, has_nodes);
  for (double& m : medians) m = -m;
  shiftLines(heights, valid, rows, columns, axis, medians);
  return countLines(has_nodes);
}

// For every line, the nearest earlier line that has a valid node at one of its
// valid positions, or kNoLine; one pass over the map in memory order.
std::vector<std::size_t> referenceLinesByScan(const std::uint8_t* valid, std::size_t rows, std::size_t columns,
                                              ScanAxis axis) {
  if (axis == ScanAxis::x) {
    // Lines are rows: the last row seen valid in each column.
    std::vector<std::size_t> reference(rows, kNoLine), last_row(columns, kNoLine);
    for (std::size_t r = 0; r < rows; ++r) {
      std::size_t nearest = kNoLine;
      for (std::size_t c = 0, i = r * columns; c < columns; ++c, ++i) {
        if (!isValid(valid, i)) continue;
        if (last_row[c] != kNoLine && (nearest == kNoLine || last_row[c] > nearest)) nearest = last_row[c];
        last_row[c] = r;
      }
      reference[r] = nearest;
    }
    return reference;
  }
  // Lines are columns: in each row, the column valid before a valid node.
  std::vector<std::size_t> reference(columns, kNoLine);
  for (std::size_t r = 0; r < rows; ++r) {
    std::size_t previous = kNoLine;
    for (std::size_t c = 0, i = r * columns; c < columns; ++c, ++i) {
      if (!isValid(valid, i)) continue;
      if (previous != kNoLine && (reference[c] == kNoLine || previous > reference[c])) reference[c] = previous;
      previous = c;
    }
  }
  return reference;
}

// The same, on the task scheduler where it can be: almost always each line
// shares a position with the line before it, which a few nodes of the two
// lines show; only a map where some line does not takes the scan above.
std::vector<std::size_t> referenceLines(const std::uint8_t* valid, std::size_t rows, std::size_t columns,
                                        const Lines& lines, ScanAxis axis) {
  std::vector<std::uint8_t> chained(lines.count, 1);  // empty, or overlaps the line before
  tbb::parallel_for(std::size_t{1}, lines.count, [&](std::size_t line) {
    bool any = false;
    for (std::size_t k = 0; k < lines.length; ++k) {
      const std::size_t i = lines.at(line, k);
      if (!isValid(valid, i)) continue;
      any = true;
      if (isValid(valid, lines.at(line - 1, k))) return;
    }
    chained[line] = any ? 0 : 1;
  });
  if (std::find(chained.begin(), chained.end(), std::uint8_t{0}) != chained.end()) {
    return referenceLinesByScan(valid, rows, columns, axis);
  }
  std::vector<std::size_t> reference(lines.count, kNoLine);
  for (std::size_t line = 1; line < lines.count; ++line) reference[line] = line - 1;
  return reference;
}

std::size_t alignByMedianDifference(std::vector<double>& heights, const std::uint8_t* valid, std::size_t rows,
                                    std::size_t columns, const Lines& lines, ScanAxis axis) {
  // 1. The line each line is aligned to.
  const std::vector<std::size_t> reference = referenceLines(valid, rows, columns, lines, axis);

  // 2. Per line, on the heights as they are: the median of its differences to
  //    its reference line, or its own median where it has none.
  std::vector<double> step;
  std::vector<std::uint8_t> has_nodes;
  lineMedians(lines, [&](std::size_t line, std::size_t k, std::size_t i, std::vector<double>& values) {
    if (!isValid(valid, i)) return;
    const std::size_t ref = reference[line];
    if (ref == kNoLine) {
      values.push_back(heights[i]);
    } else if (isValid(valid, lines.at(ref, k))) {
      values.push_back(heights[i] - heights[lines.at(ref, k)]);
    }
  }, step, has_nodes);

  // 3. The shifts accumulate along the chains, in line order (a reference is
  //    always an earlier line).
  std::vector<double> shifts(lines.count, 0.0);
  for (std::size_t line = 0; line < lines.count; ++line) {
    if (!has_nodes[line]) continue;
    const std::size_t ref = reference[line];
    shifts[line] = ref == kNoLine ? -step[line] : shifts[ref] - step[line];
  }
  shiftLines(heights, valid, rows, columns, axis, shifts);
  return countLines(has_nodes);
}

// P_0 .. P_degree at t, into p.
void legendreAt(double t, int degree, double* p) {
  p[0] = 1.0;
  if (degree >= 1) p[1] = t;
  for (int i = 1; i < degree; ++i) {
    p[i + 1] = (static_cast<double>(2 * i + 1) * t * p[i] - static_cast<double>(i) * p[i - 1]) /
               static_cast<double>(i + 1);
  }
}

// The residual of a line's least-squares polynomial of degree `degree` (less
// for a line of no more nodes) over its nodes at `positions`, replacing
// `values` (the heights there).
void subtractPolynomial(const std::vector<std::size_t>& positions, std::vector<double>& values, int degree) {
  // 1. Heights about the first of them, so that a stage offset costs no
  //    precision.
  const std::size_t n = positions.size();
  const double origin = values.front();
  const int d = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(degree), n - 1));
  const Eigen::Index terms = d + 1;

  // 2. The Legendre design over the valid span scaled to [-1, 1]. QR on it
  //    rather than the normal equations: a line whose few valid nodes
  //    cluster still gets a residual as accurate as the heights.
  const double first = static_cast<double>(positions.front()), last = static_cast<double>(positions.back());
  const double centre = 0.5 * (first + last), half = 0.5 * (last - first);
  Eigen::MatrixXd design(static_cast<Eigen::Index>(n), terms);
  Eigen::VectorXd u(static_cast<Eigen::Index>(n));
  double p[kMaxRowAlignmentDegree + 1];
  for (std::size_t j = 0; j < n; ++j) {
    const double t = half > 0.0 ? (static_cast<double>(positions[j]) - centre) / half : 0.0;
    legendreAt(t, d, p);
    for (Eigen::Index a = 0; a < terms; ++a) design(static_cast<Eigen::Index>(j), a) = p[a];
    u(static_cast<Eigen::Index>(j)) = values[j] - origin;
  }
  const Eigen::VectorXd coefficients = design.householderQr().solve(u);
  const Eigen::VectorXd residual = u - design * coefficients;
  for (std::size_t j = 0; j < n; ++j) values[j] = residual(static_cast<Eigen::Index>(j));
}

std::size_t alignByPolynomial(std::vector<double>& heights, const std::uint8_t* valid, const Lines& lines,
                              int degree) {
  std::vector<std::uint8_t> has_nodes(lines.count, 0);
  tbb::parallel_for(std::size_t{0}, blocksOf(lines), [&](std::size_t block) {
    // 1. The block's lines: their valid nodes' positions and heights.
    const std::size_t first = block * kLinesPerBlock, count = std::min(kLinesPerBlock, lines.count - first);
    std::vector<std::vector<std::size_t>> positions(count);
    std::vector<std::vector<double>> values(count);
    for (std::size_t j = 0; j < count; ++j) {
      positions[j].reserve(lines.length);
      values[j].reserve(lines.length);
    }
    visitBlock(lines, first, count, [&](std::size_t j, std::size_t k, std::size_t i) {
      if (!isValid(valid, i)) return;
      positions[j].push_back(k);
      values[j].push_back(heights[i]);
    });
    // 2. Each line's residual.
    for (std::size_t j = 0; j < count; ++j) {
      if (positions[j].empty()) continue;
      has_nodes[first + j] = 1;
      subtractPolynomial(positions[j], values[j], degree);
    }
    // 3. The residuals replace the heights, in the order they were read.
    std::vector<std::size_t> next(count, 0);
    visitBlock(lines, first, count, [&](std::size_t j, std::size_t, std::size_t i) {
      if (isValid(valid, i)) heights[i] = values[j][next[j]++];
    });
  });
  return countLines(has_nodes);
}

}  // namespace

std::size_t alignRows(std::vector<double>& heights, const std::uint8_t* valid, std::size_t rows,
                      std::size_t columns, RowAlignment mode, ScanAxis axis, int degree) {
  // 1. The map and the settings.
  if (mode != RowAlignment::none && mode != RowAlignment::median && mode != RowAlignment::median_difference &&
      mode != RowAlignment::polynomial) {
    reject(ErrorCode::Option, "mode must be none, median, median_difference or polynomial, got " +
           std::to_string(static_cast<int>(mode)));
  }
  if (axis != ScanAxis::x && axis != ScanAxis::y) {
    reject(ErrorCode::Option, "axis must be x or y, got " + std::to_string(static_cast<int>(axis)));
  }
  if (mode == RowAlignment::polynomial && !(degree >= 0 && degree <= kMaxRowAlignmentDegree)) {
    reject(ErrorCode::Option, "degree of the lines' polynomial must be 0 to " +
           std::to_string(kMaxRowAlignmentDegree) + ", got " + std::to_string(degree));
  }
  HeightMapView map;
  map.heights = heights.data();
  map.valid = valid;
  map.rows = rows;
  map.columns = columns;
  map.dx = map.dy = 1.0;  // the alignment works in nodes
  checkHeightMapLayout(map, kCaller);
  if (heights.size() != rows * columns) {
    reject(ErrorCode::Input, "heights hold " + std::to_string(heights.size()) + " values for " +
           std::to_string(rows) + " rows x " + std::to_string(columns) + " columns");
  }
  if (mode == RowAlignment::none) return 0;
  checkHeightMapValues(map, kCaller);

  // 2. The lines along the fast axis.
  Lines lines;
  if (axis == ScanAxis::x) {
    lines = Lines{rows, columns, columns, 1};
  } else {
    lines = Lines{columns, rows, 1, columns};
  }

  // 3. The mode's alignment.
  switch (mode) {
    case RowAlignment::median:
      return alignByMedian(heights, valid, rows, columns, lines, axis);
    case RowAlignment::median_difference:
      return alignByMedianDifference(heights, valid, rows, columns, lines, axis);
    default:
      return alignByPolynomial(heights, valid, lines, degree);
  }
}

}  // namespace graniq
