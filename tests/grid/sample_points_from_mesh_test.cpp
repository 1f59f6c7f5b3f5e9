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

TEST(SamplePointsFromMesh, NodesAboveASharedEdgeAreAmbiguousAndMissing) {
  // Two triangles of one plane meeting along the diagonal x = y.
  PolyMesh mesh;
  const Point3 a(0, 0, 0.001), b(0.01, 0, 0.001), c(0.01, 0.01, 0.001), d(0, 0.01, 0.001);
  mesh.make_triangle(a, b, c);
  mesh.make_triangle(a, c, d);
  auto cloud = cloudSpanning(0.01f, 0.01f);
  sample(cloud, mesh, 0.001);
  EXPECT_EQ(cloud->at(3, 3).z, graniq::kMissingHeight) << "on the shared edge: two hits";
  EXPECT_NEAR(cloud->at(4, 3).z, 0.001, 1e-9);
  EXPECT_NEAR(cloud->at(3, 4).z, 0.001, 1e-9);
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
