// Which channel a file gives: the default topography among channels named as
// instruments name them, requests by name and index, the refusal of channels
// that are not lengths, and the dispatcher's handling of requests and of
// rasters whose file stores no spacing.
#include "readers/channels.h"
#include "readers/format_fixtures.h"
#include "readers/scan_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace graniq::readers {
namespace {

std::vector<ChannelInfo> channelsOf(const std::vector<std::pair<std::string, std::string>>& named) {
  std::vector<ChannelInfo> out;
  for (const auto& [name, unit] : named) out.push_back(describeChannel(name, unit));
  return out;
}

struct DefaultCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> channels;  // name, unit
  std::size_t expected;
};

const DefaultCase kDefaults[] = {
    {"SensorBeforeDrive", {{"Height", "nm"}, {"ZSensor", "nm"}}, 1},
    {"TraceBeforeRetrace", {{"HeightRetrace", "m"}, {"HeightTrace", "m"}}, 1},
    {"NidSensorForward", {{"Deflection forward", "N"}, {"Z-Axis forward", "m"}, {"Z-AxisSensor backward", "m"},
                          {"Z-AxisSensor forward", "m"}}, 3},
    {"LengthBeforeVolts", {{"ZSensor", "V"}, {"Height", "nm"}}, 1},
    {"MainPassBeforeNap", {{"NapHeightTrace", "m"}, {"HeightTrace", "m"}}, 1},
    {"TopographyBeforeImage", {{"Gray", ""}, {"Topography", "m"}}, 1},
    {"ParkDetector", {{"Z Height", "um"}, {"Z Detector", "um"}}, 1},
    {"PlainZ", {{"Amplitude", "nm"}, {"Z", "nm"}}, 1},
    {"ErrorSignalIsNoHeight", {{"Height Error", "nm"}, {"Depth", "mm"}}, 1},
    {"FirstOfEquals", {{"Topography", "m"}, {"Topography", "m"}}, 0},
    {"OnlyHeightInVolts", {{"Phase", "deg"}, {"Height", "V"}}, 1},
};

class DefaultChannel : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultChannel, IsTheTopography) {
  EXPECT_EQ(chooseChannel(channelsOf(GetParam().channels), {}), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Channels, DefaultChannel, ::testing::ValuesIn(kDefaults),
                         [](const auto& info) { return std::string(info.param.name); });

const std::vector<ChannelInfo> kNid = channelsOf(
    {{"Deflection forward", "N"}, {"Z-Axis forward", "m"}, {"Z-AxisSensor forward", "m"}, {"Friction force forward", "V"}});

std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ReadError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(ChannelRequests, ByNameIgnoringCaseOrByIndex) {
  EXPECT_EQ(chooseChannel(kNid, {"z-axis FORWARD", -1}), 1u);
  EXPECT_EQ(chooseChannel(kNid, {"", 0}), 0u);
  EXPECT_EQ(chooseChannel(kNid, {"", 3}), 3u);
}

TEST(ChannelRequests, ThatMatchNothingListTheChannels) {
  const std::string list =
      "0: 'Deflection forward' (N), 1: 'Z-Axis forward' (m), 2: 'Z-AxisSensor forward' (m), 3: 'Friction force forward' (V)";
  EXPECT_EQ(errorOf([] { chooseChannel(kNid, {"Height", -1}); }),
            "no channel named 'Height'; the file's channels: " + list);
  EXPECT_EQ(errorOf([] { chooseChannel(kNid, {"", 4}); }), "no channel 4: the file has 4 channels (" + list + ")");
  EXPECT_NE(errorOf([] { chooseChannel(kNid, {"Z-Axis forward", 1}); }).find("both by name"), std::string::npos);
  EXPECT_EQ(errorOf([] { chooseChannel(channelsOf({{"Deflection", "N"}, {"Friction", "V"}}), {}); }),
            "the file has no height channel; choose one of its channels by name or index: 0: 'Deflection' (N), "
            "1: 'Friction' (V)");
}

TEST(ChannelRequests, ThatAreNoLengthAreRefused) {
  EXPECT_EQ(errorOf([] { requireLength(describeChannel("Deflection", "N")); }),
            "channel 'Deflection' is in N, not a length: it cannot be read as a topography");
  EXPECT_EQ(errorOf([] { requireLength(describeChannel("Count", "")); }),
            "channel 'Count' has no unit, not a length: it cannot be read as a topography");
  EXPECT_EQ(errorOf([] { requireLength(describeChannel("Height", "\xB5m")); }), "(no error)");
}

TEST(ChannelRequests, OfAOneChannelFileNameItOrIndexZero) {
  const ChannelInfo topography = describeChannel("Topography", "nm");
  EXPECT_EQ(errorOf([&] { checkSoleChannel(topography, {}); }), "(no error)");
  EXPECT_EQ(errorOf([&] { checkSoleChannel(topography, {"", 0}); }), "(no error)");
  EXPECT_EQ(errorOf([&] { checkSoleChannel(topography, {"TOPOGRAPHY", -1}); }), "(no error)");
  EXPECT_EQ(errorOf([&] { checkSoleChannel(topography, {"", 1}); }),
            "channel 1 was asked for, but the file has one channel only (0: 'Topography' (nm))");
  EXPECT_EQ(errorOf([&] { checkSoleChannel(topography, {"Phase", -1}); }),
            "a channel named 'Phase' was asked for, but the file has one channel only (0: 'Topography' (nm))");
  EXPECT_NE(errorOf([] { checkSoleChannel(describeChannel("Phase", "deg"), {}); }).find("is in deg, not a length"),
            std::string::npos);
}

// ---- Through the dispatcher ----

class DispatchedRequests : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("graniq_channels_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

Scan readWith(const std::string& path, ChannelRequest request, double spacing_mm = 0.0) {
  ReadOptions options;
  options.channel = std::move(request);
  options.matrix_spacing_mm = spacing_mm;
  return readScan(path, options);
}

std::string nidWithDeflection() {
  return fixtures::nidFile(2, 1, {{"Deflection", "N", 1e-6, 0, {1, 2}}, {"Z-Axis", "m", 1e-6, 0, {3, 4}}});
}

TEST_F(DispatchedRequests, ReachTheMultiChannelReaders) {
  const std::string path = write("scan.nid", nidWithDeflection());
  EXPECT_EQ(readWith(path, {}).channel, "Z-Axis forward");
  EXPECT_EQ(readWith(path, {}).channels.size(), 2u);
  EXPECT_EQ(readWith(path, {"", 1}).channel, "Z-Axis forward");
  const std::string refused = errorOf([&] { readWith(path, {"deflection forward", -1}); });
  EXPECT_EQ(refused, "'" + path + "': cannot read as Nanosurf NID: channel 'Deflection forward' is in N, not a length: "
                     "it cannot be read as a topography");
}

TEST_F(DispatchedRequests, OfOneChannelFormatsMustNameTheirChannel) {
  const std::string sdf = write("scan.sdf", fixtures::sdfText());
  EXPECT_EQ(readWith(sdf, {"", 0}).columns, 3u);
  EXPECT_NE(errorOf([&] { readWith(sdf, {"", 2}); }).find("channel 2 was asked for, but the file has one channel only"),
            std::string::npos);
  const std::string text = write("scan.xyz", "0 0 1\n1 0 2\n0 1 3\n");
  EXPECT_EQ(readWith(text, {"", 0}).points.size(), 3u);
  EXPECT_NE(errorOf([&] { readWith(text, {"Height", -1}); }).find("a channel named 'Height' was asked for"),
            std::string::npos);
}

TEST_F(DispatchedRequests, NumPyArraysTakeTheCallersSpacing) {
  const std::string path = write("heights.npy", fixtures::npyFile("<f8", "(2, 3)", false, {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(errorOf([&] { readWith(path, {}); }),
            "'" + path + "': cannot read as NumPy array: the file stores no pixel spacing; give it (" +
                std::string(kSpacingHint) + ")");
  const Scan scan = readWith(path, {}, 0.002);
  EXPECT_EQ(scan.format, "npy");
  EXPECT_DOUBLE_EQ(scan.dx_mm, 0.002);
  EXPECT_DOUBLE_EQ(scan.dy_mm, 0.002);
  ASSERT_EQ(scan.points.size(), 6u);
  EXPECT_DOUBLE_EQ(scan.points[4].x, 0.002);
  EXPECT_DOUBLE_EQ(scan.points[4].y, 0.002);
  EXPECT_DOUBLE_EQ(scan.points[4].z, 5.0);  // millimetres, as written
}

TEST_F(DispatchedRequests, RecogniseTheNewFormatsByContent) {
  // Suffixes that say nothing: the first bytes decide.
  EXPECT_EQ(readWith(write("a.dat1", fixtures::nidFile(1, 1, {{"Z", "m", 1e-6, 0, {1}}})), {}).format, "nid");
  EXPECT_EQ(readWith(write("b.dat2", fixtures::sdfText()), {}).format, "sdf");
  EXPECT_EQ(readWith(write("c.dat3", fixtures::bcrFile(true, true, {1, 2, 3, 4, 5, 6})), {}).format, "bcr");
  EXPECT_EQ(readWith(write("d.dat4", fixtures::wsxmFile("short", {1, 2, 3, 4, 5, 6})), {}).format, "wsxm");
  fixtures::GwyField field;
  field.values = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(readWith(write("e.dat5", fixtures::gwyFile({field})), {}).format, "gwy");
  fixtures::Ibw5 wave;
  wave.values = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(readWith(write("f.dat6", fixtures::ibw5(wave)), {}).format, "ibw");
  fixtures::Park park;
  park.values = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(readWith(write("g.dat7", fixtures::parkTiff(park)), {}).format, "park");
  // A TIFF without the private tags is refused by its suffix, not misread.
  EXPECT_NE(errorOf([&] { readWith(write("plain.tif", std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14)), {}); })
                .find("not those of a Park Systems TIFF file"),
            std::string::npos);
}

}  // namespace
}  // namespace graniq::readers
