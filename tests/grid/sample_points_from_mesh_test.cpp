#include "grid/sample_points_from_mesh.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using graniq::Point3;
using graniq::PolyMesh;

graniq::CloudPtr cloudSpanning(float max_x, float max_y) {
  graniq::CloudPtr cloud(new graniq::Cloud);
  cloud->push_back(graniq::makePoint(0, 0, 0));
  cloud->push_back(graniq::makePoint(max_x, max_y, 0));
  return cloud;
}

// Runs the sampling with its trace captured.
std::vector<double> sample(graniq::CloudPtr& cloud, PolyMesh mesh, double resolution) {
  std::vector<double> info;
  testing::internal::CaptureStdout();
  try {
    graniq::samplePointsFromMesh(cloud, std::move(mesh), resolution, info);
  } catch (...) {
    testing::internal::GetCapturedStdout();  // the next capture must be able to start
    throw;
  }
  testing::internal::GetCapturedStdout();
  return info;
}

TEST(SamplePointsFromMesh, GridSizeFollowsTheSinglePrecisionExtent) {
  // 0.01f lies just below 0.01 (6 columns), 0.006f just above 0.006 (5 rows, not 4).
  auto cloud = cloudSpanning(0.01f, 0.006f);
  const auto info = sample(cloud, PolyMesh(), 0.002);
  ASSERT_EQ(info.size(), 4u);
  EXPECT_EQ(info[0], double(0.01f));
  EXPECT_EQ(info[1], double(0.006f));
  EXPECT_EQ(info[2], 6);
  EXPECT_EQ(info[3], 5);
  EXPECT_EQ(cloud->width, 6u);
  EXPECT_EQ(cloud->height, 5u);
  // No faces: every node is missing; nodes sit at min + index * resolution.
  for (const auto& p : cloud->points) EXPECT_EQ(p.z, graniq::kMissingHeight);
  EXPECT_FLOAT_EQ(cloud->at(5, 4).x, 0.010f);
  EXPECT_FLOAT_EQ(cloud->at(5, 4).y, 0.008f);
}

TEST(SamplePointsFromMesh, CloudNarrowerThanOneResolutionGetsTwoColumns) {
  auto cloud = cloudSpanning(0.0001f, 0.004f);
  const auto info = sample(cloud, PolyMesh(), 0.0002);
  EXPECT_EQ(info[2], 2);
}

TEST(SamplePointsFromMesh, NodesInsideATriangleGetItsHeight) {
  // A sloping triangle z = 0.1 x + 0.2 y covering the lower-left half of the box.
  PolyMesh mesh;
  auto z = [](double x, double y) { return 0.1 * x + 0.2 * y; };
  mesh.make_triangle(Point3(-0.0011, -0.0011, z(-0.0011, -0.0011)), Point3(0.0111, -0.0011, z(0.0111, -0.0011)),
                     Point3(-0.0011, 0.0111, z(-0.0011, 0.0111)));
  auto cloud = cloudSpanning(0.01f, 0.01f);
  sample(cloud, mesh, 0.001);
  ASSERT_EQ(cloud->width, 11u);
  EXPECT_NEAR(cloud->at(2, 3).z, z(0.002, 0.003), 1e-7);
  EXPECT_NEAR(cloud->at(0, 0).z, 0.0, 1e-7);
  EXPECT_EQ(cloud->at(10, 10).z, graniq::kMissingHeight) << "outside the triangle";
}

TEST(SamplePointsFromMesh, NodesAboveSharedEdgesAndVerticesGetTheSurfaceHeight) {
  // Four triangles of one sloping plane around the centre vertex (0.005, 0.005):
  // nodes on the diagonals meet two triangles, the centre node meets four.
  PolyMesh mesh;
  auto z = [](double x, double y) { return 0.001 + 0.02 * x - 0.01 * y; };
  auto p = [&](double x, double y) { return Point3(x, y, z(x, y)); };
  const Point3 a = p(0, 0), b = p(0.01, 0), c = p(0.01, 0.01), d = p(0, 0.01), m = p(0.005, 0.005);
  mesh.make_triangle(a, b, m);
  mesh.make_triangle(b, c, m);
  mesh.make_triangle(c, d, m);
  mesh.make_triangle(d, a, m);
  auto cloud = cloudSpanning(0.01f, 0.01f);
  sample(cloud, mesh, 0.001);
  for (int i = 1; i < 10; ++i) {
    EXPECT_NEAR(cloud->at(i, i).z, z(i * 0.001, i * 0.001), 1e-9) << "on a shared edge, node " << i;
    EXPECT_NEAR(cloud->at(i, 10 - i).z, z(i * 0.001, (10 - i) * 0.001), 1e-9) << "on a shared edge, node " << i;
  }
  EXPECT_NEAR(cloud->at(5, 5).z, z(0.005, 0.005), 1e-9) << "above the shared vertex";
}

TEST(SamplePointsFromMesh, NodesAboveTwoLayersAreAmbiguousAndMissing) {
  // A fold: two sheets over the same area, 0.1 mm apart.
  PolyMesh mesh;
  for (double h : {0.0, 0.0001}) {
    mesh.make_triangle(Point3(-0.001, -0.001, h), Point3(0.02, -0.001, h), Point3(-0.001, 0.02, h));
  }
  auto cloud = cloudSpanning(0.004f, 0.004f);
  sample(cloud, mesh, 0.001);
  for (const auto& q : cloud->points) EXPECT_EQ(q.z, graniq::kMissingHeight);
}

TEST(SamplePointsFromMesh, SingleSurfaceHeightTable) {
  struct Case {
    std::vector<double> heights;
    float expected;
  };
  const float missing = graniq::kMissingHeight;
  const Case cases[] = {
      {{}, missing},
      {{0.25}, 0.25f},
      {{0.25, 0.25 + 1e-12, 0.25 - 1e-12}, float(0.25 - 1e-12)},  // within the tolerance of 1e-11
      {{0.25, 0.25 + 1e-10}, missing},
      {{-0.5, 0.5}, missing},
  };
  for (const Case& c : cases) {
    std::vector<double> heights = c.heights;
    EXPECT_EQ(graniq::singleSurfaceHeight(heights, 1e-11), c.expected) << ::testing::PrintToString(c.heights);
  }
}

TEST(SamplePointsFromMesh, SurfaceBeyondOneMetreIsNotFound) {
  PolyMesh mesh;
  mesh.make_triangle(Point3(-1, -1, 1.5), Point3(2, -1, 1.5), Point3(-1, 2, 1.5));
  auto cloud = cloudSpanning(0.004f, 0.004f);
  sample(cloud, mesh, 0.001);
  for (const auto& p : cloud->points) EXPECT_EQ(p.z, graniq::kMissingHeight);
}

TEST(SamplePointsFromMesh, SingleRowGridFailsWithPclsOrganisedAccessError) {
  auto cloud = cloudSpanning(0.01f, 0.0f);
  EXPECT_THROW(sample(cloud, PolyMesh(), 0.002), pcl::UnorganizedPointCloudException);
}

TEST(SamplePointsFromMesh, GridTooLargeFailsBeforeAllocating) {
  auto cloud = cloudSpanning(50.0f, 50.0f);  // 50 m at 0.1 mm: 2.5e11 nodes
  try {
    sample(cloud, PolyMesh(), 0.0001);
    FAIL() << "expected an error";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("grid of 500001 x 500001 nodes"));
  }
}

}  // namespace
