// The IBW, NID, Park TIFF, SDF, BCR, WSxM, GWY and NumPy readers: tiny files
// written here with known heights, damaged files that must each give a clear
// ReadError, the real instrument files of tests/data/scans against their published facts, and the
// committed fuzzing seeds, which are these tiny files.
#include "readers/format_fixtures.h"
#include "readers/raster.h"
#include "readers/raster_facts.h"
#include "readers/scan_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace graniq::readers {
namespace {

using namespace fixtures;
using Reader = Raster (*)(std::string_view, const ChannelRequest&);
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> scaled(const std::vector<double>& values, double factor) {
  std::vector<double> out;
  for (const double v : values) out.push_back(v * factor);
  return out;
}

const std::vector<double> kSix = {1, 2, 3, 4, 5, 6};
const std::vector<double> kSixWithHole = {1, 2, 3, 4, kNaN, 6};

// Three layers; the default must skip the phase and the retrace.
Ibw5 ibwLayers() {
  Ibw5 w;
  w.labels = {"PhaseTrace", "HeightRetrace", "HeightTrace"};
  w.unit = "m";
  w.values = {9, 9, 9, 9, 9, 9, 7, 7, 7, 7, 7, 7, 1e-9, 2e-9, 3e-9, 4e-9, 5e-9, 6e-9};
  return w;
}

// Deflection, drive and sensor, forward and backward; 1 nm a raw unit.
std::string nidTiny() {
  const double range = 65536e-9, minimum = -32768e-9;
  const std::vector<NidSet> forward = {{"Deflection", "N", 1e-6, 0, {9, 9, 9, 9, 9, 9}},
                                       {"Z-Axis", "m", range, minimum, {7, 7, 7, 7, 7, 7}},
                                       {"Z-AxisSensor", "m", range, minimum, {1, 2, 3, 4, 5, 6}}};
  const std::vector<NidSet> backward = {{"Deflection", "N", 1e-6, 0, {8, 8, 8, 8, 8, 8}},
                                        {"Z-Axis", "m", range, minimum, {6, 6, 6, 6, 6, 6}},
                                        {"Z-AxisSensor", "m", range, minimum, {5, 5, 5, 5, 5, 5}}};
  return nidFile(3, 2, forward, backward);
}

std::string nidOne() { return nidFile(1, 1, {{"Z-Axis", "m", 1e-6, 0, {1}}}); }

Park parkFloat() {
  Park p;
  p.values = kSix;
  return p;
}

GwyField gwyTopography() {
  GwyField f;
  f.title = "Topography";
  f.values = scaled(kSix, 1e-9);
  return f;
}

std::string gwyTwo() {
  GwyField gray;
  gray.title = "Gray";
  gray.z_unit = "";
  gray.values = kSix;
  return gwyFile({gray, gwyTopography()});
}

// ---- Good files ----

struct Good {
  const char* name;
  const char* seed;  // the fuzzing target the file seeds
  std::function<std::string()> make;
  Reader read;
  bool (*looks_like)(std::string_view);
  std::size_t columns, rows;
  double dx_m, dy_m;  // 0: the file stores none
  std::vector<double> heights_m;
  const char* channel;
  std::size_t channel_count;
  FastAxis fast_axis = FastAxis::unknown;
};

const Good kGood[] = {
    {"IbwFloatNanometres", "ibw", [] { Ibw5 w; w.values = kSixWithHole; return ibw5(w); }, readIbw, looksLikeIbw, 3, 2,
     2e-6, 3e-6, scaled(kSixWithHole, 1e-9), "wave0", 1, FastAxis::x},
    {"IbwBigEndianInt16", "ibw", [] { Ibw5 w; w.type = 0x10; w.little = false; w.unit = "um"; w.values = kSix; return ibw5(w); },
     readIbw, looksLikeIbw, 3, 2, 2e-6, 3e-6, scaled(kSix, 1e-6), "wave0", 1, FastAxis::x},
    {"IbwUnsignedBytes", "ibw", [] { Ibw5 w; w.type = 0x48; w.values = {0, 1, 255, 3, 4, 5}; return ibw5(w); },
     readIbw, looksLikeIbw, 3, 2, 2e-6, 3e-6, {0, 1e-9, 255e-9, 3e-9, 4e-9, 5e-9}, "wave0", 1, FastAxis::x},
    {"IbwLayersDefaultHeightTrace", "ibw", [] { return ibw5(ibwLayers()); }, readIbw, looksLikeIbw, 3, 2, 2e-6, 3e-6,
     scaled(kSix, 1e-9), "HeightTrace", 3, FastAxis::x},
    {"IbwVersion2Profile", "ibw", [] { return ibwProfile(2, {1, 2, 3}); }, readIbw, looksLikeIbw, 3, 1, 0.5e-6, 0.5e-6,
     {1e-6, 2e-6, 3e-6}, "profile", 1},
    {"IbwVersion3BigEndian", "ibw", [] { return ibwProfile(3, {1, 2, 3}, "nm", "nm", 4.0, false); }, readIbw, looksLikeIbw,
     3, 1, 4e-9, 4e-9, {1e-9, 2e-9, 3e-9}, "profile", 1},
    {"IbwVersion1", "ibw", [] { return ibwProfile(1, {1, 2, 3}); }, readIbw, looksLikeIbw, 3, 1, 0.5e-6, 0.5e-6,
     {1e-6, 2e-6, 3e-6}, "profile", 1},
    {"NidDefaultSensorForward", "nid", nidTiny, readNid, looksLikeNid, 3, 2, 2e-5 / 3, 5e-6, scaled(kSix, 1e-9),
     "Z-AxisSensor forward", 6, FastAxis::x},
    {"NidThirtyTwoBits", "nid", [] {
       return nidFile(3, 2, {{"Topography", "nm", 4294967296.0, -2147483648.0, {1, 2, 3, 4, 5, 6}}}, {}, 32); },
     readNid, looksLikeNid, 3, 2, 2e-5 / 3, 5e-6, scaled(kSix, 1e-9), "Topography forward", 1, FastAxis::x},
    {"ParkFloat", "park_tiff", [] { return parkTiff(parkFloat()); }, readParkTiff, looksLikeParkTiff, 3, 2, 2e-6, 1e-6,
     scaled(kSix, 0.5e-9), "Z Height", 1, FastAxis::x},
    {"ParkInt16Micrometres", "park_tiff", [] { Park p = parkFloat(); p.data_type = 0; p.unit = "um"; return parkTiff(p); },
     readParkTiff, looksLikeParkTiff, 3, 2, 2e-6, 1e-6, scaled(kSix, 0.5e-6), "Z Height", 1, FastAxis::x},
    {"ParkSwappedAxes", "park_tiff", [] { Park p = parkFloat(); p.xy_swap = 1; return parkTiff(p); }, readParkTiff,
     looksLikeParkTiff, 3, 2, 2e-6, 1e-6, scaled(kSix, 0.5e-9), "Z Height", 1, FastAxis::y},
    {"SdfText", "sdf", [] { return sdfText(); }, readSdf, looksLikeSdf, 3, 2, 2e-6, 3e-6, scaled(kSixWithHole, 1e-6), "", 1},
    {"SdfBinaryDouble", "sdf", [] { return sdfBinary(7, kSixWithHole); }, readSdf, looksLikeSdf, 3, 2, 2e-6, 3e-6,
     scaled(kSixWithHole, 1e-6), "", 1},
    {"SdfBinaryInt16", "sdf", [] { return sdfBinary(5, {-1, 2, 3, 4, 5, 6}); }, readSdf, looksLikeSdf, 3, 2, 2e-6, 3e-6,
     {-1e-6, 2e-6, 3e-6, 4e-6, 5e-6, 6e-6}, "", 1},
    {"BcrUnicodeFloat", "bcr", [] { return bcrFile(true, true, {1, 2, 3, 4, 3.402823e38, 6}); }, readBcr, looksLikeBcr, 3, 2,
     2e-6, 1e-6, scaled(kSixWithHole, 0.5e-9), "", 1},
    {"BcrAsciiInt16", "bcr", [] { return bcrFile(false, false, {1, 2, 3, 4, 32767, 6}); }, readBcr, looksLikeBcr, 3, 2,
     2e-6, 1e-6, scaled(kSixWithHole, 0.5e-9), "", 1},
    {"WsxmShortSpansZAmplitude", "wsxm", [] { return wsxmFile("short", {0, 1, 2, 3, 4, 5}); }, readWsxm, looksLikeWsxm, 3, 2,
     2e-6, 1e-6, {0, 2e-9, 4e-9, 6e-9, 8e-9, 10e-9}, "Topography", 1, FastAxis::x},
    {"WsxmDoubleInItsUnit", "wsxm", [] { return wsxmFile("double", kSix); }, readWsxm, looksLikeWsxm, 3, 2, 2e-6, 1e-6,
     scaled(kSix, 1e-9), "Topography", 1, FastAxis::x},
    {"GwyOneField", "gwy", [] { return gwyFile({gwyTopography()}); }, readGwy, looksLikeGwy, 3, 2, 2e-6, 3e-6,
     scaled(kSix, 1e-9), "Topography", 1},
    {"GwyTopographyAfterAnImage", "gwy", gwyTwo, readGwy, looksLikeGwy, 3, 2, 2e-6, 3e-6, scaled(kSix, 1e-9), "Topography", 2},
    {"GwyFastAxisInItsMetadata", "gwy", [] { GwyField f = gwyTopography(); f.meta = {{"Fast scan axis", "Y"}}; return gwyFile({f}); },
     readGwy, looksLikeGwy, 3, 2, 2e-6, 3e-6, scaled(kSix, 1e-9), "Topography", 1, FastAxis::y},
    {"NpyDoubleRows", "npy", [] { return npyFile("<f8", "(2, 3)", false, kSixWithHole); }, readNpy, looksLikeNpy, 3, 2, 0, 0,
     scaled(kSixWithHole, 1e-3), "", 1},
    {"NpyBigEndianFloatColumns", "npy", [] { return npyFile(">f4", "(2, 3)", true, {1, 4, 2, 5, 3, 6}); }, readNpy,
     looksLikeNpy, 3, 2, 0, 0, scaled(kSix, 1e-3), "", 1},
    {"NpyInt16", "npy", [] { return npyFile("<i2", "(2,3)", false, {-1, 2, 3, 4, 5, 6}); }, readNpy, looksLikeNpy, 3, 2, 0, 0,
     {-1e-3, 2e-3, 3e-3, 4e-3, 5e-3, 6e-3}, "", 1},
};

class FormatGoodFiles : public ::testing::TestWithParam<Good> {};

TEST_P(FormatGoodFiles, GiveTheirGridHeightsAndChannel) {
  const Good& c = GetParam();
  const std::string bytes = c.make();
  EXPECT_TRUE(c.looks_like(bytes));
  const Raster r = c.read(bytes, {});
  EXPECT_EQ(r.columns, c.columns);
  EXPECT_EQ(r.rows, c.rows);
  EXPECT_NEAR(r.dx_m, c.dx_m, 1e-9 * c.dx_m);
  EXPECT_NEAR(r.dy_m, c.dy_m, 1e-9 * c.dy_m);
  EXPECT_EQ(r.channel, c.channel);
  EXPECT_EQ(r.channels.size(), c.channel_count);
  EXPECT_EQ(r.fast_axis, c.fast_axis);
  ASSERT_EQ(r.heights_m.size(), c.heights_m.size());
  for (std::size_t i = 0; i < c.heights_m.size(); ++i) {
    if (std::isnan(c.heights_m[i])) {
      EXPECT_TRUE(std::isnan(r.heights_m[i])) << "pixel " << i << " should be invalid";
    } else {
      EXPECT_NEAR(r.heights_m[i], c.heights_m[i], 1e-6 * std::fabs(c.heights_m[i])) << "pixel " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatGoodFiles, ::testing::ValuesIn(kGood),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The fast-scan axis from the header ----

// A header field that says where the scan lines run, set to what turns the
// axis or to what must not: a scan angle rotates the scan on the sample and
// the stored image with it (spot_1-1000nm.ibw, scanned at 330 degrees, has its
// line offsets between rows), so only a swap of the axes or metadata naming
// the axis move it. GWY metadata are free texts: what does not name an axis
// says nothing.
struct AxisCase {
  const char* name;
  std::function<std::string()> make;
  Reader read;
  FastAxis expected;
};

GwyField gwyWithMeta(std::vector<std::pair<std::string, std::string>> meta) {
  GwyField f = gwyTopography();
  f.meta = std::move(meta);
  return f;
}

const AxisCase kAxisCases[] = {
    {"ParkRotatedNinetyDegrees", [] { Park p = parkFloat(); p.angle_deg = 90; return parkTiff(p); }, readParkTiff,
     FastAxis::x},
    {"ParkSwappedAndRotated", [] { Park p = parkFloat(); p.angle_deg = 90; p.xy_swap = 1; return parkTiff(p); },
     readParkTiff, FastAxis::y},
    {"IbwScanAngleNinety", [] { Ibw5 w; w.values = kSix; w.note = "ScanAngle: 90\rFastScanSize: 6e-06\r"; return ibw5(w); },
     readIbw, FastAxis::x},
    {"NidRotationNinety", [] {
       return nidFile(3, 2, {{"Z-Axis", "m", 1e-6, 0, {1, 2, 3, 4, 5, 6}}}, {}, 16, "2e-05",
                      "[DataSet\\Parameters\\Imaging]\r\nScanRotation=V[90,0,0]*[\xb0,\xb0,\xb0]\r\n"); },
     readNid, FastAxis::x},
    {"GwyMetadataLowerCaseXAxis", [] { return gwyFile({gwyWithMeta({{"fast axis", " x axis "}})}); }, readGwy, FastAxis::x},
    {"GwyMetadataYDashAxis", [] { return gwyFile({gwyWithMeta({{"Fast-scan axis", "Y-axis"}})}); }, readGwy, FastAxis::y},
    {"GwyMetadataNamingNoAxis", [] { return gwyFile({gwyWithMeta({{"Fast axis", "diagonal"}})}); }, readGwy,
     FastAxis::unknown},
    {"GwyMetadataOfOtherThings", [] { return gwyFile({gwyWithMeta({{"Scan angle", "90"}, {"Comment", "Y"}})}); }, readGwy,
     FastAxis::unknown},
    {"GwyMetadataOfAnotherChannel", [] {
       GwyField gray;
       gray.title = "Gray";
       gray.z_unit = "";
       gray.values = kSix;
       gray.meta = {{"Fast axis", "Y"}};
       return gwyFile({gray, gwyTopography()}); },
     readGwy, FastAxis::unknown},
};

class FastAxisFromTheHeader : public ::testing::TestWithParam<AxisCase> {};

TEST_P(FastAxisFromTheHeader, FollowsOnlyTheFieldsThatMoveTheLines) {
  const AxisCase& c = GetParam();
  EXPECT_EQ(c.read(c.make(), {}).fast_axis, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, FastAxisFromTheHeader, ::testing::ValuesIn(kAxisCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each signature test recognises its own files only.
TEST(FormatSignatures, DoNotOverlap) {
  const std::vector<std::pair<Reader, bool (*)(std::string_view)>> readers = {
      {readIbw, looksLikeIbw}, {readNid, looksLikeNid}, {readParkTiff, looksLikeParkTiff}, {readSdf, looksLikeSdf},
      {readBcr, looksLikeBcr}, {readWsxm, looksLikeWsxm}, {readGwy, looksLikeGwy},        {readNpy, looksLikeNpy}};
  for (const Good& file : kGood) {
    const std::string bytes = file.make();
    for (const auto& [read, looks_like] : readers) {
      EXPECT_EQ(looks_like(bytes), read == file.read) << file.name;
    }
  }
  for (const auto& reader : readers) {
    EXPECT_FALSE(reader.second(""));
    EXPECT_FALSE(reader.second(std::string(4096, '\0')));
  }
}

// The same scan written in a unit 2^k times larger reads as heights and
// spacings 2^k times larger, bit for bit.
TEST(FormatUnits, LengthsFollowTheHeaderScale) {
  const auto same_scaled = [](const Raster& a, const Raster& b, double f) {
    EXPECT_EQ(a.dx_m * f, b.dx_m);
    EXPECT_EQ(a.dy_m * f, b.dy_m);
    ASSERT_EQ(a.heights_m.size(), b.heights_m.size());
    for (std::size_t i = 0; i < a.heights_m.size(); ++i) {
      if (std::isnan(a.heights_m[i])) EXPECT_TRUE(std::isnan(b.heights_m[i]));
      else EXPECT_EQ(a.heights_m[i] * f, b.heights_m[i]);
    }
  };
  for (int k : {-3, 2}) {
    SCOPED_TRACE("k = " + std::to_string(k));
    const double f = std::ldexp(1.0, k);
    Ibw5 w;
    w.values = kSixWithHole;
    Ibw5 w2 = w;
    w2.dx *= f;
    w2.dy *= f;
    w2.values = scaled(kSixWithHole, f);
    same_scaled(readIbw(ibw5(w)), readIbw(ibw5(w2)), f);
    Park p = parkFloat(), p2 = parkFloat();
    p2.scan_x_um *= f;
    p2.scan_y_um *= f;
    p2.gain *= f;
    same_scaled(readParkTiff(parkTiff(p)), readParkTiff(parkTiff(p2)), f);
    GwyField g = gwyTopography(), g2 = gwyTopography();
    g2.xreal *= f;
    g2.yreal *= f;
    g2.values = scaled(g.values, f);
    same_scaled(readGwy(gwyFile({g})), readGwy(gwyFile({g2})), f);
    same_scaled(readSdf(sdfBinary(7, kSixWithHole)), readSdf(sdfBinary(7, scaled(kSixWithHole, f), 2e-6 * f, 3, 2, 3e-6 * f)), f);
  }
}

// ---- Damaged files ----

struct Bad {
  const char* name;
  std::function<std::string()> make;
  Reader read;
  const char* message;  // a part of the ReadError's text
};

std::string cut(const std::string& s, std::size_t keep) { return s.substr(0, keep); }
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const std::size_t at = s.find(from);
  return at == std::string::npos ? s : s.replace(at, from.size(), to);
}
template <typename T>
std::string poked(std::string s, std::size_t at, T value, bool little = true) {
  poke(s, at, value, little);
  return s;
}
Ibw5 ibwSix() {
  Ibw5 w;
  w.values = kSix;
  return w;
}
constexpr double kSubnormal = 1e-310;
const double kInf = std::numeric_limits<double>::infinity();
constexpr std::size_t kParkHeader = 8 + 2 + 3 * 12 + 4;

const Bad kBad[] = {
    // IBW
    {"IbwEmpty", [] { return std::string(); }, readIbw, "no version field"},
    {"IbwVersion4", [] { return poked<std::int16_t>(ibw5(ibwSix()), 0, 4); }, readIbw, "version 4"},
    {"IbwTextWave", [] { return poked<std::int16_t>(ibw5(ibwSix()), 64 + 16, 0); }, readIbw, "wave type 0"},
    {"IbwComplexWave", [] { return poked<std::int16_t>(ibw5(ibwSix()), 64 + 16, 3); }, readIbw, "wave type 3"},
    {"IbwTruncatedData", [] { return cut(ibw5(ibwSix()), 64 + 320 + 10); }, readIbw, "beyond the file"},
    {"IbwNegativeNoteSize", [] { return poked<std::int32_t>(ibw5(ibwSix()), 12, -1); }, readIbw, "noteSize (offset 12) is negative"},
    {"IbwHugeNote", [] { return poked<std::int32_t>(ibw5(ibwSix()), 12, 0x7fffffff); }, readIbw, "beyond the file"},
    {"IbwZeroColumns", [] { return poked<std::int32_t>(ibw5(ibwSix()), 64 + 68, 0); }, readIbw, "nDim[0] is 0"},
    {"IbwNegativeRows", [] { return poked<std::int32_t>(ibw5(ibwSix()), 64 + 72, -2); }, readIbw, "nDim[1] is negative"},
    {"IbwHugeGrid", [] {
       std::string s = poked<std::int32_t>(ibw5(ibwSix()), 64 + 68, 0x7fffffff);
       return poked<std::int32_t>(s, 64 + 72, 0x7fffffff); }, readIbw, "more than the file holds"},
    {"IbwLayersBeyondWave", [] { return poked<std::int32_t>(ibw5(ibwSix()), 64 + 76, 1000); }, readIbw, "needs more than"},
    {"IbwPointsDisagree", [] { return poked<std::int32_t>(ibw5(ibwSix()), 64 + 12, 7); }, readIbw, "npnts 7 disagrees"},
    {"IbwFourDimensions", [] { return poked<std::int32_t>(ibw5(ibwSix()), 64 + 80, 2); }, readIbw, "four-dimensional"},
    {"IbwZeroSpacing", [] { return poked<double>(ibw5(ibwSix()), 64 + 84, 0.0); }, readIbw, "x spacing must be a positive length"},
    {"IbwNaNSpacing", [] { return poked<double>(ibw5(ibwSix()), 64 + 92, kNaN); }, readIbw, "y spacing"},
    {"IbwInfiniteSpacing", [] { return poked<double>(ibw5(ibwSix()), 64 + 84, kInf); }, readIbw, "x spacing"},
    {"IbwSubnormalSpacing", [] { return poked<double>(ibw5(ibwSix()), 64 + 84, kSubnormal); }, readIbw, "x spacing"},
    {"IbwSpacingInVolts", [] { Ibw5 w = ibwSix(); w.x_unit = "V"; return ibw5(w); }, readIbw, "x unit 'V' is not a length"},
    {"IbwHeightsInVolts", [] { Ibw5 w = ibwSix(); w.unit = "V"; return ibw5(w); }, readIbw,
     "channel 'wave0' is in V, not a length: it cannot be read as a topography"},
    {"IbwNoUnit", [] { Ibw5 w = ibwSix(); w.unit = ""; return ibw5(w); }, readIbw, "has no unit, not a length"},
    {"IbwProfileWfmTooSmall", [] { return poked<std::int32_t>(ibwProfile(2, {1, 2, 3}), 2, 100); }, readIbw,
     "wfmSize 100 is too small"},
    {"IbwProfileTruncated", [] { return cut(ibwProfile(2, {1, 2, 3}), 130); }, readIbw, "truncated"},
    {"IbwProfileNoPoints", [] { return poked<std::int32_t>(ibwProfile(3, {1, 2, 3}), 20 + 42, 0); }, readIbw, "no points"},
    // NID
    {"NidNoDataMark", [] { return replaced(nidTiny(), "#!", "##"); }, readNid, "'#!'"},
    {"NidNoGroupCount", [] { return replaced(nidTiny(), "GroupCount", "GroupCounts"); }, readNid, "'GroupCount' field"},
    {"NidMissingSection", [] { return replaced(nidTiny(), "[DataSet-0:2]", "[DataSet-9:2]"); }, readNid,
     "'DataSet-0:2' has no section"},
    {"NidTruncatedData", [] { return cut(nidTiny(), nidTiny().size() - 1); }, readNid, "more than the file holds"},
    {"NidZeroPoints", [] { return replaced(nidTiny(), "Points=3", "Points=0"); }, readNid, "no pixels"},
    {"NidHugeLines", [] { return replaced(nidTiny(), "Lines=2", "Lines=2000000000"); }, readNid, "more than the file holds"},
    {"NidNegativeLines", [] { return replaced(nidTiny(), "Lines=2", "Lines=-2"); }, readNid, "'Lines'"},
    {"NidEightBits", [] { return replaced(nidTiny(), "SaveBits=16", "SaveBits=8"); }, readNid, "must be 16 or 32, got 8"},
    {"NidRangeNotANumber", [] { return nidFile(1, 1, {{"Z-Axis", "m", 1e-6, 0, {1}}}, {}, 16, "wide"); }, readNid,
     "'Dim0Range' of [DataSet-0:0] holds 'wide'"},
    {"NidZeroExtent", [] { return nidFile(1, 1, {{"Z-Axis", "m", 1e-6, 0, {1}}}, {}, 16, "0"); }, readNid,
     "'Dim0Range' of [DataSet-0:0] must be a positive length"},
    {"NidSubnormalExtent", [] { return nidFile(1, 1, {{"Z-Axis", "m", 1e-6, 0, {1}}}, {}, 16, "1e-310"); }, readNid,
     "must be a positive length"},
    {"NidNaNExtent", [] { return nidFile(1, 1, {{"Z-Axis", "m", 1e-6, 0, {1}}}, {}, 16, "nan"); }, readNid, "holds 'nan'"},
    {"NidInfiniteRange", [] { return nidFile(1, 1, {{"Z-Axis", "m", kInf, 0, {1}}}, {}); }, readNid, "holds 'inf'"},
    {"NidZeroRange", [] { return nidFile(1, 1, {{"Z-Axis", "m", 0, 0, {1}}}, {}); }, readNid, "no usable height scale"},
    {"NidExtentInVolts", [] { return replaced(nidOne(), "Dim0Unit=m", "Dim0Unit=V"); }, readNid, "'Dim0Unit'"},
    {"NidOnlyDeflection", [] { return nidFile(1, 1, {{"Deflection", "N", 1, 0, {1}}}, {}); }, readNid, "no height channel"},
    {"NidHeightInVolts", [] { return nidFile(1, 1, {{"Z-Axis", "V", 1, 0, {1}}}, {}); }, readNid,
     "channel 'Z-Axis forward' is in V, not a length"},
    {"NidAsciiData", [] { return replaced(nidOne(), "SaveMode=Binary", "SaveMode=Ascii"); }, readNid, "only Binary"},
    // Park TIFF
    {"ParkNotTiff", [] { return replaced(parkTiff(parkFloat()), "II*", "JJ*"); }, readParkTiff, "not a TIFF"},
    {"ParkNoMagic", [] { return poked<std::uint32_t>(parkTiff(parkFloat()), 8 + 2 + 8, 7); }, readParkTiff, "magic number"},
    {"ParkDirectoryBeyondEnd", [] { return poked<std::uint32_t>(parkTiff(parkFloat()), 4, 1u << 30); }, readParkTiff,
     "beyond the end"},
    {"ParkDataBeyondEnd", [] { return cut(parkTiff(parkFloat()), parkTiff(parkFloat()).size() - 1); }, readParkTiff,
     "tag 50434 claims 24 bytes"},
    {"ParkShortHeader", [] { return poked<std::uint32_t>(parkTiff(parkFloat()), 8 + 2 + 24 + 4, 100); }, readParkTiff,
     "has 100 bytes"},
    {"ParkLineProfile", [] { Park p = parkFloat(); p.image_type = 1; return parkTiff(p); }, readParkTiff, "image type 1"},
    {"ParkZeroWidth", [] { Park p = parkFloat(); p.width = 0; return parkTiff(p); }, readParkTiff, "no pixels (0 x 2)"},
    {"ParkHugeGrid", [] { Park p = parkFloat(); p.width = p.height = 0x7fffffff; return parkTiff(p); }, readParkTiff,
     "more than the file holds"},
    {"ParkUnknownDataType", [] { Park p = parkFloat(); p.data_type = 5; return parkTiff(p); }, readParkTiff, "data type 5"},
    {"ParkNaNScanSize", [] { Park p = parkFloat(); p.scan_x_um = kNaN; return parkTiff(p); }, readParkTiff, "x scan size"},
    {"ParkSubnormalScanSize", [] { Park p = parkFloat(); p.scan_y_um = kSubnormal; return parkTiff(p); }, readParkTiff,
     "y scan size"},
    {"ParkZeroGain", [] { Park p = parkFloat(); p.gain = 0; return parkTiff(p); }, readParkTiff, "data gain gives no usable"},
    {"ParkInfiniteGain", [] { Park p = parkFloat(); p.gain = kInf; return parkTiff(p); }, readParkTiff, "data gain"},
    {"ParkGainOverflows", [] { Park p = parkFloat(); p.gain = 1e308; p.unit = "m"; p.values[0] = 1e30; return parkTiff(p); },
     readParkTiff, "overflow"},
    {"ParkPhase", [] { Park p = parkFloat(); p.source = "Phase"; p.unit = "deg"; return parkTiff(p); }, readParkTiff,
     "channel 'Phase' is in deg, not a length"},
    // SDF
    {"SdfNoStar", [] { return cut(sdfText(), 120); }, readSdf, "'*' line"},
    {"SdfTooFewValues", [] { return sdfText("1 2 3\n4 5\n"); }, readSdf, "hold 5 values, not NumPoints x NumProfiles = 6"},
    {"SdfTooManyValues", [] { return sdfText("1 2 3\n4 5 6 7\n"); }, readSdf, "more than NumPoints x NumProfiles"},
    {"SdfValueNotANumber", [] { return sdfText("1 2 3\n4 x 6\n"); }, readSdf, "SDF value 5 holds 'x'"},
    {"SdfHugeCount", [] { return sdfText("1 2 3\n4 5 6\n", "2e-6", "2000000000"); }, readSdf, "more than the file holds"},
    {"SdfNegativeCount", [] { return sdfText("1 2 3\n4 5 6\n", "2e-6", "-3"); }, readSdf, "NumPoints must be a whole number"},
    {"SdfZeroSpacing", [] { return sdfText("1 2 3\n4 5 6\n", "0"); }, readSdf, "SDF Xscale must be a positive length"},
    {"SdfSubnormalSpacing", [] { return sdfText("1 2 3\n4 5 6\n", "1e-310"); }, readSdf, "SDF Xscale"},
    {"SdfInfSpacing", [] { return sdfText("1 2 3\n4 5 6\n", "inf"); }, readSdf, "Xscale holds 'inf'"},
    {"SdfCompressed", [] { return replaced(sdfText(), "Compression = 0", "Compression = 1"); }, readSdf, "Compression 1"},
    {"SdfBinaryTruncatedHeader", [] { return cut(sdfBinary(7, kSix), 60); }, readSdf, "81-byte SDF header"},
    {"SdfBinaryTruncatedData", [] { return cut(sdfBinary(7, kSix), 81 + 40); }, readSdf, "more than the file holds"},
    {"SdfBinaryUnknownType", [] { return sdfBinary(9, kSix); }, readSdf, "DataType 9"},
    {"SdfBinaryNaNSpacing", [] { return sdfBinary(7, kSix, kNaN); }, readSdf, "must be finite"},
    {"SdfBinarySubnormalSpacing", [] { return sdfBinary(7, kSix, kSubnormal); }, readSdf, "SDF Xscale"},
    {"SdfBinaryZeroProfiles", [] { return sdfBinary(7, kSix, 2e-6, 3, 0); }, readSdf, "no pixels (3 x 0)"},
    {"SdfBinaryZeroZscale", [] { return poked<double>(sdfBinary(7, kSix), 8 + 34 + 4 + 16, 0.0); }, readSdf, "SDF Zscale"},
    // BCR
    {"BcrHeaderLongerThanFile", [] { return cut(bcrFile(true, true, kSix), 3000); }, readBcr, "longer than the file"},
    {"BcrTruncatedData", [] { return cut(bcrFile(true, true, kSix), 4096 + 20); }, readBcr, "more than the file holds"},
    {"BcrNoXPixels", [] { return replaced(bcrFile(false, true, kSix), "xpixels", "xpixelz"); }, readBcr, "no 'xpixels' field"},
    {"BcrZeroPixels", [] { return replaced(bcrFile(false, true, kSix), "ypixels = 2", "ypixels = 0"); }, readBcr,
     "no pixels (3 x 0)"},
    {"BcrHugeHeaderSize", [] { return replaced(bcrFile(false, true, kSix), "voidpixels = 1", "headersize = 9999999"); },
     readBcr, "headersize must be a whole number"},
    {"BcrLengthInVolts", [] { return bcrFile(false, true, kSix, "xlength = 6\nylength = 2\nxunit = V\n"); }, readBcr,
     "BCR xunit 'V' is not a length"},
    {"BcrZeroLength", [] { return bcrFile(false, true, kSix, "xlength = 0\nylength = 2\n"); }, readBcr,
     "BCR xlength must be a positive length"},
    {"BcrSubnormalLength", [] { return bcrFile(false, true, kSix, "xlength = 6\nylength = 1e-300\n"); }, readBcr,
     "BCR ylength"},
    {"BcrNaNScale", [] { return replaced(bcrFile(false, true, kSix), "bit2nm = 0.5", "bit2nm = nan"); }, readBcr,
     "bit2nm holds 'nan'"},
    {"BcrZeroScale", [] { return replaced(bcrFile(false, true, kSix), "bit2nm = 0.5", "bit2nm = 0.0"); }, readBcr,
     "no usable height scale"},
    {"BcrHeightsInVolts", [] { return bcrFile(false, true, kSix, "xlength = 6\nylength = 2\nzunit = V\n"); }, readBcr,
     "is in V, not a length"},
    // WSxM
    {"WsxmNoHeaderSize", [] { return replaced(wsxmFile("short", kSix), "Image header size", "Image header"); }, readWsxm,
     "'Image header size'"},
    {"WsxmHeaderSizeBeyondFile", [] { return replaced(wsxmFile("short", kSix), "Image header size: ", "Image header size: 9"); },
     readWsxm, "Image header size must be a whole number"},
    {"WsxmTruncated", [] { return cut(wsxmFile("short", kSix), wsxmFile("short", kSix).size() - 1); }, readWsxm,
     "more than the file holds"},
    {"WsxmZeroColumns", [] { return wsxmFile("short", kSix, "0"); }, readWsxm, "no pixels (0 x 2)"},
    {"WsxmHugeColumns", [] { return wsxmFile("short", kSix, "2000000000"); }, readWsxm, "more than the file holds"},
    {"WsxmUnknownType", [] { return wsxmFile("complex", kSix); }, readWsxm, "Image Data Type 'complex'"},
    {"WsxmZInVolts", [] { return wsxmFile("short", kSix, "3", "10 V"); }, readWsxm, "channel 'Topography' is in V"},
    {"WsxmZNotANumber", [] { return wsxmFile("short", kSix, "3", "big nm"); }, readWsxm, "Z Amplitude holds 'big nm'"},
    {"WsxmZeroAmplitude", [] { return wsxmFile("short", kSix, "3", "0 nm"); }, readWsxm, "no usable height scale"},
    {"WsxmXAmplitudeZero", [] { return wsxmFile("short", kSix, "3", "10 nm", "0 nm"); }, readWsxm,
     "X Amplitude must be a positive length"},
    {"WsxmXAmplitudeInVolts", [] { return wsxmFile("short", kSix, "3", "10 nm", "6 V"); }, readWsxm,
     "X Amplitude has the unit 'V'"},
    // GWY
    {"GwyNoMagic", [] { return "GWYO" + gwyFile({gwyTopography()}).substr(4); }, readGwy, "'GWYP'"},
    {"GwyTruncated", [] { return cut(gwyFile({gwyTopography()}), 200); }, readGwy, "beyond the end of the file"},
    {"GwyNoField", [] { return "GWYP" + gwyObject("GwyContainer", gwyItem("/0/meta", 'i', gwyValue<std::int32_t>(1))); },
     readGwy, "no image"},
    {"GwyUnknownType", [] { return "GWYP" + gwyObject("GwyContainer", gwyItem("/0/x", 'z', "")); }, readGwy, "unknown type"},
    {"GwyHugeArray", [] { return "GWYP" + gwyObject("GwyContainer", gwyItem("/0/x", 'D', gwyValue<std::uint32_t>(0xffffffff))); },
     readGwy, "claims 4294967295 items"},
    {"GwyComponentPastObject", [] {
       const std::string inner = gwyItem("/0/x", 'q', gwyValue<std::uint64_t>(1));
       std::string s = "GWYP" + gwyObject("GwyContainer", inner);
       return poked<std::uint32_t>(s, 4 + 13, 10); }, readGwy, "runs past the end of its object"},
    {"GwyZeroXres", [] { GwyField f = gwyTopography(); f.xres = 0; return gwyFile({f}); }, readGwy, "no pixels (0 x 2)"},
    {"GwyNegativeYres", [] { GwyField f = gwyTopography(); f.yres = -2; return gwyFile({f}); }, readGwy, "no pixels"},
    {"GwyCountDisagrees", [] { GwyField f = gwyTopography(); f.xres = 4; return gwyFile({f}); }, readGwy,
     "holds 6 values for 4 x 2 pixels"},
    {"GwyNaNSize", [] { GwyField f = gwyTopography(); f.xreal = kNaN; return gwyFile({f}); }, readGwy, "GWY xreal"},
    {"GwySubnormalSize", [] { GwyField f = gwyTopography(); f.yreal = kSubnormal; return gwyFile({f}); }, readGwy, "GWY yreal"},
    {"GwyLateralInVolts", [] { GwyField f = gwyTopography(); f.xy_unit = "V"; return gwyFile({f}); }, readGwy,
     "lateral unit 'V'"},
    {"GwyHeightsUnitless", [] { GwyField f = gwyTopography(); f.z_unit = ""; return gwyFile({f}); }, readGwy,
     "has no unit, not a length"},
    // NumPy
    {"NpyVersion9", [] { return poked<std::uint8_t>(npyFile("<f8", "(2, 3)", false, kSix), 6, 9); }, readNpy, "version 9"},
    {"NpyHeaderBeyondEnd", [] { return poked<std::uint16_t>(npyFile("<f8", "(2, 3)", false, kSix), 8, 60000); }, readNpy,
     "truncated"},
    {"NpyComplex", [] { return npyFile("<c16", "(2, 3)", false, {}); }, readNpy, "'<c16' is not"},
    {"NpyObject", [] { return npyFile("|O8", "(2, 3)", false, {}); }, readNpy, "'|O8' is not"},
    {"NpyNoShape", [] { return replaced(npyFile("<f8", "(2, 3)", false, kSix), "'shape'", "'shope'"); }, readNpy,
     "no 'shape' entry"},
    {"NpyThreeDimensions", [] { return npyFile("<f8", "(1, 2, 3)", false, kSix); }, readNpy, "has 3 dimensions"},
    {"NpyShapeNotATuple", [] { return npyFile("<f8", "[2, 3]", false, kSix); }, readNpy, "is not a tuple"},
    {"NpyNegativeShape", [] { return npyFile("<f8", "(-2, 3)", false, kSix); }, readNpy, "NumPy shape must be a whole number"},
    {"NpyZeroRows", [] { return npyFile("<f8", "(0, 3)", false, {}); }, readNpy, "no pixels (3 x 0)"},
    {"NpyHugeShape", [] { return npyFile("<f8", "(1000000000, 1000000000)", false, kSix); }, readNpy,
     "more than the file holds"},
    {"NpyTruncated", [] { return cut(npyFile("<f8", "(2, 3)", false, kSix), npyFile("<f8", "(2, 3)", false, kSix).size() - 1); },
     readNpy, "more than the file holds"},
    {"NpyBadFortranOrder", [] { return replaced(npyFile("<f8", "(2, 3)", false, kSix), "False", "Maybe"); }, readNpy,
     "fortran_order 'Maybe'"},
};

class FormatBadFiles : public ::testing::TestWithParam<Bad> {};

TEST_P(FormatBadFiles, GiveAClearReadError) {
  const Bad& c = GetParam();
  try {
    c.read(c.make(), {});
    FAIL() << "no ReadError; expected: " << c.message;
  } catch (const ReadError& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << "message: " << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatBadFiles, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.name); });

// Every prefix of every good file is either read or refused with ReadError.
TEST(FormatTruncations, EveryPrefixIsReadOrRefused) {
  for (const Good& file : kGood) {
    const std::string bytes = file.make();
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      try {
        file.read(std::string_view(bytes).substr(0, n), {});
      } catch (const ReadError&) {
      }
    }
  }
}

// ---- The real instrument files (tests/data/scans) ----

struct RealFile {
  const char* name;
  const char* file;
  const char* format;  // as the dispatcher names it
  Reader read;
  ChannelRequest request;
  const char* channel;
  std::vector<std::string> channels;  // "name [unit]"
  std::size_t columns, rows;
  double dx_m, dy_m;
  std::size_t invalid;
  double rms_m;       // NaN: not published
  double plane_sq_m;
  double tolerance;   // relative; the facts carry six figures unless noted
};

constexpr double kSixFigures = 5e-6;

const std::vector<std::string> kIbwChannels = {"HeightTrace [m]",      "HeightRetrace [m]",     "AmplitudeTrace [m]",
                                               "AmplitudeRetrace [m]", "PhaseTrace [deg]",      "PhaseRetrace [deg]",
                                               "NapPotentialTrace [V]", "NapPotentialRetrace [V]"};
const std::vector<std::string> kNidChannels = {
    "Deflection forward [N]",  "Z-Axis forward [m]",  "Friction force forward [V]",  "Z-AxisSensor forward [m]",
    "Deflection backward [N]", "Z-Axis backward [m]", "Friction force backward [V]", "Z-AxisSensor backward [m]"};

const RealFile kReal[] = {
    {"Ibw", "spot_1-1000nm.ibw", "ibw", readIbw, {}, "HeightTrace", kIbwChannels, 256, 256, 7.84314e-08, 7.84314e-08, 0,
     8.94548e-08, 9.55224e-09, kSixFigures},
    // The published facts are of the drive channel; the default is the sensor,
    // whose Sq after the plane is given to three figures.
    {"NidDefaultSensor", "nid-1.nid", "nid", readNid, {}, "Z-AxisSensor forward", kNidChannels, 256, 256, 7.8125e-08,
     7.8125e-08, 0, kNaN, 1.14e-08, 5e-3},
    {"NidDriveByName", "nid-1.nid", "nid", readNid, {"z-axis FORWARD", -1}, "Z-Axis forward", kNidChannels, 256, 256,
     7.8125e-08, 7.8125e-08, 0, 2.3959e-07, 7.11192e-09, kSixFigures},
    {"NidDriveByIndex", "nid-1.nid", "nid", readNid, {"", 1}, "Z-Axis forward", kNidChannels, 256, 256, 7.8125e-08,
     7.8125e-08, 0, 2.3959e-07, 7.11192e-09, kSixFigures},
    {"ParkTiff", "example_ps.tiff", "park", readParkTiff, {}, "Z Height", {"Z Height [um]"}, 512, 512, 1.95312e-09,
     1.95312e-09, 0, 3.93333e-09, 3.93333e-09, kSixFigures},
    {"Sdf", "sdf-1.sdf", "sdf", readSdf, {}, "", {" [m]"}, 7, 4, 1e-06, 1e-06, 0, 1.36029e-08, 1.02899e-08, kSixFigures},
    {"Bcr", "bcrf-1.bcrf", "bcr", readBcr, {}, "", {" [um]"}, 960, 600, 1.85146e-06, 1.85146e-06, 0, 2.45602e-08,
     2.43672e-08, kSixFigures},
    {"Wsxm", "top-1.top", "wsxm", readWsxm, {}, "Topography", {"Topography [nm]"}, 256, 256, 2.34375e-09, 2.34375e-09, 0,
     3.1531e-09, 1.61398e-09, kSixFigures},
    {"Gwy", "plu-1.gwy", "gwy", readGwy, {}, "Topography", {"Topography [m]", "Gray []"}, 768, 576, 1.66e-06, 1.66e-06, 0,
     2.83439e-06, 1.8282e-08, kSixFigures},
    {"NanoscopeDi", "di-3.di", "di", readNanoscopeDi, {}, "ZSensor",
     {"ZSensor [nm]", "AmplitudeError [mV]", "Phase [\xBA]", "Height [nm]"}, 256, 256, 3.90625e-08, 3.90625e-08, 0,
     2.26425e-07, 3.52229e-08, kSixFigures},
};

class FormatRealFiles : public ::testing::TestWithParam<RealFile> {};

TEST_P(FormatRealFiles, MatchThePublishedFacts) {
  const RealFile& c = GetParam();
  const std::string path = realScanPath(c.file);
  const std::string bytes = slurp(path);
  ASSERT_FALSE(bytes.empty()) << path << " is missing or empty";
  ReadOptions options;
  options.channel = c.request;
  const Scan scan = readScan(path, options);
  EXPECT_EQ(scan.format, c.format);
  EXPECT_EQ(scan.channel, c.channel);
  const Raster r = c.read(bytes, c.request);
  EXPECT_EQ(r.channel, c.channel);
  std::vector<std::string> channels;
  for (const ChannelInfo& ch : r.channels) channels.push_back(ch.name + " [" + ch.unit + "]");
  EXPECT_EQ(channels, c.channels);
  EXPECT_EQ(r.columns, c.columns);
  EXPECT_EQ(r.rows, c.rows);
  expectSixFigures(r.dx_m, c.dx_m, "dx");
  expectSixFigures(r.dy_m, c.dy_m, "dy");
  const Facts f = factsOf(r);
  EXPECT_EQ(f.invalid, c.invalid);
  if (!std::isnan(c.rms_m)) {
    EXPECT_NEAR(f.rms, c.rms_m, c.tolerance * c.rms_m) << "RMS of the valid heights";
  }
  EXPECT_NEAR(f.plane_sq, c.plane_sq_m, c.tolerance * c.plane_sq_m) << "Sq after a plane";
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatRealFiles, ::testing::ValuesIn(kReal),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The committed fuzzing seeds ----

// The seeds in tests/fuzz/corpus/<reader>/ are the good files above, so that
// CI runs every fuzz target over them; GRANIQ_UPDATE_FUZZ_SEEDS=1 rewrites them.
TEST(FuzzSeeds, AreTheGoodFiles) {
  const bool update = std::getenv("GRANIQ_UPDATE_FUZZ_SEEDS") != nullptr;
  for (const Good& file : kGood) {
    const std::filesystem::path path = std::filesystem::path(GRANIQ_FUZZ_CORPUS_DIR) / file.seed / file.name;
    const std::string bytes = file.make();
    if (update) {
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << bytes;
    }
    EXPECT_EQ(slurp(path.string()), bytes) << path << " differs from the test's file; run with GRANIQ_UPDATE_FUZZ_SEEDS=1";
  }
}

}  // namespace
}  // namespace graniq::readers
