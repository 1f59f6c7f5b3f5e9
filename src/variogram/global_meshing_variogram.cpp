/*
 * Measures how far measured points lie from a surface rebuilt out of a second point set, and
 * condenses the kept distances into roughness figures. globalMeshingVariogram runs the stages in
 * sequence: mesh and search tree, parallel distance queries, optional file dump, rim filtering,
 * parameters. Distances, projections and measured points are parallel arrays tied together by
 * index alone, so whatever drops a point has to drop it from all of them. Rim points travel as a
 * mark inside the distance array until keepUnmarkedPoints removes them. An exception at any stage
 * leaves *failed true, because it is cleared only near the end.
 */
#include "variogram/global_meshing_variogram.h"

#include "common/call_context.h"
#include "common/sa_sq.h"
#include "common/trace.h"
#include "common/units.h"
#include "roughness/global_variogram.h"
#include "variogram/color_pc_based_on_dist.h"
#include "variogram/distance_file.h"
#include "variogram/reconstruction.h"

#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace graniq {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Offsets between these angles to the normal, at a rim triangle, point past the
// surface's edge rather than through it.
constexpr double kRimMinAngleDeg = 20.0;
// The range is symmetric about 90 degrees, so an offset past the edge is caught whether the point
// lies above or below the surface.
constexpr double kRimMaxAngleDeg = 160.0;
// The value is exact in binary, and so is its negation, which lets keepUnmarkedPoints find marks
// with ==.
constexpr double kRimMark = 1.0;

// Shares of the routine's time: the surface, the distances (with the file),
// then the parameters, which the variogram's pairs dominate.
constexpr double kSurfaceShare = 0.74;
// The variogram stage gets what remains, 1 - 0.74 - 0.12 = 0.14, so changing a share here shifts
// that one too.
constexpr double kDistancesShare = 0.12;

// Shared by all calls in the process and never reset; atomic because calls may overlap.
std::atomic<std::uint64_t> g_distanceMicroseconds{0};

// Circles the halfedges that end at v and stops at the first border edge. The circulator starts
// where it ends, hence the do-while.
bool onRim(const PolyMesh::Vertex_const_handle& v) {
  auto h = v->vertex_begin();
  const auto first = h;
  do {
    if (h->is_border_edge()) return true;
  } while (++h != first);
  return false;
}

// A cloud point at p, narrowed to single precision.
pcl::PointXYZRGBA narrowed(const Point3& p) {
  return makePoint(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()));
}

void requireTriangles(const PolyMesh& surface, const char* stage, std::size_t meshPoints) {
  if (surface.size_of_facets() > 0) return;
  std::ostringstream msg;
  msg << "globalMeshingVariogram: the reference surface has no triangle after " << stage << " of " << meshPoints
      << " point(s); the thinned points may be too few, collinear, or too sparse (check mesh_leaf_size and "
         "remesh_edge_length)";
  throw std::runtime_error(msg.str());
}

}  // namespace

// A closest point on a border corner is reported with any of the triangles
// around that corner; the offset of a point beyond the rim must not count as a
// height only because the tree happened to pick an inner one.
bool touchesRim(const PolyMesh::Facet_const_handle& f) {
  const auto h = f->halfedge();
  if (h->is_border_edge() || h->next()->is_border_edge() || h->next()->next()->is_border_edge()) return true;
  // A triangle can meet the border in a single corner while all its edges are inner ones, so the
  // corners are circled too, after the cheaper edge test.
  return onRim(h->vertex()) || onRim(h->next()->vertex()) || onRim(h->next()->next()->vertex());
}

std::uint64_t distanceTimeTotalMicroseconds() { return g_distanceMicroseconds.load(); }

// Iterations need no lock: the tree is only read, and iteration i writes nothing but dist[i] and
// (*cloud)[i], so both must already hold n entries. The point list is a copy, leaving the caller's
// untouched.
void ParallelDistance(std::vector<double>& dist, PointWithNormalList points, CloudPtr cloud,
                      const DistanceTree* tree, std::size_t n) {
  traceError("ParallelDistance start");
  const auto start = std::chrono::steady_clock::now();
  ProgressCounter pointsDone(n);
  tbb::parallel_for(
      std::size_t{0}, n, std::size_t{1},
      [&](std::size_t i) {
        const Point3& q = points[i].first;
        const Vector3& u = points[i].second;
        const auto [c, f] = tree->closest(q);
        const Vector3 v = q - c;
        double d = std::sqrt(v.squared_length());
        // For a point lying on the surface v is zero and the quotient 0/0, so theta is NaN, both
        // comparisons below fail and the distance stays 0 rather than becoming a mark.
        const double theta = std::acos((v * u) / std::sqrt(v.squared_length()) / std::sqrt(u.squared_length())) *
                             180.0 / kPi;
        // With normal (0, 0, 1), an offset along (3, 0, 1) makes about 72 degrees and is marked at
        // the rim, while one along (0, 0, -1) makes 180 and keeps its length. The mesh walk in
        // touchesRim comes last, so it runs only for oblique offsets.
        if (theta > kRimMinAngleDeg && theta < kRimMaxAngleDeg && touchesRim(f)) d = kRimMark;
        (*cloud)[i] = narrowed(c);
        // The sign is applied after the mark, so an oblique rim offset at 120 degrees ends as
        // -1.0; the filter therefore has to test both signs.
        if (CGAL::angle(v, u) == CGAL::OBTUSE) d = -d;
        dist[i] = d;
        pointsDone.add();
      },
      tbb::auto_partitioner());
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  // fetch_add returns the value before the addition, so elapsed is added once more to get the
  // total. The trace below thus shows the process total, not this call's time.
  const std::uint64_t total = g_distanceMicroseconds.fetch_add(static_cast<std::uint64_t>(elapsed)) +
                              static_cast<std::uint64_t>(elapsed);
  traceError("ParallelDistance end Time: ", static_cast<double>(total));
}

// Moves the old lists aside and refills the originals, so one pass keeps all outputs aligned.
// residualHeights is appended to, not cleared: entries from before the call stay in front.
void keepUnmarkedPoints(const std::vector<double>& dist, Cloud& projected, PointWithNormalList& points, Cloud& cloud,
                        std::vector<double>& residualHeights) {
  cloud.clear();
  const PointWithNormalList measured = std::move(points);
  points.clear();
  const Cloud projections = std::move(projected);
  projected.clear();
  projected.reserve(dist.size());
  points.reserve(dist.size());
  cloud.reserve(dist.size());
  residualHeights.reserve(residualHeights.size() + dist.size());
  for (std::size_t i = 0; i < dist.size(); ++i) {
    if (dist[i] == kRimMark || dist[i] == -kRimMark) continue;
    projected.push_back(projections[i]);
    residualHeights.push_back(dist[i]);
    points.push_back(measured[i]);
    cloud.push_back(narrowed(measured[i].first));
  }
}

int globalMeshingVariogram(CloudPtr& cloud, PointWithNormalList& prep_mesh_points,
                           PointWithNormalList& prep_distance_points, int fileNumber,
                           const std::string& firstPrefix, const std::string& secondPrefix,
                           double remesh_edge_length, std::vector<double>& residualHeights,
                           const std::chrono::steady_clock::time_point* /*startTime*/,
                           std::vector<double>& perPointValues, std::vector<double>& lagSeries,
                           std::vector<double>& sumVec, std::vector<double>& CtrVec, int lag_count,
                           double lag_width, bool* failed, std::vector<double>& SaSqSvr, int selector,
                           bool computeAll, Cloud* projections) {
  trace("globalMeshingVariogram start");
  const auto start = std::chrono::steady_clock::now();
  CloudPtr projected(new Cloud);
  const std::size_t n = prep_distance_points.size();
  std::vector<double> dist(n, 1.0);

  // 1. The reference surface and its distance tree, complete before any query.
  *failed = true;
  // Held in an optional so that each later emplace ends the running stage before the next one
  // begins.
  std::optional<ProgressStage> stage(std::in_place, "surface", kSurfaceShare);
  PolyMesh surface = createDenseMesh(PolyMesh(), prep_mesh_points);
  requireTriangles(surface, "reconstruction", prep_mesh_points.size());
  // Remeshing replaces the surface, so the triangle check is repeated on the result before the
  // tree is built over it.
  surface = remesh(surface, remesh_edge_length);
  requireTriangles(surface, "remeshing", prep_mesh_points.size());
  const DistanceTree tree(surface);

  // 2. Signed distances of every measured point.
  stage.emplace("distances", kDistancesShare);
  // Both clouds start as the measured positions. ParallelDistance assigns by index and needs
  // projected at full size; it overwrites those entries with the closest surface points, while
  // cloud keeps the measured ones.
  cloud->clear();
  projected->reserve(n);
  cloud->reserve(n);
  for (const auto& entry : prep_distance_points) {
    projected->push_back(narrowed(entry.first));
    cloud->push_back(narrowed(entry.first));
  }
  ParallelDistance(dist, prep_distance_points, projected, &tree, n);

  // 3. Every distance, marks included, on the projections, where the call
  // wants them.
  {
    std::ostringstream name;
    name << firstPrefix << secondPrefix << "globalMeshingVariogramDistance" << fileNumber << ".pcd";
    // Has to precede the filtering, which shrinks projected and would break its index match with
    // dist. Without a file name from the call, nothing is written.
    if (const std::optional<std::string> file = distanceFileOfCall(name.str())) {
      writeDistanceFile(*file, *projected, dist);
    }
  }
  colorPcBasedOnDist(dist, cloud);

  // 4. Only the points not marked at the rim go on.
  const std::size_t heightsBefore = residualHeights.size();
  keepUnmarkedPoints(dist, *projected, prep_distance_points, *cloud, residualHeights);
  // The slice skips heights that were there before this call: with 100 earlier entries and 40 kept
  // points, it passes entries 100 to 139, one for each point now in cloud.
  colorPcBasedOnDist(std::vector<double>(residualHeights.begin() + heightsBefore, residualHeights.end()), cloud);
  if (residualHeights.size() == heightsBefore) {
    std::ostringstream msg;
    msg << "globalMeshingVariogram: none of the " << n
        << " measured point(s) was kept (a point is dropped when it lies obliquely beyond the rim of the "
           "reference surface), so Sa and Sq are undefined";
    throw std::runtime_error(msg.str());
  }

  // 5. Parameters of the kept distances.
  stage.emplace("variogram", 1.0 - kSurfaceShare - kDistancesShare);
  const std::vector<double>& h = residualHeights;
  const SaSq kept = saSqOf(h);
  double Sa = 0.0, Sq = 0.0, SvrValue = 0.0;
  if (selector == 0 || computeAll) Sa = kept.sa;
  if (selector == 1 || computeAll) {
    for (std::size_t j = 0; j < h.size() && j < 10; ++j) trace("dist[j]: ", h[j], "   pow(dist[j], 2): ", h[j] * h[j]);
    Sq = kept.sq;
    trace("CtrVec[0]: ", static_cast<double>(h.size()));
    trace("sumVec[0]: ", kept.sumSquares);
    trace("sq: ", Sq);
  }
  if (selector == 2 || computeAll) {
    // projected and residualHeights were filled in the same pass of keepUnmarkedPoints, so this
    // call's heights and projections share one order.
    SvrValue = calcVariogramFromPCParallel(perPointValues, projected, residualHeights, lagSeries, sumVec, CtrVec,
                                           lag_count, lag_width);
  }
  trace("SaSqSvr.size(): ", static_cast<std::uint64_t>(SaSqSvr.size()));
  trace("sq: ", Sq);
  SaSqSvr.push_back(Sa);
  SaSqSvr.push_back(Sq);
  // Only Svr is scaled here; Sa and Sq go out as saSqOf returned them. Three values are appended
  // whatever the selector, so their positions stay fixed and a skipped parameter is 0.
  SaSqSvr.push_back(SvrValue * kMicrometresPerMillimetre);
  trace("Sa: ", SaSqSvr[0]);
  trace("Sq: ", SaSqSvr[1]);
  trace("Svr: ", SaSqSvr[2]);

  // Swapping avoids a copy but leaves the caller's former points in projected, so it must come
  // after the variogram has read them.
  if (projections != nullptr) projections->swap(*projected);  // the last use of the projected points
  *failed = false;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  trace("Time for code execution globalMeshingVariogram= ", static_cast<std::int64_t>(ms), "[ms]");
  stage->report(1.0);
  return 0;
}

}  // namespace graniq
