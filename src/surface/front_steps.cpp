// The one place that reaches into private members of CGAL's advancing front.
// Their names, types and meaning are CGAL's own and change between releases
// without notice; the reconstruction's triangles depend on every one of them.
// This file therefore accepts exactly the release it was written against (the
// build asks for it too): an upgrade must fail here, to be checked and the
// window moved, rather than silently give other triangles.
//
// Before moving the window, check also what advancing_front.cpp assumes of the
// release: that nothing between the seeding and the triangles' read-out
// creates, removes or clears a cell. Every cell's priority cache is then a
// slice of one block (RadiusCaches); a cleared cell would free its slice. In
// 5.5.1 the one path that does (postprocessing's outlier removal) is dead: its
// guard compares with _size_before_postprocessing, which stays 0.
#include "surface/front_steps.h"

#include <CGAL/version.h>

#if CGAL_VERSION_NR < 1050511000 || CGAL_VERSION_NR >= 1050512000
#error "surface/front_steps.cpp is written against CGAL 5.5.1's advancing front; check its private steps before moving this window"
#endif

#include <cmath>

namespace graniq {
namespace front {
namespace {

// The reconstruction's run() does its work in private steps and then builds a
// two-dimensional half-edge structure of the surface with ordered maps, which
// took a quarter of the time only to be read back as index triples. The steps
// are reached here through explicit instantiation, the one place where C++
// lets a name be taken without access checks.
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

struct RadiusCacheTag {
  using type = double* Delaunay::Cell::*;
  friend type exposed(RadiusCacheTag);
};
template struct Expose<RadiusCacheTag, &Delaunay::Cell::_smallest_radius_facet_tab>;

struct IncMarkTag {
  using type = void (Delaunay::Vertex::*)();
  friend type exposed(IncMarkTag);
};
template struct Expose<IncMarkTag, &Delaunay::Vertex::inc_mark>;

}  // namespace

void initializeFront(Reconstruction& reconstruction, double radiusRatioBound, double beta) {
  reconstruction.*exposed(RadiusRatioTag{}) = radiusRatioBound;
  reconstruction.*exposed(CosBetaTag{}) = std::cos(beta);
  (reconstruction.*exposed(InitializeTag{}))();
}

int& componentCount(Reconstruction& reconstruction) { return reconstruction.*exposed(ComponentsTag{}); }

int maxComponentCount(const Reconstruction& reconstruction) { return reconstruction.*exposed(MaxComponentsTag{}); }

void startPartAt(Reconstruction& reconstruction, Delaunay::Cell_handle c, int ind) {
  // As CGAL's init() does it once it has found its facet.
  using Edge = Delaunay::Vertex::Edge;
  using IncidentFacet = Reconstruction::Edge_incident_facet;
  const int i1 = (ind + 1) & 3, i2 = (ind + 2) & 3, i3 = (ind + 3) & 3;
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
}

void extendPart(Reconstruction& reconstruction, const Delaunay& triangulation) {
  (reconstruction.*exposed(ExtendTag{}))();
  if (reconstruction.number_of_facets() > static_cast<int>(triangulation.number_of_vertices()) &&
      reconstruction.*exposed(BorderMaxTag{}) > 0) {
    while ((reconstruction.*exposed(PostprocessingTag{}))()) (reconstruction.*exposed(ExtendTag{}))();
  }
}

void forgetRadiusCache(Delaunay::Cell& cell) { cell.*exposed(RadiusCacheTag{}) = nullptr; }

const double* radiusCache(const Delaunay::Cell& cell) { return cell.*exposed(RadiusCacheTag{}); }

}  // namespace front
}  // namespace graniq
