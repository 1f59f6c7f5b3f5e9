#include "variogram/global_meshing_variogram.h"

#include "support/mesh_tree.h"
#include "core_test_common.h"

#include "variogram/reconstruction.h"
#include "variogram/variogram_test_common.h"
#include "support/scratch_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pcl/exceptions.h>
#include <pcl/io/pcd_io.h>
#include <sys/resource.h>
#include <unistd.h>

#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using CGAL::Epick;
using graniq::PointWithNormal;
using graniq::PointWithNormalList;
using graniq::PolyMesh;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr double kPi = 3.14159265358979323846;
constexpr double kMm = 0.001;
const Epick::Vector_3 kUp(0, 0, 1);

// The flat square [0, n - 1] mm x [0, n - 1] mm in z = 0, triangulated cell by cell.
PolyMesh flatSurface(int n) {
  testing::internal::CaptureStdout();
  PolyMesh mesh = graniq::createDenseMesh(
      PolyMesh(), graniq_test::latticePoints(n, n, kMm, [](double, double) { return 0.0; }));
  testing::internal::GetCapturedStdout();
  return mesh;
}

PointWithNormal pointAt(double x_mm, double y_mm, double z_mm, const Epick::Vector_3& normal = kUp) {
  return {Epick::Point_3(x_mm * kMm, y_mm * kMm, z_mm * kMm), normal};
}

// ---------------------------------------------------------------------------
// ParallelDistance: sign and rim rule.

struct DistanceCase {
  const char* name;
  PointWithNormal point;
  double expected;  // metres, or a mark
};

void PrintTo(const DistanceCase& c, std::ostream* os) { *os << c.name; }

// Offset of length r from the rim point (0, 2.5 mm, 0) at angle theta to the
// normal +z, leaning outwards over the rim (towards -x).
PointWithNormal offRim(double theta_deg, double r_mm) {
  const double t = theta_deg * kPi / 180.0;
  return pointAt(-r_mm * std::sin(t), 2.5, r_mm * std::cos(t));
}

class SignedDistance : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(SignedDistance, OfOnePoint) {
  const PolyMesh surface = flatSurface(5);
  const graniq::DistanceTree tree(surface);
  std::vector<double> dist(1, 1.0);
  graniq::CloudPtr projected(new graniq::Cloud);
  projected->push_back(graniq::makePoint(9, 9, 9));

  testing::internal::CaptureStderr();
  graniq::ParallelDistance(dist, {GetParam().point}, projected, &tree, 1);
  const std::string trace = testing::internal::GetCapturedStderr();

  EXPECT_NEAR(dist[0], GetParam().expected, 1e-15);
  const auto& q = GetParam().point.first;
  EXPECT_NEAR((*projected)[0].x, std::max(q.x(), 0.0), 1e-9) << "the closest surface point";
  EXPECT_EQ((*projected)[0].z, 0.0f);
  EXPECT_EQ((*projected)[0].rgba, 0xFF000000u);
  EXPECT_THAT(trace, testing::StartsWith("ParallelDistance start\nParallelDistance end Time: "));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedDistance,
    ::testing::Values(
        DistanceCase{"OnTheSurface", pointAt(2.3, 2.4, 0), 0.0},
        DistanceCase{"AlongItsNormal", pointAt(2.3, 2.4, 0.01), 0.01 * kMm},
        DistanceCase{"AgainstItsNormal", pointAt(2.3, 2.4, -0.01), -0.01 * kMm},
        DistanceCase{"AboveWithDownwardNormal", pointAt(2.3, 2.4, 0.01, -kUp), -0.01 * kMm},
        DistanceCase{"ZeroNormalCountsAsPositive", pointAt(2.3, 2.4, -0.01, CGAL::NULL_VECTOR), 0.01 * kMm},
        DistanceCase{"InteriorTriangleKeepsAnyAngle", pointAt(2.3, 2.4, 0.01, Epick::Vector_3(1, 0, 0.05)),
                     0.01 * kMm},
        DistanceCase{"InteriorTriangleKeepsAnyAngleBelow", pointAt(2.3, 2.4, 0.01, Epick::Vector_3(-1, 0, -0.05)),
                     -0.01 * kMm},
        DistanceCase{"RimAt15DegreesIsKept", offRim(15, 0.01), 0.01 * kMm},
        DistanceCase{"RimAt90DegreesIsMarked", offRim(90, 0.01), 1.0},
        DistanceCase{"RimCornerAt90DegreesIsMarked", pointAt(-0.01, 2.0, 0), 1.0},
        DistanceCase{"RimCornerAt15DegreesIsKept", pointAt(-0.01 * std::sin(15 * kPi / 180), 2.0, 0.01 * std::cos(15 * kPi / 180)),
                     0.01 * kMm},
        DistanceCase{"RimAt100DegreesIsMarkedNegative", offRim(100, 0.01), -1.0},
        DistanceCase{"RimAt165DegreesIsKeptNegative", offRim(165, 0.01), -0.01 * kMm}),
    [](const testing::TestParamInfo<DistanceCase>& info) { return info.param.name; });

// A bumpy surface of about 12 x 12 mm, its corners as queries, and random
// queries in and around it, beyond its rim and far off it.
struct BumpySurface {
  PolyMesh mesh;
  PointWithNormalList queries;
};

BumpySurface bumpySurface(double scale) {
  BumpySurface s;
  testing::internal::CaptureStdout();
  s.mesh = graniq::createDenseMesh(PolyMesh(), graniq_test::latticePoints(13, 13, kMm * scale, [&](double x, double y) {
    return 0.3 * kMm * scale * std::sin(x / (2 * kMm * scale)) * std::cos(y / (3 * kMm * scale));
  }));
  testing::internal::GetCapturedStdout();
  for (auto v = s.mesh.vertices_begin(); v != s.mesh.vertices_end(); ++v) s.queries.emplace_back(v->point(), kUp);
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> across(-3 * kMm * scale, 15 * kMm * scale);
  std::uniform_real_distribution<double> height(-2 * kMm * scale, 2 * kMm * scale);
  for (int i = 0; i < 3000; ++i) s.queries.emplace_back(Epick::Point_3(across(rng), across(rng), height(rng)), kUp);
  return s;
}

TEST(DistanceTree, FindsTheNearestPointOfCgalsSearchTree) {
  for (double scale : {1.0, 1e-3}) {  // millimetre and micrometre surfaces
    SCOPED_TRACE(scale);
    const BumpySurface s = bumpySurface(scale);
    const graniq::DistanceTree tree(s.mesh);
    graniq::MeshTree reference(faces(s.mesh).first, faces(s.mesh).second, s.mesh);
    reference.accelerate_distance_queries();
    // 1e-12 m on a surface 50 mm wide.
    const double tolerance = 2e-11 * 12 * kMm * scale;
    for (const auto& [q, normal] : s.queries) {
      const auto nearest = tree.closest(q);
      const Epick::Point_3 expected = reference.closest_point(q);
      ASSERT_LE(std::sqrt(CGAL::squared_distance(nearest.point, expected)), tolerance) << q;
      const auto h = nearest.facet->halfedge();
      const Epick::Triangle_3 facet(h->vertex()->point(), h->next()->vertex()->point(),
                                    h->next()->next()->vertex()->point());
      ASSERT_LE(std::sqrt(CGAL::squared_distance(facet, nearest.point)), tolerance) << "the facet holds the point";
    }
  }
}

TEST(DistanceTree, SignedDistancesRepeatBitForBitWhateverTheThreadCount) {
  const BumpySurface s = bumpySurface(1.0);
  const graniq::DistanceTree tree(s.mesh);
  const auto runs = graniq_test::underThreadCounts([&] {
    std::vector<double> dist(s.queries.size());
    graniq::CloudPtr projected(new graniq::Cloud(s.queries.size(), 1));
    testing::internal::CaptureStderr();
    graniq::ParallelDistance(dist, s.queries, projected, &tree, s.queries.size());
    testing::internal::GetCapturedStderr();
    for (const auto& p : *projected) dist.insert(dist.end(), {p.x, p.y, p.z});
    return dist;
  });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

TEST(TouchesRim, EdgeOrCornerOnTheBorder) {
  // A 4 x 4 lattice, 3 x 3 cells, each split along the diagonal from its
  // lower-left corner: the two triangles of the middle cell touch no border;
  // in the cell to its left, the triangle above the diagonal touches the border
  // only at its corner (0, 2).
  using P = graniq::Point3;
  std::vector<P> corners;
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) corners.emplace_back(i * kMm, j * kMm, 0);
  }
  std::vector<std::array<std::size_t, 3>> triangles;
  for (std::size_t j = 0; j < 3; ++j) {
    for (std::size_t i = 0; i < 3; ++i) {
      const std::size_t a = j * 4 + i;
      triangles.push_back({a, a + 1, a + 5});
      triangles.push_back({a, a + 5, a + 4});
    }
  }
  PolyMesh mesh;
  CGAL::Polygon_mesh_processing::polygon_soup_to_polygon_mesh(corners, triangles, mesh);
  auto faceWith = [&](const std::set<std::size_t>& wanted) {
    for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
      std::set<std::size_t> found;
      auto h = f->halfedge();
      for (int k = 0; k < 3; ++k, h = h->next()) {
        const P& p = h->vertex()->point();
        found.insert(std::size_t(std::lround(p.y() / kMm)) * 4 + std::size_t(std::lround(p.x() / kMm)));
      }
      if (found == wanted) return PolyMesh::Facet_const_handle(f);
    }
    throw std::logic_error("no such face");
  };
  EXPECT_FALSE(graniq::touchesRim(faceWith({5, 6, 10})));
  EXPECT_FALSE(graniq::touchesRim(faceWith({5, 10, 9})));
  EXPECT_TRUE(graniq::touchesRim(faceWith({4, 9, 8}))) << "corner (0, 2 mm) on the border";
  EXPECT_TRUE(graniq::touchesRim(faceWith({0, 1, 5}))) << "edge on the border";
}

TEST(DistanceTime, TotalNeverDecreasesAndIsPrinted) {
  const PolyMesh surface = flatSurface(3);
  const graniq::DistanceTree tree(surface);
  const PointWithNormalList points(2000, pointAt(1.2, 1.3, 0.1));
  std::vector<double> dist(points.size());
  graniq::CloudPtr projected(new graniq::Cloud(points.size(), 1));
  std::uint64_t previous = graniq::distanceTimeTotalMicroseconds();
  for (int call = 0; call < 3; ++call) {
    testing::internal::CaptureStderr();
    graniq::ParallelDistance(dist, points, projected, &tree, points.size());
    const std::string trace = testing::internal::GetCapturedStderr();
    const std::uint64_t total = graniq::distanceTimeTotalMicroseconds();
    EXPECT_GE(total, previous);
    std::ostringstream expected;
    expected << "ParallelDistance end Time: " << static_cast<double>(total) << "\n";
    EXPECT_THAT(trace, HasSubstr(expected.str()));
    previous = total;
  }
}

// ---------------------------------------------------------------------------
// globalMeshingVariogram: the kept points, the parameters and the dump file.

struct Outcome {
  graniq::CloudPtr cloud{new graniq::Cloud};
  PointWithNormalList distancePoints;
  std::vector<double> heights, series, SaSqSvr;
  bool failed = false;
  std::string trace;
};

// Runs the routine with both trace streams captured; the error stream's lines
// go to *errorTrace when given, also when the routine throws.
Outcome analyse(PointWithNormalList meshPoints, PointWithNormalList distancePoints,
                const std::string& prefix = "", std::string* errorTrace = nullptr) {
  Outcome o;
  o.distancePoints = std::move(distancePoints);
  o.series.assign(2, 0.0);
  std::vector<double> sums(2), counts(2), perPoint;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    graniq::globalMeshingVariogram(o.cloud, meshPoints, o.distancePoints, 0, prefix, "", 0.001, o.heights, nullptr,
                                   perPoint, o.series, sums, counts, 2, 0.001, &o.failed, o.SaSqSvr, 2, true);
  } catch (...) {
    testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    if (errorTrace) *errorTrace = errors;
    throw;
  }
  o.trace = testing::internal::GetCapturedStdout();
  const std::string errors = testing::internal::GetCapturedStderr();
  if (errorTrace) *errorTrace = errors;
  return o;
}

PointWithNormalList flatMeshPoints() {
  return graniq_test::latticePoints(11, 11, kMm, [](double, double) { return 0.0; });
}

class GlobalMeshingVariogram : public graniq_test::InScratchDirectory {};

TEST_F(GlobalMeshingVariogram, DropsTheMarkedPointsAndKeepsTheOthersInOrder) {
  // Twelve points over the interior at known heights, and one obliquely off the rim.
  std::vector<double> expectedHeights;
  PointWithNormalList points;
  std::vector<std::size_t> keptIndex;
  for (int i = 0; i < 12; ++i) {
    const double h_mm = (i % 2 ? -1.0 : 1.0) * (i + 1) * 1e-3;
    if (i == 5) points.push_back(pointAt(-3.0, 5.25, 0.0));
    keptIndex.push_back(points.size());
    points.push_back(pointAt(2.0 + 0.45 * i, 5.25, h_mm));
    expectedHeights.push_back(h_mm * kMm);
  }
  const PointWithNormalList input = points;
  const Outcome o = analyse(flatMeshPoints(), points);

  ASSERT_EQ(o.heights.size(), 12u);
  ASSERT_EQ(o.cloud->size(), 12u);
  ASSERT_EQ(o.distancePoints.size(), 12u);
  for (std::size_t j = 0; j < 12; ++j) {
    EXPECT_NEAR(o.heights[j], expectedHeights[j], 1e-15) << j;
    EXPECT_EQ(o.distancePoints[j], input[keptIndex[j]]) << j;
    EXPECT_EQ((*o.cloud)[j].x, static_cast<float>(input[keptIndex[j]].first.x())) << j;
    EXPECT_EQ((*o.cloud)[j].z, static_cast<float>(input[keptIndex[j]].first.z())) << j;
  }
  EXPECT_FALSE(o.failed);

  double sumAbs = 0, sumSq = 0;
  for (double h : expectedHeights) {
    sumAbs += std::fabs(h);
    sumSq += h * h;
  }
  ASSERT_EQ(o.SaSqSvr.size(), 3u);
  EXPECT_NEAR(o.SaSqSvr[0], sumAbs / 12 * 1e6, 1e-9);
  EXPECT_NEAR(o.SaSqSvr[1], std::sqrt(sumSq / 12) * 1e6, 1e-9);
  // The kept points lie 0.45 mm apart on a line: with lags of 1 mm, neighbours
  // one and two apart fall into lag 0, three and four apart into lag 1; five
  // apart are beyond the 2 mm search radius.
  double expectedSeries[2];
  for (int k = 0; k < 2; ++k) {
    double sum = 0, count = 0;
    for (int i = 0; i < 12; ++i) {
      for (int j = 0; j < 12; ++j) {
        const int apart = std::abs(i - j);
        if (apart == 2 * k + 1 || apart == 2 * k + 2) {
          sum += std::pow((expectedHeights[i] - expectedHeights[j]) * 1000.0, 2);
          ++count;
        }
      }
    }
    expectedSeries[k] = std::sqrt(sum / (2 * count));
    EXPECT_NEAR(o.series[k], expectedSeries[k], 1e-12) << "lag " << k;
  }
  EXPECT_NEAR(o.SaSqSvr[2], (expectedSeries[0] + expectedSeries[1]) / 2 * 1000.0, 1e-9) << "micrometres";

  // Trace: ten distance lines at most, then the parameters.
  std::size_t distLines = 0;
  for (std::size_t at = o.trace.find("dist[j]: "); at != std::string::npos; at = o.trace.find("dist[j]: ", at + 1)) {
    ++distLines;
  }
  EXPECT_EQ(distLines, 10u);
  EXPECT_THAT(o.trace, HasSubstr("CtrVec[0]: 12\n"));
  EXPECT_THAT(o.trace, HasSubstr("SaSqSvr.size(): 0\nsq: "));
  EXPECT_THAT(o.trace, testing::ContainsRegex("Time for code execution globalMeshingVariogram= [0-9]+\\[ms\\]\n$"));
}

TEST_F(GlobalMeshingVariogram, DumpFileListsEveryPointWithTheMarks) {
  const PointWithNormalList points = {pointAt(2.25, 3.25, 0.002), pointAt(-3.0, 5.25, 0.0),
                                      pointAt(4.25, 4.25, -0.004)};
  analyse(flatMeshPoints(), points);
  EXPECT_THAT(files(), ElementsAre("globalMeshingVariogramDistance0.pcd"));

  std::ifstream in("globalMeshingVariogramDistance0.pcd");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 11),
              ElementsAre("# .PCD v0.7 - Point Cloud Data file format", "VERSION 0.7", "FIELDS x y z rgba",
                          "SIZE 4 4 4 4", "TYPE F F F U", "COUNT 1 1 1 1", "WIDTH 3", "HEIGHT 1",
                          "VIEWPOINT 0 0 0 1 0 0 0", "POINTS 3", "DATA ascii"));
  EXPECT_EQ(lines[11], "0.0022499999 0.0032500001 2e-06 4278190080");
  EXPECT_EQ(lines[12], "0 0.0052499999 1 4278190080") << "the rim point: its projection and the mark";
  EXPECT_EQ(lines[13], "0.0042500002 0.0042500002 -4e-06 4278190080");
}

TEST_F(GlobalMeshingVariogram, NameCarriesThePrefixes) {
  fs::create_directory("out");
  analyse(flatMeshPoints(), {pointAt(2.25, 3.25, 0.002)}, "out/");
  EXPECT_TRUE(fs::exists("out/globalMeshingVariogramDistance0.pcd"));
}

TEST_F(GlobalMeshingVariogram, DistanceFileThatCannotBeWrittenFailsTheCall) {
  try {
    analyse(flatMeshPoints(), {pointAt(2.25, 3.25, 0.002)}, "missing-directory/");
    FAIL() << "expected an error";
  } catch (const pcl::IOException& e) {
    EXPECT_THAT(e.what(), HasSubstr("Could not open file for writing!"));
  }
  EXPECT_TRUE(files().empty());
}

TEST_F(GlobalMeshingVariogram, NoKeptPointIsAnError) {
  try {
    analyse(flatMeshPoints(), {pointAt(-3.0, 5.25, 0.0), pointAt(5.25, 13.0, 0.0)});
    FAIL() << "expected an error";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("none of the 2 measured point(s) was kept"));
  }
}

TEST_F(GlobalMeshingVariogram, SurfaceWithoutTriangleFailsBeforeAnyQuery) {
  const auto line = graniq_test::latticePoints(8, 1, kMm, [](double, double) { return 0.0; });
  std::string errors = "not run";
  try {
    analyse(line, {pointAt(2.25, 0.0, 0.002)}, "", &errors);
    FAIL() << "expected an error";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("the reference surface has no triangle after reconstruction of 8 point(s)"));
  }
  EXPECT_THAT(errors, Not(HasSubstr("ParallelDistance"))) << "no distance query may run";
  EXPECT_TRUE(files().empty());
}

TEST(KeepUnmarkedPoints, DropsExactlyTheMarksAndKeepsOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> dist = {2e-6, 1.0, -1.0, nan, -3e-6, std::nextafter(1.0, 2.0), -0.5};
  graniq::Cloud projected, cloud;
  PointWithNormalList points;
  for (std::size_t i = 0; i < dist.size(); ++i) {
    projected.push_back(graniq::makePoint(float(i), 0, 0));
    points.push_back(pointAt(double(i), 1.0, 2.0));
    cloud.push_back(graniq::makePoint(-1, -1, -1));
  }
  std::vector<double> heights = {42.0};
  graniq::keepUnmarkedPoints(dist, projected, points, cloud, heights);

  const std::vector<std::size_t> kept = {0, 3, 4, 5, 6};
  ASSERT_EQ(heights.size(), 1 + kept.size());
  ASSERT_EQ(projected.size(), kept.size());
  ASSERT_EQ(points.size(), kept.size());
  ASSERT_EQ(cloud.size(), kept.size());
  EXPECT_EQ(heights[0], 42.0) << "appended, not replaced";
  for (std::size_t j = 0; j < kept.size(); ++j) {
    const std::size_t i = kept[j];
    if (std::isnan(dist[i])) {
      EXPECT_TRUE(std::isnan(heights[j + 1]));
    } else {
      EXPECT_EQ(heights[j + 1], dist[i]);
    }
    EXPECT_EQ(projected[j].x, float(i));
    EXPECT_EQ(points[j], pointAt(double(i), 1.0, 2.0));
    EXPECT_EQ(cloud[j].x, static_cast<float>(i * kMm));
    EXPECT_EQ(cloud.width, kept.size());
    EXPECT_EQ(cloud.height, 1u);
  }
}

}  // namespace
