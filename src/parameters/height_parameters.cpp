#include "parameters/parameter_families.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace graniq {
namespace {

// Nodes (and cell rows) go to chunks of a fixed size whatever the thread count;
// the chunks' partial sums are added on the calling thread in chunk order, so
// every result repeats bit for bit.
constexpr std::size_t kNodesPerChunk = std::size_t{1} << 16;

struct MomentSums {
  double abs = 0.0, square = 0.0, cube = 0.0, fourth = 0.0;
  double highest = -std::numeric_limits<double>::infinity();
  double lowest = std::numeric_limits<double>::infinity();
  std::size_t count = 0;
};

struct SlopeSums {
  double square = 0.0, excess = 0.0;
  std::size_t cells = 0;
};

std::size_t chunkCount(std::size_t items, std::size_t per_chunk) { return (items + per_chunk - 1) / per_chunk; }

}  // namespace

double heightScale(const HeightMapView& map) {
  const std::size_t n = map.rows * map.columns;
  double largest = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (isValidNode(map, i)) largest = std::max(largest, std::fabs(map.heights[i]));
  }
  if (largest == 0.0) return 1.0;
  int exponent = 0;
  std::frexp(largest, &exponent);
  return std::ldexp(1.0, exponent);
}

void heightParameters(const HeightMapView& map, IsoParameters& out) {
  const std::size_t n = map.rows * map.columns;
  const double scale = heightScale(map);
  const double inverse = 1.0 / scale;  // exact: a power of two
  std::vector<MomentSums> partial(chunkCount(n, kNodesPerChunk));
  tbb::parallel_for(std::size_t{0}, partial.size(), [&](std::size_t chunk) {
    MomentSums s;
    const std::size_t last = std::min(n, (chunk + 1) * kNodesPerChunk);
    for (std::size_t i = chunk * kNodesPerChunk; i < last; ++i) {
      if (!isValidNode(map, i)) continue;
      const double u = map.heights[i] * inverse;
      const double u2 = u * u;
      s.abs += std::fabs(u);
      s.square += u2;
      s.cube += u2 * u;
      s.fourth += u2 * u2;
      s.highest = std::max(s.highest, u);
      s.lowest = std::min(s.lowest, u);
      ++s.count;
    }
    partial[chunk] = s;
  });
  MomentSums total;
  for (const MomentSums& s : partial) {
    total.abs += s.abs;
    total.square += s.square;
    total.cube += s.cube;
    total.fourth += s.fourth;
    total.highest = std::max(total.highest, s.highest);
    total.lowest = std::min(total.lowest, s.lowest);
    total.count += s.count;
  }
  const double N = static_cast<double>(total.count);
  const double mean_square = total.square / N;
  out.Sa = total.abs / N * scale;
  out.Sq = std::sqrt(mean_square) * scale;
  out.Sp = total.highest * scale;
  out.Sv = -total.lowest * scale;
  out.Sz = out.Sp + out.Sv;
  // Skewness and kurtosis of a flat map are undefined; 0 stands for them.
  const double sq = std::sqrt(mean_square);
  out.Ssk = mean_square > 0.0 ? total.cube / N / (mean_square * sq) : 0.0;
  out.Sku = mean_square > 0.0 ? total.fourth / N / (mean_square * mean_square) : 0.0;
}

void hybridParameters(const HeightMapView& map, IsoParameters& out) {
  out.Sdq = 0.0;
  out.Sdr = 0.0;
  if (map.rows < 2 || map.columns < 2) return;
  const std::size_t C = map.columns;
  const std::size_t cell_rows = map.rows - 1;
  const std::size_t rows_per_chunk = std::max<std::size_t>(1, kNodesPerChunk / C);
  const double half_over_dx = 0.5 / map.dx, half_over_dy = 0.5 / map.dy;
  std::vector<SlopeSums> partial(chunkCount(cell_rows, rows_per_chunk));
  tbb::parallel_for(std::size_t{0}, partial.size(), [&](std::size_t chunk) {
    SlopeSums s;
    const std::size_t last = std::min(cell_rows, (chunk + 1) * rows_per_chunk);
    for (std::size_t r = chunk * rows_per_chunk; r < last; ++r) {
      const double* z0 = map.heights + r * C;
      const double* z1 = z0 + C;
      for (std::size_t c = 0; c + 1 < C; ++c) {
        const std::size_t i = r * C + c;
        if (!isValidNode(map, i) || !isValidNode(map, i + 1) || !isValidNode(map, i + C) ||
            !isValidNode(map, i + C + 1)) {
          continue;
        }
        const double gx = ((z0[c + 1] - z0[c]) + (z1[c + 1] - z1[c])) * half_over_dx;
        const double gy = ((z1[c] - z0[c]) + (z1[c + 1] - z0[c + 1])) * half_over_dy;
        const double g2 = gx * gx + gy * gy;
        s.square += g2;
        // sqrt(1 + g2) - 1 without the cancellation that loses gentle slopes.
        s.excess += g2 / (std::sqrt(1.0 + g2) + 1.0);
        ++s.cells;
      }
    }
    partial[chunk] = s;
  });
  SlopeSums total;
  for (const SlopeSums& s : partial) {
    total.square += s.square;
    total.excess += s.excess;
    total.cells += s.cells;
  }
  if (total.cells == 0) return;
  out.Sdq = std::sqrt(total.square / static_cast<double>(total.cells));
  out.Sdr = total.excess / static_cast<double>(total.cells);
}

}  // namespace graniq
