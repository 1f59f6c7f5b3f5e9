#include "filter/gaussian_kernel.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

}  // namespace
