#include "grid/sample_points_from_mesh.h"

#include "surface/advancing_front.h"
#include "support/mesh_tree.h"

#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <random>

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

// The sampling in its plain form: one bounding-box tree query per node.
graniq::Cloud treeSampled(const graniq::Cloud& input, const PolyMesh& mesh, double resolution) {
  const graniq::GridPlan plan = graniq::planGrid(input, resolution);
  graniq::MeshTree tree(faces(mesh).first, faces(mesh).second, mesh);
  double z_low = 1.0, z_high = -1.0;
  if (!tree.empty()) {
    const auto box = tree.bbox();
    const double reach = std::max(box.zmax() - box.zmin(), resolution);
    z_low = std::max(-1.0, box.zmin() - reach);
    z_high = std::min(1.0, box.zmax() + reach);
  }
  graniq::Cloud grid(plan.columns, plan.rows);
  for (int c = 0; c < plan.columns; ++c) {
    for (int r = 0; r < plan.rows; ++r) {
      const double px = c * resolution + plan.min_pt.x, py = r * resolution + plan.min_pt.y;
      std::vector<graniq::MeshTree::Intersection_and_primitive_id<graniq::Kernel::Segment_3>::Type> hits;
      if (z_low < z_high) {
        tree.all_intersections(graniq::Kernel::Segment_3(Point3(px, py, z_low), Point3(px, py, z_high)),
                               std::back_inserter(hits));
      }
      std::vector<double> heights;
      for (const auto& hit : hits) {
        if (const Point3* p = boost::get<Point3>(&hit.first)) heights.push_back(p->z());
      }
      grid.at(c, r) = graniq::makePoint(float(px), float(py),
                                        graniq::singleSurfaceHeight(heights, graniq::kCoincidentHitFraction * resolution));
    }
  }
  return grid;
}

// A reconstructed surface over nx x ny points at `spacing`, on a raster or jittered,
// with every `gapEvery`-th face erased (0: none); `layers` stacks copies 0.3 spacings
// apart, each shifted by half the width, so that they overlap over half of it.
struct Surface {
  graniq::CloudPtr cloud{new graniq::Cloud};
  PolyMesh mesh;
};

Surface surface(int nx, int ny, double spacing, bool jittered, int gapEvery, int layers = 1) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> jitter(-0.3 * spacing, 0.3 * spacing);
  Surface s;
  std::vector<Point3> points;
  graniq::TriangleSoup soup;
  for (int layer = 0; layer < layers; ++layer) {
    std::vector<Point3> sheet;
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nx; ++i) {
        const double x = (i + layer * nx / 2) * spacing + (jittered ? jitter(rng) : 0.0);
        const double y = j * spacing + (jittered ? jitter(rng) : 0.0);
        // Quantised heights, as instruments give them.
        const double z = std::round((0.05 * x + 0.2 * spacing * std::sin(0.9 * i + 0.4 * j)) / 1e-9) * 1e-9;
        sheet.emplace_back(x, y, z + 0.3 * spacing * layer);
      }
    }
    for (auto t : graniq::advancingFrontTriangles(sheet, 20.0, 0.52)) {
      for (auto& v : t) v += points.size();
      soup.push_back(t);
    }
    points.insert(points.end(), sheet.begin(), sheet.end());
  }
  for (const Point3& p : points) s.cloud->push_back(graniq::makePoint(float(p.x()), float(p.y()), float(p.z())));
  // The mesh takes the cloud's single-precision positions, as the grid path's does.
  std::vector<Point3> stored;
  for (const auto& p : s.cloud->points) stored.emplace_back(p.x, p.y, p.z);
  CGAL::Polygon_mesh_processing::polygon_soup_to_polygon_mesh(stored, soup, s.mesh);
  if (gapEvery > 0) {
    int k = 0;
    for (auto f = s.mesh.facets_begin(); f != s.mesh.facets_end();) {
      auto current = f++;
      if (++k % gapEvery == 0) s.mesh.erase_facet(current->halfedge());
    }
  }
  return s;
}

// The column buckets must find exactly the hits the tree finds: nodes above
// vertices and shared edges (a raster sampled at its own spacing and at half
// of it), nodes inside triangles, gaps, and two layers.
TEST(SamplePointsFromMesh, EqualsOneTreeQueryPerNode) {
  struct Case {
    const char* name;
    bool jittered;
    int gapEvery, layers;
    double resolutionInSpacings;
  };
  const Case cases[] = {
      {"raster at its spacing", false, 0, 1, 1.0},   {"raster at half its spacing", false, 0, 1, 0.5},
      {"raster, off its nodes", false, 0, 1, 0.37},  {"jittered with gaps", true, 7, 1, 0.8},
      {"two layers", true, 0, 2, 1.3},
  };
  const double spacing = 1.66e-6;
  for (const Case& c : cases) {
    Surface s = surface(30, 22, spacing, c.jittered, c.gapEvery, c.layers);
    const double resolution = c.resolutionInSpacings * spacing;
    const graniq::Cloud expected = treeSampled(*s.cloud, s.mesh, resolution);
    sample(s.cloud, s.mesh, resolution);
    ASSERT_EQ(s.cloud->width, expected.width) << c.name;
    ASSERT_EQ(s.cloud->height, expected.height) << c.name;
    std::size_t missing = 0;
    for (std::size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(s.cloud->points[k].x, expected.points[k].x) << c.name << ", node " << k;
      EXPECT_EQ(s.cloud->points[k].y, expected.points[k].y) << c.name << ", node " << k;
      EXPECT_EQ(s.cloud->points[k].z, expected.points[k].z) << c.name << ", node " << k;
      missing += expected.points[k].z == graniq::kMissingHeight;
    }
    EXPECT_LT(missing, expected.size()) << c.name << ": some node must be found";
    if (c.gapEvery > 0 || c.layers > 1) EXPECT_GT(missing, 0u) << c.name << ": gaps and folds must be missing";
  }
}

}  // namespace
