#include "surface/advancing_front.h"

#include <CGAL/Advancing_front_surface_reconstruction.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using graniq::Point3;

// A raster of nx x ny points at `spacing` metres on a gently sloping, wavy
// surface, every coordinate multiplied by `scale`.
std::vector<Point3> raster(int nx, int ny, double spacing, double scale = 1.0) {
  std::vector<Point3> points;
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      const double x = i * spacing, y = j * spacing;
      const double z = 0.01 * x + 2e-3 * spacing * std::sin(0.7 * i + 0.3 * j);
      points.emplace_back(x * scale, y * scale, z * scale);
    }
  }
  return points;
}

TEST(ReconstructionScale, BringsTheSpacingNearOneAndFollowsTheCloudsScale) {
  for (double spacing : {4e-8, 1.66e-6, 2e-4, 0.05}) {
    const std::vector<Point3> points = raster(20, 15, spacing);
    const double scale = graniq::reconstructionScale(points);
    EXPECT_GE(spacing * scale, 0.25) << spacing;
    EXPECT_LE(spacing * scale, 2.0) << spacing;
    for (int k : {-12, -1, 3}) {
      EXPECT_EQ(graniq::reconstructionScale(raster(20, 15, spacing, std::ldexp(1.0, k))), std::ldexp(scale, -k));
    }
  }
}

TEST(ReconstructionScale, DegenerateCloudsGetOne) {
  EXPECT_EQ(graniq::reconstructionScale({}), 1.0);
  EXPECT_EQ(graniq::reconstructionScale(std::vector<Point3>(5, Point3(1e-6, 2e-6, 3e-6))), 1.0);
}

// At micrometre spacings in metres the reconstruction used to lose nearly every
// facet to its fixed epsilons; a raster must come out as a full triangulation,
// the same at every scale.
TEST(AdvancingFrontTriangles, FineRastersAreTriangulatedCompletelyAtEveryScale) {
  const int nx = 60, ny = 45;
  const std::vector<Point3> fine = raster(nx, ny, 1.66e-6);
  const graniq::TriangleSoup triangles = graniq::advancingFrontTriangles(fine, 20.0, 0.52);
  EXPECT_EQ(triangles.size(), std::size_t(2 * (nx - 1) * (ny - 1)));
  for (int k : {-8, 10, 19}) {
    EXPECT_EQ(graniq::advancingFrontTriangles(raster(nx, ny, 1.66e-6, std::ldexp(1.0, k)), 20.0, 0.52), triangles)
        << "scaled by 2^" << k;
  }
}

// The reconstruction in its plain form: CGAL's own steps on the scaled points,
// put into canonical order. A facet's priority is not quite symmetric in its
// two cells; CGAL computes it from the cell its facet iterator visits first,
// which the cells' addresses decide. Like the library, this computes every
// priority first, one facet after the other, from the cell opposite the finite
// vertex of smaller index.
graniq::TriangleSoup plainReconstruction(const std::vector<Point3>& points, double radiusRatioBound) {
  using Vb = CGAL::Advancing_front_surface_reconstruction_vertex_base_3<graniq::Kernel>;
  using Cb = CGAL::Advancing_front_surface_reconstruction_cell_base_3<graniq::Kernel>;
  using Delaunay = CGAL::Delaunay_triangulation_3<graniq::Kernel, CGAL::Triangulation_data_structure_3<Vb, Cb>>;
  using Reconstruction = CGAL::Advancing_front_surface_reconstruction<Delaunay>;
  const double scale = graniq::reconstructionScale(points);
  std::vector<Point3> scaled;
  scaled.reserve(points.size());
  for (const Point3& p : points) scaled.emplace_back(p.x() * scale, p.y() * scale, p.z() * scale);
  using Indexed = CGAL::AFSR::Auto_count<Point3>;
  Delaunay triangulation(boost::make_transform_iterator(scaled.begin(), Indexed()),
                         boost::make_transform_iterator(scaled.end(), Indexed()));
  Reconstruction reconstruction(triangulation);
  for (auto f = triangulation.finite_facets_begin(); f != triangulation.finite_facets_end(); ++f) {
    const auto mirror = triangulation.mirror_facet(*f);
    const auto own = f->first->vertex(f->second), other = mirror.first->vertex(mirror.second);
    const bool fromHere = triangulation.is_infinite(other) ||
                          (!triangulation.is_infinite(own) && own->id() < other->id());
    if (fromHere) {
      reconstruction.smallest_radius_delaunay_sphere(f->first, f->second);
    } else {
      reconstruction.smallest_radius_delaunay_sphere(mirror.first, mirror.second);
    }
  }
  reconstruction.run(radiusRatioBound, 0.52);
  graniq::TriangleSoup triangles;
  CGAL::write_triple_indices(std::back_inserter(triangles), reconstruction);
  graniq::canonicalTriangleOrder(triangles);
  return triangles;
}

// The soup that reconstruct() gives in a forked copy of this process, which
// starts from this process's heap.
template <typename Reconstruct>
graniq::TriangleSoup inAForkedCopy(Reconstruct reconstruct) {
  int channel[2];
  if (pipe(channel) != 0) throw std::runtime_error("pipe");
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const graniq::TriangleSoup soup = reconstruct();
    const std::uint64_t count = soup.size();
    bool written = write(channel[1], &count, sizeof count) == sizeof count;
    const char* bytes = reinterpret_cast<const char*>(soup.data());
    for (std::size_t left = count * sizeof soup[0]; written && left > 0;) {
      const ssize_t n = write(channel[1], bytes, left);
      written = n > 0;
      bytes += written ? n : 0;
      left -= written ? n : 0;
    }
    _exit(written ? 0 : 1);
  }
  close(channel[1]);
  std::uint64_t count = 0;
  graniq::TriangleSoup soup;
  if (read(channel[0], &count, sizeof count) == sizeof count) {
    soup.resize(count);
    char* bytes = reinterpret_cast<char*>(soup.data());
    for (std::size_t left = count * sizeof soup[0]; left > 0;) {
      const ssize_t n = read(channel[0], bytes, left);
      if (n <= 0) break;
      bytes += n;
      left -= n;
    }
  }
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return soup;
}

// CGAL's reconstruction breaks exact ties between candidate facets by the
// addresses of its own heap nodes, so two runs agree only when they start from
// the same heap: the reference runs in a forked copy of this process, from the
// state in which the caller then runs the other.
graniq::TriangleSoup plainReconstructionInACopy(const std::vector<Point3>& points, double radiusRatioBound) {
  return inAForkedCopy([&] { return plainReconstruction(points, radiusRatioBound); });
}

// Jittered points on a rough surface; with a round hole and a second, separate
// patch when `holes` is set, so that the surface has several borders and parts.
std::vector<Point3> jitteredSurface(int nx, int ny, bool holes, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  std::normal_distribution<double> noise(0.0, 0.05);
  std::vector<Point3> points;
  const double spacing = 5e-5;
  auto add = [&](double x0, int cols, int rows) {
    for (int j = 0; j < rows; ++j) {
      for (int i = 0; i < cols; ++i) {
        const double u = i + jitter(rng), v = j + jitter(rng);
        if (holes && std::hypot(u - 10, v - 8) < 4) continue;
        points.emplace_back((x0 + u) * spacing, v * spacing, (0.02 * u + noise(rng)) * spacing);
      }
    }
  };
  add(0, nx, ny);
  if (holes) add(nx + 6, 8, ny);
  return points;
}

// The surface comes out of CGAL's own structure along a shorter path; the
// triangles, their order and their orientation must not change.
TEST(AdvancingFrontTriangles, EqualTheLibrarysOwnReconstruction) {
  struct Case {
    const char* name;
    std::vector<Point3> points;
    double radiusRatioBound;
  };
  const Case cases[] = {
      {"jittered", jitteredSurface(40, 30, false, 1), 20.0},
      {"jittered with a hole and a second patch", jitteredSurface(30, 24, true, 2), 20.0},
      {"same, variogram-path bound", jitteredSurface(30, 24, true, 3), 5.0},
      {"wavy raster", raster(40, 30, 1.66e-6), 20.0},
  };
  for (const Case& c : cases) {
    const graniq::TriangleSoup expected = plainReconstructionInACopy(c.points, c.radiusRatioBound);
    const graniq::TriangleSoup triangles = graniq::advancingFrontTriangles(c.points, c.radiusRatioBound, 0.52);
    EXPECT_GT(triangles.size(), c.points.size()) << c.name;
    EXPECT_EQ(triangles, expected) << c.name;
  }
}

// Rows of a tilted raster with heights in whole steps: many facets share
// exactly the same priority, and the reconstruction must decide between them
// the same way whatever the heap looked like before and however many threads
// run. A forked copy first scatters the heap with blocks that stay allocated,
// so that its reconstruction gets other addresses than this process's.
TEST(AdvancingFrontTriangles, BreakTiesTheSameWayWhateverTheHeapAndThreads) {
  std::vector<Point3> points;
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 2.0);
  for (int j = 0; j < 120; ++j) {
    for (int i = 0; i < 160; ++i) {
      const double z = std::round(0.005 * i * 1000.0 + noise(rng)) * 1e-10;  // 0.1 nm steps
      points.emplace_back(i * 1.66e-6, j * 1.66e-6, z);
    }
  }
  const graniq::TriangleSoup here = graniq::advancingFrontTriangles(points, 20.0, 0.52);
  EXPECT_GT(here.size(), points.size());

  std::vector<std::unique_ptr<char[]>> scattered;
  const graniq::TriangleSoup elsewhere = inAForkedCopy([&] {
    std::mt19937 sizes(3);
    for (int k = 0; k < 4000; ++k) {
      scattered.emplace_back(new char[64 + sizes() % (1 << 20)]);
      if (k % 3 == 0) scattered[k / 2].reset();
    }
    return graniq::advancingFrontTriangles(points, 20.0, 0.52);
  });
  EXPECT_EQ(elsewhere, here);

  for (int threads : {1, 2, 8}) {
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    EXPECT_EQ(graniq::advancingFrontTriangles(points, 20.0, 0.52), here) << threads << " threads";
  }
}

}  // namespace
