// The dispatcher: formats recognised by content and by suffix, binary files
// that no reader knows refused without echoing their bytes.

#include "readers/scan_reader.h"
#include "readers/temp_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

namespace graniq::readers {
namespace {

using graniq_test::writeTemp;

std::string readError(const std::string& path, const ReadOptions& options = {}) {
  try {
    readScan(path, options);
  } catch (const ReadError& e) {
    return e.what();
  }
  return "(no error)";
}

bool allPrintable(const std::string& text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}

struct Unsupported {
  const char* name;
  const char* file_name;
  std::string bytes;
};

class UnsupportedFiles : public ::testing::TestWithParam<Unsupported> {};

TEST_P(UnsupportedFiles, AreRefusedWithoutEchoingTheirBytes) {
  const Unsupported& c = GetParam();
  const std::string path = writeTemp(c.file_name, c.bytes);
  const std::string message = readError(path);
  EXPECT_NE(message.find("unsupported file format"), std::string::npos) << message;
  EXPECT_NE(message.find(supportedFormats()), std::string::npos) << message;
  EXPECT_NE(message.find(path), std::string::npos) << message;
  EXPECT_TRUE(allPrintable(message)) << message;
}

const Unsupported kUnsupported[] = {
    {"binary_dat", "noise.dat", std::string("\x1b[2J\x00\x01\x02\xff\xfe garbage\x07", 18)},
    {"binary_txt", "noise.txt", std::string("\x00\x00\x00\x10\x1b]0;title\x07", 13)},
    {"binary_no_suffix", "noise", std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16)},
    {"escape_codes_unknown_suffix", "codes.bin", std::string(64, '\x1b')},
};

INSTANTIATE_TEST_SUITE_P(Table, UnsupportedFiles, ::testing::ValuesIn(kUnsupported),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScanReader, TextExcerptsArePrintable) {
  const std::string path = writeTemp("control.xyz", "1 2 3\n4 5 \x1b[31mred\x07\n");
  const std::string message = readError(path);
  EXPECT_NE(message.find("line 2"), std::string::npos) << message;
  EXPECT_TRUE(allPrintable(message)) << message;
}

TEST(ScanReader, ContentWinsOverSuffix) {
  const std::string ply =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
      "end_header\n0 0 1\n1 0 2\n0 1 3\n";
  const Scan scan = readScan(writeTemp("cloud.txt", ply), {});
  EXPECT_EQ(scan.format, "ply");
  ASSERT_EQ(scan.points.size(), 3u);
  EXPECT_EQ(scan.points[2].z, 3.0);
}

TEST(ScanReader, MissingFileNamesTheFileAndTheCause) {
  const std::string message = readError("/nonexistent/scan.sur");
  EXPECT_NE(message.find("/nonexistent/scan.sur"), std::string::npos) << message;
  EXPECT_NE(message.find("No such file"), std::string::npos) << message;
}

TEST(ScanReader, ScanFileNamesBySuffix) {
  for (const char* name : {"a.x3p", "a.X3P", "b.pcd", "c.ply", "d.xyz", "e.TXT", "f.csv", "g.asc", "h.pts"})
    EXPECT_TRUE(isScanFileName(name)) << name;
  for (const char* name : {"a.png", "a", "x3p", "a.x3p.bak", "a.001"}) EXPECT_FALSE(isScanFileName(name)) << name;
}

TEST(ScanReader, RasterBecomesPointsInMillimetres) {
  Raster raster;
  raster.columns = 3;
  raster.rows = 2;
  raster.dx_m = 2e-6;
  raster.dy_m = 5e-6;
  raster.heights_m = {1e-6, 2e-6, 3e-6, 4e-6, std::nan(""), 6e-6};
  raster.channel = "Topography";
  const Scan scan = rasterToScan(raster, "sur");
  EXPECT_EQ(scan.invalid_count, 1u);
  ASSERT_EQ(scan.points.size(), 5u);
  EXPECT_DOUBLE_EQ(scan.points[4].x, 2 * 2e-3);
  EXPECT_DOUBLE_EQ(scan.points[4].y, 5e-3);
  EXPECT_DOUBLE_EQ(scan.points[4].z, 6e-3);
  EXPECT_DOUBLE_EQ(scan.dx_mm, 2e-3);
  EXPECT_DOUBLE_EQ(scan.dy_mm, 5e-3);
  EXPECT_EQ(scan.columns, 3u);
  EXPECT_EQ(scan.rows, 2u);
  EXPECT_EQ(scan.channel, "Topography");
}

}  // namespace
}  // namespace graniq::readers
