#include "conditioning/map_form_removal.h"

#include "common/error.h"

#include <Eigen/Dense>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace graniq {
namespace {

constexpr const char* kCaller = "mapFormRemoval";

// Rows of a chunk: the chunks' partial sums are added on the calling thread in
// chunk order, so the sums repeat bit for bit at any thread count.
constexpr std::size_t kRowsPerChunk = 16;

// The normal equations, scaled to a unit diagonal, are taken as singular below
// this ratio of their smallest to their largest eigenvalue: their rounding
// alone reaches about 1e-13 on maps of millions of nodes, while a determined
// form on the Legendre basis stays far above.
constexpr double kMinReciprocalCondition = 1e-10;

[[noreturn]] void reject(ErrorCode code, const std::string& what) { fail(code, std::string(kCaller) + ": " + what); }

std::string describe(MapForm form, int degree, std::size_t terms) {
  const std::string count = " (" + std::to_string(terms) + " terms)";
  if (form == MapForm::plane) return "a plane form" + count;
  return "a polynomial form of degree " + std::to_string(degree) + count;
}

// P_0 .. P_degree of the positions 0 .. nodes - 1, the span [first, last]
// mapped onto [-1, 1] (every position to 0 when the span is one node):
// element [position * (degree + 1) + i] is P_i at that position.
std::vector<double> legendreTable(std::size_t nodes, std::size_t first, std::size_t last, int degree) {
  const std::size_t n = static_cast<std::size_t>(degree) + 1;
  std::vector<double> table(nodes * n);
  const double centre = 0.5 * (static_cast<double>(first) + static_cast<double>(last));
  const double half = 0.5 * (static_cast<double>(last) - static_cast<double>(first));
  for (std::size_t k = 0; k < nodes; ++k) {
    const double t = half > 0.0 ? (static_cast<double>(k) - centre) / half : 0.0;
    double* p = table.data() + k * n;
    p[0] = 1.0;
    if (n > 1) p[1] = t;
    for (std::size_t i = 1; i + 1 < n; ++i) {
      p[i + 1] = (static_cast<double>(2 * i + 1) * t * p[i] - static_cast<double>(i) * p[i - 1]) /
                 static_cast<double>(i + 1);
    }
  }
  return table;
}

// The basis: term k is P_i(x) P_j(y) with (i, j) = terms[k], by total degree.
std::vector<std::pair<int, int>> termsOfDegree(int degree) {
  std::vector<std::pair<int, int>> terms;
  for (int d = 0; d <= degree; ++d) {
    for (int j = 0; j <= d; ++j) terms.emplace_back(d - j, j);
  }
  return terms;
}

// Sums over the valid nodes of a chunk of rows: the normal equations' matrix
// (upper triangle, row-major, terms x terms) and right-hand side, in the
// heights' frame.
struct NormalSums {
  std::vector<double> gram, rhs;
};

// The removed form's sums over the valid nodes of a chunk, about a shift near
// its mean.
struct FormSums {
  std::size_t count = 0;
  double shifted = 0.0, shifted_square = 0.0;
};

}  // namespace

void mapFormRemoval(const HeightMapView& map, MapForm form, int degree, std::vector<double>& residual,
                    RemovedForm& removed) {
  // 1. The map and the settings.
  checkHeightMapLayout(map, kCaller);
  const ValidHeights valid = checkHeightMapValues(map, kCaller);
  if (form != MapForm::none && form != MapForm::plane && form != MapForm::polynomial) {
    reject(ErrorCode::Option, "form must be none, plane or polynomial, got " + std::to_string(static_cast<int>(form)));
  }
  if (form == MapForm::polynomial && !(degree >= kMinFormDegree && degree <= kMaxFormDegree)) {
    reject(ErrorCode::Option, "degree of a polynomial form must be " + std::to_string(kMinFormDegree) + " to " +
           std::to_string(kMaxFormDegree) + ", got " + std::to_string(degree));
  }
  const std::size_t R = map.rows, C = map.columns, N = R * C;
  if (form == MapForm::none) {
    removed = RemovedForm{};
    residual.resize(N);
    for (std::size_t i = 0; i < N; ++i) {
      residual[i] = isValidNode(map, i) ? map.heights[i] : std::numeric_limits<double>::quiet_NaN();
    }
    return;
  }
  const int n = form == MapForm::plane ? 1 : degree;
  const std::vector<std::pair<int, int>> terms = termsOfDegree(n);
  const std::size_t T = terms.size(), P = static_cast<std::size_t>(n) + 1;
  if (valid.count < T) {
    reject(ErrorCode::NoArea, describe(form, degree, T) + " needs at least as many valid nodes, the map has " +
           std::to_string(valid.count));
  }
  const std::string undetermined = "the " + std::to_string(valid.count) + " valid nodes do not determine " +
                                   describe(form, degree, T);
  if (valid.first_row == valid.last_row) reject(ErrorCode::NoArea, undetermined + ": they lie in one row");
  if (valid.first_column == valid.last_column) reject(ErrorCode::NoArea, undetermined + ": they lie in one column");

  // 2. The basis along each axis over the valid nodes' span, and the products
  //    of pairs a <= b of column polynomials that every valid node adds to its
  //    row, with their sum over the span's columns. Within the span every
  //    |P_i| <= 1, so a row may take that sum less its invalid nodes' products
  //    without cancelling anything large.
  const std::vector<double> px = legendreTable(C, valid.first_column, valid.last_column, n);
  const std::vector<double> py = legendreTable(R, valid.first_row, valid.last_row, n);
  const std::size_t Q = P * (P + 1) / 2;
  std::vector<std::size_t> pair_index(P * P);
  for (std::size_t a = 0, q = 0; a < P; ++a) {
    for (std::size_t b = a; b < P; ++b, ++q) pair_index[a * P + b] = pair_index[b * P + a] = q;
  }
  std::vector<double> pairs(C * Q), span_pairs(Q, 0.0);
  for (std::size_t c = 0; c < C; ++c) {
    for (std::size_t a = 0; a < P; ++a) {
      for (std::size_t b = a; b < P; ++b) pairs[c * Q + pair_index[a * P + b]] = px[c * P + a] * px[c * P + b];
    }
  }
  for (std::size_t c = valid.first_column; c <= valid.last_column; ++c) {
    for (std::size_t q = 0; q < Q; ++q) span_pairs[q] += pairs[c * Q + q];
  }
  const HeightFrame frame = heightFrame(valid);
  const double inverse_scale = 1.0 / frame.scale;

  // 3. The normal equations: per row the sums over its valid nodes of the
  //    column pairs and of P_i(x) u, weighted by the row polynomials.
  const std::size_t chunks = (R + kRowsPerChunk - 1) / kRowsPerChunk;
  const std::size_t span = valid.last_column - valid.first_column + 1;
  std::vector<NormalSums> partial(chunks);
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t chunk) {
    NormalSums& sums = partial[chunk];
    sums.gram.assign(T * T, 0.0);
    sums.rhs.assign(T, 0.0);
    std::vector<double> row_pairs(Q), row_moments(P);
    for (std::size_t r = chunk * kRowsPerChunk, last = std::min(R, r + kRowsPerChunk); r < last; ++r) {
      std::fill(row_moments.begin(), row_moments.end(), 0.0);
      std::size_t in_row = 0;
      for (std::size_t c = valid.first_column, i = r * C + c; c <= valid.last_column; ++c, ++i) {
        if (!isValidNode(map, i)) continue;
        ++in_row;
        const double u = (map.heights[i] - frame.offset) * inverse_scale;
        const double* p = px.data() + c * P;
        for (std::size_t a = 0; a < P; ++a) row_moments[a] += p[a] * u;
      }
      if (in_row == 0) continue;
      // The pairs' sums over the row's valid nodes, or over the span less the
      // invalid ones, whichever adds fewer.
      const bool mostly_valid = 2 * in_row > span;
      if (mostly_valid) {
        row_pairs = span_pairs;
      } else {
        std::fill(row_pairs.begin(), row_pairs.end(), 0.0);
      }
      for (std::size_t c = valid.first_column, i = r * C + c; c <= valid.last_column; ++c, ++i) {
        if (isValidNode(map, i) == mostly_valid) continue;
        const double* pair = pairs.data() + c * Q;
        if (mostly_valid) {
          for (std::size_t q = 0; q < Q; ++q) row_pairs[q] -= pair[q];
        } else {
          for (std::size_t q = 0; q < Q; ++q) row_pairs[q] += pair[q];
        }
      }
      const double* y = py.data() + r * P;
      for (std::size_t k = 0; k < T; ++k) {
        const auto [ik, jk] = terms[k];
        sums.rhs[k] += y[jk] * row_moments[ik];
        for (std::size_t l = k; l < T; ++l) {
          const auto [il, jl] = terms[l];
          sums.gram[k * T + l] += y[jk] * y[jl] * row_pairs[pair_index[ik * P + il]];
        }
      }
    }
  });
  Eigen::MatrixXd gram = Eigen::MatrixXd::Zero(T, T);
  Eigen::VectorXd rhs = Eigen::VectorXd::Zero(T);
  for (const NormalSums& sums : partial) {
    for (std::size_t k = 0; k < T; ++k) {
      rhs(k) += sums.rhs[k];
      for (std::size_t l = k; l < T; ++l) gram(k, l) += sums.gram[k * T + l];
    }
  }
  gram.triangularView<Eigen::StrictlyLower>() = gram.transpose();

  // 4. Solved on a unit diagonal, refused where the valid nodes leave it
  //    singular.
  if (!(gram.diagonal().minCoeff() > 0.0)) reject(ErrorCode::NoArea, undetermined + ": a term vanishes at every one of them");
  const Eigen::VectorXd scale = gram.diagonal().cwiseSqrt().cwiseInverse();
  const Eigen::MatrixXd unit = scale.asDiagonal() * gram * scale.asDiagonal();
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(unit);
  const Eigen::VectorXd& lambda = eigen.eigenvalues();
  const double reciprocal_condition = lambda(0) / lambda(T - 1);
  if (!(std::isfinite(reciprocal_condition) && reciprocal_condition >= kMinReciprocalCondition)) {
    reject(ErrorCode::NoArea, undetermined + " (too few distinct rows or columns, or a line or curve: reciprocal condition " +
           showValue(reciprocal_condition) + ")");
  }
  const Eigen::VectorXd coefficients = scale.asDiagonal() * (eigen.eigenvectors() *
      (lambda.cwiseInverse().asDiagonal() * (eigen.eigenvectors().transpose() * (scale.asDiagonal() * rhs))));

  // 5. The residual at every node, and the removed form's mean and spread
  //    about its constant term, which lies near its mean.
  const double shift = coefficients(0);
  residual.resize(N);
  std::vector<FormSums> form_sums(chunks);
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t chunk) {
    FormSums& s = form_sums[chunk];
    std::vector<double> along_row(P);
    for (std::size_t r = chunk * kRowsPerChunk, last = std::min(R, r + kRowsPerChunk); r < last; ++r) {
      std::fill(along_row.begin(), along_row.end(), 0.0);
      const double* y = py.data() + r * P;
      for (std::size_t k = 0; k < T; ++k) along_row[terms[k].first] += coefficients(k) * y[terms[k].second];
      for (std::size_t c = 0, i = r * C; c < C; ++c, ++i) {
        if (!isValidNode(map, i)) {
          residual[i] = std::numeric_limits<double>::quiet_NaN();
          continue;
        }
        const double* p = px.data() + c * P;
        double f = 0.0;
        for (std::size_t a = 0; a < P; ++a) f += along_row[a] * p[a];
        residual[i] = (map.heights[i] - frame.offset) - f * frame.scale;
        ++s.count;
        s.shifted += f - shift;
        s.shifted_square += (f - shift) * (f - shift);
      }
    }
  });
  FormSums total;
  for (const FormSums& s : form_sums) {
    total.count += s.count;
    total.shifted += s.shifted;
    total.shifted_square += s.shifted_square;
  }
  const double count = static_cast<double>(total.count);
  const double mean_shifted = total.shifted / count;
  removed = RemovedForm{};
  removed.terms = T;
  removed.mean = frame.offset + (shift + mean_shifted) * frame.scale;
  removed.rms = std::sqrt(std::max(0.0, total.shifted_square / count - mean_shifted * mean_shifted)) * frame.scale;
}

}  // namespace graniq
