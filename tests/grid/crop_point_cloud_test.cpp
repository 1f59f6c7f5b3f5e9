#include "grid/crop_point_cloud.h"

#include "core_test_common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using graniq_test::gridInfoFor;
using graniq_test::makeGrid;

constexpr int W = 8;
constexpr int H = 10;

struct CropCase {
  const char* name;
  std::vector<std::pair<int, int>> missing;  // (column, row)
  int c0, c1, r0, r1;                        // expected kept rectangle [c0, c1) x [r0, r1)
};

void PrintTo(const CropCase& c, std::ostream* os) { *os << c.name; }

class CropPointCloud : public ::testing::TestWithParam<CropCase> {};

TEST_P(CropPointCloud, TrimsBorderConnectedMissingNodes) {
  const CropCase& c = GetParam();
  // Heights encode the node so that the kept rectangle can be read back.
  auto grid = makeGrid(W, H, 0.0002, [](int col, int row) { return 1e-3 * col + 1e-5 * row; });
  for (const auto& [col, row] : c.missing) grid->at(col, row).z = 1.0f;
  auto info = gridInfoFor(W, H);
  testing::internal::CaptureStdout();
  graniq::cropPointCloud(grid, info);
  testing::internal::GetCapturedStdout();

  ASSERT_EQ(info[2], c.c1 - c.c0);
  ASSERT_EQ(info[3], c.r1 - c.r0);
  ASSERT_EQ(grid->width, static_cast<unsigned>(c.c1 - c.c0));
  ASSERT_EQ(grid->height, static_cast<unsigned>(c.r1 - c.r0));
  const auto& corner = grid->at(0, 0);
  EXPECT_FLOAT_EQ(corner.x, static_cast<float>(c.c0 * 0.0002));
  EXPECT_FLOAT_EQ(corner.y, static_cast<float>(c.r0 * 0.0002));
}

INSTANTIATE_TEST_SUITE_P(
    Grids, CropPointCloud,
    ::testing::Values(CropCase{"NothingMissing", {}, 0, W, 0, H},
                      CropCase{"FirstCorner", {{0, 0}}, 0, W, 1, H},
                      CropCase{"LastColumnFirstRow", {{W - 1, 0}}, 0, W, 1, H},
                      CropCase{"LastCorner", {{W - 1, H - 1}}, 0, W - 1, 0, H},
                      CropCase{"FirstColumnLastRow", {{0, H - 1}}, 0, W, 0, H - 1},
                      CropCase{"FirstColumnMiddle", {{0, 5}}, 1, W, 0, H},
                      CropCase{"EnclosedHoleStays", {{4, 5}}, 0, W, 0, H},
                      CropCase{"StripAlongFirstColumn",
                               {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8}, {0, 9}},
                               1, W, 1, H - 1},
                      CropCase{"HoleReachingTheBorder", {{0, 4}, {1, 4}, {2, 4}}, 3, W, 0, H}),
    [](const testing::TestParamInfo<CropCase>& info) { return info.param.name; });

TEST(CropPointCloudErrors, GridWithoutACompleteRowOrColumnFails) {
  // A mesh that covered nothing: peeling would run past the empty rectangle.
  auto grid = makeGrid(W, H, 0.0002, [](int, int) { return 1.0; });
  auto info = gridInfoFor(W, H);
  testing::internal::CaptureStdout();
  EXPECT_THROW(
      {
        try {
          graniq::cropPointCloud(grid, info);
        } catch (const std::runtime_error& e) {
          EXPECT_THAT(e.what(), ::testing::HasSubstr("no complete grid is left"));
          throw;
        }
      },
      std::runtime_error);
  testing::internal::GetCapturedStdout();
}

TEST(CropPointCloudErrors, TrimmingDownToOneRowFailsWithPclsOrganisedAccessError) {
  auto grid = makeGrid(W, 3, 0.0002, [](int, int) { return 0.0; });
  grid->at(3, 0).z = 1.0f;
  grid->at(3, 2).z = 1.0f;
  auto info = gridInfoFor(W, 3);
  testing::internal::CaptureStdout();
  EXPECT_THROW(graniq::cropPointCloud(grid, info), pcl::UnorganizedPointCloudException);
  testing::internal::GetCapturedStdout();
}

}  // namespace
