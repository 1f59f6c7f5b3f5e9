// A host that keeps the library loaded for a long time: a thousand calls in one
// process must not make it grow.
#include "api/host_calls.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizedAllocator = true;
#else
constexpr bool kSanitizedAllocator = false;
#endif
#else
constexpr bool kSanitizedAllocator = false;
#endif

double residentBytes() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

TEST(LongRunningHost, AThousandMixedCallsDoNotGrowTheProcess) {
  if (kSanitizedAllocator) GTEST_SKIP() << "the sanitizer's allocator holds freed memory back on purpose";
  const std::vector<graniq_test::HostCall> good = graniq_test::goodHostCalls(4.0, 3.0);
  const std::vector<graniq_test::HostCall> bad = graniq_test::badHostCalls(good[0].points, 0);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  double after_100 = 0, after_1000 = 0;
  int successes = 0;
  std::vector<std::string> unexpected;
  for (int i = 1; i <= 1000; ++i) {
    // Grid and variogram path in turn; every third call fails, early or deep inside.
    const bool fail = i % 3 == 0;
    const graniq_test::HostCall& call = fail ? bad[(i / 3) % bad.size()] : good[i % good.size()];
    const graniq_test::Outcome o = graniq_test::runCall(call);
    if ((o.rc == 0) == fail) unexpected.push_back(std::to_string(i) + " " + call.name + ": " + o.error);
    successes += o.rc == 0;
    if (i == 100) after_100 = residentBytes();
    if (i == 1000) after_1000 = residentBytes();
  }
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();

  EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " calls, first " << unexpected.front();
  EXPECT_EQ(successes, 667);
  ASSERT_GT(after_100, 0.0);
  EXPECT_LT(std::abs(after_1000 - after_100) / after_100, 0.05)
      << "resident after call 100: " << after_100 / 1e6 << " MB, after call 1000: " << after_1000 / 1e6 << " MB";
  std::printf("resident memory after call 100: %.1f MB, after call 1000: %.1f MB\n", after_100 / 1e6,
              after_1000 / 1e6);
}

}  // namespace
