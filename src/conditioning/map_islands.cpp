#include "conditioning/map_islands.h"

#include "common/error.h"
#include "common/height_map.h"

#include <tbb/parallel_for.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace graniq {
namespace {

constexpr const char* kCaller = "removeIslands";

[[noreturn]] void reject(ErrorCode code, const std::string& what) { fail(code, std::string(kCaller) + ": " + what); }

// A run of valid nodes along a row: columns [begin, end).
struct Run {
  std::size_t begin, end;
};

// The runs of every row, row after row: row r's runs are
// runs[first[r] .. first[r + 1]).
struct RowRuns {
  std::vector<Run> runs;
  std::vector<std::size_t> first;
};

RowRuns runsOf(const std::vector<std::uint8_t>& valid, std::size_t rows, std::size_t columns) {
  // 1. Each row's runs on its own.
  std::vector<std::vector<Run>> per_row(rows);
  tbb::parallel_for(std::size_t{0}, rows, [&](std::size_t r) {
    const std::uint8_t* row = valid.data() + r * columns;
    for (std::size_t c = 0; c < columns;) {
      if (row[c] == 0) {
        ++c;
        continue;
      }
      const std::size_t begin = c;
      while (c < columns && row[c] != 0) ++c;
      per_row[r].push_back(Run{begin, c});
    }
  });
  // 2. Laid end to end in row order.
  RowRuns all;
  all.first.resize(rows + 1, 0);
  for (std::size_t r = 0; r < rows; ++r) all.first[r + 1] = all.first[r] + per_row[r].size();
  all.runs.reserve(all.first[rows]);
  for (const std::vector<Run>& row : per_row) all.runs.insert(all.runs.end(), row.begin(), row.end());
  return all;
}

// Union-find over runs; the root of a region is its lowest run index, so the
// labels do not depend on the order of the unions.
std::size_t rootOf(std::vector<std::size_t>& parent, std::size_t i) {
  std::size_t root = i;
  while (parent[root] != root) root = parent[root];
  while (parent[i] != root) {
    const std::size_t next = parent[i];
    parent[i] = root;
    i = next;
  }
  return root;
}

void unite(std::vector<std::size_t>& parent, std::size_t a, std::size_t b) {
  a = rootOf(parent, a);
  b = rootOf(parent, b);
  if (a < b) {
    parent[b] = a;
  } else if (b < a) {
    parent[a] = b;
  }
}

}  // namespace

RemovedIslands removeIslands(std::vector<std::uint8_t>& valid, std::size_t rows, std::size_t columns, double share) {
  // 1. The map and the setting.
  if (rows == 0 || columns == 0) {
    reject(ErrorCode::Input, "map is empty (" + std::to_string(rows) + " rows x " + std::to_string(columns) +
           " columns)");
  }
  if (rows > std::numeric_limits<std::size_t>::max() / columns || valid.size() != rows * columns) {
    reject(ErrorCode::Input, "valid holds " + std::to_string(valid.size()) + " flags for " + std::to_string(rows) +
           " rows x " + std::to_string(columns) + " columns");
  }
  if (!(share >= 0.0 && share <= 1.0)) {
    reject(ErrorCode::Option, "share of the valid nodes below which a region is an island must be 0 to 1, got " +
           showValue(share));
  }
  RemovedIslands removed;
  if (share == 0.0) return removed;

  // 2. The regions: runs along the rows, joined where runs of neighbouring
  //    rows touch, diagonally included.
  const RowRuns all = runsOf(valid, rows, columns);
  const std::size_t run_count = all.runs.size();
  if (run_count == 0) return removed;
  std::vector<std::size_t> parent(run_count);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  for (std::size_t r = 1; r < rows; ++r) {
    std::size_t a = all.first[r], b = all.first[r - 1];
    const std::size_t a_end = all.first[r + 1], b_end = all.first[r];
    while (a < a_end && b < b_end) {
      const Run& upper = all.runs[a];
      const Run& lower = all.runs[b];
      if (upper.begin <= lower.end && lower.begin <= upper.end) unite(parent, a, b);
      if (upper.end < lower.end) {
        ++a;
      } else {
        ++b;
      }
    }
  }

  // 3. Each region's size; the largest, the first of equals.
  std::vector<std::size_t> size(run_count, 0);
  std::size_t valid_count = 0;
  for (std::size_t i = 0; i < run_count; ++i) {
    const std::size_t length = all.runs[i].end - all.runs[i].begin;
    size[rootOf(parent, i)] += length;
    valid_count += length;
  }
  std::size_t largest = 0;
  for (std::size_t i = 1; i < run_count; ++i) {
    if (size[i] > size[largest]) largest = i;
  }

  // 4. The islands go.
  const double limit = share * static_cast<double>(valid_count);
  std::vector<std::uint8_t> island(run_count, 0);
  for (std::size_t i = 0; i < run_count; ++i) {
    if (parent[i] != i || i == largest || !(static_cast<double>(size[i]) < limit)) continue;
    island[i] = 1;
    ++removed.regions;
    removed.nodes += size[i];
  }
  if (removed.regions == 0) return removed;
  tbb::parallel_for(std::size_t{0}, rows, [&](std::size_t r) {
    for (std::size_t i = all.first[r]; i < all.first[r + 1]; ++i) {
      if (!island[parent[i]]) continue;
      for (std::size_t c = all.runs[i].begin; c < all.runs[i].end; ++c) valid[r * columns + c] = 0;
    }
  });
  return removed;
}

}  // namespace graniq
