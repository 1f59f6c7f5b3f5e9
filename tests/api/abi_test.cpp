// The C boundary: argument validation, zeroing, ownership of the result arrays
// and the per-thread error text.
#include "graniq_native.h"
#include "test_common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

extern "C" int graniq_c_header_smoke(void);

namespace {

using graniq_test::defaultOptions;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<gq_point> smallScan() {
  graniq_test::ScanShape shape;
  shape.width_mm = 6.0;
  shape.height_mm = 5.0;
  shape.amplitude_mm = 0.005;
  return graniq_test::makeScan(shape);
}

bool isAllZero(const gq_result& r) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
  for (std::size_t i = 0; i < sizeof r; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

gq_result filledWithPattern() {
  gq_result r;
  std::memset(&r, 0xAB, sizeof r);
  return r;
}

TEST(CHeader, CompilesAsC99AndRunsTheThreeFunctions) { EXPECT_EQ(graniq_c_header_smoke(), 0); }

TEST(ArgumentValidation, InvalidArgumentsLeaveTheRecordUntouched) {
  const std::vector<gq_point> points(25, gq_point{1, 2, 3});
  const gq_options options = defaultOptions();
  struct Case {
    const char* name;
    const gq_point* points;
    std::uint64_t count;
    const gq_options* options;
  };
  const Case cases[] = {
      {"points null with count", nullptr, 25, &options},
      {"options null", points.data(), points.size(), nullptr},
      {"everything null", nullptr, 25, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gq_result r = filledWithPattern();
    const gq_result before = r;
    EXPECT_EQ(gq_analyze_points(c.points, c.count, c.options, &r), 1);
    EXPECT_STREQ(gq_last_error(), "Invalid native API arguments");
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
  }
  EXPECT_EQ(gq_analyze_points(points.data(), points.size(), &options, nullptr), 1);
  EXPECT_STREQ(gq_last_error(), "Invalid native API arguments");
}

TEST(ArgumentValidation, NullPointsWithZeroCountFailOnTheMinimumAndZeroTheRecord) {
  const gq_options options = defaultOptions();
  gq_result r = filledWithPattern();
  EXPECT_EQ(gq_analyze_points(nullptr, 0, &options, &r), 1);
  EXPECT_STREQ(gq_last_error(), "Graniq native core requires at least 20 points");
  EXPECT_TRUE(isAllZero(r));
}

TEST(ArgumentValidation, TwentyPointsIsTheMinimumCountedBeforeThinning) {
  const gq_options options = defaultOptions();
  const std::vector<gq_point> coincident(20, gq_point{1, 2, 3});
  gq_result r;
  EXPECT_EQ(gq_analyze_points(coincident.data(), 19, &options, &r), 1);
  EXPECT_STREQ(gq_last_error(), "Graniq native core requires at least 20 points");
  // Twenty coincident points pass the count; they fail later, for another reason.
  EXPECT_EQ(gq_analyze_points(coincident.data(), 20, &options, &r), 1);
  EXPECT_THAT(gq_last_error(), Not(HasSubstr("at least 20 points")));
  EXPECT_TRUE(isAllZero(r));
}

struct OptionCase {
  const char* name;
  void (*change)(gq_options&);
  const char* expected;  // substring of the error text
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class InvalidOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(InvalidOption, FailsBeforeAnyWorkNamingFieldAndValue) {
  const std::vector<gq_point> points = smallScan();
  gq_options options = defaultOptions();
  GetParam().change(options);
  gq_result r = filledWithPattern();
  testing::internal::CaptureStdout();
  const int rc = gq_analyze_points(points.data(), points.size(), &options, &r);
  const std::string trace = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 1);
  EXPECT_THAT(gq_last_error(), HasSubstr(GetParam().expected));
  EXPECT_TRUE(isAllZero(r));
  EXPECT_EQ(trace, "") << "no stage may run before the options are checked";
}

INSTANTIATE_TEST_SUITE_P(
    Options, InvalidOption,
    ::testing::Values(
        OptionCase{"ResolutionZero", [](gq_options& o) { o.resolution = 0; }, "Invalid option resolution: 0"},
        OptionCase{"ResolutionNegative", [](gq_options& o) { o.resolution = -0.5; }, "resolution: -0.5"},
        OptionCase{"ResolutionNaN", [](gq_options& o) { o.resolution = kNaN; }, "resolution: nan"},
        OptionCase{"ResolutionInfinite", [](gq_options& o) { o.resolution = kInf; }, "resolution: inf"},
        OptionCase{"LagWidthZero", [](gq_options& o) { o.lag_width = 0; }, "lag_width: 0"},
        OptionCase{"LowpassZero", [](gq_options& o) { o.lowpass_cutoff = 0; }, "lowpass_cutoff: 0"},
        OptionCase{"HighpassNaN", [](gq_options& o) { o.highpass_cutoff = kNaN; }, "highpass_cutoff: nan"},
        OptionCase{"HighpassNegative", [](gq_options& o) { o.highpass_cutoff = -1; }, "highpass_cutoff: -1"},
        OptionCase{"NegativeLagCount", [](gq_options& o) { o.lag_count = -3; }, "vector too long"},
        OptionCase{"LagCountAtInt32Max", [](gq_options& o) { o.lag_count = 2147483647; },
                   "Invalid option lag_count: 2147483647 (must be at most 100000)"},
        OptionCase{"LagCountJustBeyondTheLimitOnVariogramPath",
                   [](gq_options& o) {
                     o.use_grid_path = 0;
                     o.lag_count = 100001;
                   },
                   "Invalid option lag_count: 100001 (must be at most 100000)"},
        OptionCase{"MeshLeafSizeZeroOnVariogramPath",
                   [](gq_options& o) {
                     o.use_grid_path = 0;
                     o.mesh_leaf_size = 0;
                   },
                   "Invalid option mesh_leaf_size: 0"},
        OptionCase{"MeshLeafSizeNaNOnVariogramPath",
                   [](gq_options& o) {
                     o.use_grid_path = 0;
                     o.mesh_leaf_size = kNaN;
                   },
                   "mesh_leaf_size: nan"},
        OptionCase{"RemeshEdgeLengthNegativeOnVariogramPath",
                   [](gq_options& o) {
                     o.use_grid_path = 0;
                     o.remesh_edge_length = -0.001;
                   },
                   "Invalid option remesh_edge_length: -0.001"},
        OptionCase{"RemeshEdgeLengthInfiniteOnVariogramPath",
                   [](gq_options& o) {
                     o.use_grid_path = 0;
                     o.remesh_edge_length = kInf;
                   },
                   "remesh_edge_length: inf"}),
    [](const testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

struct ExtremeCase {
  const char* name;
  void (*change)(std::vector<gq_point>&, gq_options&);
  const char* expected;  // substring of the error text
  // Nonzero: the scan is followed by zero points up to this many points in all,
  // in address space reserved but never backed, so only a read would cost memory.
  std::uint64_t (*count)() = nullptr;
};

// As many points as the call would need 1.5 times this machine's memory for.
std::uint64_t beyondPhysicalMemory() {
  const double bytes = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
  return static_cast<std::uint64_t>(bytes / 64.0);
}

// A read-only-in-practice array of `count` points whose first ones are `scan`.
class ReservedPoints {
 public:
  ReservedPoints(const std::vector<gq_point>& scan, std::uint64_t count) : bytes_(count * sizeof(gq_point)) {
    void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<gq_point*>(p);
    std::copy(scan.begin(), scan.end(), data_);
  }
  ReservedPoints(const ReservedPoints&) = delete;
  ReservedPoints& operator=(const ReservedPoints&) = delete;
  ~ReservedPoints() { munmap(data_, bytes_); }
  const gq_point* data() const { return data_; }

 private:
  std::size_t bytes_;
  gq_point* data_ = nullptr;
};

void PrintTo(const ExtremeCase& c, std::ostream* os) { *os << c.name; }

class ExtremeInput : public ::testing::TestWithParam<ExtremeCase> {};

TEST_P(ExtremeInput, FailsWithAClearErrorInsteadOfNaNs) {
  std::vector<gq_point> points = smallScan();
  gq_options options = defaultOptions();
  GetParam().change(points, options);
  std::unique_ptr<ReservedPoints> reserved;
  const gq_point* data = points.data();
  std::uint64_t count = points.size();
  if (GetParam().count != nullptr) {
    count = GetParam().count();
    reserved = std::make_unique<ReservedPoints>(points, count);
    data = reserved->data();
  }
  gq_result r;
  testing::internal::CaptureStdout();
  const int rc = gq_analyze_points(data, count, &options, &r);
  const std::string trace = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 1);
  EXPECT_THAT(gq_last_error(), HasSubstr(GetParam().expected));
  EXPECT_TRUE(isAllZero(r));
  if (reserved) EXPECT_EQ(trace, "") << "refused before the points are copied";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ExtremeInput,
    ::testing::Values(
        ExtremeCase{"NaNCoordinateNamesTheFirstIndex",
                    [](std::vector<gq_point>& p, gq_options&) {
                      p[7].y = kNaN;
                      p[9].z = kInf;
                    },
                    "Invalid input point 7:"},
        ExtremeCase{"BeyondSinglePrecision", [](std::vector<gq_point>& p, gq_options&) { p[5].x = 1e39; },
                    "Invalid input point 5:"},
        ExtremeCase{"TooLargeToCentre",
                    [](std::vector<gq_point>& p, gq_options&) {
                      for (auto& q : p) q.x += 3e37;
                    },
                    "too large to be centred"},
        ExtremeCase{"ResolutionVanishesInSinglePrecision",
                    [](std::vector<gq_point>&, gq_options& o) { o.resolution = 1e-50; }, "leaf size 0 is too small"},
        ExtremeCase{"ResolutionFarTooSmall", [](std::vector<gq_point>&, gq_options& o) { o.resolution = 1e-30; },
                    "is too small for the cloud's extent"},
        ExtremeCase{"CutoffFarTooSmall", [](std::vector<gq_point>&, gq_options& o) { o.lowpass_cutoff = 1e-25; },
                    "cannot be normalised"},
        ExtremeCase{"WorkingCopiesBeyondPhysicalMemory", [](std::vector<gq_point>&, gq_options&) {},
                    "input points would need", beyondPhysicalMemory}),
    [](const testing::TestParamInfo<ExtremeCase>& info) { return info.param.name; });

TEST(ErrorText, IsPerThreadAndKeptAcrossSuccess) {
  const std::vector<gq_point> points = smallScan();
  const gq_options options = defaultOptions();
  std::string other_thread_before, other_thread_after;
  std::thread([&] { other_thread_before = gq_last_error(); }).join();
  EXPECT_EQ(other_thread_before, "");

  gq_result r;
  ASSERT_EQ(gq_analyze_points(points.data(), 10, &options, &r), 1);
  const std::string first = gq_last_error();
  ASSERT_EQ(gq_analyze_points(points.data(), points.size(), &options, &r), 0) << gq_last_error();
  gq_free_result(&r);
  EXPECT_EQ(gq_last_error(), first) << "a successful call must not clear the text";

  std::thread([&] {
    gq_result mine;
    gq_analyze_points(nullptr, 5, &options, &mine);
    other_thread_after = gq_last_error();
  }).join();
  EXPECT_EQ(other_thread_after, "Invalid native API arguments");
  EXPECT_EQ(gq_last_error(), first) << "another thread's failure must not change this thread's text";
}

TEST(FreeResult, NullIsHarmlessAndSecondCallOnlyZeroes) {
  gq_free_result(nullptr);
  const std::vector<gq_point> points = smallScan();
  const gq_options options = defaultOptions();
  gq_result r;
  ASSERT_EQ(gq_analyze_points(points.data(), points.size(), &options, &r), 0) << gq_last_error();
  gq_free_result(&r);
  EXPECT_TRUE(isAllZero(r));
  gq_free_result(&r);
  EXPECT_TRUE(isAllZero(r));
}

TEST(Result, ZeroLagsGiveEmptyButValidArrays) {
  const std::vector<gq_point> points = smallScan();
  gq_options options = defaultOptions();
  options.lag_count = 0;
  gq_result r;
  ASSERT_EQ(gq_analyze_points(points.data(), points.size(), &options, &r), 0) << gq_last_error();
  EXPECT_EQ(r.lag_count, 0u);
  EXPECT_NE(r.lag_values, nullptr);
  EXPECT_NE(r.lag_flags, nullptr);
  EXPECT_TRUE(std::isnan(r.svr)) << "Svr is the mean of no lags";
  EXPECT_GT(r.sq, 0.0);
  gq_free_result(&r);
}

TEST(Result, FieldsAreConsistent) {
  const std::vector<gq_point> points = smallScan();
  const gq_options options = defaultOptions();
  gq_result r;
  ASSERT_EQ(gq_analyze_points(points.data(), points.size(), &options, &r), 0) << gq_last_error();
  EXPECT_EQ(r.input_count, points.size());
  EXPECT_EQ(r.lag_count, 10u);
  EXPECT_EQ(r.height_count, r.point_count);
  for (std::uint64_t k = 0; k < r.lag_count; ++k) EXPECT_EQ(r.lag_flags[k], 1);
  // Sa and Sq of the returned heights (mm) in micrometres.
  double sum_abs = 0, sum_sq = 0;
  for (std::uint64_t i = 0; i < r.height_count; ++i) {
    sum_abs += std::fabs(r.heights[i]);
    sum_sq += r.heights[i] * r.heights[i];
  }
  EXPECT_NEAR(r.sa, sum_abs / r.height_count * 1000.0, 1e-3 * r.sa);
  EXPECT_NEAR(r.sq, std::sqrt(sum_sq / r.height_count) * 1000.0, 1e-3 * r.sq);
  gq_free_result(&r);
}

}  // namespace
