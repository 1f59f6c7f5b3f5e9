#include "variogram/distance_file.h"

#include "support/scratch_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pcl/exceptions.h>
#include <pcl/io/pcd_io.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ---------------------------------------------------------------------------
// Replacing the distance file.

class AtomicWrite : public graniq_test::InScratchDirectory {};

graniq::CloudPtr cloudOfSize(std::size_t n) {
  graniq::CloudPtr cloud(new graniq::Cloud);
  for (std::size_t i = 0; i < n; ++i) cloud->push_back(graniq::makePoint(float(i), 0.5f, -1.0f));
  return cloud;
}

// Whether a host that catches DistanceFileFailure catches `e`.
bool isDistanceFileFailure(const std::exception& e) {
  return dynamic_cast<const graniq::DistanceFileFailure*>(&e) != nullptr;
}

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(AtomicWrite, FileIsByteForByteWhatPclsWriterWrites) {
  const float values[] = {0.0f,     -0.0f,     1.5f,      0.1f,        -7.25e-5f,     1e-30f,
                          1e-40f,   3.4e38f,   123456789.0f, 2.5e-6f,    -1.0f / 3.0f, 1234.5678f,
                          std::numeric_limits<float>::quiet_NaN(),        std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
  const std::uint32_t colours[] = {0u, 0xffffffffu, 0x12345678u};
  graniq::Cloud cloud;
  const std::size_t count = std::size(values);
  for (std::size_t i = 0; i < count; ++i) {
    pcl::PointXYZRGBA p = graniq::makePoint(values[i], values[(i + 5) % count], values[(i + 9) % count]);
    p.rgba = colours[i % std::size(colours)];
    cloud.push_back(p);
  }
  graniq::writeASCIIAtomically("ours.pcd", cloud, 8);
  pcl::PCDWriter().writeASCII("pcl.pcd", cloud, 8);
  EXPECT_EQ(contentsOf("ours.pcd"), contentsOf("pcl.pcd"));
}

TEST_F(AtomicWrite, WriterFailureKeepsItsTextAndLeavesNothing) {
  try {
    graniq::writeASCIIAtomically("missing-directory/out.pcd", *cloudOfSize(3), 8);
    FAIL() << "expected an error";
  } catch (const pcl::IOException& e) {
    EXPECT_THAT(e.what(), HasSubstr("[pcl::PCDWriter::writeASCII] Could not open file for writing!"));
    EXPECT_TRUE(isDistanceFileFailure(e));
  }
  EXPECT_TRUE(files().empty());
}

TEST_F(AtomicWrite, RenameFailureIsReportedAndLeavesNoTemporaryFile) {
  fs::create_directories("out.pcd/occupied");  // a non-empty directory cannot be replaced by a file
  try {
    graniq::writeASCIIAtomically("out.pcd", *cloudOfSize(3), 8);
    FAIL() << "expected an error";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("Could not replace the distance file out.pcd: "));
    EXPECT_TRUE(isDistanceFileFailure(e));
  }
  EXPECT_THAT(files(), ElementsAre("out.pcd"));
}

TEST_F(AtomicWrite, ShortWriteIsDetectedAndLeavesTheOldFile) {
  graniq::writeASCIIAtomically("out.pcd", *cloudOfSize(3), 8);
  const auto before = fs::file_size("out.pcd");
  // A file size limit makes the writes beyond it fail the way a full disk does.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limit = saved;
  limit.rlim_cur = 4096;
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string error;
  bool marked = false;
  try {
    graniq::writeASCIIAtomically("out.pcd", *cloudOfSize(5000), 8);
  } catch (const std::runtime_error& e) {
    error = e.what();
    marked = isDistanceFileFailure(e);
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_THAT(error, HasSubstr("Could not write the distance file out.pcd: "));
  EXPECT_THAT(error, HasSubstr(" of 5011 lines reached the disk"));
  EXPECT_TRUE(marked);
  EXPECT_THAT(files(), ElementsAre("out.pcd"));
  EXPECT_EQ(fs::file_size("out.pcd"), before);
}

TEST_F(AtomicWrite, ConcurrentWritersNeverLeaveATornFile) {
  // Writers of different sizes race on one name while a reader checks that
  // every version it sees is complete.
  std::atomic<bool> done{false};
  std::atomic<int> checks{0}, torn{0};
  std::thread reader([&] {
    while (!done) {
      std::ifstream in("out.pcd");
      if (!in) continue;
      std::string line;
      std::size_t width = 0, rows = 0;
      bool data = false;
      while (std::getline(in, line)) {
        if (data) {
          ++rows;
        } else if (line.rfind("WIDTH ", 0) == 0) {
          width = std::stoul(line.substr(6));
        } else if (line == "DATA ascii") {
          data = true;
        }
      }
      ++checks;
      if (!data || rows != width) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([t] {
      const graniq::CloudPtr cloud = cloudOfSize(2000 * (t + 1));
      for (int i = 0; i < 15; ++i) graniq::writeASCIIAtomically("out.pcd", *cloud, 8);
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_GT(checks.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_THAT(files(), ElementsAre("out.pcd"));
}

}  // namespace
