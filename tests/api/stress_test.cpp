// Many host threads calling at once, on both paths, with good and bad inputs:
// each call must give what it gives when made alone.
#include "api/host_calls.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using graniq_test::HostCall;
using graniq_test::Outcome;

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 50;

struct Expected {
  const HostCall* call;
  Outcome alone;
};

TEST(HostThreads, EightThreadsOfFiftyMixedCallsEachGetWhatTheCallGivesAlone) {
  const std::vector<HostCall> good = graniq_test::goodHostCalls(5.0, 4.0);
  std::vector<std::vector<HostCall>> bad;
  for (int t = 0; t < kThreads; ++t) bad.push_back(graniq_test::badHostCalls(good[0].points, t));

  testing::internal::CaptureStdout();  // the traces of concurrent calls interleave
  testing::internal::CaptureStderr();

  // Every call alone first; each successful variogram call leaves its own distance file.
  std::vector<std::string> distance_files;
  std::vector<Outcome> good_alone;
  for (const HostCall& call : good) {
    good_alone.push_back(graniq_test::runCall(call));
    if (call.options.use_grid_path == 0) distance_files.push_back(graniq_test::readFile(graniq_test::kDistanceFile));
  }
  // Per thread, its schedule: good and bad calls in turn, both paths, every option set.
  std::vector<std::vector<Expected>> schedules(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    std::vector<Expected> cycle;
    for (std::size_t k = 0; k < good.size(); ++k) {
      cycle.push_back({&good[k], good_alone[k]});
      cycle.push_back({&bad[t][k], graniq_test::runCall(bad[t][k])});
    }
    for (int i = 0; i < kCallsPerThread; ++i) schedules[t].push_back(cycle[(i + t) % cycle.size()]);
  }

  std::mutex mutex;
  std::vector<std::string> problems;
  int successes = 0, failures = 0;
  auto host = [&](int t) {
    std::string my_last_error;  // empty until this thread's first failure
    std::vector<std::string> mine;
    int ok = 0, failed = 0;
    for (int i = 0; i < kCallsPerThread; ++i) {
      const Expected& e = schedules[t][i];
      const Outcome got = graniq_test::runCall(*e.call);
      const std::string where = "thread " + std::to_string(t) + " call " + std::to_string(i) + " (" + e.call->name + "): ";
      const std::string diff = graniq_test::differences(e.alone, got);
      if (!diff.empty()) mine.push_back(where + diff);
      if (got.rc != 0) {
        ++failed;
        my_last_error = got.error;
        continue;
      }
      ++ok;
      // A success keeps this thread's text, and no other thread's failure reaches it.
      if (gq_last_error() != my_last_error) {
        mine.push_back(where + "error text \"" + gq_last_error() + "\" instead of \"" + my_last_error + "\"");
      }
      if (e.call->options.use_grid_path == 0) {
        const std::string file = graniq_test::readFile(graniq_test::kDistanceFile);
        bool one_call = false;
        for (const std::string& f : distance_files) one_call = one_call || file == f;
        if (!one_call) mine.push_back(where + "the distance file is not that of one whole call");
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    problems.insert(problems.end(), mine.begin(), mine.end());
    successes += ok;
    failures += failed;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(host, t);
  for (std::thread& thread : threads) thread.join();

  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  for (const Outcome& o : good_alone) ASSERT_EQ(o.rc, 0) << o.error;
  EXPECT_EQ(successes + failures, kThreads * kCallsPerThread);
  EXPECT_GT(failures, kThreads * kCallsPerThread / 3);
  EXPECT_GT(successes, kThreads * kCallsPerThread / 3);
  for (const std::string& p : problems) ADD_FAILURE() << p;
}

}  // namespace
