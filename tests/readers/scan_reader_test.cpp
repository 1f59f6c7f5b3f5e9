// The dispatcher: formats recognised by content and by suffix, binary files
// that no reader knows refused without echoing their bytes, and the fast-scan
// axis each real instrument file reports.

#include "readers/scan_reader.h"
#include "readers/raster_facts.h"
#include "readers/temp_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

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

// ---- The fast-scan axis of the real instrument files (tests/data/scans) ----

struct RealAxis {
  const char* file;
  FastAxis expected;
};

const RealAxis kRealAxes[] = {
    // AFMs: their stored lines are the scan lines.
    {"di-3.di", FastAxis::x},
    {"spot_1-1000nm.ibw", FastAxis::x},
    {"nid-1.nid", FastAxis::x},
    {"example_ps.tiff", FastAxis::x},
    {"top-1.top", FastAxis::x},
    // Optical instruments and neutral formats; plu-1.gwy was written from an
    // optical profiler's file and its metadata name no axis.
    {"plu-1.gwy", FastAxis::unknown},
    {"plu-1.plu", FastAxis::unknown},
    {"metropro-1.dat", FastAxis::unknown},
    {"opd-1.opd", FastAxis::unknown},
    {"sur-2.sur", FastAxis::unknown},
    {"al3d-1.al3d", FastAxis::unknown},
    {"frt-1.frt", FastAxis::unknown},
    {"bcrf-1.bcrf", FastAxis::unknown},
    {"sdf-1.sdf", FastAxis::unknown},
    {"x3p-2.x3p", FastAxis::unknown},
    {"matrix-3.txt", FastAxis::unknown},  // di-3.di exported as text: the export does not say
};

class RealFileAxes : public ::testing::TestWithParam<RealAxis> {};

TEST_P(RealFileAxes, AreWhatTheFormatStates) {
  EXPECT_EQ(readScan(realScanPath(GetParam().file), {}).fast_axis, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, RealFileAxes, ::testing::ValuesIn(kRealAxes), [](const auto& info) {
  std::string name = info.param.file;
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
});

// The mean of the middle three fifths of `values`, NaNs left out: robust to
// steps and spikes, and unlike a median not stuck to a few quantised levels.
double trimmedMean(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), values.end());
  std::sort(values.begin(), values.end());
  const std::size_t cut = values.size() / 5;
  double sum = 0.0;
  for (std::size_t i = cut; i < values.size() - cut; ++i) sum += values[i];
  return sum / static_cast<double>(values.size() - 2 * cut);
}

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Each scan line carries its own offset, so the mean step from one line to
// the next jumps from one pair of lines to the following pair, where a
// surface changes smoothly. The median jump between pairs of rows over that
// between pairs of columns: well above 1 when the rows are the scan lines. A
// plane, and any unit of the heights, cancel.
double rowOverColumnOffsetJumps(const Scan& scan) {
  const std::size_t rows = scan.rows, columns = scan.columns;
  const auto at = [&](std::size_t r, std::size_t c) { return scan.heights_mm[r * columns + c]; };
  std::vector<double> row_steps, column_steps, step;
  for (std::size_t r = 0; r + 1 < rows; ++r) {
    step.clear();
    for (std::size_t c = 0; c < columns; ++c) step.push_back(at(r + 1, c) - at(r, c));
    row_steps.push_back(trimmedMean(step));
  }
  for (std::size_t c = 0; c + 1 < columns; ++c) {
    step.clear();
    for (std::size_t r = 0; r < rows; ++r) step.push_back(at(r, c + 1) - at(r, c));
    column_steps.push_back(trimmedMean(step));
  }
  std::vector<double> row_jumps, column_jumps;
  for (std::size_t i = 0; i + 1 < row_steps.size(); ++i) row_jumps.push_back(std::fabs(row_steps[i + 1] - row_steps[i]));
  for (std::size_t i = 0; i + 1 < column_steps.size(); ++i) {
    column_jumps.push_back(std::fabs(column_steps[i + 1] - column_steps[i]));
  }
  return median(row_jumps) / median(column_jumps);
}

// The files whose line offsets show agree with the axis their format states
// (measured: nid-1 23, top-1 9.1, spot_1 2.3 scanned at 330 degrees). di-3.di
// (1.1) and example_ps.tiff (0.87) show offsets along neither axis.
TEST(RealFileAxes, AgreeWithTheLineOffsetsInTheData) {
  for (const char* file : {"nid-1.nid", "top-1.top", "spot_1-1000nm.ibw"}) {
    const Scan scan = readScan(realScanPath(file), {});
    ASSERT_EQ(scan.fast_axis, FastAxis::x) << file;
    EXPECT_GT(rowOverColumnOffsetJumps(scan), 1.5) << file;
  }
}

}  // namespace
}  // namespace graniq::readers
