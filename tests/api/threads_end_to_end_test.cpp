// Whole analyses of both paths under other thread counts and from concurrent
// host threads: one table over {path, scans}.
#include "api/analysis.h"
#include "graniq_native.h"
#include "test_common.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using graniq_test::Analysis;
using graniq_test::expectIdentical;
using graniq_test::makeScan;
using graniq_test::runQuietly;
using graniq_test::ScanShape;

struct PathCase {
  // Becomes the last part of the test name, so it must be unique and hold nothing but letters,
  // digits or underscores.
  const char* name;
  gq_options options;
  // The thread-count check runs `first`; the host threads run `first` and `second` at once.
  std::vector<gq_point> first, second;
};

ScanShape shapeOf(double width_mm, double height_mm, double amplitude_mm, double noise_sigma_mm) {
  ScanShape shape;
  shape.width_mm = width_mm;
  shape.height_mm = height_mm;
  shape.amplitude_mm = amplitude_mm;
  shape.noise_sigma_mm = noise_sigma_mm;
  return shape;
}

// The two scans of a case have different extents, so a result built from the other call's data
// would show up against its own baseline.
std::vector<PathCase> pathCases() {
  PathCase grid{"Grid", graniq_test::defaultOptions(), makeScan(shapeOf(12.0, 10.0, 0.004, 0.002)),
                makeScan(shapeOf(10.0, 8.0, 0.0, 0.003), 7)};
  // Every point of the 0.05 mm lattice measured, pairs up to 0.4 mm: quick, and every stage used.
  PathCase variogram{"Variogram", graniq_test::defaultOptions(), makeScan(shapeOf(6.0, 5.0, 0.0, 0.005), 1),
                     makeScan(shapeOf(5.0, 6.0, 0.0, 0.005), 2)};
  variogram.options.use_grid_path = 0;
  variogram.options.lag_count = 2;
  // In metres: 0.01 mm is below the 0.05 mm lattice, so thinning merges no points.
  variogram.options.resolution = 0.00001;
  return {grid, variogram};
}

class EndToEnd : public ::testing::TestWithParam<PathCase> {};

TEST_P(EndToEnd, ResultsAreBitIdenticalWhateverTheThreadCount) {
  const PathCase& c = GetParam();
  auto run = [&](int threads) {
    // The limit ends with the call of `run`. oneTBB applies the smallest of the limits alive at
    // once, so a limit of 1 still in force would hold the second run to one thread too.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    return runQuietly(c.first, c.options);
  };
  const std::unique_ptr<Analysis> one = run(1), two = run(2);
  ASSERT_EQ(one->rc, 0) << gq_last_error();
  expectIdentical(*one, *two);
}

TEST_P(EndToEnd, ConcurrentHostThreadsEachGetTheirOwnResult) {
  const PathCase& c = GetParam();
  const std::unique_ptr<Analysis> first_alone = runQuietly(c.first, c.options);
  const std::unique_ptr<Analysis> second_alone = runQuietly(c.second, c.options);
  ASSERT_EQ(first_alone->rc, 0) << gq_last_error();
  ASSERT_EQ(second_alone->rc, 0) << gq_last_error();

  std::unique_ptr<Analysis> first_together, second_together;
  // A stream can have one capture at a time in the whole process, so it is opened once around both
  // threads and closed after the joins, not inside each thread.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Each thread writes its own pointer, and the joins come before the first read, so no lock is
  // needed.
  std::thread a([&] { first_together = std::make_unique<Analysis>(c.first, c.options); });
  std::thread b([&] { second_together = std::make_unique<Analysis>(c.second, c.options); });
  a.join();
  b.join();
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  expectIdentical(*first_alone, *first_together);
  expectIdentical(*second_alone, *second_together);
}

INSTANTIATE_TEST_SUITE_P(Paths, EndToEnd, ::testing::ValuesIn(pathCases()),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

}  // namespace
