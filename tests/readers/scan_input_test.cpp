// One read of every input: a file through a pipe (a process substitution's
// /dev/fd/N), a FIFO and standard input ("-") reads exactly as the file does,
// for every point format and an X3P; a pipe that ends early or claims far more
// than it holds fails clearly with memory bounded by the chunk.

#include "readers/point_files.h"
#include "readers/temp_file.h"
#include "readers/point_reader.h"
#include "readers/scan_input.h"
#include "readers/scan_reader.h"
#include "readers/x3p_write.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace graniq::readers {
namespace {

using graniq_test::writeTemp;

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes `bytes` to `fd` on a thread of its own (a pipe holds only 64 KiB) and
// closes it; a reader that stops early makes the writer stop too.
class Writer {
 public:
  Writer(int fd, std::string bytes)
      : thread_([fd, bytes = std::move(bytes)] {
          std::size_t done = 0;
          while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
          }
          ::close(fd);
        }) {}
  ~Writer() { thread_.join(); }

 private:
  std::thread thread_;
};

// The ways a file reaches the reader without being one.
Scan throughProcessSubstitution(const std::string& path) {
  std::FILE* pipe = ::popen(("cat '" + path + "'").c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  try {
    Scan scan = readScan("/dev/fd/" + std::to_string(::fileno(pipe)), {});
    ::pclose(pipe);
    return scan;
  } catch (...) {
    ::pclose(pipe);
    throw;
  }
}

Scan throughFifo(const std::string& path) {
  const std::string fifo = ::testing::TempDir() + "scan_fifo";
  ::unlink(fifo.c_str());
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO waits for the other end: the writer opens it on its thread.
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    Writer(fd, fileBytes(path));
  });
  Scan scan;
  try {
    scan = readScan(fifo, {});
  } catch (...) {
    writer.join();
    throw;
  }
  writer.join();
  return scan;
}

// Standard input replaced by a pipe for the length of `read`.
template <typename Read>
auto withStandardInput(const std::string& bytes, Read read) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(ends[0], STDIN_FILENO);
  ::close(ends[0]);
  Writer writer(ends[1], bytes);
  // Standard input comes back first, which closes the pipe's reading end, so
  // that a writer the reader left behind stops before it is joined.
  struct Restore {
    int saved;
    ~Restore() {
      ::dup2(saved, STDIN_FILENO);
      ::close(saved);
    }
  } restore{saved};
  return read();
}

Scan throughStandardInput(const std::string& path) {
  return withStandardInput(fileBytes(path), [] { return readScan("-", {}); });
}

std::string readError(const std::function<Scan()>& read) {
  try {
    read();
  } catch (const ReadError& e) {
    return e.what();
  }
  return "(no error)";
}

void expectSameScan(const Scan& actual, const Scan& expected) {
  EXPECT_EQ(actual.format, expected.format);
  EXPECT_EQ(actual.invalid_count, expected.invalid_count);
  EXPECT_EQ(actual.columns, expected.columns);
  EXPECT_EQ(actual.rows, expected.rows);
  EXPECT_EQ(actual.source_unit, expected.source_unit);
  ASSERT_EQ(actual.points.size(), expected.points.size());
  for (std::size_t i = 0; i < expected.points.size(); ++i) {
    ASSERT_EQ(actual.points[i].x, expected.points[i].x) << i;
    ASSERT_EQ(actual.points[i].y, expected.points[i].y) << i;
    ASSERT_EQ(actual.points[i].z, expected.points[i].z) << i;
  }
}

// A text file of 3600 points, larger than the 4 KiB head the format is told by.
std::string textFile() {
  std::string text = "# 3600 points\n";
  for (int i = 0; i < 3600; ++i) {
    text += std::to_string(i % 60) + " " + std::to_string(i / 60) + " " + std::to_string(0.001 * (i % 17)) + "\n";
  }
  return text;
}

std::vector<graniq_test::LasRecord> lasRecords(int n) {
  std::vector<graniq_test::LasRecord> records;
  for (int i = 0; i < n; ++i) records.push_back({i * 3, (i * 7) % 1000, (i * 11) % 300, i % 97 == 5});
  return records;
}

struct Sample {
  const char* name;
  const char* file_name;
  std::function<std::string()> bytes;
};

const Sample kSamples[] = {
    {"text", "pipe.xyz", textFile},
    {"ply", "pipe.ply", [] {
       graniq_test::PlySpec spec;
       spec.format = "binary_little_endian";
       spec.extra_properties = true;
       return graniq_test::plyFile(graniq_test::samplePoints(5000), spec);
     }},
    {"pcd", "pipe.pcd", [] {
       graniq_test::PcdSpec spec;
       spec.data = "binary";
       return graniq_test::pcdFile(graniq_test::samplePoints(5000), spec);
     }},
    {"las", "pipe.las", [] {
       graniq_test::LasSpec spec;
       spec.minor = 4;
       spec.format = 7;
       spec.vlrs.push_back(graniq_test::lasGeoKeys({{3076, 9002}}));
       return graniq_test::lasFile(lasRecords(5000), spec);
     }},
    {"x3p", "pipe.x3p", [] {
       std::vector<double> heights(80 * 60);
       for (std::size_t i = 0; i < heights.size(); ++i) heights[i] = i % 13 == 0 ? std::nan("") : 0.001 * double(i % 29);
       const std::string path = ::testing::TempDir() + "pipe_source.x3p";
       writeX3p(path, heights.data(), 60, 80, 0.002, 0.003);
       return fileBytes(path);
     }},
};

class OneRead : public ::testing::TestWithParam<Sample> {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
};

TEST_P(OneRead, PipeFifoAndStandardInputReadAsTheFile) {
  const Sample& c = GetParam();
  const std::string path = writeTemp(c.file_name, c.bytes());
  const Scan file = readScan(path, {});
  ASSERT_GT(file.points.size(), 1000u);
  {
    SCOPED_TRACE("process substitution");
    expectSameScan(throughProcessSubstitution(path), file);
  }
  {
    SCOPED_TRACE("FIFO");
    expectSameScan(throughFifo(path), file);
  }
  {
    SCOPED_TRACE("standard input");
    expectSameScan(throughStandardInput(path), file);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, OneRead, ::testing::ValuesIn(kSamples),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OneRead, StandardInputRedirectedFromAFileReadsAsTheFile) {
  const std::string path = writeTemp("stdin_file.xyz", textFile());
  const int saved = ::dup(STDIN_FILENO);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ::dup2(fd, STDIN_FILENO);
  ::close(fd);
  Scan scan;
  EXPECT_NO_THROW(scan = readScan("-", {}));
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  expectSameScan(scan, readScan(path, {}));
}

TEST(OneRead, MessagesNameStandardInput) {
  const std::string message =
      readError([] { return withStandardInput("1 2 3\n4 five 6\n", [] { return readScan("-", {}); }); });
  EXPECT_EQ(message, "standard input: line 2: expected three numbers \"x y z\", got \"4 five 6\"");
}

// Through a pipe the input's size is unknown, so a header's claim is checked
// as the records arrive: the read ends where the data does, holding no more
// than a chunk.
TEST(OneRead, PipeClaimingATrillionPointsEndsWithItsData) {
  std::signal(SIGPIPE, SIG_IGN);
  graniq_test::PlySpec spec;
  spec.format = "binary_little_endian";
  spec.declared = "1000000000000";
  const std::string bytes = graniq_test::plyFile(graniq_test::samplePoints(200000), spec);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const std::string message = readError([&] {
    return withStandardInput(bytes, [] {
      ScanInput input("-");
      const std::unique_ptr<PointReader> reader = openPointReader(input, {});
      std::vector<gq_point> chunk;
      while (reader->read(chunk, kPointChunk) > 0) {
      }
      return Scan{};
    });
  });
  EXPECT_NE(message.find("standard input': the file ends in vertex 200001 of 1000000000000"), std::string::npos)
      << message;
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024) << "kB of peak memory grown";
}

TEST(OneRead, PipeEndingInARecordNamesIt) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string las = graniq_test::lasFile(lasRecords(10));
  const std::string message =
      readError([&] { return withStandardInput(las.substr(0, las.size() - 3), [] { return readScan("-", {}); }); });
  EXPECT_NE(message.find("the file ends in point 10 of 10"), std::string::npos) << message;
}

// LAS 1.4 may put its coordinate system after the points: a file reads it
// first, a pipe only after the points, and refuses a unit it did not read them in.
TEST(OneRead, LasUnitAfterThePointsOfAPipeIsCheckedAtTheEnd) {
  std::signal(SIGPIPE, SIG_IGN);
  graniq_test::LasSpec spec;
  spec.minor = 4;
  spec.format = 6;
  spec.evlrs.push_back(graniq_test::lasGeoKeys({{3076, 9002}}));
  const std::string path = writeTemp("evlr_feet.las", graniq_test::lasFile(lasRecords(50), spec));
  EXPECT_EQ(readScan(path, {}).source_unit, "ft");
  const std::string message = readError([&] { return throughStandardInput(path); });
  EXPECT_NE(message.find("the coordinate system in the extended variable length records after the points gives the "
                         "unit ft/ft, but the points were read in m"),
            std::string::npos)
      << message;
  // One in metres agrees with the default and reads.
  spec.evlrs[0] = graniq_test::lasGeoKeys({{3076, 9001}});
  const std::string metres = writeTemp("evlr_metres.las", graniq_test::lasFile(lasRecords(50), spec));
  expectSameScan(throughStandardInput(metres), readScan(metres, {}));
}

TEST(OneRead, FolderIsRefusedByName) {
  const std::string dir = ::testing::TempDir();
  try {
    ScanInput input(dir);
    FAIL() << "no error";
  } catch (const ReadError& e) {
    EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace graniq::readers
