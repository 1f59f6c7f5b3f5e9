#include "common/advancing_front.h"

#include <CGAL/Advancing_front_surface_reconstruction.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace graniq {
namespace {

// A traits class of this file's own makes every type of this reconstruction
// distinct, so that the border-queue ordering below applies to it alone.
struct ReconstructionTraits : Kernel {};

using SurfaceVertexBase = CGAL::Advancing_front_surface_reconstruction_vertex_base_3<ReconstructionTraits>;
using SurfaceCellBase = CGAL::Advancing_front_surface_reconstruction_cell_base_3<ReconstructionTraits>;
using Delaunay = CGAL::Delaunay_triangulation_3<ReconstructionTraits,
                                                CGAL::Triangulation_data_structure_3<SurfaceVertexBase, SurfaceCellBase>>;
using BorderEdge = Delaunay::Vertex::IO_edge_type;

// The advancing front takes its border edges from a queue ordered by priority
// and then by the address of each edge's heap node. Equal priorities, common on
// regular rasters, were thus decided by the heap's history, and a second
// analysis in one process could give other triangles than the first. Within a
// TieRanks scope, equal priorities are instead ranked by the order in which the
// queue first compares the edges, which the points alone decide.
class TieRanks {
 public:
  TieRanks() : previous_(active_) { active_ = this; }
  ~TieRanks() { active_ = previous_; }
  TieRanks(const TieRanks&) = delete;
  TieRanks& operator=(const TieRanks&) = delete;

  static std::uint64_t rank(const BorderEdge* edge) {
    if (active_ == nullptr) return reinterpret_cast<std::uintptr_t>(edge);
    return active_->ranks_.try_emplace(edge, active_->ranks_.size()).first->second;
  }

 private:
  static thread_local TieRanks* active_;
  TieRanks* previous_;
  std::unordered_map<const BorderEdge*, std::uint64_t> ranks_;
};

thread_local TieRanks* TieRanks::active_ = nullptr;

}  // namespace
}  // namespace graniq

// The queue's ordering: std::set uses std::less of its entries.
namespace std {
template <>
struct less<std::pair<double, graniq::BorderEdge*>> {
  bool operator()(const std::pair<double, graniq::BorderEdge*>& a,
                  const std::pair<double, graniq::BorderEdge*>& b) const {
    if (a.first < b.first) return true;
    if (b.first < a.first || a.second == b.second) return false;
    const std::uint64_t rankA = graniq::TieRanks::rank(a.second);
    const std::uint64_t rankB = graniq::TieRanks::rank(b.second);
    return rankA < rankB;
  }
};
}  // namespace std

namespace graniq {
namespace {

using Reconstruction = CGAL::Advancing_front_surface_reconstruction<Delaunay>;
using Facet = Delaunay::Facet;

// The reconstruction's run() does its work in private steps and then builds a
// two-dimensional half-edge structure of the surface with ordered maps, which
// took a quarter of the time only to be read back as index triples. The steps
// are reached here through explicit instantiation, the one place where C++
// lets a name be taken without access checks. Everything they do is CGAL's,
// but for the choice of each part's first facet (seedSurface below).
template <typename Tag, typename Tag::type Member>
struct Expose {
  friend typename Tag::type exposed(Tag) { return Member; }
};

#define GRANIQ_EXPOSE(TAG, TYPE, MEMBER)          \
  struct TAG {                                    \
    using type = TYPE;                            \
    friend type exposed(TAG);                     \
  };                                              \
  template struct Expose<TAG, &Reconstruction::MEMBER>

GRANIQ_EXPOSE(InitializeTag, void (Reconstruction::*)(), initialize_vertices_and_cells);
GRANIQ_EXPOSE(ExtendTag, void (Reconstruction::*)(), extend);
GRANIQ_EXPOSE(PostprocessingTag, bool (Reconstruction::*)(), postprocessing);
GRANIQ_EXPOSE(RadiusRatioTag, double Reconstruction::*, K);
GRANIQ_EXPOSE(CosBetaTag, double Reconstruction::*, COS_BETA);
GRANIQ_EXPOSE(ComponentsTag, int Reconstruction::*, _number_of_connected_components);
GRANIQ_EXPOSE(MaxComponentsTag, int Reconstruction::*, max_connected_component);
GRANIQ_EXPOSE(BorderMaxTag, const int Reconstruction::*, NB_BORDER_MAX);
GRANIQ_EXPOSE(ComputeValueTag,
              Reconstruction::Radius_edge_type (Reconstruction::*)(const Reconstruction::Edge_incident_facet&),
              compute_value);
GRANIQ_EXPOSE(SetBorderTag,
              Reconstruction::IO_edge_type* (Reconstruction::*)(const Reconstruction::Vertex_handle&,
                                                                 const Reconstruction::Vertex_handle&,
                                                                 const Reconstruction::Border_elt&),
              set_border_elt);
GRANIQ_EXPOSE(SelectFacetTag, void (Reconstruction::*)(const Reconstruction::Cell_handle&, const int&), select_facet);
GRANIQ_EXPOSE(OrderedBorderTag, Reconstruction::Ordered_border_type Reconstruction::*, _ordered_border);
GRANIQ_EXPOSE(BorderNumberTag, int Reconstruction::*, _number_of_border);

#undef GRANIQ_EXPOSE

struct IncMarkTag {
  using type = void (Delaunay::Vertex::*)();
  friend type exposed(IncMarkTag);
};
template struct Expose<IncMarkTag, &Delaunay::Vertex::inc_mark>;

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

// Runs of consecutive cells, each known by its first cell (a handle per run
// rather than per cell keeps this off the reconstruction's peak memory); every
// cell gets its priority cache, -1 marking "not computed", where it has none.
constexpr std::size_t kRun = 4096;
std::vector<Delaunay::All_cells_iterator> cellRuns(Delaunay& triangulation) {
  std::vector<Delaunay::All_cells_iterator> runs;
  std::size_t k = 0;
  for (auto c = triangulation.all_cells_begin(); c != triangulation.all_cells_end(); ++c, ++k) {
    if (c->smallest_radius(0) == -1) c->set_smallest_radius(0, -1.0);  // allocates the cache if there is none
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

  // The rest as CGAL's init() does it.
  using Edge = Delaunay::Vertex::Edge;
  using IncidentFacet = Reconstruction::Edge_incident_facet;
  const Delaunay::Cell_handle c = best.cell;
  const int ind = best.index, i1 = (ind + 1) & 3, i2 = (ind + 2) & 3, i3 = (ind + 3) & 3;
  auto computeValue = exposed(ComputeValueTag{});
  const auto e12 = (reconstruction.*computeValue)(IncidentFacet(Edge(c, i1, i2), ind));
  const auto e23 = (reconstruction.*computeValue)(IncidentFacet(Edge(c, i2, i3), ind));
  const auto e31 = (reconstruction.*computeValue)(IncidentFacet(Edge(c, i3, i1), ind));
  auto setBorder = exposed(SetBorderTag{});
  const int border = reconstruction.*exposed(BorderNumberTag{});
  auto* p12 = (reconstruction.*setBorder)(c->vertex(i1), c->vertex(i2), Reconstruction::Border_elt(e12, border));
  auto* p23 = (reconstruction.*setBorder)(c->vertex(i2), c->vertex(i3), Reconstruction::Border_elt(e23, border));
  auto* p31 = (reconstruction.*setBorder)(c->vertex(i3), c->vertex(i1), Reconstruction::Border_elt(e31, border));
  ((*c->vertex(i1)).*exposed(IncMarkTag{}))();
  ((*c->vertex(i2)).*exposed(IncMarkTag{}))();
  ((*c->vertex(i3)).*exposed(IncMarkTag{}))();
  auto& queue = reconstruction.*exposed(OrderedBorderTag{});
  queue.insert(Reconstruction::Radius_ptr_type(e12.first, p12));
  queue.insert(Reconstruction::Radius_ptr_type(e23.first, p23));
  queue.insert(Reconstruction::Radius_ptr_type(e31.first, p31));
  (reconstruction.*exposed(SelectFacetTag{}))(c, ind);
  return true;
}

// Reconstruction::run() up to the point where the surface's facets are all
// selected in the triangulation.
void growSurface(Reconstruction& reconstruction, Delaunay& triangulation, double radiusRatioBound, double beta) {
  reconstruction.*exposed(RadiusRatioTag{}) = radiusRatioBound;
  reconstruction.*exposed(CosBetaTag{}) = std::cos(beta);
  (reconstruction.*exposed(InitializeTag{}))();
  int& components = reconstruction.*exposed(ComponentsTag{});
  const int maxComponents = reconstruction.*exposed(MaxComponentsTag{});
  bool reInit = false;
  do {
    ++components;
    if ((reInit = seedSurface(reconstruction, triangulation, reInit))) {
      (reconstruction.*exposed(ExtendTag{}))();
      if (reconstruction.number_of_facets() > static_cast<int>(triangulation.number_of_vertices()) &&
          reconstruction.*exposed(BorderMaxTag{}) > 0) {
        while ((reconstruction.*exposed(PostprocessingTag{}))()) (reconstruction.*exposed(ExtendTag{}))();
      }
    }
  } while (reInit && (components < maxComponents || maxComponents < 0));
}

// Union-find that also keeps, for every triangle, whether it must be turned
// relative to the root of its set.
class OrientationSets {
 public:
  explicit OrientationSets(std::size_t n) : parent_(n), turn_(n, 0) { std::iota(parent_.begin(), parent_.end(), 0); }

  // Root of i, and whether i is turned relative to it.
  std::pair<std::uint32_t, std::uint8_t> find(std::uint32_t i) {
    std::uint8_t turn = 0;
    std::uint32_t root = i;
    while (parent_[root] != root) {
      turn ^= turn_[root];
      root = parent_[root];
    }
    // Path compression keeps the parity of every node on the path.
    std::uint8_t along = turn;
    while (parent_[i] != root) {
      const std::uint32_t next = parent_[i];
      const std::uint8_t own = turn_[i];
      parent_[i] = root;
      turn_[i] = along;
      along ^= own;
      i = next;
    }
    return {root, turn};
  }

  // Requires turn(a) xor turn(b) == differ; false on a contradiction.
  bool relate(std::uint32_t a, std::uint32_t b, std::uint8_t differ) {
    const auto [ra, ta] = find(a);
    const auto [rb, tb] = find(b);
    if (ra == rb) return (ta ^ tb) == differ;
    parent_[rb] = ra;
    turn_[rb] = ta ^ tb ^ differ;
    return true;
  }

 private:
  std::vector<std::uint32_t> parent_;
  std::vector<std::uint8_t> turn_;
};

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

  OrientationSets sets(count);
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
    std::sort(first, last, [](const EdgeUse& a, const EdgeUse& b) { return a.larger < b.larger; });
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
  const double scale = reconstructionScale(points);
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
