// The MetroPro DAT, OPD, Nanoscope DI and FRT readers: small files written
// here with known heights, the real instrument files of tests/data/scans against their published
// facts, and damaged files that must give a clear ReadError.
#include "readers/raster.h"
#include "readers/tiny_files.h"
#include "readers/raster_facts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace graniq::readers {
namespace {

using Reader = std::function<Raster(std::string_view, const ChannelRequest&)>;

using namespace tiny;

// ---- Checks ----

void expectHeights(const Raster& raster, const std::vector<double>& expected_m) {
  ASSERT_EQ(raster.heights_m.size(), expected_m.size());
  for (std::size_t i = 0; i < expected_m.size(); ++i) {
    if (std::isnan(expected_m[i])) {
      EXPECT_TRUE(std::isnan(raster.heights_m[i])) << "pixel " << i << " should be invalid";
    } else {
      EXPECT_NEAR(raster.heights_m[i], expected_m[i], 1e-12 * std::fabs(expected_m[i])) << "pixel " << i;
    }
  }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- Small files with known heights ----

TEST(MetroProDat, ReadsPhaseCountsAsMetres) {
  MetroProHeader h;  // 0.5 * 1.0 * 632.8 nm / 32768 a count
  const double per_count = 0.5 * static_cast<double>(static_cast<float>(632.8e-9)) / 32768.0;
  const std::string file = metroProFile(3, 2, {0, 100, -200, 2147483640, 32768, 7}, h);
  EXPECT_TRUE(looksLikeMetroProDat(file));
  const Raster r = readMetroProDat(file);
  EXPECT_EQ(r.columns, 3u);
  EXPECT_EQ(r.rows, 2u);
  EXPECT_DOUBLE_EQ(r.dx_m, static_cast<double>(static_cast<float>(2e-6)));
  EXPECT_DOUBLE_EQ(r.dy_m, r.dx_m);
  EXPECT_EQ(r.channel, "Phase");
  expectHeights(r, {0.0, 100 * per_count, -200 * per_count, kNaN, 32768 * per_count, 7 * per_count});
}

TEST(MetroProDat, PhaseResolutionAndObliquityEnterTheScale) {
  MetroProHeader h;
  h.phase_res = 2;  // 131072 counts a wave
  h.obliquity = 1.25;
  h.scale_factor = 1.0;
  const Raster r = readMetroProDat(metroProFile(1, 1, {131072}, h));
  EXPECT_NEAR(r.heights_m[0], 1.25 * static_cast<float>(632.8e-9), 1e-20);
}

TEST(Opd, ReadsWavesStoredColumnByColumn) {
  const float invalid = std::ldexp(1.0f, 127);
  const std::vector<float> waves = {0.0f, 0.5f, -1.0f, 2.0f, invalid, 0.25f};  // 3 x 2, row by row
  const std::string file = opdFile(opdBlocks(3, 2, waves, 600.0f, 0.002f, 1.5f));
  EXPECT_TRUE(looksLikeOpd(file));
  const Raster r = readOpd(file);
  EXPECT_EQ(r.columns, 3u);
  EXPECT_EQ(r.rows, 2u);
  EXPECT_NEAR(r.dx_m, 2e-6, 1e-12);  // 0.002 mm as a float
  EXPECT_NEAR(r.dy_m, 3e-6, 1e-12);
  EXPECT_EQ(r.channel, "Topography");
  expectHeights(r, {0.0, 300e-9, -600e-9, 1200e-9, kNaN, 150e-9});
}

TEST(Opd, DividesByMultWhenTheFileHasIt) {
  std::vector<OpdBlock> blocks = opdBlocks(1, 1, {3.0f});
  blocks.push_back({"Mult", 6, bytesOf<std::int16_t>(4)});
  expectHeights(readOpd(opdFile(blocks)), {3.0 * 600e-9 / 4.0});
}

TEST(NanoscopeDi, TakesTheHeightSensorAndItsFullRangeScale) {
  // 24.576 V over 2^16 levels, 800 nm/V.
  const double per_lsb = 24.576 / 65536.0 * 800e-9;
  const std::vector<DiChannel> channels = {
      {"S [Height] \"Height\"", "V [Sens. Zsens] (0.005 V/LSB) 330.0 V", {9, 9, 9, 9, 9, 9}},
      {"S [ZSensor] \"Height Sensor\"", "V [Sens. ZsensSens] (0.0003750000 V/LSB) 24.576 V", {0, 1, -2, 300, -32768, 32767}},
      {"S [Phase] \"Phase\"", "V [Sens. Phase] (0.005 \xb0/LSB) 360 \xb0", {1, 1, 1, 1, 1, 1}}};
  const std::string file = diFile(3, 2, 2, channels);
  EXPECT_TRUE(looksLikeNanoscopeDi(file));
  const Raster r = readNanoscopeDi(file);
  EXPECT_EQ(r.columns, 3u);
  EXPECT_EQ(r.rows, 2u);
  EXPECT_NEAR(r.dx_m, 5e-6 / 3, 1e-18);
  EXPECT_NEAR(r.dy_m, 2.5e-6 / 2, 1e-18);
  EXPECT_EQ(r.channel, "ZSensor");
  expectHeights(r, {0.0, per_lsb, -2 * per_lsb, 300 * per_lsb, -32768 * per_lsb, 32767 * per_lsb});
}

TEST(NanoscopeDi, FourBytePixelsUseTheFullRangeOverTwoToThe32) {
  // The figure in parentheses is per 16-bit LSB and would be 65536 times too large here.
  const double per_lsb = 330.0 / 4294967296.0 * 20e-9;
  const std::vector<DiChannel> channels = {{"S [Height] \"Height\"", "V [Sens. Zsens] (0.005035400 V/LSB) 330.0 V",
                                            {0, 65536, -70000, 2147483647, 0, 0, 0, 0}}};
  const Raster r = readNanoscopeDi(diFile(2, 4, 4, channels, "400 nm"));
  EXPECT_EQ(r.channel, "Height");
  EXPECT_NEAR(r.dx_m, 200e-9, 1e-20);
  EXPECT_NEAR(r.dy_m, 200e-9, 1e-20);  // one figure: square pixels
  expectHeights(r, {0.0, 65536 * per_lsb, -70000 * per_lsb, 2147483647 * per_lsb, 0, 0, 0, 0});
}

// Samps/line samples a scan line, stored line after line: the rows are the
// scan lines at any scan angle, which rotates the scan and its image alike.
TEST(NanoscopeDi, RowsAreTheScanLinesAtAnyScanAngle) {
  const std::vector<DiChannel> channels = {
      {"S [ZSensor] \"Height Sensor\"", "V [Sens. ZsensSens] (0.0003750000 V/LSB) 24.576 V", {1, 2, 3, 4, 5, 6}}};
  for (const char* angle : {"", "\\Rotate Ang.: 90\r\n", "\\Rotate Ang.: 330\r\n"}) {
    EXPECT_EQ(readNanoscopeDi(diFile(3, 2, 2, channels, "5 2.5 ~m", angle)).fast_axis, FastAxis::x) << angle;
  }
}

// Every image list is a channel; a name two lists share gets their line
// direction, and a request picks any of them.
TEST(NanoscopeDi, ListsItsImagesAndReadsTheOneAskedFor) {
  const std::string sensor = "V [Sens. ZsensSens] (0.0003750000 V/LSB) 65.536 V";  // 800 nm/V: 800 pm a raw unit
  const std::vector<DiChannel> channels = {
      {"S [Phase] \"Phase\"", "V [Sens. Phase] (0.005 \xb0/LSB) 360 \xb0", {1, 1}, "Trace"},
      {"S [ZSensor] \"Height Sensor\"", sensor, {5, 6}, "Retrace"},
      {"S [ZSensor] \"Height Sensor\"", sensor, {1, 2}, "Trace"},
      {"S [Height] \"Height\"", "V [Sens. Zsens] (0.005 V/LSB) 330.0 V", {3, 4}, "Trace"}};
  const std::string file = diFile(2, 1, 2, channels, "5 2.5 ~m", "\\@Sens. Phase: V 1.000000\r\n");
  const Raster r = readNanoscopeDi(file);
  EXPECT_EQ(r.channel, "ZSensor Trace");
  ASSERT_EQ(r.channels.size(), 4u);
  const std::vector<std::string> names = {"Phase", "ZSensor Retrace", "ZSensor Trace", "Height"};
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(r.channels[i].name, names[i]);
  EXPECT_EQ(r.channels[0].unit, "\xb0");
  EXPECT_FALSE(r.channels[0].is_length);
  EXPECT_EQ(r.channels[1].unit, "nm");
  expectHeights(r, {800e-12, 1600e-12});
  expectHeights(readNanoscopeDi(file, {"zsensor retrace", -1}), {4000e-12, 4800e-12});
  EXPECT_EQ(readNanoscopeDi(file, {"", 3}).channel, "Height");
  try {
    readNanoscopeDi(file, {"Phase", -1});
    FAIL() << "the phase was read as a topography";
  } catch (const ReadError& e) {
    EXPECT_EQ(std::string(e.what()), "channel 'Phase' is in \\xb0, not a length: it cannot be read as a topography");
  }
}

TEST(Frt, RawValuesOutsideTheValidRangeAreInvalid) {
  const std::string file = frtFile(3, 2, {1, 5, 100, 65529, 65530, 0});
  EXPECT_TRUE(looksLikeFrt(file));
  const Raster r = readFrt(file);
  EXPECT_EQ(r.columns, 3u);
  EXPECT_EQ(r.rows, 2u);
  EXPECT_NEAR(r.dx_m, 4e-4 / 3, 1e-18);
  EXPECT_NEAR(r.dy_m, 1e-4, 1e-18);
  EXPECT_EQ(r.channel, "Topography");
  expectHeights(r, {kNaN, 5e-8, 1e-6, 65529e-8, kNaN, kNaN});
}

// The same scan written in a unit 2^k times larger reads as heights and
// spacings 2^k times larger, bit for bit, with the same invalid pixels.
TEST(InstrumentFormats2, LengthsFollowTheHeaderScale) {
  for (int k : {-3, 1, 4}) {
    SCOPED_TRACE("k = " + std::to_string(k));
    const double f = std::ldexp(1.0, k);
    const auto same_scaled = [f](const Raster& a, const Raster& b) {
      EXPECT_EQ(a.dx_m * f, b.dx_m);
      EXPECT_EQ(a.dy_m * f, b.dy_m);
      ASSERT_EQ(a.heights_m.size(), b.heights_m.size());
      for (std::size_t i = 0; i < a.heights_m.size(); ++i) {
        if (std::isnan(a.heights_m[i])) EXPECT_TRUE(std::isnan(b.heights_m[i]));
        else EXPECT_EQ(a.heights_m[i] * f, b.heights_m[i]);
      }
    };
    MetroProHeader m, m2;
    m2.wavelength_m *= f;
    m2.lateral_m *= f;
    const std::vector<std::int32_t> phase = {5, -7, 2147483647, 12345};
    same_scaled(readMetroProDat(metroProFile(2, 2, phase, m)), readMetroProDat(metroProFile(2, 2, phase, m2)));

    const std::vector<float> waves = {0.1f, std::ldexp(1.0f, 127), -0.3f, 2.0f};
    same_scaled(readOpd(opdFile(opdBlocks(2, 2, waves, 512.0f, 0.25f))),
                readOpd(opdFile(opdBlocks(2, 2, waves, 512.0f * static_cast<float>(f), 0.25f * static_cast<float>(f)))));

    FrtHeader h, h2;
    h2.extent_x_m *= f;
    h2.extent_y_m *= f;
    h2.metres_per_unit *= f;
    const std::vector<std::uint16_t> raw = {1, 6, 400, 0};
    same_scaled(readFrt(frtFile(2, 2, raw, h)), readFrt(frtFile(2, 2, raw, h2)));

    const auto di = [](double scale) {
      std::ostringstream z, s;
      z << "V (0.0003 V/LSB) " << 24.0 * scale << " nm";
      s << 3.0 * scale << " " << 2.0 * scale << " nm";
      return readNanoscopeDi(diFile(2, 2, 2, {{"S [Height] \"Height\"", z.str(), {1, -5, 77, 32767}}}, s.str()));
    };
    same_scaled(di(1.0), di(f));
  }
}

// ---- The real instrument files (tests/data/scans) ----

struct RealScan {
  const char* name;
  const char* file;
  Reader read;
  std::function<bool(std::string_view)> looks_like;
  const char* channel;
  std::size_t columns, rows;
  double dx_m, dy_m;
  std::size_t invalid;
  double rms_m;        // RMS of the valid heights about their mean
  double plane_sq_m;   // RMS after a least-squares plane
};

class RealScans : public ::testing::TestWithParam<RealScan> {};

TEST_P(RealScans, MatchPublishedFacts) {
  const RealScan& s = GetParam();
  const std::string path = realScanPath(s.file);
  const std::string bytes = slurp(path);
  ASSERT_FALSE(bytes.empty()) << path << " is missing or empty";
  EXPECT_TRUE(s.looks_like(std::string_view(bytes).substr(0, 4096)));
  const Raster r = s.read(bytes, {});
  EXPECT_EQ(r.channel, s.channel);
  EXPECT_EQ(r.columns, s.columns);
  EXPECT_EQ(r.rows, s.rows);
  expectSixFigures(r.dx_m, s.dx_m, "dx");
  expectSixFigures(r.dy_m, s.dy_m, "dy");
  const Facts f = factsOf(r);
  EXPECT_EQ(f.invalid, s.invalid);
  expectSixFigures(f.rms, s.rms_m, "RMS of valid heights");
  // The plane's Sq tells a transposed or mis-strided grid from the right one.
  expectSixFigures(f.plane_sq, s.plane_sq_m, "Sq after a plane");
}

// FRT: 76456 raw values of 1 plus the last stored row of 500 zeros lie outside
// the header's valid range 5..65529, hence 76956.
INSTANTIATE_TEST_SUITE_P(
    InstrumentFormats2, RealScans,
    ::testing::Values(
        RealScan{"MetroPro", "metropro-1.dat", readMetroProDat, looksLikeMetroProDat, "Phase", 640, 480, 1.09825e-06,
                 1.09825e-06, 0, 7.52882e-08, 1.3335e-08},
        RealScan{"Opd", "opd-1.opd", readOpd, looksLikeOpd, "Topography", 640, 480, 1.96733e-07, 1.96733e-07, 116,
                 8.35645e-09, 6.7112e-09},
        RealScan{"NanoscopeDi", "di-3.di", readNanoscopeDi, looksLikeNanoscopeDi, "ZSensor", 256, 256, 3.90625e-08,
                 3.90625e-08, 0, 2.26425e-07, 3.52229e-08},
        RealScan{"Frt", "frt-1.frt", readFrt, looksLikeFrt, "Topography", 500, 500, 2.4e-05, 2.4e-05, 76956,
                 2.50454e-06, 1.60988e-06}),
    [](const ::testing::TestParamInfo<RealScan>& info) { return std::string(info.param.name); });

// Each reader rejects the other formats' signatures.
TEST(InstrumentFormats2, SignaturesDoNotOverlap) {
  const std::string metropro = metroProFile(1, 1, {0});
  const std::string opd = opdFile(opdBlocks(1, 1, {0.0f}));
  const std::string di = diFile(1, 1, 2, {{"S [Height] \"Height\"", "V 1 nm", {0}}});
  const std::string frt = frtFile(1, 1, {10});
  for (const std::string* file : {&metropro, &opd, &di, &frt}) {
    EXPECT_EQ(looksLikeMetroProDat(*file), file == &metropro);
    EXPECT_EQ(looksLikeOpd(*file), file == &opd);
    EXPECT_EQ(looksLikeNanoscopeDi(*file), file == &di);
    EXPECT_EQ(looksLikeFrt(*file), file == &frt);
  }
  EXPECT_FALSE(looksLikeMetroProDat(""));
  EXPECT_FALSE(looksLikeOpd("\x01"));
  EXPECT_FALSE(looksLikeFrt("FRTM"));
}

// ---- Damaged files ----

struct BadInput {
  const char* name;
  Reader read;
  std::function<std::string()> bytes;
  const char* message;  // a part of the ReadError's text
};

class BadInputs : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, GiveAClearReadError) {
  const BadInput& c = GetParam();
  const std::string bytes = c.bytes();
  try {
    c.read(bytes, {});
    FAIL() << "no ReadError";
  } catch (const ReadError& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << "message: " << e.what();
  }
}

std::string cut(std::string s, std::size_t keep) { return s.substr(0, keep); }

template <typename T>
std::string poked(std::string s, std::size_t at, T value, bool little_endian) {
  poke(s, at, value, little_endian);
  return s;
}

std::string goodMetroPro() { return metroProFile(3, 2, {1, 2, 3, 4, 5, 6}); }
std::string goodOpd() { return opdFile(opdBlocks(3, 2, {1, 2, 3, 4, 5, 6})); }
std::string goodFrt() { return frtFile(3, 2, {10, 20, 30, 40, 50, 60}); }
std::string goodDi(const std::string& z_scale = "V [Sens. ZsensSens] (0.000375 V/LSB) 24.576 V",
                   const std::string& scan_size = "5 2.5 ~m") {
  return diFile(3, 2, 2, {{"S [ZSensor] \"Height Sensor\"", z_scale, {1, 2, 3, 4, 5, 6}}}, scan_size);
}
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const std::size_t at = s.find(from);
  return at == std::string::npos ? s : s.replace(at, from.size(), to);
}
// The OPD "Raw" block's entry in the directory (the fifth block after the directory itself).
constexpr std::size_t kOpdRawEntry = 2 + 5 * 24;

INSTANTIATE_TEST_SUITE_P(
    InstrumentFormats2, BadInputs,
    ::testing::Values(
        // MetroPro
        BadInput{"MetroProEmpty", readMetroProDat, [] { return std::string(); }, "truncated"},
        BadInput{"MetroProOtherSignature", readMetroProDat, [] { return poked<std::uint32_t>(goodMetroPro(), 0, 0x12345678, false); }, "signature"},
        BadInput{"MetroProTruncatedHeader", readMetroProDat, [] { return cut(goodMetroPro(), 100); }, "header_size"},
        BadInput{"MetroProTruncatedPhase", readMetroProDat, [] { return cut(goodMetroPro(), goodMetroPro().size() - 1); }, "more than the file holds"},
        BadInput{"MetroProHeaderSizeBeyondFile", readMetroProDat, [] { return poked<std::int32_t>(goodMetroPro(), 6, 1 << 30, false); }, "header_size"},
        BadInput{"MetroProZeroWidth", readMetroProDat, [] { return poked<std::int16_t>(goodMetroPro(), 68, 0, false); }, "cn_width 0"},
        BadInput{"MetroProNegativeHeight", readMetroProDat, [] { return poked<std::int16_t>(goodMetroPro(), 70, -2, false); }, "cn_height -2"},
        BadInput{"MetroProHugeGrid", readMetroProDat, [] {
           std::string s = poked<std::int16_t>(goodMetroPro(), 68, 23170, false);
           poke<std::int16_t>(s, 70, 23170, false);
           return poked<std::int32_t>(s, 72, 23170 * 23170 * 4, false); }, "more than the file holds"},
        BadInput{"MetroProPhaseBytesDisagree", readMetroProDat, [] { return poked<std::int32_t>(goodMetroPro(), 72, 20, false); }, "cn_n_bytes 20"},
        BadInput{"MetroProNoPhase", readMetroProDat, [] { return poked<std::int32_t>(goodMetroPro(), 72, 0, false); }, "no phase data"},
        BadInput{"MetroProIntensityBeyondFile", readMetroProDat, [] { return poked<std::int32_t>(goodMetroPro(), 60, 0x7fffffff, false); }, "beyond the file"},
        BadInput{"MetroProZeroWavelength", readMetroProDat, [] { return poked<float>(goodMetroPro(), 168, 0.0f, false); }, "wavelength_in"},
        BadInput{"MetroProNaNObliquity", readMetroProDat, [] { return poked<float>(goodMetroPro(), 176, std::nanf(""), false); }, "obliquity_factor"},
        BadInput{"MetroProNoSpacing", readMetroProDat, [] { return poked<float>(goodMetroPro(), 184, 0.0f, false); }, "lateral_res"},
        BadInput{"MetroProUnknownPhaseRes", readMetroProDat, [] { return poked<std::int16_t>(goodMetroPro(), 218, 7, false); }, "phase_res must be 0, 1 or 2, got 7"},
        // OPD
        BadInput{"OpdTruncatedDirectory", readOpd, [] { return cut(goodOpd(), 30); }, "directory length"},
        BadInput{"OpdNoDirectory", readOpd, [] { return replaced(goodOpd(), "Directory", "Dictionar"); }, "directory block is missing"},
        BadInput{"OpdDirectoryTooShort", readOpd, [] { return poked<std::int32_t>(goodOpd(), 20, 10, true); }, "directory length 10"},
        BadInput{"OpdTruncatedData", readOpd, [] { return cut(goodOpd(), goodOpd().size() - 30); }, "block 'Raw' needs"},
        BadInput{"OpdNegativeBlockLength", readOpd, [] { return poked<std::int32_t>(goodOpd(), kOpdRawEntry + 18, -5, true); }, "negative length"},
        BadInput{"OpdNoHeightArray", readOpd, [] { return replaced(goodOpd(), std::string("Raw\0", 4), std::string("Rbw\0", 4)); }, "no height array"},
        BadInput{"OpdNoWavelength", readOpd, [] { return replaced(goodOpd(), "Wavelength", "Wavelengtx"); }, "no 'Wavelength' block"},
        BadInput{"OpdZeroPixelSize", readOpd, [] {
           std::vector<OpdBlock> b = opdBlocks(3, 2, {1, 2, 3, 4, 5, 6}, 600.0f, 0.0f);
           return opdFile(b); }, "'Pixel_size' is 0"},
        BadInput{"OpdWavelengthNotANumber", readOpd, [] {
           std::vector<OpdBlock> b = opdBlocks(1, 1, {1});
           b[1] = {"Wavelength", 5, "600 nm"};
           return opdFile(b); }, "'Wavelength' is not a number"},
        BadInput{"OpdArrayHeaderCut", readOpd, [] {
           std::vector<OpdBlock> b = opdBlocks(1, 1, {1});
           b[4].data = "\x01\x00";
           return opdFile(b); }, "shorter than its 6-byte header"},
        BadInput{"OpdZeroColumns", readOpd, [] {
           std::vector<OpdBlock> b = opdBlocks(3, 2, {1, 2, 3, 4, 5, 6});
           b[4].data[0] = 0;
           return opdFile(b); }, "positive size, got 0 x 2"},
        BadInput{"OpdArrayLargerThanBlock", readOpd, [] {
           std::vector<OpdBlock> b = opdBlocks(3, 2, {1, 2, 3, 4, 5, 6});
           b[4].data[0] = 127;
           b[4].data[2] = 127;
           return opdFile(b); }, "more than the file holds"},
        BadInput{"OpdTwoByteElements", readOpd, [] {
           std::vector<OpdBlock> b = opdBlocks(3, 2, {1, 2, 3, 4, 5, 6});
           b[4].data[4] = 2;
           return opdFile(b); }, "4-byte floats"},
        // Nanoscope DI
        BadInput{"DiNoSignature", readNanoscopeDi, [] { return goodDi().substr(1); }, "File list"},
        BadInput{"DiNoHeaderEnd", readNanoscopeDi, [] { return cut(goodDi(), 300); }, "File list end"},
        BadInput{"DiNoHeightChannel", readNanoscopeDi, [] { return replaced(replaced(goodDi(), "[ZSensor]", "[Phase]"), "Height Sensor", "Phase"); }, "no height channel"},
        BadInput{"DiDataBeyondFile", readNanoscopeDi, [] { return replaced(goodDi(), "Data offset: 4096", "Data offset: 4097"); }, "claims 12 bytes at offset 4097"},
        BadInput{"DiHugeGrid", readNanoscopeDi, [] { return replaced(goodDi(), "Samps/line: 3", "Samps/line: 2000000000"); }, "more than the file holds"},
        BadInput{"DiZeroLines", readNanoscopeDi, [] { return replaced(goodDi(), "Number of lines: 2", "Number of lines: 0"); }, "no pixels"},
        BadInput{"DiCountNotANumber", readNanoscopeDi, [] { return replaced(goodDi(), "Samps/line: 3", "Samps/line: three"); }, "'Samps/line' holds 'three'"},
        BadInput{"DiNegativeOffset", readNanoscopeDi, [] { return replaced(goodDi(), "Data offset: 4096", "Data offset: -4"); }, "'Data offset' must be a whole number"},
        BadInput{"DiThreeBytePixels", readNanoscopeDi, [] { return replaced(goodDi(), "Bytes/pixel: 2", "Bytes/pixel: 3"); }, "must be 2 or 4, got 3"},
        BadInput{"DiUnknownSensitivity", readNanoscopeDi, [] { return goodDi("V [Sens. Nothing] (0.000375 V/LSB) 24.576 V"); }, "'Sens. Nothing'"},
        BadInput{"DiSensitivityNotALength", readNanoscopeDi, [] { return goodDi("V [Sens. ZsensSens] (0.000375 mV/LSB) 24.576 mV"); }, "does not turn"},
        BadInput{"DiZScaleInVolts", readNanoscopeDi, [] { return goodDi("V (0.000375 V/LSB) 24.576 V"); }, "not a length"},
        BadInput{"DiZScaleGarbled", readNanoscopeDi, [] { return goodDi("V [Sens. ZsensSens] (0.000375 V/LSB)"); }, "'Z scale' is not of the form"},
        BadInput{"DiZeroZScale", readNanoscopeDi, [] { return goodDi("V [Sens. ZsensSens] (0 V/LSB) 0 V"); }, "height scale (from the Z scale 'V [Sens. ZsensSens] (0 V/LSB) 0 V') is 0 m"},
        BadInput{"DiScanSizeInVolts", readNanoscopeDi, [] { return goodDi("V [Sens. ZsensSens] (0.000375 V/LSB) 24.576 V", "5 5 V"); }, "'Scan Size' has the unit 'V'"},
        BadInput{"DiZeroScanSize", readNanoscopeDi, [] { return goodDi("V [Sens. ZsensSens] (0.000375 V/LSB) 24.576 V", "0 0 nm"); }, "'Scan Size' along x is 0 m"},
        BadInput{"DiScanSizeNaN", readNanoscopeDi, [] { return goodDi("V [Sens. ZsensSens] (0.000375 V/LSB) 24.576 V", "nan 1 nm"); }, "holds 'nan'"},
        // FRT
        BadInput{"FrtNoSignature", readFrt, [] { return replaced(goodFrt(), "FRTM", "FRTX"); }, "signature"},
        BadInput{"FrtTruncatedBlockHeader", readFrt, [] { return cut(goodFrt(), 21); }, "cut off"},
        BadInput{"FrtBlockLongerThanFile", readFrt, [] { return cut(goodFrt(), goodFrt().size() - 1); }, "claims 4 bytes"},
        BadInput{"FrtNoImageSize", readFrt, [] { return poked<std::uint16_t>(goodFrt(), 25, 0x99, true); }, "no image size block"},
        BadInput{"FrtZeroWidth", readFrt, [] { return poked<std::uint32_t>(goodFrt(), 31, 0, true); }, "no pixels"},
        BadInput{"FrtHugeGrid", readFrt, [] {
           std::string s = poked<std::uint32_t>(goodFrt(), 31, 0xffffffffu, true);
           return poked<std::uint32_t>(s, 35, 0xffffffffu, true); }, "more than the file holds"},
        BadInput{"FrtOddBits", readFrt, [] { return poked<std::uint32_t>(goodFrt(), 39, 12, true); }, "16 or 32 bits, got 12"},
        BadInput{"FrtZeroExtent", readFrt, [] { return poked<double>(goodFrt(), 49, 0.0, true); }, "x extent"},
        BadInput{"FrtInfiniteZScale", readFrt, [] {
           FrtHeader h;
           h.metres_per_unit = std::numeric_limits<double>::infinity();
           return frtFile(1, 1, {7}, h); }, "height scale"},
        BadInput{"FrtScaleOverflows", readFrt, [] {
           FrtHeader h;
           h.metres_per_unit = 1e306;
           return frtFile(1, 1, {60000}, h); }, "FRT height scale is 1e+306"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace graniq::readers
