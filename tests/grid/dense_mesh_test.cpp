#include "grid/dense_mesh.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using graniq::Point3;
using graniq::PolyMesh;

// One triangle whose stored half-edge runs from `a` to `b`; the two edges
// after it (b -> c and c -> a) are the ones that are measured.
PolyMesh triangleMeasuring(const Point3& a, const Point3& b, const Point3& c) {
  PolyMesh mesh;
  auto h = mesh.make_triangle(a, b, c);  // h points to `a`... find the edge a -> b
  for (int i = 0; i < 3; ++i, h = h->next()) {
    if (h->opposite()->vertex()->point() == a && h->vertex()->point() == b) break;
  }
  h->facet()->set_halfedge(h);
  return mesh;
}

struct TriangleCase {
  const char* name;
  Point3 a, b, c;
  bool kept;
};

void PrintTo(const TriangleCase& c, std::ostream* os) { *os << c.name; }

class DeleteLargeTriangles : public ::testing::TestWithParam<TriangleCase> {};

TEST_P(DeleteLargeTriangles, MeasuresTheTwoEdgesAfterTheStoredHalfedge) {
  const TriangleCase& t = GetParam();
  PolyMesh mesh = triangleMeasuring(t.a, t.b, t.c);
  testing::internal::CaptureStdout();
  graniq::deleteLargeTriangles(mesh, 0.002);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(mesh.size_of_facets(), t.kept ? 1u : 0u);
}

const double s = 0.0011;  // a little more than half of a 2 mm limit
INSTANTIATE_TEST_SUITE_P(
    Triangles, DeleteLargeTriangles,
    ::testing::Values(
        // Legs of 1 mm after a stored hypotenuse: exactly 2 mm, kept.
        TriangleCase{"ExactlyAtTheLimit", Point3(0.001, 0, 0), Point3(0, 0.001, 0), Point3(0, 0, 0), true},
        TriangleCase{"JustAboveTheLimit", Point3(0.0010001, 0, 0), Point3(0, 0.001, 0), Point3(0, 0, 0), false},
        // The same triangle measured from a leg: 1 mm + 1.41 mm, erased.
        TriangleCase{"SameTriangleOtherStoredEdge", Point3(0, 0, 0), Point3(0.001, 0, 0), Point3(0, 0.001, 0),
                     false},
        TriangleCase{"LongThinWithShortStoredEdge", Point3(0, 0, 0), Point3(0.0001, 0, 0), Point3(0.00005, 0.003, 0),
                     false},
        TriangleCase{"EquilateralEachEdgeFarBelowTheLimit", Point3(0, 0, 0), Point3(s, 0, 0),
                     Point3(s / 2, s * std::sqrt(3.0) / 2, 0), false},
        TriangleCase{"SmallTriangle", Point3(0, 0, 0), Point3(0.0002, 0, 0), Point3(0, 0.0002, 0.00001), true}),
    [](const testing::TestParamInfo<TriangleCase>& info) { return info.param.name; });

// A regular patch at `spacing` metres with a gap of 11 missing columns.
graniq::CloudPtr patchWithGap(double spacing) {
  graniq::CloudPtr cloud(new graniq::Cloud);
  for (int i = 0; i < 30; ++i) {
    if (i >= 10 && i <= 20) continue;
    for (int j = 0; j < 20; ++j) {
      cloud->push_back(graniq::makePoint(float(i * spacing), float(j * spacing),
                                         float(0.05 * spacing * std::sin(i + 0.3 * j))));
    }
  }
  return cloud;
}

// The limit is ten spacings (here also ten resolutions), so a gap of twelve
// spacings stays a gap while both sides keep their triangles: 2.4 mm at 0.2 mm,
// 38 mm at 3.2 mm, where a fixed 2 mm limit would have erased every triangle,
// and 12 um at 1 um, where it would have bridged the gap.
TEST(DenseMesh, TrianglesAcrossAMeasurementGapAreRemovedAtAnySpacing) {
  for (double spacing : {0.0002, 0.0008, 0.0032, 1e-6, std::ldexp(0.0002, -8), 4e-8}) {
    graniq::CloudPtr cloud = patchWithGap(spacing);
    testing::internal::CaptureStdout();
    const PolyMesh mesh = graniq::denseMesh(cloud, spacing);
    testing::internal::GetCapturedStdout();
    ASSERT_GT(mesh.size_of_facets(), 300u) << "both sides of the gap stay triangulated at " << spacing;
    const double middle = 15 * spacing;
    for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
      auto h = f->halfedge();
      const bool left = h->vertex()->point().x() < middle;
      for (int k = 0; k < 3; ++k, h = h->next()) {
        ASSERT_EQ(h->vertex()->point().x() < middle, left) << "a face bridges the gap at " << spacing;
      }
    }
  }
}

TEST(DenseMesh, LargeTriangleLimitIsTenResolutionsOrTenSpacings) {
  // Right triangles with legs `spacing` (shortest edge = spacing) and one long sliver.
  for (double spacing : {1e-6, 0.0001, 0.0002, 0.001, 0.005}) {
    std::vector<Point3> points;
    graniq::TriangleSoup triangles;
    for (int i = 0; i < 5; ++i) {
      points.emplace_back(i * spacing, 0, 0);
      points.emplace_back(i * spacing, spacing, 0);
      points.emplace_back((i + 1) * spacing, 0, 0);
      triangles.push_back({std::size_t(3 * i), std::size_t(3 * i + 1), std::size_t(3 * i + 2)});
    }
    points.emplace_back(0, 50 * spacing, 0);
    triangles.push_back({0, 3, points.size() - 1});
    const double median = graniq::medianShortestEdge(points, triangles);
    EXPECT_DOUBLE_EQ(median, spacing);
    for (double resolution : {spacing / 4, spacing, 3 * spacing}) {
      EXPECT_DOUBLE_EQ(graniq::largeTriangleLimit(median, resolution), 10 * std::max(spacing, resolution))
          << spacing << " " << resolution;
    }
  }
  EXPECT_EQ(graniq::medianShortestEdge({}, {}), 0.0);
  EXPECT_EQ(graniq::largeTriangleLimit(0.0, 0.0002), 0.002) << "the limit dense scans have always had";
}

TEST(DenseMesh, CollinearPointsGiveAMeshWithoutFaces) {
  graniq::CloudPtr cloud(new graniq::Cloud);
  for (int i = 0; i < 30; ++i) cloud->push_back(graniq::makePoint(float(i * 0.0002), float(i * 0.0001), 0.0f));
  testing::internal::CaptureStdout();
  const PolyMesh mesh = graniq::denseMesh(cloud, 0.0002);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(mesh.size_of_facets(), 0u);
}

}  // namespace
