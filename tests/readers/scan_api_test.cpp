// libgraniq_scan through its public header: argument checks, the record's
// ownership, and that failures leave a zeroed record and a per-thread text.

#include "graniq_scan.h"
#include "readers/tiny_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstddef>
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

// All zero but struct_size, which the host set and the library keeps.
bool isZero(const gqscan_scan& scan) {
  gqscan_scan zero{};
  zero.struct_size = sizeof zero;
  return std::memcmp(&scan, &zero, sizeof scan) == 0;
}

gqscan_scan newRecord() {
  gqscan_scan scan{};
  scan.struct_size = sizeof scan;
  return scan;
}

TEST(ScanApi, CHeaderIsUsableFromC) { EXPECT_EQ(graniq_scan_c_header_smoke(), 0); }

TEST(ScanApi, ReadsATextScanWithItsFacts) {
  const std::string path = writeTemp("api_ok.xyz", "0 0 1\n1 0 2\n0 1 3\n");
  gqscan_scan scan = newRecord();
  ASSERT_EQ(gqscan_read(path.c_str(), nullptr, &scan), 0) << gqscan_last_error();
  ASSERT_EQ(scan.count, 3u);
  EXPECT_EQ(scan.points[2].z, 3.0);
  EXPECT_EQ(scan.invalid_count, 0u);
  EXPECT_EQ(scan.columns, 0u);
  EXPECT_STREQ(scan.format, "text");
  EXPECT_STREQ(scan.channel, "");
  EXPECT_STREQ(scan.source_unit, "mm");
  EXPECT_EQ(scan.fast_axis, GQSCAN_FAST_AXIS_UNKNOWN);
  gqscan_free(&scan);
  EXPECT_TRUE(isZero(scan));
  gqscan_free(&scan);  // a second call only zeroes again
}

// Neither the file's bytes nor its name reach the error text as control codes.
TEST(ScanApi, ErrorTextsCarryNoControlCodes) {
  const std::string path = writeTemp("api_\x1b[2J.bin", std::string("\0\x1b]0;x\x07", 7) + std::string(64, '\x01'));
  gqscan_scan scan{};
  scan.struct_size = sizeof scan;
  ASSERT_EQ(gqscan_read(path.c_str(), nullptr, &scan), 1);
  const std::string text = gqscan_last_error();
  EXPECT_NE(text.find("api_\\x1b[2J.bin"), std::string::npos) << text;
  for (const char c : text) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << text;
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
  scan.struct_size = sizeof scan;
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

// The first layout with a struct_size, which ended with heights_mm: the
// smallest scan record a host may pass.
constexpr uint64_t kFirstLayoutBytes = offsetof(gqscan_scan, heights_mm) + sizeof(double*);
static_assert(kFirstLayoutBytes == 160, "the first layout's hosts pass 160 bytes");

// A record's struct_size out of range is refused, and the record left as it was.
TEST(ScanApi, RecordSizeIsChecked) {
  const std::string path = writeTemp("api_size.xyz", "0 0 1\n1 0 2\n0 1 3\n");
  for (const uint64_t size : {uint64_t{0}, uint64_t{8}, kFirstLayoutBytes - 1, uint64_t{65537}}) {
    gqscan_scan scan;
    std::memset(&scan, 0xAB, sizeof scan);
    scan.struct_size = size;
    const gqscan_scan before = scan;
    EXPECT_EQ(gqscan_read(path.c_str(), nullptr, &scan), 1) << size;
    EXPECT_NE(std::string(gqscan_last_error()).find("Invalid gqscan_scan struct_size: " + std::to_string(size)),
              std::string::npos)
        << gqscan_last_error();
    EXPECT_EQ(std::memcmp(&scan, &before, sizeof scan), 0) << size;
    gqscan_free(&scan);  // refused alike: nothing freed, nothing written
    EXPECT_EQ(std::memcmp(&scan, &before, sizeof scan), 0) << size;
  }
}

// A host built against a later, longer record: the fields it adds come back zero.
TEST(ScanApi, LongerRecordOfALaterHostIsZeroedBeyondThisLayout) {
  struct LaterRecord {
    gqscan_scan known;
    double added[4];
  };
  const std::string path = writeTemp("api_later.xyz", "0 0 1\n1 0 2\n0 1 3\n");
  LaterRecord later;
  std::memset(&later, 0xAB, sizeof later);
  later.known.struct_size = sizeof later;
  ASSERT_EQ(gqscan_read(path.c_str(), nullptr, &later.known), 0) << gqscan_last_error();
  EXPECT_EQ(later.known.struct_size, sizeof later);
  EXPECT_EQ(later.known.count, 3u);
  for (const double added : later.added) EXPECT_EQ(added, 0.0);
  gqscan_free(&later.known);
  EXPECT_EQ(later.known.points, nullptr);
  EXPECT_EQ(later.known.struct_size, sizeof later);
}

// "-" reads standard input, here a pipe holding a text scan.
TEST(ScanApi, DashReadsStandardInput) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string text = "x y z\n0 0 1\n1 0 2\n0 1 3\n";
  ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(ends[1]);
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(ends[0], STDIN_FILENO);
  ::close(ends[0]);
  gqscan_scan scan = newRecord();
  const int32_t status = gqscan_read("-", nullptr, &scan);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ASSERT_EQ(status, 0) << gqscan_last_error();
  EXPECT_EQ(scan.count, 3u);
  EXPECT_EQ(scan.points[2].z, 3.0);
  EXPECT_STREQ(scan.format, "text");
  gqscan_free(&scan);
}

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

// What the writer saves, the reader reads back: every valid node at its place
// with its height, every NaN node counted invalid, for spacings of 2^k mm.
TEST(ScanApi, X3pWriterRoundTrips) {
  const uint64_t rows = 3, columns = 4;
  double heights[rows * columns];
  for (uint64_t i = 0; i < rows * columns; ++i) heights[i] = 0.001 * static_cast<double>(i) - 0.0042;
  heights[5] = std::nan("");
  heights[11] = std::nan("");
  const std::string path = ::testing::TempDir() + "round_trip.x3p";
  for (int k = -4; k <= 4; k += 4) {
    const double dx = std::ldexp(0.0025, k), dy = std::ldexp(0.004, k);
    ASSERT_EQ(gqscan_write_x3p(path.c_str(), heights, rows, columns, dx, dy), 0) << gqscan_last_error();
    gqscan_scan scan = newRecord();
    ASSERT_EQ(gqscan_read(path.c_str(), nullptr, &scan), 0) << gqscan_last_error();
    EXPECT_STREQ(scan.format, "x3p");
    EXPECT_STREQ(scan.source_unit, "m");
    EXPECT_EQ(scan.columns, columns);
    EXPECT_EQ(scan.rows, rows);
    EXPECT_DOUBLE_EQ(scan.dx_mm, dx);
    EXPECT_DOUBLE_EQ(scan.dy_mm, dy);
    EXPECT_EQ(scan.invalid_count, 2u);
    ASSERT_EQ(scan.count, rows * columns - 2);
    uint64_t j = 0;
    for (uint64_t i = 0; i < rows * columns; ++i) {
      if (std::isnan(heights[i])) continue;
      EXPECT_DOUBLE_EQ(scan.points[j].x, static_cast<double>(i % columns) * dx) << i;
      EXPECT_DOUBLE_EQ(scan.points[j].y, static_cast<double>(i / columns) * dy) << i;
      EXPECT_DOUBLE_EQ(scan.points[j].z, heights[i]) << i;
      ++j;
    }
    gqscan_free(&scan);
  }
}

// The source's calibration date travels through the written file to its reader;
// a host of the first layout gets nothing written beyond its record.
TEST(ScanApi, X3pCalibrationDateRoundTripsWithinTheHostsRecord) {
  const double heights[4] = {0.001, 0.002, 0.003, 0.004};
  const std::string path = ::testing::TempDir() + "calibrated.x3p";
  const gqscan_x3p_metadata metadata{sizeof metadata, "scan,1.x3p", "2024-03-01T09:30:00.5+01:00",
                                     "form removed: plane"};
  ASSERT_EQ(gqscan_write_x3p_with_metadata(path.c_str(), heights, 2, 2, 0.01, 0.01, &metadata), 0)
      << gqscan_last_error();
  gqscan_scan scan = newRecord();
  ASSERT_EQ(gqscan_read(path.c_str(), nullptr, &scan), 0) << gqscan_last_error();
  EXPECT_STREQ(scan.calibration_date, "2024-03-01T09:30:00.5+01:00");
  gqscan_free(&scan);

  gqscan_scan first;
  std::memset(&first, 0xAB, sizeof first);
  first.struct_size = offsetof(gqscan_scan, calibration_date);
  ASSERT_EQ(gqscan_read(path.c_str(), nullptr, &first), 0) << gqscan_last_error();
  for (const char c : first.calibration_date) EXPECT_EQ(static_cast<unsigned char>(c), 0xABu);
  gqscan_free(&first);

  // Without metadata, or without a date, the reader finds none.
  ASSERT_EQ(gqscan_write_x3p(path.c_str(), heights, 2, 2, 0.01, 0.01), 0) << gqscan_last_error();
  scan = newRecord();
  ASSERT_EQ(gqscan_read(path.c_str(), nullptr, &scan), 0) << gqscan_last_error();
  EXPECT_STREQ(scan.calibration_date, "");
  gqscan_free(&scan);
}

TEST(ScanApi, X3pMetadataIsChecked) {
  const double heights[4] = {0, 0, 0, 0};
  const std::string path = ::testing::TempDir() + "bad_metadata.x3p";
  struct Case {
    uint64_t size;
    const char* date;
    const char* message;
  };
  for (const Case& c : {Case{8, nullptr, "Invalid gqscan_x3p_metadata struct_size: 8"},
                        Case{65537, nullptr, "Invalid gqscan_x3p_metadata struct_size: 65537"},
                        Case{sizeof(gqscan_x3p_metadata), "yesterday", "Invalid X3P calibration_date: \"yesterday\""},
                        Case{sizeof(gqscan_x3p_metadata), "2024-03-01 09:30:00", "Invalid X3P calibration_date"},
                        Case{sizeof(gqscan_x3p_metadata), "2024-03-01T09:30:00+1", "Invalid X3P calibration_date"}}) {
    const gqscan_x3p_metadata metadata{c.size, nullptr, c.date, nullptr};
    EXPECT_EQ(gqscan_write_x3p_with_metadata(path.c_str(), heights, 2, 2, 1, 1, &metadata), 1) << c.message;
    EXPECT_NE(std::string(gqscan_last_error()).find(c.message), std::string::npos) << gqscan_last_error();
  }
  EXPECT_NE(::access(path.c_str(), F_OK), 0);  // nothing written
}

struct BadWrite {
  const char* name;
  uint64_t rows, columns;
  double dx, dy, height;
  const char* message;
};

class X3pWriterBadCalls : public ::testing::TestWithParam<BadWrite> {};

TEST_P(X3pWriterBadCalls, FailWithAText) {
  const BadWrite& c = GetParam();
  const double heights[4] = {0, 0, 0, c.height};
  const std::string path = ::testing::TempDir() + "bad_write.x3p";
  EXPECT_EQ(gqscan_write_x3p(path.c_str(), heights, c.rows, c.columns, c.dx, c.dy), 1);
  EXPECT_NE(std::string(gqscan_last_error()).find(c.message), std::string::npos) << gqscan_last_error();
}

const BadWrite kBadWrites[] = {
    {"zero_rows", 0, 4, 1, 1, 0, "Invalid X3P grid: 4 x 0"},
    {"huge", uint64_t{1} << 40, uint64_t{1} << 40, 1, 1, 0, "Invalid X3P grid"},
    {"zero_dx", 2, 2, 0, 1, 0, "Invalid X3P dx_mm: 0"},
    {"nan_dy", 2, 2, 1, std::nan(""), 0, "Invalid X3P dy_mm: nan"},
    {"infinite_height", 2, 2, 1, 1, std::numeric_limits<double>::infinity(), "Invalid X3P height 3: inf"},
};

INSTANTIATE_TEST_SUITE_P(Table, X3pWriterBadCalls, ::testing::ValuesIn(kBadWrites),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScanApi, X3pWriterNamesAnUnwritableFolder) {
  const double heights[1] = {0};
  EXPECT_EQ(gqscan_write_x3p("/nonexistent/dir/out.x3p", heights, 1, 1, 1, 1), 1);
  EXPECT_NE(std::string(gqscan_last_error()).find("/nonexistent/dir/out.x3p"), std::string::npos)
      << gqscan_last_error();
}

// ---- Channels ----

// An AFM file of three channels: the drive height, the height sensor (the
// default) and a phase in degrees.
std::string threeChannelDi() {
  using graniq::tiny::DiChannel;
  const std::vector<DiChannel> channels = {
      {"S [Height] \"Height\"", "V [Sens. Zsens] (0.005 V/LSB) 330.0 V", {9, 9}},
      {"S [ZSensor] \"Height Sensor\"", "V [Sens. ZsensSens] (0.0003750000 V/LSB) 24.576 V", {1, 2}},
      {"S [Phase] \"Phase\"", "V [Sens. Phase] (0.005 \xb0/LSB) 360 \xb0", {1, 1}}};
  return graniq::tiny::diFile(2, 1, 2, channels, "5 2.5 ~m", "\\@Sens. Phase: V 1.000000\r\n");
}

struct ChannelCall {
  const char* name;
  const char* channel;  // gqscan_read_options.channel
  const char* read;     // the channel read, or nullptr for a failure
  uint64_t index;
  const char* message;  // part of the error text
};

const ChannelCall kChannelCalls[] = {
    {"default", nullptr, "ZSensor", 1, nullptr},
    {"empty_is_default", "", "ZSensor", 1, nullptr},
    {"by_name_ignoring_case", "HEIGHT", "Height", 0, nullptr},
    {"by_index", "0", "Height", 0, nullptr},
    {"unknown_name", "Friction", nullptr, 0,
     "no channel named 'Friction'; the file's channels: 0: 'Height' (nm), 1: 'ZSensor' (nm), 2: 'Phase' (\\xb0)"},
    {"index_out_of_range", "3", nullptr, 0, "no channel 3: the file has 3 channels (0: 'Height' (nm)"},
    {"not_a_length", "2", nullptr, 0, "channel 'Phase' is in \\xb0, not a length: it cannot be read as a topography"},
    {"digits_beyond_any_index", "12345678901", nullptr, 0, "no channel named '12345678901'"},
};

class ScanApiChannels : public ::testing::TestWithParam<ChannelCall> {};

TEST_P(ScanApiChannels, AreReadByNameOrIndex) {
  const ChannelCall& c = GetParam();
  const std::string path = writeTemp("api_channels.000", threeChannelDi());
  gqscan_read_options options;
  gqscan_default_read_options(&options);
  EXPECT_EQ(options.channel, nullptr);
  options.channel = c.channel;
  gqscan_scan scan = newRecord();
  if (c.read == nullptr) {
    ASSERT_EQ(gqscan_read(path.c_str(), &options, &scan), 1);
    EXPECT_NE(std::string(gqscan_last_error()).find(c.message), std::string::npos) << gqscan_last_error();
    EXPECT_TRUE(isZero(scan));
    return;
  }
  ASSERT_EQ(gqscan_read(path.c_str(), &options, &scan), 0) << gqscan_last_error();
  EXPECT_STREQ(scan.channel, c.read);
  ASSERT_EQ(scan.channel_count, 3u);
  EXPECT_EQ(scan.channel_index, c.index);
  EXPECT_STREQ(scan.channels[scan.channel_index].name, c.read);
  const char* const kinds[] = {"height", "height", "other"};
  const char* const units[] = {"nm", "nm", "\\xb0"};  // escaped as it entered the record
  for (uint64_t i = 0; i < scan.channel_count; ++i) {
    EXPECT_EQ(scan.channels[i].struct_size, sizeof(gqscan_channel));
    EXPECT_STREQ(scan.channels[i].kind, kinds[i]) << i;
    EXPECT_STREQ(scan.channels[i].unit, units[i]) << i;
  }
  gqscan_free(&scan);
  EXPECT_TRUE(isZero(scan));
}

INSTANTIATE_TEST_SUITE_P(Table, ScanApiChannels, ::testing::ValuesIn(kChannelCalls),
                         [](const auto& info) { return std::string(info.param.name); });

// A format of one height channel lists none, and takes index 0 or its name only.
TEST(ScanApi, OneChannelFormatsListNone) {
  const std::string path = writeTemp("api_one.txt", "# Channel: ZSensor\n0 0 1\n1 0 2\n0 1 3\n");
  gqscan_read_options options;
  gqscan_default_read_options(&options);
  gqscan_scan scan = newRecord();
  for (const char* request : {"0", "zsensor"}) {
    options.channel = request;
    ASSERT_EQ(gqscan_read(path.c_str(), &options, &scan), 0) << gqscan_last_error();
    EXPECT_STREQ(scan.channel, "ZSensor");
    EXPECT_EQ(scan.channels, nullptr);
    EXPECT_EQ(scan.channel_count, 0u);
    gqscan_free(&scan);
  }
  options.channel = "1";
  EXPECT_EQ(gqscan_read(path.c_str(), &options, &scan), 1);
  EXPECT_NE(std::string(gqscan_last_error()).find("channel 1 was asked for, but the file has one channel only"),
            std::string::npos)
      << gqscan_last_error();
}

// Hosts of the first layouts: options of 16 bytes read the default channel
// whatever lies beyond them, and a scan record of 160 bytes gets no channel
// list and nothing written past its end.
TEST(ScanApi, FirstLayoutHostsReadAsBefore) {
  const std::string path = writeTemp("api_first.000", threeChannelDi());
  gqscan_read_options options;
  gqscan_default_read_options(&options);
  options.struct_size = 16;
  options.channel = "Phase";  // beyond the host's record: not read
  struct FirstLayout {
    unsigned char record[kFirstLayoutBytes];
    unsigned char after[sizeof(gqscan_scan) - kFirstLayoutBytes];
  } first;
  std::memset(&first, 0xAB, sizeof first);
  auto* scan = reinterpret_cast<gqscan_scan*>(&first);
  scan->struct_size = kFirstLayoutBytes;
  ASSERT_EQ(gqscan_read(path.c_str(), &options, scan), 0) << gqscan_last_error();
  EXPECT_STREQ(scan->channel, "ZSensor");
  for (const unsigned char byte : first.after) EXPECT_EQ(byte, 0xAB);
  gqscan_free(scan);
  for (const unsigned char byte : first.after) EXPECT_EQ(byte, 0xAB);
  EXPECT_EQ(scan->points, nullptr);
}

// ---- The fast axis across record layouts ----

// The layout before fast_axis ended with calibration_date.
constexpr uint64_t kCalibrationLayoutBytes = offsetof(gqscan_scan, calibration_date) + sizeof(gqscan_scan::calibration_date);
static_assert(kCalibrationLayoutBytes == 224, "the previous layout's hosts pass 224 bytes");

struct LayoutCase {
  const char* name;
  uint64_t struct_size;
  bool gets_fast_axis;
};

const LayoutCase kLayouts[] = {
    {"previous_layout", kCalibrationLayoutBytes, false},
    {"fast_axis_without_reserved0", offsetof(gqscan_scan, reserved0), true},
    {"this_layout", sizeof(gqscan_scan), true},
    {"later_layout", sizeof(gqscan_scan) + 16, true},
};

class ScanApiLayouts : public ::testing::TestWithParam<LayoutCase> {};

// Every host gets the fields its layout holds, the same as this layout's
// record holds them, and no byte past its struct_size; a later host's added
// bytes come back zero.
TEST_P(ScanApiLayouts, GetTheFastAxisOnlyWithinTheirRecord) {
  const LayoutCase& c = GetParam();
  // A file of its own: ctest runs the cases of the table at the same time.
  const std::string path = writeTemp(std::string("api_layout_") + c.name + ".000", threeChannelDi());
  struct Buffer {
    gqscan_scan scan;
    unsigned char later[16];
  };
  Buffer reference{}, host;
  reference.scan.struct_size = sizeof(gqscan_scan);
  ASSERT_EQ(gqscan_read(path.c_str(), nullptr, &reference.scan), 0) << gqscan_last_error();
  EXPECT_EQ(reference.scan.fast_axis, GQSCAN_FAST_AXIS_X);
  EXPECT_EQ(reference.scan.reserved0, 0);
  std::memset(&host, 0xAB, sizeof host);
  host.scan.struct_size = c.struct_size;
  ASSERT_EQ(gqscan_read(path.c_str(), nullptr, &host.scan), 0) << gqscan_last_error();

  // The library's arrays differ between the two reads; the rest must not.
  const auto bytes = [](const Buffer& b) { return reinterpret_cast<const unsigned char*>(&b); };
  const auto is_pointer = [](std::size_t at) {
    for (const std::size_t field :
         {offsetof(gqscan_scan, points), offsetof(gqscan_scan, heights_mm), offsetof(gqscan_scan, channels)}) {
      if (at >= field && at < field + sizeof(void*)) return true;
    }
    return false;
  };
  for (std::size_t at = sizeof(uint64_t); at < sizeof host; ++at) {
    if (at < c.struct_size && at < sizeof(gqscan_scan)) {
      if (!is_pointer(at)) EXPECT_EQ(bytes(host)[at], bytes(reference)[at]) << "byte " << at;
    } else {
      EXPECT_EQ(bytes(host)[at], at < c.struct_size ? 0x00 : 0xAB) << "byte " << at;
    }
  }
  if (c.gets_fast_axis) EXPECT_EQ(host.scan.fast_axis, GQSCAN_FAST_AXIS_X);
  gqscan_free(&reference.scan);
  gqscan_free(&host.scan);
  for (std::size_t at = c.struct_size; at < sizeof host; ++at) EXPECT_EQ(bytes(host)[at], 0xAB) << "byte " << at;
}

INSTANTIATE_TEST_SUITE_P(Table, ScanApiLayouts, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
