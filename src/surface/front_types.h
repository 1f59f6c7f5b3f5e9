// The triangulation and reconstruction types of the advancing front, shared by
// advancing_front.cpp and front_steps.cpp. Heavy: include only from .cpp files.
#pragma once

#include "common/poly_mesh.h"

#include <CGAL/Advancing_front_surface_reconstruction.h>

#include <cstdint>
#include <unordered_map>
#include <utility>

namespace graniq {
namespace front {

// A traits class of the library's own makes every type of this reconstruction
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
// queue first compares the edges, which the points alone decide. A scope
// belongs to its thread, so reconstructions on other threads keep their own.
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

}  // namespace front
}  // namespace graniq

// The queue's ordering: std::set uses std::less of its entries.
namespace std {
template <>
struct less<std::pair<double, graniq::front::BorderEdge*>> {
  bool operator()(const std::pair<double, graniq::front::BorderEdge*>& a,
                  const std::pair<double, graniq::front::BorderEdge*>& b) const {
    if (a.first < b.first) return true;
    if (b.first < a.first || a.second == b.second) return false;
    const std::uint64_t rankA = graniq::front::TieRanks::rank(a.second);
    const std::uint64_t rankB = graniq::front::TieRanks::rank(b.second);
    return rankA < rankB;
  }
};
}  // namespace std

namespace graniq {
namespace front {

using Reconstruction = CGAL::Advancing_front_surface_reconstruction<Delaunay>;

}  // namespace front
}  // namespace graniq
