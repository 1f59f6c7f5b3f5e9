// Plain versions of the grid's numerical steps.
#include "api/map_steps.h"

#include "common/error.h"
#include "filter/gaussian_kernel.h"

#include <Eigen/Dense>

#include <cmath>
#include <limits>

namespace graniq {
namespace {

constexpr double kAlpha = 0.4697;
constexpr double kPi = 3.14159265358979323846;

bool isValid(const HeightGrid& g, std::size_t i) { return g.state[i] != NodeState::Invalid; }

std::vector<double> profile(double cutoff, double spacing, int& reach) {
  reach = (determineKernelSizeFromCutOff(cutoff, static_cast<float>(spacing)) - 1) / 2;
  std::vector<double> w(static_cast<std::size_t>(reach) + 1);
  const double scale = kAlpha * kAlpha * cutoff * cutoff;
  for (int k = 0; k <= reach; ++k) {
    const double x = k * spacing;
    w[static_cast<std::size_t>(k)] = std::exp(-kPi * x * x / scale);
  }
  return w;
}

}  // namespace

void removeGridForm(HeightGrid& g, int degree) {
  std::vector<std::pair<int, int>> terms;
  for (int n = 0; n <= degree; ++n) {
    for (int i = n; i >= 0; --i) terms.emplace_back(i, n - i);
  }
  const std::size_t m = terms.size();
  const double cx = 0.5 * static_cast<double>(g.columns - 1), cy = 0.5 * static_cast<double>(g.rows - 1);
  const double sx = std::max(cx, 1.0), sy = std::max(cy, 1.0);
  Eigen::MatrixXd A = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(m));
  Eigen::VectorXd b = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(m));
  double reference = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < g.heights.size(); ++i) {
    if (isValid(g, i)) {
      reference += g.heights[i];
      ++count;
    }
  }
  reference /= static_cast<double>(count);
  std::vector<double> basis(m);
  auto evaluate = [&](std::size_t r, std::size_t c) {
    const double x = (static_cast<double>(c) - cx) / sx, y = (static_cast<double>(r) - cy) / sy;
    for (std::size_t t = 0; t < m; ++t) basis[t] = std::pow(x, terms[t].first) * std::pow(y, terms[t].second);
  };
  for (std::size_t r = 0; r < g.rows; ++r) {
    for (std::size_t c = 0; c < g.columns; ++c) {
      const std::size_t i = r * g.columns + c;
      if (!isValid(g, i)) continue;
      evaluate(r, c);
      for (std::size_t p = 0; p < m; ++p) {
        b(static_cast<Eigen::Index>(p)) += basis[p] * (g.heights[i] - reference);
        for (std::size_t q = 0; q < m; ++q) A(static_cast<Eigen::Index>(p), static_cast<Eigen::Index>(q)) += basis[p] * basis[q];
      }
    }
  }
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(A);
  if (count < m || qr.rank() < static_cast<Eigen::Index>(m)) {
    fail(ErrorCode::NoArea, "The form of degree " + std::to_string(degree) + " cannot be fitted to " +
                                std::to_string(count) + " valid nodes");
  }
  const Eigen::VectorXd coef = qr.solve(b);
  for (std::size_t r = 0; r < g.rows; ++r) {
    for (std::size_t c = 0; c < g.columns; ++c) {
      const std::size_t i = r * g.columns + c;
      if (!isValid(g, i)) continue;
      evaluate(r, c);
      double f = 0.0;
      for (std::size_t t = 0; t < m; ++t) f += coef(static_cast<Eigen::Index>(t)) * basis[t];
      g.heights[i] = (g.heights[i] - reference) - f;
    }
  }
}

void filterGrid(HeightGrid& g, double cutoff, bool highPass) {
  int hx = 0, hy = 0;
  const std::vector<double> wx = profile(cutoff, g.dx, hx), wy = profile(cutoff, g.dy, hy);
  const long R = static_cast<long>(g.rows), C = static_cast<long>(g.columns);
  std::vector<double> numRows(g.heights.size(), 0.0), denRows(g.heights.size(), 0.0);
  for (long r = 0; r < R; ++r) {
    for (long c = 0; c < C; ++c) {
      double n = 0.0, d = 0.0;
      for (long k = std::max(-static_cast<long>(hx), -c); k <= std::min(static_cast<long>(hx), C - 1 - c); ++k) {
        const std::size_t j = static_cast<std::size_t>(r * C + c + k);
        if (!isValid(g, j)) continue;
        n += wx[static_cast<std::size_t>(std::labs(k))] * g.heights[j];
        d += wx[static_cast<std::size_t>(std::labs(k))];
      }
      numRows[static_cast<std::size_t>(r * C + c)] = n;
      denRows[static_cast<std::size_t>(r * C + c)] = d;
    }
  }
  std::vector<double> out(g.heights.size(), std::numeric_limits<double>::quiet_NaN());
  for (long r = 0; r < R; ++r) {
    for (long c = 0; c < C; ++c) {
      const std::size_t i = static_cast<std::size_t>(r * C + c);
      if (!isValid(g, i)) continue;
      double n = 0.0, d = 0.0;
      for (long k = std::max(-static_cast<long>(hy), -r); k <= std::min(static_cast<long>(hy), R - 1 - r); ++k) {
        const std::size_t j = static_cast<std::size_t>((r + k) * C + c);
        n += wy[static_cast<std::size_t>(std::labs(k))] * numRows[j];
        d += wy[static_cast<std::size_t>(std::labs(k))] * denRows[j];
      }
      const double mean = n / d;
      out[i] = highPass ? g.heights[i] - mean : mean;
    }
  }
  g.heights = std::move(out);
}

double gridVariogram(const HeightGrid& g, const GridSettings& s, std::vector<double>& lagSeries) {
  const int K = s.lagCount;
  std::vector<double> sums(static_cast<std::size_t>(K), 0.0), counts(static_cast<std::size_t>(K), 0.0);
  const double reach = K * s.lagWidth;
  const long ex = static_cast<long>(std::ceil(reach / g.dx)), ey = static_cast<long>(std::ceil(reach / g.dy));
  const long R = static_cast<long>(g.rows), C = static_cast<long>(g.columns);
  for (long r = 0; r < R; ++r) {
    for (long c = 0; c < C; ++c) {
      const std::size_t i = static_cast<std::size_t>(r * C + c);
      if (!isEvaluated(g.state[i], s)) continue;
      for (long b = std::max(-ey, -r); b <= std::min(ey, R - 1 - r); ++b) {
        for (long a = std::max(-ex, -c); a <= std::min(ex, C - 1 - c); ++a) {
          if (a == 0 && b == 0) continue;
          const double px = a * g.dx, py = b * g.dy;
          if (std::sqrt(px * px + py * py) > reach) continue;
          const std::size_t j = static_cast<std::size_t>((r + b) * C + c + a);
          if (!isEvaluated(g.state[j], s)) continue;
          const double dz = g.heights[i] - g.heights[j];
          const double d = std::sqrt(dz * dz + px * px + py * py);
          const int k = static_cast<int>(std::floor(d / s.lagWidth));
          if (k < 0 || k >= K) continue;
          sums[static_cast<std::size_t>(k)] += (dz * 1000.0) * (dz * 1000.0);
          counts[static_cast<std::size_t>(k)] += 1.0;
        }
      }
    }
  }
  double total = 0.0;
  for (int k = 0; k < K; ++k) {
    const std::size_t u = static_cast<std::size_t>(k);
    lagSeries[u] = counts[u] > 0 ? std::sqrt(sums[u] / (2.0 * counts[u])) : 0.0;
    total += lagSeries[u];
  }
  return K > 0 ? total / K : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace graniq
