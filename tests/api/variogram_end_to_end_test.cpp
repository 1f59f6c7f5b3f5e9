// Whole variogram-path analyses through the C interface on scans with known answers
// (thread counts and host threads: threads_end_to_end_test.cpp).
#include "api/analysis.h"
#include "graniq_native.h"
#include "test_common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using graniq_test::Analysis;
using graniq_test::makeScan;
using graniq_test::ScanShape;
using ::testing::HasSubstr;
using ::testing::Not;

// Results come back in micrometres while scans are built in millimetres, hence the division by
// 1000 in noisyPlane: 5 um is a sigma of 0.005 mm.
constexpr double kSigmaUm = 5.0;

gq_options variogramOptions() {
  gq_options o = graniq_test::defaultOptions();
  o.use_grid_path = 0;
  o.lag_count = 2;  // pairs up to 0.4 mm: enough to exercise the variogram, quick to evaluate
  return o;
}

// A tilted plane with Gaussian height noise, 12 x 9 mm at 0.05 mm.
std::vector<gq_point> noisyPlane(double width_mm = 12.0, double height_mm = 9.0, std::uint32_t seed = 0) {
  ScanShape shape;
  shape.width_mm = width_mm;
  shape.height_mm = height_mm;
  shape.noise_sigma_mm = kSigmaUm / 1000.0;
  return makeScan(shape, seed);
}

// Replaces `a` with a new analysis and returns what it wrote to standard output; standard error
// goes to `errors` when that is not null. Both captures are closed in either case, since gtest
// aborts when a second capture is opened on a stream.
std::string runCaptured(std::unique_ptr<Analysis>& a, const std::vector<gq_point>& points, const gq_options& o,
                        std::string* errors = nullptr) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  a = std::make_unique<Analysis>(points, o);
  const std::string err = testing::internal::GetCapturedStderr();
  if (errors) *errors = err;
  return testing::internal::GetCapturedStdout();
}

void expectNoiseStatistics(const Analysis& a) {
  ASSERT_EQ(a.rc, 0) << gq_last_error();
  EXPECT_NEAR(a.r.sq, kSigmaUm, 0.03 * kSigmaUm);
  // The mean absolute value of Gaussian noise is sigma times sqrt(2/pi): 5 um gives about 3.99 um,
  // checked to 3 percent, or 0.12 um.
  const double sa = kSigmaUm * std::sqrt(2.0 / graniq_test::kPi);
  EXPECT_NEAR(a.r.sa, sa, 0.03 * sa);
  EXPECT_EQ(a.r.height_count, a.r.point_count);
  ASSERT_EQ(a.r.lag_count, 2u);
  // White noise has the same semivariance at every lag: sigma squared.
  double sum = 0.0;
  for (std::uint64_t k = 0; k < a.r.lag_count; ++k) {
    // Lag values are compared as lengths, the square root of the semivariance: 25 square
    // micrometres gives 5 um, not 25.
    EXPECT_NEAR(a.r.lag_values[k], kSigmaUm, 0.03 * kSigmaUm) << "lag " << k;
    sum += a.r.lag_values[k];
  }
  EXPECT_NEAR(a.r.svr, sum / a.r.lag_count, 1e-9 * a.r.svr);
}

TEST(VariogramPathEndToEnd, NoisyPlaneGivesTheNoiseStatistics) {
  gq_options options = variogramOptions();
  options.resolution = 0.00001;  // no voxel averaging of the 0.05 mm lattice
  const std::vector<gq_point> points = noisyPlane();
  std::unique_ptr<Analysis> a;
  runCaptured(a, points, options);
  expectNoiseStatistics(*a);
  // Only the points beyond the rim of the reference surface are dropped.
  EXPECT_EQ(a->r.input_count, points.size());
  EXPECT_GT(a->r.point_count, 0.8 * points.size()) << "the surface ends about half a mesh voxel inside the scan";
  EXPECT_LT(a->r.point_count, points.size());
}

TEST(VariogramPathEndToEnd, OutliersAreRemovedBeforeTheyReachTheStatistics) {
  gq_options options = variogramOptions();
  options.resolution = 0.00001;
  options.remove_outliers = 1;
  std::vector<gq_point> points = noisyPlane();
  // Every thousandth point 1 mm off the plane, along its normal.
  const double t = 5.0 * graniq_test::kPi / 180.0;
  // The plane is tilted by 5 degrees, so the shift of (-0.087, 0, 0.996) has length 1 mm, or 200
  // sigma. One such point in a thousand would add about 1000 square micrometres to the variance of
  // 25 and lift Sq to roughly 32 um, far outside the 3 percent allowed.
  for (std::size_t i = 0; i < points.size(); i += 1000) {
    points[i].x -= std::sin(t);
    points[i].z += std::cos(t);
  }
  std::unique_ptr<Analysis> a;
  const std::string trace = runCaptured(a, points, options);
  expectNoiseStatistics(*a);
  // The line break closes the number, so a longer count that merely starts with the same digits
  // does not match. The full count shows that no point was lost before the removal began.
  EXPECT_THAT(trace, HasSubstr("StatOutlierRemoval Start cloud: " + std::to_string(points.size()) + "\n"));
}

// A fresh working directory for the duration of a test: other test processes
// write their distance files into the shared one at the same time.
class PrivateWorkingDirectory {
 public:
  // Creates the directory, notes the current one and enters the new one, in that order; the chain
  // stops at the first failure. On failure `path_` stays empty, which makes the destructor do
  // nothing.
  PrivateWorkingDirectory() {
    // mkdtemp overwrites the six X in place, so this has to be a writable array and not a pointer
    // to a literal.
    char pattern[] = "distance_file_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr || getcwd(previous_, sizeof previous_) == nullptr || chdir(made) != 0) {
      ADD_FAILURE() << "cannot enter a private working directory";
      return;
    }
    // `made` is relative to the old directory and no longer resolves from inside the new one, so
    // the full path is kept.
    path_ = std::string(previous_) + "/" + made;
  }
  ~PrivateWorkingDirectory() {
    if (path_.empty()) return;
    std::error_code ignored;
    // Go back first, because the directory to delete is still the current one. The overload with
    // an error code reports a failed deletion there instead of throwing out of a destructor.
    if (chdir(previous_) == 0) std::filesystem::remove_all(path_, ignored);
  }

 private:
  char previous_[4096] = {};
  std::string path_;
};

TEST(VariogramPathEndToEnd, TraceAndDistanceFileFollowTheAnalysis) {
  // Declared first so that it is destroyed last, after the stream reading the distance file has
  // been closed.
  const PrivateWorkingDirectory workdir;
  std::unique_ptr<Analysis> a;
  std::string errors;
  // A value inherited from the environment could otherwise add the [legacy] lines this test
  // excludes.
  unsetenv("GRANIQ_LEGACY_DIAGNOSTICS");
  const std::string trace = runCaptured(a, noisyPlane(6.0, 5.0), variogramOptions(), &errors);
  ASSERT_EQ(a->rc, 0) << gq_last_error();

  std::vector<std::string> lines;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Stops here on a short trace, as front() and back() on an empty vector are undefined.
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines.front(), "CenterPointCloudAndAdjustUnits start ");
  EXPECT_EQ(lines.back(), "prepareVariogramCalculation end");
  EXPECT_THAT(trace, HasSubstr("prepareVariogramCalculation start\n" + std::string(71, '#') +
                               "\nclusterPrepNoCluster start  j: 0\n"));
  EXPECT_THAT(trace, HasSubstr("clusterFinish start\ncolorPcVariogram start\ncolorPcVariogram end\n"
                               "clusterFinish end\nprepareVariogramCalculation end\n"));
  EXPECT_THAT(trace, Not(HasSubstr("[legacy]")));
  std::ostringstream sq;
  // Default stream formatting gives six significant digits, so an Sq of 5.0123456 is looked for as
  // 5.01235; the trace has to print the value the same way.
  sq << "Sq: " << a->r.sq << "\n";
  EXPECT_THAT(trace, HasSubstr(sq.str()));
  EXPECT_THAT(errors, testing::MatchesRegex("ParallelDistance start\nParallelDistance end Time: [0-9.e+]+\n"));

  // The distance file holds every measured point, the dropped ones included.
  std::ifstream file("globalMeshingVariogramDistance0.pcd");
  ASSERT_TRUE(file) << "the distance file is written into the working directory";
  std::string line;
  std::uint64_t points = 0, rows = 0, marks = 0;
  bool data = false;
  while (std::getline(file, line)) {
    // Up to the DATA line the text is the header, from which the POINTS count is taken; after it,
    // each line is one point.
    if (data) {
      ++rows;
      std::istringstream row(line);
      double x, y, z;
      row >> x >> y >> z;
      // A dropped point has exactly 1 or -1 in its third column, so the comparison needs no
      // tolerance.
      if (z == 1.0 || z == -1.0) ++marks;
    } else if (line.rfind("POINTS ", 0) == 0) {
      points = std::stoull(line.substr(7));
    } else if (line == "DATA ascii") {
      data = true;
    }
  }
  EXPECT_EQ(rows, points);
  EXPECT_EQ(marks, points - a->r.point_count) << "the dropped points carry the marks";
}

TEST(VariogramPathEndToEnd, LegacySwitchAddsTheTwoCountLinesAtTheNextCall) {
  const std::vector<gq_point> points = noisyPlane(5.0, 4.0);
  std::unique_ptr<Analysis> a;
  setenv("GRANIQ_LEGACY_DIAGNOSTICS", "1", 1);
  const std::string on = runCaptured(a, points, variogramOptions());
  // The variable is read again for each analysis, and of the two values tried 1 switches the lines
  // on while true does not.
  setenv("GRANIQ_LEGACY_DIAGNOSTICS", "true", 1);
  const std::string off = runCaptured(a, points, variogramOptions());
  unsetenv("GRANIQ_LEGACY_DIAGNOSTICS");
  EXPECT_THAT(on, testing::ContainsRegex("clusterPrepNoCluster end0\n#+\n\\[legacy\\] prep_distance_points: "
                                         "[0-9]+\n\\[legacy\\] prep_mesh_points: [0-9]+\nglobalMeshingVariogram start"));
  EXPECT_THAT(off, Not(HasSubstr("[legacy]")));
}

struct DegenerateCase {
  const char* name;
  std::vector<gq_point> points;
  int remove_outliers;
  const char* expected;
};

void PrintTo(const DegenerateCase& c, std::ostream* os) { *os << c.name; }

class DegenerateScan : public ::testing::TestWithParam<DegenerateCase> {};

TEST_P(DegenerateScan, FailsWithAClearError) {
  gq_options options = variogramOptions();
  options.remove_outliers = GetParam().remove_outliers;
  std::unique_ptr<Analysis> a;
  runCaptured(a, GetParam().points, options);
  EXPECT_EQ(a->rc, 1);
  EXPECT_THAT(gq_last_error(), HasSubstr(GetParam().expected));
}

// Point i is (0.5 i, i, 1), so the points lie on one straight line and span no triangle. With n =
// 40 they run from (0, 0, 1) to (19.5, 39, 1).
std::vector<gq_point> line(int n) {
  std::vector<gq_point> points;
  for (int i = 0; i < n; ++i) points.push_back({i * 0.5, 2.0 * i * 0.5, 1.0});
  return points;
}

// A noisy plane with a few points 1 mm above it; the highest of them is where
// the normal orientation starts.
std::vector<gq_point> planeWithRaisedOutliers() {
  std::vector<gq_point> points = noisyPlane(6.0, 5.0);
  // 1e-3 * i is already a double, so dividing by the size does not truncate to zero; the extra
  // height stays below 0.001 mm.
  for (std::size_t i = 500; i < points.size(); i += 3000) points[i].z += 1.0 + 1e-3 * i / points.size();
  return points;
}

TEST(VariogramPathEndToEnd, OutliersAboveThePlaneAreFineWithOutlierRemoval) {
  gq_options options = variogramOptions();
  options.remove_outliers = 1;
  std::unique_ptr<Analysis> a;
  runCaptured(a, planeWithRaisedOutliers(), options);
  ASSERT_EQ(a->rc, 0) << gq_last_error();
  EXPECT_LT(a->r.sq, 2 * kSigmaUm);
}

// Twenty equal points thin down to a single one, hence the count of 1 in the message of the case
// with outlier removal.
INSTANTIATE_TEST_SUITE_P(
    Scans, DegenerateScan,
    ::testing::Values(
        DegenerateCase{"CoincidentPoints", std::vector<gq_point>(20, gq_point{1, 2, 3}), 0,
                       "reference surface has no triangle after reconstruction"},
        DegenerateCase{"CoincidentPointsWithOutlierRemoval", std::vector<gq_point>(20, gq_point{1, 2, 3}), 1,
                       "outlier removal needs at least 7 points after thinning, the cloud has 1"},
        DegenerateCase{"PointsOnALine", line(40), 0, "reference surface has no triangle after reconstruction"},
        DegenerateCase{"OutlierAboveThePlaneWithoutOutlierRemoval", planeWithRaisedOutliers(), 0,
                       "could be oriented from the highest point; an isolated highest point, such as an outlier "
                       "above the surface, is the usual cause (switch on remove_outliers)"}),
    [](const testing::TestParamInfo<DegenerateCase>& info) { return info.param.name; });

// 94 points found by fuzzing: 27 coincident ones and 67 scattered over 0.6 m,
// in units of 0.01 mm. The surface through them is remeshed into 1.6 million
// triangles of 1 mm, about two minutes of work. Enabled once the remeshing
// refuses a surface far finer than the one it was reconstructed as.
std::vector<gq_point> sparseScatter() {
  // Read three at a time as x, y and z: the first triple, 5, 1280, 1280, becomes (0.05, 12.8,
  // 12.8) mm. The 201 numbers are the 67 points that the two calls of `take` use up, so the list
  // and those counts must change together.
  const int scattered[] = {
      5, 1280, 1280, 1280, 1280, 5, 12037, 10368, 5129, 3845, 7188, 15139, 16179, 16448, 9519,
      10809, 5666, 4365, 1533, -5638, -9266, -16437, -15422, -14657, -14647, -10042, -3872, 2296, 1288, 6422,
      13868, 17470, 12598, 16701, 10779, 9249, 7, -5891, -9746, -12072, -14137, -16190, -15668, -12589, -8489,
      -2572, -1537, 3860, 9257, 13352, 18489, 14394, 10809, 4905, 783, -4607, -4885, -9512, -14392, -15426,
      -15412, -14898, -7463, -4379, -1303, 5138, 7185, 14883, 17462, 12879, 15924, 11825, 5407, -1259, -5377,
      -8981, -10795, -15932, -15659, -12607, -12844, -8737, -2579, 1029, 5135, 12845, 12076, 15667, 16943, 10550,
      6705, 5927, -2274, -6418, -7458, -14389, -14900, -17980, -12853, -11313, -3861, 247, 2306, 7970, 15410,
      17987, 13121, 11307, 10285, 7459, 2309, -6145, -6692, -9265, -13878, -17468, -14146, -11065, -7214, 1512,
      3597, 6426, 14631, 10547, 19516, 14912, 13864, 13105, 8489, -510, -2313, -11303, -13882, -14641, -14144,
      -13642, -7986, -6180, 4090, 6411, 9502, 12854, 14914, 15159, 13377, 8230, 5154, 2578, -2823, -8976,
      -12846, -11579, -14129, -17473, -13353, -7716, -3090, 1801, 7189, 15653, 15169, 13615, 15162, 12071, 6699,
      2075, -514, -4876, -9506, -13615, -15153, -13356, -12348, -10813, -3364, -2316, 7686, 12584, 13361, 15673,
      13890, 16444, 10019, 5915, 4099, -3085, -7962, -13113, -13372, -17207, -9019, -13110, -6184, 234, 2046,
      8466, 11295, 14647, 50, 5, 5};
  std::vector<gq_point> points;
  auto coincident = [&](int n) { points.insert(points.end(), n, gq_point{0.05, 0.05, 0.05}); };
  std::size_t k = 0;
  auto take = [&](int n) {
    for (int i = 0; i < n; ++i, k += 3) {
      points.push_back({scattered[k] * 0.01, scattered[k + 1] * 0.01, scattered[k + 2] * 0.01});
    }
  };
  coincident(18);
  take(2);
  coincident(8);
  take(65);
  coincident(1);
  return points;
}

INSTANTIATE_TEST_SUITE_P(
    SparseScans, DegenerateScan,
    ::testing::Values(DegenerateCase{"SparseScatterRemeshedAtOneMillimetre", sparseScatter(), 0, "times finer than the"}),
    [](const testing::TestParamInfo<DegenerateCase>& info) { return info.param.name; });

}  // namespace
