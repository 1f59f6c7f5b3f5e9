// libgraniq_scan through its public header: argument checks, the record's
// ownership, and that failures leave a zeroed record and a per-thread text.

#include "graniq_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

extern "C" int graniq_scan_c_header_smoke(void);

namespace {

std::string writeTemp(const std::string& name, const std::string& bytes) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

bool isZero(const gqscan_scan& scan) {
  const gqscan_scan zero{};
  return std::memcmp(&scan, &zero, sizeof scan) == 0;
}

TEST(ScanApi, CHeaderIsUsableFromC) { EXPECT_EQ(graniq_scan_c_header_smoke(), 0); }

TEST(ScanApi, ReadsATextScanWithItsFacts) {
  const std::string path = writeTemp("api_ok.xyz", "0 0 1\n1 0 2\n0 1 3\n");
  gqscan_scan scan;
  ASSERT_EQ(gqscan_read(path.c_str(), nullptr, &scan), 0) << gqscan_last_error();
  ASSERT_EQ(scan.count, 3u);
  EXPECT_EQ(scan.points[2].z, 3.0);
  EXPECT_EQ(scan.invalid_count, 0u);
  EXPECT_EQ(scan.columns, 0u);
  EXPECT_STREQ(scan.format, "text");
  EXPECT_STREQ(scan.channel, "");
  gqscan_free(&scan);
  EXPECT_TRUE(isZero(scan));
  gqscan_free(&scan);  // a second call only zeroes again
}

struct BadCall {
  const char* name;
  bool null_path;
  uint64_t struct_size;
  double spacing;
  const char* message;
};

class ScanApiBadCalls : public ::testing::TestWithParam<BadCall> {};

TEST_P(ScanApiBadCalls, FailWithAZeroedRecordAndAText) {
  const BadCall& c = GetParam();
  const std::string path = writeTemp("api_bad.xyz", "0 0 1\n1 0 2\n0 1 3\n");
  gqscan_read_options options;
  gqscan_default_read_options(&options);
  options.struct_size = c.struct_size;
  options.matrix_spacing_mm = c.spacing;
  gqscan_scan scan;
  std::memset(&scan, 0xAB, sizeof scan);
  EXPECT_EQ(gqscan_read(c.null_path ? nullptr : path.c_str(), &options, &scan), 1);
  EXPECT_TRUE(isZero(scan));
  EXPECT_NE(std::string(gqscan_last_error()).find(c.message), std::string::npos) << gqscan_last_error();
}

const BadCall kBadCalls[] = {
    {"null_path", true, sizeof(gqscan_read_options), 0.0, "path is NULL"},
    {"options_too_small", false, 8, 0.0, "struct_size: 8"},
    {"negative_spacing", false, sizeof(gqscan_read_options), -1.0, "matrix_spacing_mm: -1"},
    {"nan_spacing", false, sizeof(gqscan_read_options), std::nan(""), "matrix_spacing_mm: nan"},
    {"infinite_spacing", false, sizeof(gqscan_read_options), std::numeric_limits<double>::infinity(),
     "matrix_spacing_mm: inf"},
};

INSTANTIATE_TEST_SUITE_P(Table, ScanApiBadCalls, ::testing::ValuesIn(kBadCalls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScanApi, NullRecordIsRefused) {
  EXPECT_EQ(gqscan_read("x.xyz", nullptr, nullptr), 1);
  EXPECT_NE(std::string(gqscan_last_error()).find("scan is NULL"), std::string::npos);
}

TEST(ScanApi, ErrorTextIsPerThread) {
  EXPECT_EQ(gqscan_read(nullptr, nullptr, nullptr), 1);
  std::string other;
  std::thread([&] { other = gqscan_last_error(); }).join();
  EXPECT_EQ(other, "");
  EXPECT_NE(std::string(gqscan_last_error()), "");
}

TEST(ScanApi, SupportedFormatsNameEveryFamily) {
  const std::string text = gqscan_supported_formats();
  for (const char* part : {".x3p", ".pcd", ".ply", ".xyz", ".csv"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " missing from: " << text;
  EXPECT_EQ(gqscan_supported_formats(), gqscan_supported_formats());
}

}  // namespace
