// The SUR, PLU and AL3D readers: small files written here (a few pixels, one
// invalid), the real instrument files of tests/data/scans, and
// tables of damaged files that must each give a clear ReadError.

#include "readers/raster.h"
#include "readers/raster_facts.h"
#include "readers/scan_reader.h"
#include "readers/tiny_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace graniq::readers {
namespace {

using namespace tiny;

// ---- Good files ----

struct Good {
  const char* name;
  std::function<std::string()> make;
  std::function<Raster(std::string_view, const ChannelRequest&)> read;
  std::function<bool(std::string_view)> looks_like;
  double dx_m, dy_m;
  std::vector<double> heights_m;  // NaN: invalid
  const char* channel;
};

class GoodFiles : public ::testing::TestWithParam<Good> {};

TEST_P(GoodFiles, GiveTheirHeightsSpacingAndInvalidPixels) {
  const Good& c = GetParam();
  const std::string bytes = c.make();
  EXPECT_TRUE(c.looks_like(bytes));
  const Raster r = c.read(bytes, {});
  EXPECT_EQ(r.columns, 3u);
  EXPECT_EQ(r.rows, 2u);
  EXPECT_NEAR(r.dx_m, c.dx_m, 1e-6 * c.dx_m);
  EXPECT_NEAR(r.dy_m, c.dy_m, 1e-6 * c.dy_m);
  EXPECT_EQ(r.channel, c.channel);
  ASSERT_EQ(r.heights_m.size(), c.heights_m.size());
  for (std::size_t i = 0; i < c.heights_m.size(); ++i) {
    if (std::isnan(c.heights_m[i])) {
      EXPECT_TRUE(std::isnan(r.heights_m[i])) << "pixel " << i;
    } else {
      EXPECT_NEAR(r.heights_m[i], c.heights_m[i], 1e-6 * std::abs(c.heights_m[i])) << "pixel " << i;
    }
  }
}

const double kNaN = std::nan("");

const Good kGood[] = {
    {"sur32", [] { return tinySur(32); }, readSur, looksLikeSur, 2e-6, 3e-6,
     {5e-6, 10e-6, 15e-6, 20e-6, kNaN, 30e-6}, ""},
    {"sur16", [] { return tinySur(16); }, readSur, looksLikeSur, 2e-6, 3e-6,
     {5e-6, 10e-6, 15e-6, 20e-6, kNaN, 30e-6}, ""},
    {"plu", tinyPlu, readPlu, looksLikePlu, 1.5e-6, 1.5e-6, {1e-6, 2e-6, 3e-6, 4e-6, kNaN, 6e-6}, "Topography"},
    {"al3d", [] { return tinyAl3d(); }, readAl3d, looksLikeAl3d, 2e-6, 2e-6,
     {0.076, 0.0761, 0.0762, 0.0763, kNaN, 0.0765}, "Depth"},
};

INSTANTIATE_TEST_SUITE_P(Table, GoodFiles, ::testing::ValuesIn(kGood),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Damaged files ----

struct Bad {
  const char* name;
  std::function<std::string()> make;
  std::function<Raster(std::string_view, const ChannelRequest&)> read;
  const char* message;  // a part of the error text
};

std::string withInt32(std::string f, std::size_t at, int32_t v) {
  putAt(f, at, v);
  return f;
}
std::string withInt16(std::string f, std::size_t at, int16_t v) {
  putAt(f, at, v);
  return f;
}
std::string withFloat(std::string f, std::size_t at, float v) {
  putAt(f, at, v);
  return f;
}
std::string cut(std::string f, std::size_t n) { return f.substr(0, n); }

class BadFiles : public ::testing::TestWithParam<Bad> {};

TEST_P(BadFiles, GiveAClearError) {
  const Bad& c = GetParam();
  try {
    c.read(c.make(), {});
    FAIL() << "no error; expected: " << c.message;
  } catch (const ReadError& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

const Bad kBad[] = {
    {"sur_empty", [] { return std::string(); }, readSur, "DIGITAL SURF"},
    {"sur_truncated_header", [] { return cut(tinySur(), 300); }, readSur, "header is cut at byte 300"},
    {"sur_truncated_data", [] { return cut(tinySur(), 530); }, readSur, "more than the file holds"},
    {"sur_zero_columns", [] { return withInt32(tinySur(), 108, 0); }, readSur, "no pixels (0 x 2)"},
    {"sur_negative_rows", [] { return withInt32(tinySur(), 112, -5); }, readSur, "no pixels"},
    {"sur_huge", [] { return withInt32(withInt32(tinySur(), 108, 2000000000), 112, 2000000000); }, readSur,
     "more than the file holds"},
    {"sur_bits", [] { return withInt16(tinySur(), 98, 12); }, readSur, "bits per point 12"},
    {"sur_byte_order", [] { return withInt16(tinySur(), 12, 7); }, readSur, "byte order code 7"},
    {"sur_type", [] { return withInt16(tinySur(), 18, 12); }, readSur, "studiable type 12"},
    {"sur_zero_spacing", [] { return withFloat(tinySur(), 120, 0.0f); }, readSur, "x spacing (offset 120) is 0 m"},
    {"sur_nan_spacing", [] { return withFloat(tinySur(), 128, std::nanf("")); }, readSur, "z spacing"},
    {"sur_unit", [] { std::string f = tinySur(); putText(f, 212, "furlong", 16, ' '); return f; }, readSur,
     "z unit \"furlong\""},
    {"sur_comment_beyond_end", [] { return withInt16(tinySur(), 336, 30000); }, readSur, "truncated or damaged"},
    {"sur_compressed", [] { std::string f = tinySur(); putText(f, 0, "DSCOMPRESSED", 12); return f; }, readSur,
     "compressed"},
    {"plu_empty", [] { return std::string(); }, readPlu, "date field"},
    {"plu_garbage", [] { return std::string(600, 'x'); }, readPlu, "date field"},
    {"plu_truncated_header", [] { return cut(tinyPlu(), 450); }, readPlu, "header is cut at byte 450"},
    {"plu_truncated_data", [] { return cut(tinyPlu(), 520); }, readPlu, "more than the file holds"},
    {"plu_size_mismatch", [] { return withInt32(tinyPlu(), 500, 3); }, readPlu, "unsupported PLU layout"},
    {"plu_zero_size", [] { return withInt32(withInt32(tinyPlu(), 388, 0), 500, 0); }, readPlu, "no pixels"},
    {"plu_huge", [] {
       std::string f = tinyPlu();
       for (std::size_t at : {388u, 392u, 500u, 504u}) putAt<uint32_t>(f, at, 4000000000u);
       return f;
     }, readPlu, "more than the file holds"},
    {"plu_zero_spacing", [] { return withFloat(tinyPlu(), 404, 0.0f); }, readPlu, "lateral calibration x (offset 404) is 0 m"},
    {"al3d_empty", [] { return std::string(); }, readAl3d, "AliconaImaging"},
    {"al3d_truncated_tags", [] { return cut(tinyAl3d(), 200); }, readAl3d, "truncated or damaged"},
    {"al3d_truncated_data", [] { return cut(tinyAl3d(), tinyAl3d().size() - 3); }, readAl3d,
     "more than the file holds"},
    {"al3d_zero_rows", [] { return tinyAl3d({"0"}); }, readAl3d, "no pixels (3 x 0)"},
    {"al3d_huge", [] { return tinyAl3d({"99999999999", "99999999999"}); }, readAl3d, "more than the file holds"},
    {"al3d_rows_not_a_count", [] { return tinyAl3d({"-2"}); }, readAl3d, "Rows \"-2\" is not a count"},
    {"al3d_offset_beyond_end", [] { return tinyAl3d({"2", "3", "999999"}); }, readAl3d, "lies beyond the end"},
    {"al3d_missing_tag", [] {
       std::string f = tinyAl3d();
       putText(f, 17 + 2 * 52 + 2 * 52, "PixelSizeQMeter", 20);
       return f;
     }, readAl3d, "lacks the tag PixelSizeXMeter"},
    {"al3d_huge_tag_count", [] {
       std::string f = tinyAl3d();
       putText(f, 17 + 52 + 20, "4000000000", 30);
       return f;
     }, readAl3d, "TagCount \"4000000000\""},
};

INSTANTIATE_TEST_SUITE_P(Table, BadFiles, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.name); });

// Every prefix of a good file is either read or refused with ReadError.
TEST(InstrumentReaders, EveryTruncationIsAReadError) {
  const std::pair<std::string, Raster (*)(std::string_view, const ChannelRequest&)> files[] = {
      {tinySur(), readSur}, {tinyPlu(), readPlu}, {tinyAl3d(), readAl3d}};
  for (const auto& [bytes, read] : files) {
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      try {
        read(std::string_view(bytes).substr(0, n), {});
      } catch (const ReadError&) {
      }
    }
  }
}

// ---- The real files ----

struct Real {
  const char* file;
  const char* format;
  const char* channel;
  uint64_t columns, rows;
  double dx_m, dy_m;
  uint64_t invalid;
  double rms_m;  // of the valid heights about their mean
};

class RealFiles : public ::testing::TestWithParam<Real> {};

TEST_P(RealFiles, MatchTheKnownFacts) {
  const Real& c = GetParam();
  const std::string path = realScanPath(c.file);
  ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing";
  const Scan scan = readScan(path, {});
  EXPECT_EQ(scan.format, c.format);
  EXPECT_EQ(scan.channel, c.channel);
  EXPECT_EQ(scan.columns, c.columns);
  EXPECT_EQ(scan.rows, c.rows);
  // The facts carry six significant digits: half a unit of the last one.
  constexpr double kFactTolerance = 5e-6;
  EXPECT_NEAR(scan.dx_mm * 1e-3, c.dx_m, kFactTolerance * c.dx_m);
  EXPECT_NEAR(scan.dy_mm * 1e-3, c.dy_m, kFactTolerance * c.dy_m);
  EXPECT_EQ(scan.invalid_count, c.invalid);
  EXPECT_EQ(scan.points.size() + scan.invalid_count, c.columns * c.rows);
  double mean = 0;
  for (const gq_point& p : scan.points) mean += p.z;
  mean /= static_cast<double>(scan.points.size());
  double sum = 0;
  for (const gq_point& p : scan.points) sum += (p.z - mean) * (p.z - mean);
  const double rms_m = std::sqrt(sum / static_cast<double>(scan.points.size())) * 1e-3;
  EXPECT_NEAR(rms_m, c.rms_m, kFactTolerance * c.rms_m);
}

const Real kReal[] = {
    {"sur-2.sur", "sur", "", 563, 484, 3.484e-06, 3.484e-06, 117, 1.75179e-08},
    {"plu-1.plu", "plu", "Topography", 768, 576, 1.66e-06, 1.66e-06, 0, 2.83439e-06},
    {"al3d-1.al3d", "al3d", "Depth", 200, 296, 4.38027e-07, 4.38027e-07, 0, 7.68827e-06},
    {"x3p-2.x3p", "x3p", "", 650, 650, 1.27657e-07, 3.14582e-07, 0, 7.72803e-08},
};

INSTANTIATE_TEST_SUITE_P(Table, RealFiles, ::testing::ValuesIn(kReal), [](const auto& info) {
  std::string name = info.param.file;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

}  // namespace
}  // namespace graniq::readers
