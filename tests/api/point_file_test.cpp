// Point files evaluated as they are read, through the public headers: the same
// derivation and, to the rounding of the voxels' means, the same evaluation as
// the file read whole; pipes, progress, files that break off, units.
#include "graniq_scan.h"
#include "graniq_surface.h"
#include "readers/point_files.h"
#include "readers/temp_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using graniq_test::writeTemp;

// A rough square patch: `n` x `n` points 0.1 mm apart with jitter, on stored
// LAS integers of 1e-4 mm so that every format can hold the same values.
std::vector<graniq_test::LasRecord> patchRecords(int n) {
  std::vector<graniq_test::LasRecord> out;
  unsigned state = 12345;
  const auto next = [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 8) % 401) - 200;  // -200 .. 200
  };
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const double x = i * 1000 + next(), y = j * 1000 + next();
      const double z = 20.0 * std::sin(x / 3000.0) * std::cos(y / 5000.0) + next() / 20.0;
      out.push_back({static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(std::lround(z))});
    }
  }
  return out;
}

std::vector<gq_point> millimetres(const std::vector<graniq_test::LasRecord>& records) {
  std::vector<gq_point> out;
  for (const auto& r : records) out.push_back({r.x * 1e-4, r.y * 1e-4, r.z * 1e-4});
  return out;
}

std::string textFile(const std::vector<gq_point>& points) {
  std::ostringstream out;
  out.precision(17);
  for (const gq_point& p : points) out << p.x << ' ' << p.y << ' ' << p.z << '\n';
  return out.str();
}

// LAS in metres (scale 1e-7 m) of the same records.
std::string lasMetres(const std::vector<graniq_test::LasRecord>& records) {
  graniq_test::LasSpec spec;
  spec.scale = {1e-7, 1e-7, 1e-7};
  return graniq_test::lasFile(records, spec);
}

struct Outcome {
  int rc = 1;
  int code = GQS_OK;
  std::string error;
  gqs_options options{};
  uint32_t derived = 0;
  gqs_evaluation e{sizeof(gqs_evaluation)};
  Outcome() = default;
  Outcome(const Outcome&) = delete;
  Outcome& operator=(const Outcome&) = delete;
  ~Outcome() { gqs_free_evaluation(&e); }
  void failed() {
    rc = 1;
    code = gqs_last_error_code();
    error = gqs_last_error();
  }
};

gqs_options startOptions(double resolution_m) {
  gqs_options o;
  gqs_default_options(&o);
  o.base.resolution = resolution_m;
  return o;
}

uint32_t givenOf(double resolution_m) { return resolution_m > 0 ? GQS_GIVEN_RESOLUTION : 0; }

// The file read whole, derived and evaluated.
void inMemory(const std::string& path, double resolution_m, Outcome& out) {
  gqscan_scan scan{};
  scan.struct_size = sizeof scan;
  ASSERT_EQ(gqscan_read(path.c_str(), nullptr, &scan), 0) << gqscan_last_error();
  out.options = startOptions(resolution_m);
  if (gqs_derive_options(scan.points, scan.count, 0, 0, givenOf(resolution_m), &out.options, &out.derived) != 0 ||
      gqs_evaluate(scan.points, scan.count, &out.options, &out.e) != 0) {
    out.failed();
  } else {
    out.rc = 0;
  }
  gqscan_free(&scan);
}

// The file read in parts; `options` (callbacks) start the derivation.
void streamed(const std::string& path, double resolution_m, Outcome& out, const gqs_options* start = nullptr) {
  gqs_point_file* file = nullptr;
  if (gqs_open_point_file(path.c_str(), nullptr, &file) != 0) return out.failed();
  out.options = start != nullptr ? *start : startOptions(resolution_m);
  if (gqs_derive_file_options(file, givenOf(resolution_m), &out.options, &out.derived) != 0 ||
      gqs_evaluate_file(file, &out.options, &out.e) != 0) {
    out.failed();
  } else {
    out.rc = 0;
  }
  gqs_close_point_file(file);
}

double relative(double a, double b) { return std::fabs(a - b) / std::max(std::fabs(b), 1e-300); }

void expectSameEvaluation(const Outcome& s, const Outcome& m, double tolerance) {
  ASSERT_EQ(s.rc, 0) << s.error;
  ASSERT_EQ(m.rc, 0) << m.error;
  if (tolerance < 1e-5) {
    // Other units: the derived lengths agree to the rounding of the conversion.
    EXPECT_LE(relative(s.options.base.resolution, m.options.base.resolution), 1e-12);
    EXPECT_LE(relative(s.options.base.lowpass_cutoff, m.options.base.lowpass_cutoff), 1e-12);
  } else {
    EXPECT_EQ(std::memcmp(&s.options.base, &m.options.base, sizeof(gq_options)), 0) << "derived options differ";
  }
  EXPECT_EQ(s.derived, m.derived);
  EXPECT_EQ(s.e.result.input_count, m.e.result.input_count);
  EXPECT_EQ(s.e.rows, m.e.rows);
  EXPECT_EQ(s.e.columns, m.e.columns);
  EXPECT_LE(relative(s.e.result.sa, m.e.result.sa), tolerance);
  EXPECT_LE(relative(s.e.result.sq, m.e.result.sq), tolerance);
  EXPECT_LE(relative(s.e.result.svr, m.e.result.svr), tolerance);
  ASSERT_NE(s.e.parameters, nullptr);
  EXPECT_LE(relative(s.e.parameters->sz, m.e.parameters->sz), tolerance);
}

// ---- The same results as the file read whole ----

struct FormatCase {
  const char* name;
  std::string (*bytes)(const std::vector<graniq_test::LasRecord>&);
};

const FormatCase kFormats[] = {
    {"text.xyz", [](const auto& r) { return textFile(millimetres(r)); }},
    {"ascii.ply", [](const auto& r) { return graniq_test::plyFile(millimetres(r), {"ascii", "double"}); }},
    {"binary.ply",
     [](const auto& r) { return graniq_test::plyFile(millimetres(r), {"binary_little_endian", "float"}); }},
    {"binary.pcd", [](const auto& r) {
       graniq_test::PcdSpec spec;
       spec.data = "binary";
       spec.is_double = true;
       return graniq_test::pcdFile(millimetres(r), spec);
     }},
    {"metres.las", lasMetres},
};

TEST(PointFile, EveryFormatGivesTheWholeReadsResults) {
  const auto records = patchRecords(40);
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.name);
    const std::string path = writeTemp(c.name, c.bytes(records));
    Outcome s, m;
    streamed(path, 0.0, s);  // the resolution derived from the neighbours' spacing
    inMemory(path, 0.0, m);
    expectSameEvaluation(s, m, 1e-5);
  }
}

// More points than a chunk holds, a voxel's points on both sides of the chunk
// boundary: the second half of the file repeats the first, slightly moved.
TEST(PointFile, VoxelsSplitAcrossChunks) {
  auto records = patchRecords(190);  // 36100 points, twice: past the 65536 of a chunk
  const std::size_t half = records.size();
  for (std::size_t i = 0; i < half; ++i) {
    graniq_test::LasRecord r = records[i];
    r.x += 3;
    r.z += 1;
    records.push_back(r);
  }
  const std::string path = writeTemp("split.ply", graniq_test::plyFile(millimetres(records), {"binary_little_endian", "double"}));
  Outcome s, m;
  streamed(path, 0.0003, s);
  inMemory(path, 0.0003, m);
  expectSameEvaluation(s, m, 1e-5);
  EXPECT_EQ(s.e.result.input_count, 2 * half);
}

// A pipe is read once; its points come back from the scratch copy.
TEST(PointFile, PipeGivesTheFilesResults) {
  const std::string bytes = lasMetres(patchRecords(40));
  const std::string path = writeTemp("plain.las", bytes);
  const std::string fifo = ::testing::TempDir() + std::to_string(::getpid()) + "_pipe.las";
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    for (std::size_t at = 0; fd >= 0 && at < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    if (fd >= 0) ::close(fd);
  });
  Outcome p, f;
  streamed(fifo, 0.0, p);
  writer.join();
  ::unlink(fifo.c_str());
  streamed(path, 0.0, f);
  ASSERT_EQ(p.rc, 0) << p.error;
  ASSERT_EQ(f.rc, 0) << f.error;
  EXPECT_EQ(p.e.result.sa, f.e.result.sa);
  EXPECT_EQ(p.e.result.sq, f.e.result.sq);
  EXPECT_EQ(p.e.result.input_count, f.e.result.input_count);
}

// The same scan in millimetres (text) and in metres (LAS): the same options and results.
TEST(PointFile, UnitsOfTheFileDoNotChangeTheResult) {
  const auto records = patchRecords(40);
  Outcome mm, m;
  streamed(writeTemp("unit.xyz", textFile(millimetres(records))), 0.0, mm);
  streamed(writeTemp("unit.las", lasMetres(records)), 0.0, m);
  expectSameEvaluation(m, mm, 1e-6);
  gqs_point_file* file = nullptr;
  ASSERT_EQ(gqs_open_point_file(writeTemp("unit2.las", lasMetres(records)).c_str(), nullptr, &file), 0);
  gqs_point_file_info info{};
  info.struct_size = sizeof info;
  ASSERT_EQ(gqs_get_point_file_info(file, &info), 0);
  EXPECT_STREQ(info.format, "las");
  EXPECT_STREQ(info.source_unit, "m");
  EXPECT_EQ(info.scanned, 0);
  gqs_close_point_file(file);
}

// ---- Progress ----

struct Reports {
  std::vector<std::pair<std::string, double>> seen;
  static int32_t take(void* context, const char* stage, double done) {
    static_cast<Reports*>(context)->seen.emplace_back(stage, done);
    return 0;
  }
};

TEST(PointFile, ProgressClimbsThroughTheReadToTheEnd) {
  Reports reports;
  gqs_options start = startOptions(0.0003);
  start.progress = &Reports::take;
  start.progress_context = &reports;
  Outcome s;
  streamed(writeTemp("progress.xyz", textFile(millimetres(patchRecords(300)))), 0.0003, s, &start);
  ASSERT_EQ(s.rc, 0) << s.error;
  ASSERT_FALSE(reports.seen.empty());
  bool reading = false;
  // Two calls, each from 0 to 1: the derivation's first pass, then the evaluation.
  double last = 0.0;
  int calls = 1;
  for (const auto& [stage, done] : reports.seen) {
    reading = reading || stage == "reading";
    if (done < last) {
      EXPECT_EQ(last, 1.0) << stage << " went back to " << done;
      ++calls;
    }
    last = done;
  }
  EXPECT_TRUE(reading);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(last, 1.0);
  // The first pass reports inside the read, not only at its ends.
  int inside = 0;
  for (const auto& [stage, done] : reports.seen) inside += stage == "reading" && done > 0.0 && done < 1.0 ? 1 : 0;
  EXPECT_GE(inside, 1);
}

// ---- Errors ----

TEST(PointFile, FilesThatBreakOffOrAreNotPointsAreRefusedWithTheirCode) {
  // A text file whose 5000th line is not a point: found in the first pass.
  std::string text = textFile(millimetres(patchRecords(80)));
  std::size_t at = 0;
  for (int line = 1; line < 5000; ++line) at = text.find('\n', at) + 1;
  text.insert(at, "1.0 2.0 oops\n");
  Outcome bad;
  streamed(writeTemp("bad.xyz", text), 0.0003, bad);
  EXPECT_EQ(bad.code, GQS_ERROR_READ);
  EXPECT_NE(bad.error.find("5000"), std::string::npos) << bad.error;
  EXPECT_NE(bad.error.find("bad.xyz"), std::string::npos) << bad.error;

  // A PLY cut short of the vertices its header declares.
  std::string ply = graniq_test::plyFile(millimetres(patchRecords(40)), {"binary_little_endian", "float"});
  ply.resize(ply.size() - 100);
  gqs_point_file* file = nullptr;
  EXPECT_EQ(gqs_open_point_file(writeTemp("short.ply", ply).c_str(), nullptr, &file), 1);
  EXPECT_EQ(gqs_last_error_code(), GQS_ERROR_READ);
  EXPECT_EQ(file, nullptr);

  // A height map is not a point file; missing arguments.
  const std::string npy = std::string("\x93NUMPY\x01\x00", 8);
  EXPECT_EQ(gqs_open_point_file(nullptr, nullptr, &file), 1);
  EXPECT_EQ(gqs_last_error_code(), GQS_ERROR_ARGUMENT);
  EXPECT_EQ(gqs_open_point_file("x.ply", nullptr, nullptr), 1);
  EXPECT_EQ(gqs_open_point_file("/nonexistent/scan.ply", nullptr, &file), 1);
  EXPECT_EQ(gqs_last_error_code(), GQS_ERROR_READ);
  gqs_evaluation e{sizeof(gqs_evaluation)};
  EXPECT_EQ(gqs_evaluate_file(nullptr, nullptr, &e), 1);
  EXPECT_EQ(gqs_last_error_code(), GQS_ERROR_ARGUMENT);
  gqs_close_point_file(nullptr);
}

TEST(PointFile, HeightMapFormatsAreLeftToTheWholeRead) {
  const std::vector<double> heights(16, 0.5);
  const std::string path = ::testing::TempDir() + std::to_string(::getpid()) + "_map.x3p";
  ASSERT_EQ(gqscan_write_x3p(path.c_str(), heights.data(), 4, 4, 0.01, 0.01), 0) << gqscan_last_error();
  gqs_point_file* file = nullptr;
  EXPECT_EQ(gqs_open_point_file(path.c_str(), nullptr, &file), 1);
  EXPECT_EQ(gqs_last_error_code(), GQS_ERROR_ARGUMENT);
  EXPECT_NE(std::string(gqs_last_error()).find("not a point file"), std::string::npos) << gqs_last_error();
}

}  // namespace
