#include "filter/gaussian_kernel.h"

#include "map_test_common.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

struct SizeCase {
  const char* name;
  double cutoff;
  float spacing;
  int expected;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class KernelSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(KernelSize, SpansAtLeastOneCutoff) {
  const SizeCase& c = GetParam();
  testing::internal::CaptureStdout();
  EXPECT_EQ(graniq::determineKernelSizeFromCutOff(c.cutoff, c.spacing), c.expected);
  const std::string trace = testing::internal::GetCapturedStdout();
  EXPECT_EQ(trace, "determineKernelSizeFromCutOff start\ndetermineKernelSizeFromCutOff end kernelSize: " +
                       std::to_string(c.expected) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelSize,
                         ::testing::Values(SizeCase{"ShortCutoff", 0.0008, 0.0002f, 5},
                                           SizeCase{"MediumCutoff", 0.0025, 0.0002f, 15},
                                           SizeCase{"CoarseGrid", 0.0008, 0.0005f, 3},
                                           // 0.004f / 0.0002f lies just above 20 in single precision.
                                           SizeCase{"LongCutoffRoundsUp", 0.008, 0.0002f, 43},
                                           SizeCase{"CutoffEqualsSpacing", 0.0003, 0.0003f, 3}),
                         [](const testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

TEST(KernelSize, AbsurdRatioFailsInsteadOfOverflowing) {
  testing::internal::CaptureStdout();
  EXPECT_THROW(graniq::determineKernelSizeFromCutOff(1e6, 1e-9f), std::runtime_error);
  testing::internal::GetCapturedStdout();
}

Eigen::MatrixXf kernel(double cutoff, int size, float spacing) {
  testing::internal::CaptureStdout();
  Eigen::MatrixXf k = graniq::crateGaussFilterKernel(Eigen::MatrixXf(size, size), cutoff, size, spacing);
  testing::internal::GetCapturedStdout();
  return k;
}

TEST(GaussKernel, ShortCutoffWeightsMatchTheAreaGaussian) {
  const Eigen::MatrixXf k = kernel(0.0008, 5, 0.0002f);
  EXPECT_NEAR(k(2, 2), 0.283478, 5e-7);
  EXPECT_NEAR(k(1, 2), 0.116412, 5e-7);
  EXPECT_NEAR(k(2, 3), 0.116412, 5e-7);
  EXPECT_NEAR(k(1, 1), 0.047806, 5e-7);
  EXPECT_NEAR(k(0, 2), 0.008062, 5e-7);
  EXPECT_NEAR(k(0, 0), 0.000229, 5e-7);
  EXPECT_NEAR(k.cast<double>().sum(), 1.0, 1e-6);
  EXPECT_TRUE(k.isApprox(k.transpose())) << "symmetric under exchange of the offsets";
}

TEST(GaussKernel, WeightsAreSampledAtTheGridSpacing) {
  // The same cut-off in grid cells gives the same kernel at any spacing.
  const Eigen::MatrixXf fine = kernel(0.0008, 5, 0.0002f);
  const Eigen::MatrixXf coarse = kernel(0.002, 5, 0.0005f);
  EXPECT_TRUE(fine.isApprox(coarse, 1e-5f));
}

TEST(GaussKernel, ProfileOuterProductIsTheArealKernel) {
  for (const auto& [cutoff, spacing] : {std::pair{0.0008, 0.0002f}, {0.008, 0.0002f}, {0.00025, 1.66e-6f}}) {
    SCOPED_TRACE(cutoff);
    testing::internal::CaptureStdout();
    const int n = graniq::determineKernelSizeFromCutOff(cutoff, spacing);
    const int h = (n - 1) / 2;
    const std::vector<double> p = graniq::crateGaussFilterProfile(cutoff, h, spacing);
    testing::internal::GetCapturedStdout();
    const Eigen::MatrixXf k = kernel(cutoff, n, spacing);
    double total = 0.0;
    for (int i = -h; i <= h; ++i) {
      for (int j = -h; j <= h; ++j) total += p[std::abs(i)] * p[std::abs(j)];
    }
    for (int i = -h; i <= h; ++i) {
      for (int j = -h; j <= h; ++j) {
        const double product = p[std::abs(i)] * p[std::abs(j)] / total;
        ASSERT_NEAR(k(i + h, j + h), product, 1e-6 * product) << i << ", " << j;
      }
    }
  }
}

TEST(GaussKernel, TinyCutoffGivesTheIdentity) {
  const Eigen::MatrixXf k = kernel(0.00001, 5, 0.0002f);
  EXPECT_EQ(k(2, 2), 1.0f);
  EXPECT_EQ(k.sum(), 1.0f);
}

TEST(GaussKernel, CutoffFarBelowTheSpacingFailsInsteadOfGivingNaN) {
  testing::internal::CaptureStdout();
  EXPECT_THROW(graniq::crateGaussFilterKernel(Eigen::MatrixXf(3, 3), 1e-25, 3, 0.0002f), std::runtime_error);
  EXPECT_THROW(graniq::crateGaussFilterProfile(1e-25, 1, 0.0002f), std::runtime_error);
  EXPECT_NO_THROW(graniq::crateGaussFilterProfile(1e-18, 1, 0.0002f));
  testing::internal::GetCapturedStdout();
}

TEST(MapKernel, HalfCutoffOfWholeSpacingsReachesAsFarInAnyUnit) {
  // 0.8 mm at 0.2 um: 2000 nodes each side, in metres, millimetres and micrometres,
  // where the single-precision rule of the grid path rounds 0.004 / 0.0002 up to 21.
  for (double unit : {1.0, 1e3, 1e6}) {
    SCOPED_TRACE(unit);
    EXPECT_EQ(graniq::gaussianMapReach(0.8e-3 * unit, 0.2e-6 * unit, 100000), 2000);
    EXPECT_EQ(graniq::gaussianMapReach(2.5e-6 * unit, 1e-6 * unit, 100000), 2);
    EXPECT_EQ(graniq::gaussianMapReach(0.008 * unit, 0.0002 * unit, 100000), 20);
    EXPECT_EQ(graniq::gaussianMapReach(0.0003 * unit, 0.0003 * unit, 100000), 1);
  }
}

TEST(MapKernel, ReachStopsAtTheMapsLastNode) {
  EXPECT_EQ(graniq::gaussianMapReach(0.008, 1e-6, 300), 299);
  EXPECT_EQ(graniq::gaussianMapReach(0.008, 1e-6, 1), 0);
  EXPECT_EQ(graniq::gaussianMapReach(1e300, 1e-300, 7), 6);
}

TEST(MapKernel, ProfileIsTheGridPathsProfileInDoublePrecision) {
  for (const auto& [cutoff, spacing] : {std::pair{0.0008, 0.0002f}, {0.008, 0.0002f}, {0.00025, 1.66e-6f}}) {
    SCOPED_TRACE(cutoff);
    const int reach = graniq::gaussianMapReach(cutoff, spacing, 1 << 20);
    testing::internal::CaptureStdout();
    const std::vector<double> single = graniq::crateGaussFilterProfile(cutoff, reach, spacing);
    testing::internal::GetCapturedStdout();
    const std::vector<double> p = graniq::gaussianMapProfile(cutoff, reach, spacing);
    ASSERT_EQ(p.size(), single.size());
    EXPECT_EQ(p[0], 1.0);
    // The grid path forms each offset in single precision: 6e-8 relative, doubled by the square.
    for (std::size_t k = 0; k < p.size(); ++k) EXPECT_NEAR(p[k], single[k], 2e-6 * single[k]) << k;
  }
}

TEST(MapKernel, RefusesWithTheCutoffAndTheSpacing) {
  using graniq::ErrorCode;
  using graniq_test::failureOf;
  const auto tiny = failureOf([] { graniq::gaussianMapProfile(1e-160, 1, 1e-6); });
  EXPECT_EQ(tiny.code, static_cast<int>(ErrorCode::Filter));
  EXPECT_EQ(tiny.text,
            "Gaussian kernel for cut-off 1e-160 m at spacing 1e-06 m cannot be formed: its weights are out of the "
            "range of double precision");
  const auto huge = failureOf([] { graniq::gaussianMapProfile(1e160, 1, 1e-6); });
  EXPECT_EQ(huge.code, static_cast<int>(ErrorCode::Filter));
  EXPECT_NE(huge.text.find("cut-off 1e+160 m at spacing 1e-06 m cannot be formed"), std::string::npos);
  const auto negative = failureOf([] { graniq::gaussianMapReach(-1e-3, 1e-6, 10); });
  EXPECT_EQ(negative.code, static_cast<int>(ErrorCode::Option));
  EXPECT_EQ(negative.text,
            "Gaussian kernel for cut-off -0.001 m at spacing 1e-06 m: cut-off and spacing must be positive and finite");
  EXPECT_EQ(failureOf([] { graniq::gaussianMapReach(1e-3, 0.0, 10); }).code, static_cast<int>(ErrorCode::Option));
  EXPECT_EQ(failureOf([] { graniq::gaussianMapProfile(1e-150, 1, 1e-6); }).text, "accepted");
}

}  // namespace
