#include "surface/advancing_front.h"

#include "surface/front_steps.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>

namespace graniq {
namespace front {

thread_local TieRanks* TieRanks::active_ = nullptr;

}  // namespace front

namespace {

using front::Delaunay;
using front::Reconstruction;
using front::TieRanks;

// A finite facet by the cell it is computed from, with its priority and, for
// equal priorities, its vertex indices in increasing order.
struct Seed {
  double priority = std::numeric_limits<double>::infinity();
  std::array<std::size_t, 3> key{};
  Delaunay::Cell_handle cell;
  int index = -1;

  bool before(const Seed& o) const {
    if (priority < o.priority) return true;
    if (o.priority < priority) return false;
    return priority == o.priority && key < o.key;  // NaN is never a seed
  }
};

// The cell a finite facet is computed from: the one opposite the finite vertex
// of smaller index, a side the points alone decide.
bool computedFromHere(const Delaunay& triangulation, Delaunay::Cell_handle c, int i) {
  const Delaunay::Cell_handle n = c->neighbor(i);
  const Delaunay::Vertex_handle own = c->vertex(i), other = n->vertex(n->index(c));
  return triangulation.is_infinite(other) || (!triangulation.is_infinite(own) && own->id() < other->id());
}

// Every cell's priority cache in one block, in cell order, each entry -1 for
// "not computed": CGAL would otherwise allocate a small array per cell on first
// use (tens of thousands of allocations and frees a tile), and the block keeps
// neighbouring cells' caches together. Every cell has its cache before the
// parallel search writes to them. The cells forget the block before the
// triangulation goes, which would free each cache with delete[].
class RadiusCaches {
 public:
  explicit RadiusCaches(Delaunay& triangulation) : triangulation_(triangulation) {
    for (auto c = triangulation.all_cells_begin(); c != triangulation.all_cells_end(); ++c) ++cells_;
    block_.reset(new double[4 * cells_]);
    std::fill(block_.get(), block_.get() + 4 * cells_, -1.0);
    std::size_t k = 0;
    for (auto c = triangulation.all_cells_begin(); c != triangulation.all_cells_end(); ++c, ++k) {
      c->alloc_smallest_radius_tab(block_.get() + 4 * k);
    }
  }
  ~RadiusCaches() {
    const double* first = block_.get();
    const double* last = first + 4 * cells_;
    const std::less<const double*> before;  // a total order, also for pointers into other blocks
    for (auto c = triangulation_.all_cells_begin(); c != triangulation_.all_cells_end(); ++c) {
      const double* own = front::radiusCache(*c);
      if (!before(own, first) && before(own, last)) front::forgetRadiusCache(*c);
    }
  }
  RadiusCaches(const RadiusCaches&) = delete;
  RadiusCaches& operator=(const RadiusCaches&) = delete;

 private:
  Delaunay& triangulation_;
  std::size_t cells_ = 0;
  std::unique_ptr<double[]> block_;
};

// Runs of consecutive cells, each known by its first cell (a handle per run
// rather than per cell keeps this off the reconstruction's peak memory).
constexpr std::size_t kRun = 4096;
std::vector<Delaunay::All_cells_iterator> cellRuns(Delaunay& triangulation) {
  std::vector<Delaunay::All_cells_iterator> runs;
  std::size_t k = 0;
  for (auto c = triangulation.all_cells_begin(); c != triangulation.all_cells_end(); ++c, ++k) {
    if (k % kRun == 0) runs.push_back(c);
  }
  return runs;
}

// Calls visit(cell, index) for every finite facet, once, from the cell it is
// computed from, in parallel over runs of cells.
template <typename Visit>
void forEachFiniteFacet(Delaunay& triangulation, const std::vector<Delaunay::All_cells_iterator>& runs,
                        std::size_t first, std::size_t last, Visit&& visit) {
  for (std::size_t r = first; r != last; ++r) {
    auto c = runs[r];
    for (std::size_t m = 0; m < kRun && c != triangulation.all_cells_end(); ++m, ++c) {
      for (int i = 0; i < 4; ++i) {
        if (!triangulation.is_infinite(c, i) && computedFromHere(triangulation, c, i)) visit(c, i);
      }
    }
  }
}

// Reconstruction::init(): starts a new part of the surface at the facet of
// smallest priority (for a later part, among the facets whose three vertices
// the surface has not reached yet) and returns false when there is none. CGAL
// searches the facets one by one and takes the first of equal priorities that
// its facet iterator meets, an order the cells' addresses decide; here they are
// searched in parallel and equal priorities go to the smallest vertex indices.
// The first search computes every finite facet's priority, so the front then
// finds them all in its cache. A priority is a function of the geometry alone
// but not quite symmetric in the facet's two cells: CGAL computes it from the
// cell its facet iterator visits, here it comes from the side computedFromHere
// picks. Each facet writes only its own two cache entries.
bool seedSurface(Reconstruction& reconstruction, Delaunay& triangulation, bool later) {
  const std::vector<Delaunay::All_cells_iterator> runs = cellRuns(triangulation);
  const Seed best = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, runs.size()), Seed(),
      [&](const tbb::blocked_range<std::size_t>& range, Seed found) {
        forEachFiniteFacet(triangulation, runs, range.begin(), range.end(), [&](Delaunay::Cell_handle c, int i) {
          const auto a = c->vertex((i + 1) & 3), b = c->vertex((i + 2) & 3), d = c->vertex((i + 3) & 3);
          if (later && !(a->is_exterior() && b->is_exterior() && d->is_exterior())) return;
          Seed candidate;
          candidate.priority = reconstruction.smallest_radius_delaunay_sphere(c, i);
          if (!(candidate.priority <= found.priority)) return;  // NaN is never a seed either
          candidate.key = {a->id(), b->id(), d->id()};
          std::sort(candidate.key.begin(), candidate.key.end());
          candidate.cell = c;
          candidate.index = i;
          if (candidate.before(found)) found = candidate;
        });
        return found;
      },
      [](const Seed& x, const Seed& y) { return y.before(x) ? y : x; });
  if (!(best.priority < std::numeric_limits<double>::infinity())) return false;

  front::startPartAt(reconstruction, best.cell, best.index);
  return true;
}

// Reconstruction::run() up to the point where the surface's facets are all
// selected in the triangulation.
void growSurface(Reconstruction& reconstruction, Delaunay& triangulation, double radiusRatioBound, double beta) {
  front::initializeFront(reconstruction, radiusRatioBound, beta);
  int& components = front::componentCount(reconstruction);
  const int maxComponents = front::maxComponentCount(reconstruction);
  bool reInit = false;
  do {
    ++components;
    if ((reInit = seedSurface(reconstruction, triangulation, reInit))) front::extendPart(reconstruction, triangulation);
  } while (reInit && (components < maxComponents || maxComponents < 0));
}

// The selected facets as index triples, each edge-connected patch consistently
// oriented. This is what CGAL's surface structure and write_triple_indices()
// give once canonicalTriangleOrder() has fixed each patch's orientation: that
// structure links the faces through shared edges and, around every border,
// through a cone of faces over one infinite vertex, and orients each connected
// part consistently. Where that is unique up to a flip of each patch, the
// result is the same; the function returns false (and the caller takes CGAL's
// own path) wherever it might not be: an edge of more than two triangles, a
// facet selected from both sides, a border vertex of more than two border
// edges, or orientations that contradict each other.
bool orientedSelectedFacets(const Delaunay& triangulation, TriangleSoup& triangles) {
  triangles.clear();
  for (auto c = triangulation.all_cells_begin(); c != triangulation.all_cells_end(); ++c) {
    for (int i = 0; i < 4; ++i) {
      if (!c->is_selected_facet(i) || triangulation.is_infinite(c, i)) continue;
      const auto n = c->neighbor(i);
      if (n->is_selected_facet(n->index(c))) return false;
      triangles.push_back({c->vertex((i + 1) & 3)->id(), c->vertex((i + 2) & 3)->id(), c->vertex((i + 3) & 3)->id()});
    }
  }
  const std::size_t count = triangles.size();
  std::vector<std::uint32_t> start;
  std::vector<EdgeUse> uses;
  if (!edgeUsesBySmallerVertex(triangles, start, uses)) return false;
  const std::size_t vertices = start.size() - 1;

  ParityUnionFind sets(count);
  // Border edges around each vertex: the triangle and whether it enters the vertex.
  struct BorderEnd {
    std::uint32_t triangle;
    std::uint8_t enters;
  };
  std::vector<std::array<BorderEnd, 2>> border(vertices);
  std::vector<std::uint8_t> borderCount(vertices, 0);
  auto addBorderEnd = [&](std::size_t v, std::uint32_t triangle, std::uint8_t enters) {
    if (borderCount[v] == 2) return false;
    border[v][borderCount[v]++] = {triangle, enters};
    return true;
  };
  for (std::size_t v = 0; v < vertices; ++v) {
    EdgeUse* first = uses.data() + start[v];
    EdgeUse* last = uses.data() + start[v + 1];
    for (EdgeUse* e = first; e != last;) {
      EdgeUse* same = e;
      while (same != last && same->larger == e->larger) ++same;
      const std::ptrdiff_t users = same - e;
      if (users > 2) return false;
      if (users == 2) {
        // Two triangles agree when they run along their shared edge in opposite directions.
        if (!sets.relate(e[0].triangle, e[1].triangle, e[0].forward == e[1].forward)) return false;
      } else {
        // A border edge v -> larger when forward, larger -> v otherwise.
        if (!addBorderEnd(v, e->triangle, !e->forward) || !addBorderEnd(e->larger, e->triangle, e->forward)) {
          return false;
        }
      }
      e = same;
    }
  }
  // The two cone faces at a border vertex agree when one border edge enters it and the other leaves.
  for (std::size_t v = 0; v < vertices; ++v) {
    if (borderCount[v] == 1) return false;
    if (borderCount[v] == 2 &&
        !sets.relate(border[v][0].triangle, border[v][1].triangle, border[v][0].enters == border[v][1].enters)) {
      return false;
    }
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    if (sets.find(k).second) std::swap(triangles[k][1], triangles[k][2]);
  }
  return true;
}

}  // namespace

double reconstructionScale(const std::vector<Point3>& points) {
  if (points.empty()) return 1.0;
  double lo[3], hi[3];
  for (int a = 0; a < 3; ++a) lo[a] = hi[a] = points.front()[a];
  for (const Point3& p : points) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  }
  double extent[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  std::sort(extent, extent + 3, std::greater<double>());
  const double n = static_cast<double>(points.size());
  const double spacing = extent[1] > 0.0 ? std::sqrt(extent[0] * extent[1] / n) : extent[0] / n;
  if (!(spacing > 0.0) || !std::isfinite(spacing)) return 1.0;
  int exponent = 0;
  std::frexp(spacing, &exponent);  // spacing = m * 2^exponent, m in [0.5, 1)
  return std::ldexp(1.0, -exponent);
}

TriangleSoup advancingFrontTriangles(const std::vector<Point3>& points, double radiusRatioBound, double beta) {
  return advancingFrontTriangles(points, radiusRatioBound, beta, reconstructionScale(points));
}

TriangleSoup advancingFrontTriangles(const std::vector<Point3>& points, double radiusRatioBound, double beta,
                                     double scale) {
  std::vector<Point3> scaled;
  scaled.reserve(points.size());
  for (const Point3& p : points) scaled.emplace_back(p.x() * scale, p.y() * scale, p.z() * scale);

  // The triangulation exactly as CGAL's advancing_front_surface_reconstruction() builds it.
  using Indexed = CGAL::AFSR::Auto_count<Point3>;
  Delaunay triangulation(boost::make_transform_iterator(scaled.begin(), Indexed()),
                         boost::make_transform_iterator(scaled.end(), Indexed()));
  std::vector<Point3>().swap(scaled);  // the triangulation holds its own copies
  const TieRanks tieRanks;
  Reconstruction reconstruction(triangulation);

  TriangleSoup triangles;
  if (triangulation.dimension() < 3) {
    reconstruction.run(radiusRatioBound, beta);
    CGAL::write_triple_indices(std::back_inserter(triangles), reconstruction);
  } else {
    const RadiusCaches caches(triangulation);
    growSurface(reconstruction, triangulation, radiusRatioBound, beta);
    if (!orientedSelectedFacets(triangulation, triangles)) {
      triangles.clear();
      reconstruction._tds_2_inf = CGAL::AFSR::construct_surface(reconstruction._tds_2, reconstruction);
      CGAL::write_triple_indices(std::back_inserter(triangles), reconstruction);
    }
  }
  canonicalTriangleOrder(triangles);
  return triangles;
}

}  // namespace graniq
