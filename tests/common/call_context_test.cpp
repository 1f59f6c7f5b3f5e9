/*
 * Runs small whole analyses inside a CallScope and checks what its sinks receive: trace lines, the
 * distance file, and progress reports whose answer can stop the call. The trace tests first run
 * the same analysis without a scope and take the captured standard streams as the expected lines,
 * so the full trace is not stored here. LineSink and ProgressSink note misuse, such as two calls
 * at once, while the analysis runs, and expectWellFormed reports it afterwards. Each scope is
 * opened on the thread that starts the analysis and stays open until it returns.
 */
#include "common/call_context.h"

#include "api/analysis_driver.h"
#include "common/trace.h"
#include "support/scratch_directory.h"
#include "test_common.h"
#include "variogram/distance_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// ---------------------------------------------------------------------------
// Analyses small enough for a test, large enough for tiles and parallel loops.

struct Analysis {
  const char* name;
  bool grid;
  graniq::TileMode tiles;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Analysis;
// otherwise failures would show the raw bytes of the struct.
void PrintTo(const Analysis& run, std::ostream* os) { *os << run.name; }

const Analysis kGridTiled{"GridTiled", true, graniq::TileMode::On};
const Analysis kGridWhole{"GridWhole", true, graniq::TileMode::Off};
const Analysis kVariogram{"Variogram", false, graniq::TileMode::Off};

// A tilted, wavy scan of about 8 mm x 6 mm at 0.05 mm: some 19 000 points.
std::vector<gq_point> scanFor(std::uint32_t seed = 0, double width_mm = 8.0) {
  graniq_test::ScanShape shape;
  shape.width_mm = width_mm;
  shape.height_mm = 6.0;
  shape.amplitude_mm = 0.01;
  shape.wavelength_mm = 1.5;
  shape.noise_sigma_mm = 0.002;
  return graniq_test::makeScan(shape, seed);
}

// Lengths are in metres: a resolution of 0.05 mm for the grid path and 0.1 mm for the variogram
// path, which is coarser than the scan's 0.05 mm spacing. The lag width follows the resolution.
gq_options optionsFor(const Analysis& run) {
  gq_options o = graniq_test::defaultOptions();
  o.use_grid_path = run.grid ? 1 : 0;
  o.resolution = run.grid ? 5e-5 : 1e-4;
  o.lag_width = o.resolution;
  o.highpass_cutoff = 0.0025;
  o.lowpass_cutoff = 0.00025;
  o.mesh_leaf_size = 5e-4;
  o.remesh_edge_length = 5e-4;
  return o;
}

// Sa, Sq, Svr and the number of heights of one analysis.
struct Outcome {
  double sa = 0, sq = 0, svr = 0;
  std::uint64_t heights = 0;
  // Exact comparison on purpose: the tests ask for identical results, not close ones. A NaN equals
  // nothing, so it fails too.
  bool operator==(const Outcome& o) const {
    return sa == o.sa && sq == o.sq && svr == o.svr && heights == o.heights;
  }
};

// Copies the four numbers out before the arrays of the result are released. They are released on
// the error path too, because the cancel and failure tests leave through an exception.
Outcome analyse(const Analysis& run, const std::vector<gq_point>& points) {
  graniq::EvaluationSettings settings;
  settings.construction.tiles = run.tiles;
  // Small enough that the scan of some 19 000 points splits into several tiles: 19 000 / 4096 is
  // about 4.6.
  settings.construction.pointsPerTile = 4096;
  gq_result r{};
  try {
    graniq::analyzePoints(points.data(), points.size(), optionsFor(run), r, nullptr, &settings);
  } catch (...) {
    graniq::releaseResultArrays(r);
    throw;
  }
  const Outcome o{r.sa, r.sq, r.svr, r.height_count};
  graniq::releaseResultArrays(r);
  return o;
}

// Trace lines with the timings, which differ from run to run, blanked.
std::string withoutTimes(const std::string& line) {
  // Static, so the pattern is compiled once; C++ makes that initialisation thread-safe, which
  // matters because sinks call this from worker threads. For example, "ParallelDistance end Time:
  // 0.25" becomes "ParallelDistance end Time: T".
  static const std::regex times("^(ParallelDistance end Time: |Time for code execution globalMeshingVariogram= )[0-9.e+]+");
  return std::regex_replace(line, times, "$1T");
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(withoutTimes(line));
  return lines;
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// What a call wrote to the standard streams without a scope.
struct StreamLines {
  std::vector<std::string> out, err;
  Outcome outcome;
};

StreamLines unscoped(const Analysis& run, const std::vector<gq_point>& points) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  StreamLines s;
  s.outcome = analyse(run, points);
  s.out = linesOf(testing::internal::GetCapturedStdout());
  s.err = linesOf(testing::internal::GetCapturedStderr());
  return s;
}

// A trace sink that keeps its lines and notices two lines handed over at once.
class LineSink {
 public:
  // The returned function keeps a pointer to this object, so the LineSink must stay at its address
  // and outlive the scope that uses it.
  std::function<void(int, const std::string&)> sink() {
    return [this](int stream, const std::string& line) {
      // exchange returns the old value: true means another call has entered and not yet left. The
      // sink takes no lock of its own, because the scope is expected to hand over one line at a
      // time.
      if (inside_.exchange(true)) overlapped_ = true;
      if (line.find('\n') != std::string::npos) carriedNewline_ = true;
      (stream == graniq::kTraceError ? err_ : stream == graniq::kTraceOutput ? out_ : other_)
          .push_back(withoutTimes(line));
      inside_ = false;
    };
  }
  const std::vector<std::string>& out() const { return out_; }
  const std::vector<std::string>& err() const { return err_; }
  void expectWellFormed() const {
    EXPECT_FALSE(overlapped_) << "the sink was called twice at once";
    EXPECT_FALSE(carriedNewline_) << "a line carried its end of line";
    EXPECT_TRUE(other_.empty()) << "a line on a stream other than 1 and 2";
  }

 private:
  std::atomic<bool> inside_{false};
  bool overlapped_ = false, carriedNewline_ = false;
  std::vector<std::string> out_, err_, other_;
};

StreamLines scoped(const Analysis& run, const std::vector<gq_point>& points, LineSink& sink) {
  graniq::CallSinks sinks;
  sinks.trace = sink.sink();
  const graniq::CallScope scope(sinks);
  StreamLines s;
  s.outcome = analyse(run, points);
  s.out = sink.out();
  s.err = sink.err();
  return s;
}

// ---------------------------------------------------------------------------
// The trace sink gets what the standard streams get without a scope.

class TraceSink : public graniq_test::InScratchDirectory, public ::testing::WithParamInterface<Analysis> {};

// On one thread the lines come in their order; on several, the tiles' and the
// filter's lines come from the scheduler's worker threads.
TEST_P(TraceSink, GetsTheLinesTheStandardStreamsGet) {
  const auto points = scanFor();
  for (int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " thread(s)");
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    const StreamLines expected = unscoped(GetParam(), points);
    LineSink sink;
    const StreamLines got = scoped(GetParam(), points, sink);
    sink.expectWellFormed();
    ASSERT_FALSE(expected.out.empty());
    if (threads == 1) {
      EXPECT_EQ(got.out, expected.out);
      EXPECT_EQ(got.err, expected.err);
    } else {
      EXPECT_EQ(sorted(got.out), sorted(expected.out));
      EXPECT_EQ(sorted(got.err), sorted(expected.err));
    }
    EXPECT_EQ(got.outcome, expected.outcome) << "results bit for bit";
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, TraceSink, ::testing::Values(kGridTiled, kVariogram),
                         [](const testing::TestParamInfo<Analysis>& info) { return info.param.name; });

// Calls on several host threads at once, each with its own sink, and one
// without a scope: every call's lines reach its own sink, or the standard
// streams, and no other.
TEST(TraceSinks, ConcurrentCallsNeverMixTheirLines) {
  struct Call {
    Analysis run;
    std::vector<gq_point> points;
    std::vector<std::string> expected;
    // Holds an atomic, so a Call can be neither copied nor moved; the vector is therefore created
    // with its final four elements and not grown. This also keeps the addresses held by the sinks
    // and threads valid.
    LineSink sink;
    Outcome outcome;
  };
  // Different sizes make different counts in the lines.
  std::vector<Call> calls(4);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    calls[i].run = i % 2 == 0 ? kGridTiled : kVariogram;
    calls[i].points = scanFor(static_cast<std::uint32_t>(i), 6.0 + i);
    LineSink alone;
    const StreamLines s = scoped(calls[i].run, calls[i].points, alone);
    calls[i].expected = sorted(s.out);
    // Error lines are tagged with "2:" and appended in the order they came, unsorted; the check
    // after the joins builds its list the same way, so the two can be compared whole.
    for (const auto& line : s.err) calls[i].expected.push_back("2:" + line);
  }
  // The call without a scope takes the grid path, which leaves no distance file behind; this test
  // does not run in a scratch directory.
  const auto legacyPoints = scanFor(9, 7.0);
  const StreamLines legacy = unscoped(kGridTiled, legacyPoints);

  testing::internal::CaptureStdout();
  std::vector<std::thread> hosts;
  for (Call& call : calls) {
    hosts.emplace_back([&call] {
      graniq::CallSinks sinks;
      sinks.trace = call.sink.sink();
      const graniq::CallScope scope(sinks);
      call.outcome = analyse(call.run, call.points);
    });
  }
  Outcome legacyOutcome;
  hosts.emplace_back([&] { legacyOutcome = analyse(kGridTiled, legacyPoints); });
  for (auto& host : hosts) host.join();
  const std::vector<std::string> standardOutput = linesOf(testing::internal::GetCapturedStdout());

  for (Call& call : calls) {
    call.sink.expectWellFormed();
    std::vector<std::string> got = sorted(call.sink.out());
    for (const auto& line : call.sink.err()) got.push_back("2:" + line);
    EXPECT_EQ(got, call.expected);
  }
  EXPECT_EQ(sorted(standardOutput), sorted(legacy.out));
  EXPECT_EQ(legacyOutcome, legacy.outcome);
}

// ---------------------------------------------------------------------------
// A quiet call and the distance file.

class QuietCall : public graniq_test::InScratchDirectory {};

TEST_F(QuietCall, WritesNothingToTheStreamsOrTheDirectory) {
  const auto points = scanFor();
  const Outcome grid = unscoped(kGridTiled, points).outcome;
  const Outcome variogram = unscoped(kVariogram, points).outcome;
  // The variogram run without a scope left this file; it has to go, or the check for an empty
  // directory below would find it.
  fs::remove("globalMeshingVariogramDistance0.pcd");

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Outcome quietGrid, quietVariogram;
  {
    // With empty sinks a call writes neither trace nor distance file, and does not fall back to
    // the standard streams.
    const graniq::CallScope scope({});
    quietGrid = analyse(kGridTiled, points);
    quietVariogram = analyse(kVariogram, points);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(quietGrid, grid);
  EXPECT_EQ(quietVariogram, variogram);
}

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(QuietCall, WritesTheDistanceFileWhereTheScopeSays) {
  const auto points = scanFor();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Without a scope the file lands in the working directory under its fixed name; its bytes serve
  // as the reference for the file written through the scope.
  analyse(kVariogram, points);
  const std::string legacy = contentsOf("globalMeshingVariogramDistance0.pcd");
  fs::remove("globalMeshingVariogramDistance0.pcd");
  ASSERT_THAT(legacy, HasSubstr("DATA ascii\n"));

  // An older file is put at the target, so the call has to replace its contents rather than append
  // or refuse. The braces around the ofstream flush and close it before the analysis starts.
  fs::create_directory("out");
  { std::ofstream("out/distances.pcd") << "an older file"; }
  graniq::CallSinks sinks;
  sinks.distanceFile = "out/distances.pcd";
  {
    const graniq::CallScope scope(sinks);
    analyse(kVariogram, points);
  }
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_THAT(files(), ElementsAre("out")) << "nothing in the working directory";
  EXPECT_EQ(contentsOf("out/distances.pcd"), legacy);
  std::vector<std::string> inOut;
  for (const auto& entry : fs::directory_iterator("out")) inOut.push_back(entry.path().filename().string());
  EXPECT_THAT(inOut, ElementsAre("distances.pcd")) << "no temporary file left";
}

TEST_F(QuietCall, DistanceFileThatCannotBeWrittenFailsAsOne) {
  graniq::CallSinks sinks;
  sinks.distanceFile = "missing-directory/distances.pcd";
  const graniq::CallScope scope(sinks);
  try {
    analyse(kVariogram, scanFor());
    FAIL() << "expected an error";
  } catch (const graniq::DistanceFileFailure& e) {
    // The failure is caught by its own type and its text read through std::exception; the cast is
    // checked at run time and throws std::bad_cast if the thrown object has no such base.
    EXPECT_THAT(dynamic_cast<const std::exception&>(e).what(), HasSubstr("Could not open file for writing!"));
  }
  EXPECT_TRUE(files().empty());
}

// ---------------------------------------------------------------------------
// Progress.

struct Report {
  std::string stage;
  double done;
};

// Keeps every report; says stop at the first report that `stop` accepts.
class ProgressSink {
 public:
  // Without a `stop` function the sink accepts all reports and the call runs to its end: an empty
  // std::function counts as false, so it is not called.
  explicit ProgressSink(std::function<bool(const Report&)> stop = nullptr) : stop_(std::move(stop)) {}
  std::function<bool(const char*, double)> sink() {
    return [this](const char* stage, double done) {
      if (inside_.exchange(true)) overlapped_ = true;
      // Tested before `stopped_` is set again below: a report after a stop is remembered in
      // `afterStop_` even if the new answer is to go on.
      if (stopped_) afterStop_ = true;
      reports_.push_back({stage, done});
      stopped_ = stop_ && stop_(reports_.back());
      inside_ = false;
      return !stopped_;
    };
  }
  const std::vector<Report>& reports() const { return reports_; }
  void expectWellFormed() const {
    EXPECT_FALSE(overlapped_) << "the sink was called twice at once";
    EXPECT_FALSE(afterStop_) << "the sink was called after it said stop";
    // Equal neighbours are allowed: a stage that starts where the last one ended repeats the
    // value, as at 0.5 in the ProgressStages test.
    for (std::size_t i = 1; i < reports_.size(); ++i) {
      EXPECT_LE(reports_[i - 1].done, reports_[i].done) << "report " << i << " (" << reports_[i].stage << ")";
    }
    if (!reports_.empty()) EXPECT_GE(reports_.front().done, 0.0);
  }
  std::size_t count(const std::string& stage) const {
    return std::count_if(reports_.begin(), reports_.end(), [&](const Report& r) { return r.stage == stage; });
  }

 private:
  std::function<bool(const Report&)> stop_;
  std::atomic<bool> inside_{false};
  bool overlapped_ = false, stopped_ = false, afterStop_ = false;
  std::vector<Report> reports_;
};

class Progress : public graniq_test::InScratchDirectory, public ::testing::WithParamInterface<Analysis> {};

TEST_P(Progress, NeverDecreasesAndEndsAtOne) {
  const tbb::global_control many(tbb::global_control::max_allowed_parallelism, 4);
  ProgressSink progress;
  graniq::CallSinks sinks;
  sinks.progress = progress.sink();
  {
    const graniq::CallScope scope(sinks);
    analyse(GetParam(), scanFor());
  }
  progress.expectWellFormed();
  ASSERT_FALSE(progress.reports().empty());
  EXPECT_EQ(progress.reports().front().stage, "conditioning");
  EXPECT_EQ(progress.reports().front().done, 0.0);
  EXPECT_EQ(progress.reports().back().done, 1.0);
  // The grid path passes through six stages and the variogram path through five. The two loops
  // together demand that all these names are reported and no other.
  const std::vector<std::string> stages =
      GetParam().grid ? std::vector<std::string>{"conditioning", "surface", "sampling", "filling", "filtering",
                                                 "variogram"}
                      : std::vector<std::string>{"conditioning", "normals", "surface", "distances", "variogram"};
  for (const auto& stage : stages) EXPECT_GE(progress.count(stage), 1u) << stage;
  for (const Report& r : progress.reports()) {
    EXPECT_NE(std::find(stages.begin(), stages.end(), r.stage), stages.end()) << r.stage;
  }
  // The long stages report as they go, not only when they start.
  const std::vector<std::string> goingOn =
      !GetParam().grid ? std::vector<std::string>{"distances", "variogram"}
      : GetParam().tiles == graniq::TileMode::On
          ? std::vector<std::string>{"surface", "sampling", "filtering", "variogram"}
          : std::vector<std::string>{"sampling", "filtering", "variogram"};
  for (const auto& stage : goingOn) EXPECT_GT(progress.count(stage), 2u) << stage;
}

INSTANTIATE_TEST_SUITE_P(Paths, Progress, ::testing::Values(kGridTiled, kGridWhole, kVariogram),
                         [](const testing::TestParamInfo<Analysis>& info) { return info.param.name; });

// Where a call is stopped, and the stage whose trace line it must never reach.
struct StopCase {
  const char* name;
  Analysis run;
  const char* stopIn;   // the stage whose report says stop
  // Counted from 1 within the stage, with reports of other stages left out.
  int reportInStage;    // 1: when it starts; more: as it goes
  // Part of a trace line that belongs after the stop: AmongTheTiles stops at the third surface
  // report, so "sampleTiledSurface end" must not appear.
  const char* neverTraced;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class Cancel : public graniq_test::InScratchDirectory, public ::testing::WithParamInterface<StopCase> {};

TEST_P(Cancel, StopsTheCallWhereItsSinkSaysSo) {
  const StopCase& c = GetParam();
  const tbb::global_control many(tbb::global_control::max_allowed_parallelism, 4);
  int seen = 0;
  // The && counts only reports of the chosen stage. With reportInStage = 3 the first two give
  // false and the third gives true, which makes the sink return false and the call stop.
  ProgressSink progress([&](const Report& r) { return r.stage == c.stopIn && ++seen == c.reportInStage; });
  LineSink lines;
  graniq::CallSinks sinks;
  sinks.progress = progress.sink();
  sinks.trace = lines.sink();
  const graniq::CallScope scope(sinks);
  EXPECT_THROW(analyse(c.run, scanFor()), graniq::CallCancelled);
  progress.expectWellFormed();
  EXPECT_EQ(seen, c.reportInStage);
  EXPECT_THAT(lines.out(), Not(::testing::Contains(HasSubstr(c.neverTraced))));
}

INSTANTIATE_TEST_SUITE_P(
    Stages, Cancel,
    ::testing::Values(StopCase{"AtTheStartOfTheSurface", kGridTiled, "surface", 1, "filterSortLong Start"},
                      StopCase{"AmongTheTiles", kGridTiled, "surface", 3, "sampleTiledSurface end"},
                      StopCase{"InTheGridPairLoop", kGridWhole, "variogram", 3, "Svr end"},
                      StopCase{"AmongTheDistances", kVariogram, "distances", 2, "calcVariogramFromPCParallel start"},
                      StopCase{"InTheCloudPairLoop", kVariogram, "variogram", 3, "Sa: "}),
    [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// Stages divide the share of the stage they are in; a host's own stages around
// the analysis take the rest.
TEST(ProgressStages, DivideTheirEnclosingStage) {
  ProgressSink progress;
  graniq::CallSinks sinks;
  sinks.progress = progress.sink();
  const graniq::CallScope scope(sinks);
  {
    // An unnamed stage sends no report of its own; it halves what the stages inside it cover.
    // `first` takes 0.25 of 0.5, or 0 to 0.125, and its report of 0.5 arrives as 0.0625.
    const graniq::ProgressStage analysis(0.5);
    {
      const graniq::ProgressStage first("first", 0.25);
      graniq::reportProgress(0.5);
    }
    // `first` has ended, so this stage starts at 0.125 and covers 0.75 of 0.5, or 0.375. Four
    // items advance it by 0.09375 each: 0.21875, 0.3125, 0.40625, 0.5.
    const graniq::ProgressStage second("second", 0.75);
    graniq::ProgressCounter items(4);
    for (int i = 0; i < 4; ++i) items.add();
  }
  // Opened after the inner block has closed the 0.5 of `analysis`, so it starts there and its full
  // report gives 1.
  const graniq::ProgressStage host("host", 0.5);
  host.report(1.0);
  using Step = std::pair<std::string, double>;
  std::vector<Step> got;
  for (const Report& r : progress.reports()) got.emplace_back(r.stage, r.done);
  // All these values are sums of powers of two, which a double holds exactly, so the lists can be
  // compared for equality.
  const std::vector<Step> expected = {{"first", 0.0},      {"first", 0.0625},   {"second", 0.125},
                                      {"second", 0.21875}, {"second", 0.3125},  {"second", 0.40625},
                                      {"second", 0.5},     {"host", 0.5},       {"host", 1.0}};
  EXPECT_EQ(got, expected);
}

}  // namespace
