#include "grid/fill_holes_in_grid.h"

#include "core_test_common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

namespace {

using graniq_test::gridInfoFor;
using graniq_test::makeGrid;
using ::testing::HasSubstr;

constexpr double kSpacing = 0.0002;

// A sloping plane, heights in metres well away from the missing marker.
double plane(int c, int r) { return 1e-5 * c - 2e-5 * r + 3e-4; }

int countLines(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
  return n;
}

TEST(SpiralOrder, RunsDownTheFirstColumnThenInwards) {
  const std::vector<std::vector<int>> expected = {{0, 0}, {0, 1}, {1, 1}, {2, 1}, {2, 0}, {1, 0}};
  EXPECT_EQ(graniq::spiralOrder(3, 2), expected);
  const auto order = graniq::spiralOrder(7, 5);
  ASSERT_EQ(order.size(), 35u);
  EXPECT_EQ(std::set<std::vector<int>>(order.begin(), order.end()).size(), 35u) << "every node once";
  EXPECT_EQ(order[10], (std::vector<int>{6, 4})) << "along the last row to the last column";
  EXPECT_EQ(order.back(), (std::vector<int>{4, 2})) << "ends on the innermost row";
}

TEST(LinearExtrapolate, ContinuesTheLeastSquaresLine) {
  EXPECT_DOUBLE_EQ(graniq::linearExtrapolate(4, 3, 2, 1), 0.0);
  EXPECT_DOUBLE_EQ(graniq::linearExtrapolate(1, 2, 3, 4), 5.0);
  EXPECT_DOUBLE_EQ(graniq::linearExtrapolate(7, 7, 7, 7), 7.0);
  EXPECT_DOUBLE_EQ(graniq::linearExtrapolate(1, 2, 3, std::numeric_limits<double>::infinity()), 1.0)
      << "a non-finite line gives the marker back";
}

TEST(FillHoles, SingleNodeInAPlaneGetsThePlaneHeight) {
  auto grid = makeGrid(20, 15, kSpacing, plane);
  grid->at(9, 7).z = 1.0f;
  auto info = gridInfoFor(20, 15);
  graniq::fillHolesInGrid(grid, info);
  EXPECT_NEAR(grid->at(9, 7).z, plane(9, 7), 1e-9);
}

TEST(FillHoles, NodeNearASideBorderIsFilledAlongItsRowOnly) {
  // Column 2: dh = 2 < dv, so right scores 2, up and down 1, left -1. A plane
  // that bends beyond column 2 in y would show if up or down were used.
  auto grid = makeGrid(20, 15, kSpacing, [](int c, int r) { return 1e-5 * c + 1e-6 * r * r; });
  grid->at(2, 7).z = 1.0f;
  auto info = gridInfoFor(20, 15);
  const auto scores = graniq::rateFillDirections(grid, 7, 2, info);
  EXPECT_EQ(scores, (std::array<int, 4>{1, 2, 1, -1}));
  graniq::fillHolesInGrid(grid, info);
  // Along row 7 the heights are 1e-5 c + 4.9e-5: the extrapolation reproduces them.
  EXPECT_NEAR(grid->at(2, 7).z, 1e-5 * 2 + 1e-6 * 49, 1e-9);
}

TEST(FillHoles, LargeHoleInASlopingPlaneClosesInTwoPasses) {
  // Ten by thirteen nodes, off the centre of the spiral: its inner nodes have
  // no measured run of four at first and are reached in the second pass.
  auto grid = makeGrid(40, 30, kSpacing, plane);
  for (int c = 6; c < 16; ++c) {
    for (int r = 4; r < 17; ++r) grid->at(c, r).z = 1.0f;
  }
  auto info = gridInfoFor(40, 30);
  testing::internal::CaptureStdout();
  graniq::fillHolesInGrid(grid, info);
  const std::string trace = testing::internal::GetCapturedStdout();
  EXPECT_EQ(countLines(trace, "checkForMissingPoints start"), 3) << trace;
  for (int c = 0; c < 40; ++c) {
    for (int r = 0; r < 30; ++r) ASSERT_NEAR(grid->at(c, r).z, plane(c, r), 1e-8) << c << "," << r;
  }
}

TEST(FillHoles, GridWithoutMarkersIsUnchanged) {
  auto grid = makeGrid(10, 8, kSpacing, plane);
  const auto before = *grid;
  auto info = gridInfoFor(10, 8);
  testing::internal::CaptureStdout();
  graniq::fillHolesInGrid(grid, info);
  const std::string trace = testing::internal::GetCapturedStdout();
  EXPECT_THAT(trace, HasSubstr("checkForMissingPoints: Nbr of missing points: 0\n"));
  for (std::size_t i = 0; i < grid->size(); ++i) EXPECT_EQ((*grid)[i].z, before[i].z);
}

struct UnfillableCase {
  const char* name;
  int width, height;
  std::vector<std::pair<int, int>> missing;
  const char* expected;
};

void PrintTo(const UnfillableCase& c, std::ostream* os) { *os << c.name; }

class UnfillableHole : public ::testing::TestWithParam<UnfillableCase> {};

TEST_P(UnfillableHole, FailsWithTheNumberOfNodesLeft) {
  const UnfillableCase& c = GetParam();
  auto grid = makeGrid(c.width, c.height, kSpacing, plane);
  for (const auto& [col, row] : c.missing) grid->at(col, row).z = 1.0f;
  auto info = gridInfoFor(c.width, c.height);
  testing::internal::CaptureStdout();
  try {
    graniq::fillHolesInGrid(grid, info);
    testing::internal::GetCapturedStdout();
    FAIL() << "expected an error";
  } catch (const std::runtime_error& e) {
    testing::internal::GetCapturedStdout();
    EXPECT_THAT(e.what(), HasSubstr(c.expected));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Grids, UnfillableHole,
    ::testing::Values(
        UnfillableCase{"CentreBlockOfSevenBySeven", 7, 7,
                       {{2, 2}, {3, 2}, {4, 2}, {2, 3}, {3, 3}, {4, 3}, {2, 4}, {3, 4}, {4, 4}},
                       "9 grid nodes without a height could not be filled"},
        UnfillableCase{"NarrowGrid", 4, 4, {{1, 2}}, "1 grid node without a height could not be filled"}),
    [](const testing::TestParamInfo<UnfillableCase>& info) { return info.param.name; });

TEST(FillHoles, RealHeightInsideTheMarkerBandEndsThePasses) {
  // Counted as missing by the band check, yet a real height: the passes stop.
  auto grid = makeGrid(10, 8, kSpacing, [](int, int) { return 0.995; });
  auto info = gridInfoFor(10, 8);
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(graniq::fillHolesInGrid(grid, info));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(grid->at(4, 4).z, 0.995f);
}

}  // namespace
