#include "variogram/normal_orientation.h"

#include <CGAL/Point_set_processing_3/internal/Neighbor_query.h>
#include <CGAL/linear_least_squares_fitting_3.h>
#include <CGAL/property_map.h>
#include <boost/graph/detail/d_ary_heap.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace graniq {
namespace {

using Vector = CGAL::Epick::Vector_3;
using PointMap = CGAL::First_of_pair_property_map<PointWithNormal>;
// The neighbour search CGAL's orientation itself uses, so that the neighbours
// of every point come in the same order, equal distances included.
using NeighbourQuery =
    CGAL::Point_set_processing_3::internal::Neighbor_query<CGAL::Epick, PointWithNormalList&, PointMap>;

constexpr std::uint32_t kNoPoint = std::numeric_limits<std::uint32_t>::max();

// Up to k + 1 neighbours per point (the point itself among them), kNoPoint
// filling short rows. With estimate set, every normal is also set as CGAL's
// pca_estimate_normals sets it from the same neighbours: the normal of the
// plane fitted to them by principal component analysis.
std::vector<std::uint32_t> nearestNeighbours(PointWithNormalList& points, unsigned int k, bool estimate) {
  const NeighbourQuery query(points, PointMap());
  const std::size_t width = std::size_t{k} + 1;
  std::vector<std::uint32_t> neighbours(points.size() * width, kNoPoint);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, points.size(), 512), [&](const auto& range) {
    std::vector<PointWithNormalList::iterator> found;
    std::vector<CGAL::Epick::Point_3> around;
    found.reserve(width);
    around.reserve(width);
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      found.clear();
      query.get_iterators(points[i].first, k, 0.0, std::back_inserter(found));
      for (std::size_t m = 0; m < found.size() && m < width; ++m) {
        neighbours[i * width + m] = static_cast<std::uint32_t>(found[m] - points.begin());
      }
      if (estimate) {
        around.clear();
        for (const auto& it : found) around.push_back(it->first);
        CGAL::Epick::Plane_3 plane;
        CGAL::linear_least_squares_fitting_3(around.begin(), around.end(), plane, CGAL::Dimension_tag<0>());
        points[i].second = plane.orthogonal_vector();
      }
    }
  });
  return neighbours;
}

// The neighbour graph as out-edge lists, every edge in both lists. Each list
// keeps the order in which the edges were added: point i links to each of its
// neighbours j > i in search order, and the highest point then to the extra
// root vertex n. That is the out-edge order of the adjacency list CGAL builds,
// which the spanning tree's tie-breaking follows.
struct NeighbourGraph {
  std::vector<std::size_t> start;  // edges of vertex v: [start[v], start[v + 1])
  std::vector<std::uint32_t> target;
  std::vector<float> weight;
};

NeighbourGraph neighbourGraph(const PointWithNormalList& points, const std::vector<std::uint32_t>& neighbours,
                              std::size_t width, std::size_t top) {
  const std::size_t n = points.size();
  const std::size_t root = n;
  auto forEachEdge = [&](auto&& add) {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t m = 0; m < width; ++m) {
        const std::uint32_t j = neighbours[i * width + m];
        if (j == kNoPoint) break;
        if (j > i) add(i, j);
      }
      if (i == top) add(i, root);
    }
  };
  NeighbourGraph graph;
  graph.start.assign(n + 2, 0);
  forEachEdge([&](std::size_t a, std::size_t b) {
    ++graph.start[a + 1];
    ++graph.start[b + 1];
  });
  std::partial_sum(graph.start.begin(), graph.start.end(), graph.start.begin());
  graph.target.resize(graph.start.back());
  graph.weight.resize(graph.start.back());
  std::vector<std::size_t> fill(graph.start.begin(), graph.start.end() - 1);
  forEachEdge([&](std::size_t a, std::size_t b) {
    float w = 0.0f;
    if (b != root) {
      // As CGAL weighs the link, in double precision and then stored as float.
      double d = 1.0 - std::abs(points[a].second * points[b].second);
      if (d < 0) d = 0;
      w = static_cast<float>(d);
    }
    graph.target[fill[a]] = static_cast<std::uint32_t>(b);
    graph.weight[fill[a]++] = w;
    graph.target[fill[b]] = static_cast<std::uint32_t>(a);
    graph.weight[fill[b]++] = w;
  });
  return graph;
}

// The parent of every vertex in the minimum spanning tree grown from the root:
// boost::prim_minimum_spanning_tree, which is Dijkstra's search with a 4-ary
// heap that keeps each vertex's smallest link weight. Its steps and comparisons
// are repeated one for one, so that equal weights pick the same parents.
// Vertices the tree does not reach are their own parents.
std::vector<std::uint32_t> spanningTreeParents(const NeighbourGraph& graph, std::size_t root) {
  const std::size_t count = graph.start.size() - 1;
  enum Colour : std::uint8_t { kWhite, kGray, kBlack };
  std::vector<float> distance(count, std::numeric_limits<float>::max());
  std::vector<std::uint32_t> parent(count);
  std::iota(parent.begin(), parent.end(), 0u);
  std::vector<std::uint8_t> colour(count, kWhite);
  std::vector<std::size_t> heapIndex(count, 0);
  boost::d_ary_heap_indirect<std::size_t, 4, std::size_t*, float*, std::less<float>> heap(distance.data(),
                                                                                          heapIndex.data());
  // The relaxation: a vertex takes a link lighter than its current one.
  auto relax = [&](std::size_t u, std::size_t v, float w) {
    if (w < distance[v]) {
      const float old = distance[v];
      distance[v] = w;
      if (distance[v] < old) {
        parent[v] = static_cast<std::uint32_t>(u);
        return true;
      }
    }
    return false;
  };
  distance[root] = 0.0f;
  colour[root] = kGray;
  heap.push(root);
  while (!heap.empty()) {
    const std::size_t u = heap.top();
    heap.pop();
    for (std::size_t e = graph.start[u]; e != graph.start[u + 1]; ++e) {
      const std::size_t v = graph.target[e];
      if (colour[v] == kWhite) {
        relax(u, v, graph.weight[e]);
        colour[v] = kGray;
        heap.push(v);
      } else if (colour[v] == kGray) {
        if (relax(u, v, graph.weight[e])) heap.update(v);
      }
    }
    colour[u] = kBlack;
  }
  return parent;
}

// The orientation, from neighbour lists of width k + 1 that are moved in.
std::size_t orientAlongSpanningTree(PointWithNormalList& points, std::vector<std::uint32_t> neighbours,
                                    unsigned int k) {
  const std::size_t n = points.size();
  std::size_t top = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (points[top].first.z() < points[i].first.z()) top = i;
  }
  if (Vector(0, 0, 1) * points[top].second < 0) points[top].second = -points[top].second;

  const std::size_t width = std::size_t{k} + 1;
  NeighbourGraph graph = neighbourGraph(points, neighbours, width, top);
  neighbours = std::vector<std::uint32_t>();
  const std::size_t root = n;
  const std::vector<std::uint32_t> parent = spanningTreeParents(graph, root);
  graph = NeighbourGraph();

  // Children lists of the tree, then a walk from the root: every normal is
  // turned to agree with its parent's, which is final by then.
  std::vector<std::uint32_t> childStart(n + 2, 0);
  for (std::size_t v = 0; v < n; ++v) {
    if (parent[v] != v) ++childStart[parent[v] + 1];
  }
  std::partial_sum(childStart.begin(), childStart.end(), childStart.begin());
  std::vector<std::uint32_t> children(childStart.back());
  {
    std::vector<std::uint32_t> fill(childStart.begin(), childStart.end() - 1);
    for (std::size_t v = 0; v < n; ++v) {
      if (parent[v] != v) children[fill[parent[v]]++] = static_cast<std::uint32_t>(v);
    }
  }
  std::vector<std::uint8_t> oriented(n + 1, 0);
  oriented[root] = 1;
  const double cosMaxAngle = std::cos(CGAL_PI / 2.0);
  std::vector<std::uint32_t> queue{static_cast<std::uint32_t>(root)};
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const std::size_t u = queue[q];
    for (std::uint32_t c = childStart[u]; c != childStart[u + 1]; ++c) {
      const std::size_t v = children[c];
      queue.push_back(static_cast<std::uint32_t>(v));
      if (u == root) {
        oriented[v] = 1;  // the highest point, already turned up
        continue;
      }
      const double dot = points[u].second * points[v].second;
      if (dot < 0) points[v].second = -points[v].second;
      oriented[v] = oriented[u] && std::abs(dot) >= cosMaxAngle;
    }
  }

  const std::size_t orientedCount = static_cast<std::size_t>(std::count(oriented.begin(), oriented.end() - 1, 1));
  if (orientedCount < n) {
    PointWithNormalList reordered;
    reordered.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (oriented[i]) reordered.push_back(points[i]);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!oriented[i]) reordered.push_back(points[i]);
    }
    points.swap(reordered);
  }
  return orientedCount;
}

void checkArguments(const char* function, const PointWithNormalList& points, unsigned int k) {
  if (k < 2) throw std::invalid_argument(std::string(function) + ": k must be at least 2");
  if (points.size() >= kNoPoint) throw std::invalid_argument(std::string(function) + ": too many points");
}

}  // namespace

std::size_t orientNormalsAlongSpanningTree(PointWithNormalList& points, unsigned int k) {
  checkArguments("orientNormalsAlongSpanningTree", points, k);
  if (points.empty()) return 0;
  return orientAlongSpanningTree(points, nearestNeighbours(points, k, false), k);
}

std::size_t estimateAndOrientNormals(PointWithNormalList& points, unsigned int k) {
  checkArguments("estimateAndOrientNormals", points, k);
  if (points.empty()) return 0;
  return orientAlongSpanningTree(points, nearestNeighbours(points, k, true), k);
}

}  // namespace graniq
