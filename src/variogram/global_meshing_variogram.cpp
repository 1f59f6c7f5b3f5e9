#include "variogram/global_meshing_variogram.h"

#include "common/trace.h"
#include "roughness/global_variogram.h"
#include "variogram/reconstruction.h"

#include <pcl/io/pcd_io.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>

namespace graniq {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Offsets between these angles to the normal, at a rim triangle, point past the
// surface's edge rather than through it.
constexpr double kRimMinAngleDeg = 20.0;
constexpr double kRimMaxAngleDeg = 160.0;
constexpr double kRimMark = 1.0;

std::atomic<std::uint64_t> g_distanceMicroseconds{0};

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

// A name no other call, thread or process picks: process id, a per-process
// counter and random bits.
std::string temporaryNameFor(const std::string& path) {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t salt = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  std::ostringstream name;
  name << path << ".tmp-" << ::getpid() << '-' << counter.fetch_add(1) << '-' << std::hex << salt;
  return name.str();
}

// Lines of an ASCII PCD file before its first point: nine header fields, the
// comment line and "DATA ascii".
constexpr std::size_t kPcdHeaderLines = 11;

std::size_t countLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(std::size_t{1} << 20);
  std::size_t lines = 0;
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    lines += static_cast<std::size_t>(std::count(buffer.data(), buffer.data() + in.gcount(), '\n'));
  }
  return lines;
}

}  // namespace

// A closest point on a border corner is reported with any of the triangles
// around that corner; the offset of a point beyond the rim must not count as a
// height only because the tree happened to pick an inner one.
bool touchesRim(const PolyMesh::Facet_const_handle& f) {
  const auto h = f->halfedge();
  if (h->is_border_edge() || h->next()->is_border_edge() || h->next()->next()->is_border_edge()) return true;
  return onRim(h->vertex()) || onRim(h->next()->vertex()) || onRim(h->next()->next()->vertex());
}

std::uint64_t distanceTimeTotalMicroseconds() { return g_distanceMicroseconds.load(); }

namespace {

// The file exactly as pcl::PCDWriter::writeASCII writes it: PCL's header, then
// per point x, y and z as a stream of that precision prints a float ("nan" for
// NaN) and rgba as an unsigned integer. The rows are formatted with
// std::to_chars, which prints what the stream does (printf's %.*g) at a
// fraction of the writer's time.
void writeAsciiPcd(const std::string& file, const Cloud& cloud, int precision) {
  std::ofstream out(file, std::ios::binary);
  if (!out.is_open() || out.fail()) {
    throw pcl::IOException("[pcl::PCDWriter::writeASCII] Could not open file for writing!");
  }
  out << pcl::PCDWriter::generateHeader(cloud) << "DATA ascii\n";
  constexpr std::size_t kFlushAt = std::size_t{1} << 20;
  std::string rows;
  rows.reserve(kFlushAt + 256);
  char field[64];
  auto put = [&](float value) {
    if (std::isnan(value)) {
      rows += "nan";
      return;
    }
    const auto end = std::to_chars(field, field + sizeof field, static_cast<double>(value),
                                   std::chars_format::general, precision).ptr;
    rows.append(field, end);
  };
  for (const auto& p : cloud) {
    put(p.x);
    rows += ' ';
    put(p.y);
    rows += ' ';
    put(p.z);
    rows += ' ';
    rows.append(field, std::to_chars(field, field + sizeof field, p.rgba).ptr);
    rows += '\n';
    if (rows.size() >= kFlushAt) {
      out.write(rows.data(), static_cast<std::streamsize>(rows.size()));
      rows.clear();
    }
  }
  out.write(rows.data(), static_cast<std::streamsize>(rows.size()));
}

}  // namespace

void writeASCIIAtomically(const std::string& path, const Cloud& cloud, int precision) {
  const std::string temporary = temporaryNameFor(path);
  try {
    writeAsciiPcd(temporary, cloud, precision);
    // The writer reports only a file it cannot open; a full disk or a quota
    // would cut the file short unnoticed, so its lines are counted.
    const std::size_t expected = kPcdHeaderLines + cloud.size();
    const std::size_t written = countLines(temporary);
    if (written != expected) {
      std::ostringstream msg;
      msg << "Could not write the distance file " << path << ": " << written << " of " << expected
          << " lines reached the disk";
      throw std::runtime_error(msg.str());
    }
  } catch (...) {
    std::remove(temporary.c_str());
    throw;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    std::remove(temporary.c_str());
    throw std::runtime_error("Could not replace the distance file " + path + ": " + std::strerror(error));
  }
}

void colorPcBasedOnDist(const std::vector<double>& distances, CloudPtr& cloud) {
  trace("colorDist start");
  for (std::size_t i = 0; i < cloud->size(); ++i) {
    const double d = distances[i];
    const double scaled = std::fabs(d) / 0.001 * 255.0;
    const auto level = static_cast<std::uint8_t>(scaled < 255.0 ? scaled : 255.0);  // NaN saturates
    auto& p = (*cloud)[i];
    p.r = d > 0 ? level : 0;
    p.g = static_cast<std::uint8_t>(255 - level);
    p.b = d > 0 ? 0 : level;
  }
  trace("colorDist end");
}

void ParallelDistance(std::vector<double>& dist, PointWithNormalList points, CloudPtr cloud,
                      const DistanceTree* tree, std::size_t n) {
  traceError("ParallelDistance start");
  const auto start = std::chrono::steady_clock::now();
  tbb::parallel_for(
      std::size_t{0}, n, std::size_t{1},
      [&](std::size_t i) {
        const Point3& q = points[i].first;
        const Vector3& u = points[i].second;
        const auto [c, f] = tree->closest(q);
        const Vector3 v = q - c;
        double d = std::sqrt(v.squared_length());
        const double theta = std::acos((v * u) / std::sqrt(v.squared_length()) / std::sqrt(u.squared_length())) *
                             180.0 / kPi;
        if (theta > kRimMinAngleDeg && theta < kRimMaxAngleDeg && touchesRim(f)) d = kRimMark;
        (*cloud)[i] = narrowed(c);
        if (CGAL::angle(v, u) == CGAL::OBTUSE) d = -d;
        dist[i] = d;
      },
      tbb::auto_partitioner());
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  const std::uint64_t total = g_distanceMicroseconds.fetch_add(static_cast<std::uint64_t>(elapsed)) +
                              static_cast<std::uint64_t>(elapsed);
  traceError("ParallelDistance end Time: ", static_cast<double>(total));
}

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
  PolyMesh surface = createDenseMesh(PolyMesh(), prep_mesh_points);
  requireTriangles(surface, "reconstruction", prep_mesh_points.size());
  surface = remesh(surface, remesh_edge_length);
  requireTriangles(surface, "remeshing", prep_mesh_points.size());
  const DistanceTree tree(surface);

  // 2. Signed distances of every measured point.
  cloud->clear();
  projected->reserve(n);
  cloud->reserve(n);
  for (const auto& entry : prep_distance_points) {
    projected->push_back(narrowed(entry.first));
    cloud->push_back(narrowed(entry.first));
  }
  ParallelDistance(dist, prep_distance_points, projected, &tree, n);

  // 3. Every distance, marks included, on the projections.
  {
    Cloud dump(*projected);
    for (std::size_t i = 0; i < n; ++i) dump[i].z = static_cast<float>(dist[i]);
    std::ostringstream name;
    name << firstPrefix << secondPrefix << "globalMeshingVariogramDistance" << fileNumber << ".pcd";
    writeASCIIAtomically(name.str(), dump, 8);
  }
  colorPcBasedOnDist(dist, cloud);

  // 4. Only the points not marked at the rim go on.
  const std::size_t heightsBefore = residualHeights.size();
  keepUnmarkedPoints(dist, *projected, prep_distance_points, *cloud, residualHeights);
  colorPcBasedOnDist(std::vector<double>(residualHeights.begin() + heightsBefore, residualHeights.end()), cloud);
  if (residualHeights.size() == heightsBefore) {
    std::ostringstream msg;
    msg << "globalMeshingVariogram: none of the " << n
        << " measured point(s) was kept (a point is dropped when it lies obliquely beyond the rim of the "
           "reference surface), so Sa and Sq are undefined";
    throw std::runtime_error(msg.str());
  }

  // 5. Parameters of the kept distances.
  const std::vector<double>& h = residualHeights;
  const double m = static_cast<double>(h.size());
  double Sa = 0.0, Sq = 0.0, SvrValue = 0.0;
  if (selector == 0 || computeAll) {
    double S1 = 0.0;
    for (double value : h) S1 += std::fabs(value);
    Sa = S1 / m * 1000000.0;
  }
  if (selector == 1 || computeAll) {
    double S2 = 0.0;
    for (std::size_t j = 0; j < h.size(); ++j) {
      const double squared = std::pow(h[j], 2);
      if (j < 10) trace("dist[j]: ", h[j], "   pow(dist[j], 2): ", squared);
      S2 += squared;
    }
    Sq = std::sqrt(S2 / m) * 1000000.0;
    trace("CtrVec[0]: ", m);
    trace("sumVec[0]: ", S2);
    trace("sq: ", Sq);
  }
  if (selector == 2 || computeAll) {
    SvrValue = calcVariogramFromPCParallel(perPointValues, projected, residualHeights, lagSeries, sumVec, CtrVec,
                                           lag_count, lag_width);
  }
  trace("SaSqSvr.size(): ", static_cast<std::uint64_t>(SaSqSvr.size()));
  trace("sq: ", Sq);
  SaSqSvr.push_back(Sa);
  SaSqSvr.push_back(Sq);
  SaSqSvr.push_back(SvrValue * 1000.0);
  trace("Sa: ", SaSqSvr[0]);
  trace("Sq: ", SaSqSvr[1]);
  trace("Svr: ", SaSqSvr[2]);

  if (projections != nullptr) projections->swap(*projected);  // the last use of the projected points
  *failed = false;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  trace("Time for code execution globalMeshingVariogram= ", static_cast<std::int64_t>(ms), "[ms]");
  return 0;
}

}  // namespace graniq
