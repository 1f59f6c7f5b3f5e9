// The SUR, PLU and AL3D readers: small files written here (a few pixels, one
// invalid), the real instrument files when ../shared/scans is present, and
// tables of damaged files that must each give a clear ReadError.

#include "readers/raster.h"
#include "readers/scan_reader.h"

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

// ---- Writers of tiny files in each layout ----

template <typename T>
void put(std::string& out, std::size_t at, T value) {
  if (out.size() < at + sizeof value) out.resize(at + sizeof value, '\0');
  std::memcpy(out.data() + at, &value, sizeof value);
}

void putText(std::string& out, std::size_t at, const std::string& text, std::size_t width, char pad = '\0') {
  if (out.size() < at + width) out.resize(at + width, '\0');
  for (std::size_t i = 0; i < width; ++i) out[at + i] = i < text.size() ? text[i] : pad;
}

// 3 x 2 heights of 32-bit raw values at 0.5 um (z unit um), dx 2 um, dy 3 um
// (units mm), the fifth point not measured.
std::string tinySur(int16_t bits = 32) {
  std::string f(512, '\0');
  putText(f, 0, "DIGITAL SURF", 12);
  put<int16_t>(f, 12, 0);
  put<int16_t>(f, 14, 1);
  put<int16_t>(f, 18, 2);
  put<int16_t>(f, 86, 1);
  put<int16_t>(f, 98, bits);
  put<int32_t>(f, 100, 10);  // minimum
  put<int32_t>(f, 104, 60);
  put<int32_t>(f, 108, 3);
  put<int32_t>(f, 112, 2);
  put<int32_t>(f, 116, 6);
  put<float>(f, 120, 0.002f);
  put<float>(f, 124, 0.003f);
  put<float>(f, 128, 0.5f);
  putText(f, 180, "mm", 16, ' ');
  putText(f, 196, "mm", 16, ' ');
  putText(f, 212, "\xB5m", 16, ' ');
  put<int16_t>(f, 334, 3);  // comment zone
  f += "abc";
  const int32_t raw[] = {10, 20, 30, 40, 8, 60};
  for (const int32_t v : raw) {
    if (bits == 16) {
      const auto s = static_cast<int16_t>(v);
      f.append(reinterpret_cast<const char*>(&s), 2);
    } else {
      f.append(reinterpret_cast<const char*>(&v), 4);
    }
  }
  return f;
}

// 3 x 2 heights in um, 1.5 um pixels, the fifth not measured.
std::string tinyPlu() {
  std::string f(508, '\0');
  putText(f, 0, "Fri Mar 10 16:35:59 2023", 128);
  put<uint32_t>(f, 388, 2);
  put<uint32_t>(f, 392, 3);
  put<float>(f, 404, 1.5f);
  put<float>(f, 408, 1.5f);
  put<uint32_t>(f, 500, 2);
  put<uint32_t>(f, 504, 3);
  const float heights[] = {1.0f, 2.0f, 3.0f, 4.0f, 1000001.0f, 6.0f};
  f.append(reinterpret_cast<const char*>(heights), sizeof heights);
  f.append(16, '\x7f');  // a camera image follows
  return f;
}

std::string al3dTag(const std::string& key, const std::string& value) {
  std::string t;
  putText(t, 0, key, 20);
  putText(t, 20, value, 30);
  return t + "\r\n";
}

// 3 x 2 heights in metres near 76 mm, 2 um pixels, the fifth invalid.
std::string tinyAl3d(const std::string& rows = "2", const std::string& cols = "3",
                     const std::string& offset = "") {
  std::string header = std::string("AliconaImaging\0\r\n", 17) + al3dTag("Version", "1") + al3dTag("TagCount", "6");
  const std::size_t depth_at = header.size() + 6 * 52 + 8;
  header += al3dTag("Cols", cols) + al3dTag("Rows", rows) + al3dTag("PixelSizeXMeter", "2e-06") +
            al3dTag("PixelSizeYMeter", "2e-06") + al3dTag("InvalidPixelValue", "3.0e+15") +
            al3dTag("DepthImageOffset", offset.empty() ? std::to_string(depth_at) : offset);
  header.resize(depth_at, '\0');
  const float heights[] = {0.076f, 0.0761f, 0.0762f, 0.0763f, 3.0e15f, 0.0765f};
  header.append(reinterpret_cast<const char*>(heights), sizeof heights);
  return header;
}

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
  put(f, at, v);
  return f;
}
std::string withInt16(std::string f, std::size_t at, int16_t v) {
  put(f, at, v);
  return f;
}
std::string withFloat(std::string f, std::size_t at, float v) {
  put(f, at, v);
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
    {"sur_zero_spacing", [] { return withFloat(tinySur(), 120, 0.0f); }, readSur, "x spacing 0"},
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
       for (std::size_t at : {388u, 392u, 500u, 504u}) put<uint32_t>(f, at, 4000000000u);
       return f;
     }, readPlu, "more than the file holds"},
    {"plu_zero_spacing", [] { return withFloat(tinyPlu(), 404, 0.0f); }, readPlu, "is not positive"},
    {"al3d_empty", [] { return std::string(); }, readAl3d, "AliconaImaging"},
    {"al3d_truncated_tags", [] { return cut(tinyAl3d(), 200); }, readAl3d, "truncated or damaged"},
    {"al3d_truncated_data", [] { return cut(tinyAl3d(), tinyAl3d().size() - 3); }, readAl3d,
     "more than the file holds"},
    {"al3d_zero_rows", [] { return tinyAl3d("0"); }, readAl3d, "no pixels (3 x 0)"},
    {"al3d_huge", [] { return tinyAl3d("99999999999", "99999999999"); }, readAl3d, "more than the file holds"},
    {"al3d_rows_not_a_count", [] { return tinyAl3d("-2"); }, readAl3d, "Rows \"-2\" is not a count"},
    {"al3d_offset_beyond_end", [] { return tinyAl3d("2", "3", "999999"); }, readAl3d, "lies beyond the end"},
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
  const std::string path = std::string(GRANIQ_REAL_SCANS_DIR) + "/" + c.file;
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not present";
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
