// Files written to mislead every binary reader: header numbers no instrument
// writes (huge, subnormal, infinite), heights that cannot be measurements,
// text that would drive a terminal, and X3P archives whose zip directory lies
// about the sizes of its entries (read in a child process under a memory limit).
#include "readers/plausible.h"
#include "readers/raster.h"
#include "readers/scan_reader.h"
#include "readers/tiny_files.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// Set under GCC (its predefined macro) and Clang (the feature test) alike. It drops both the
// address-space cap in readInChild and the comparison of resident growth with the budget. The
// feature test sits in a nested #if because a preprocessor without __has_feature could not parse
// the call within the #elif condition.
#define GRANIQ_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GRANIQ_TEST_ASAN 1
#endif
#endif

namespace graniq::readers {
namespace {

using namespace tiny;

constexpr float kFloatMax = std::numeric_limits<float>::max();
constexpr float kFloatSubnormal = 1e-45f;  // 1.4013e-45, the smallest float
constexpr double kInf = std::numeric_limits<double>::infinity();

using Read = std::function<void(std::string_view)>;

// The reader is a template argument, so raster<readSur> is a plain function that fits Read and can
// stand in a table. The result is dropped: these tables only care about what the reader throws.
template <Raster (*reader)(std::string_view, const ChannelRequest&)>
void raster(std::string_view bytes) {
  (void)reader(bytes, {});
}
void x3p(std::string_view bytes) { (void)readX3pScan("t.x3p", bytes); }

// Takes the bytes by value and returns them, so calls can be nested to change several places of
// one fixture. T is deduced from the argument, so the literal's type matters: callers write 3e30f
// or int32_t{-1} to choose what is handed to poke.
template <typename T>
std::string at(std::string bytes, std::size_t offset, T value, bool little_endian = true) {
  poke(bytes, offset, value, little_endian);
  return bytes;
}
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const std::size_t found = s.find(from);
  if (found == std::string::npos) throw std::invalid_argument("no '" + from + "' to replace");
  return s.replace(found, from.size(), to);
}

// Both texts have a default, so a case replaces just the one it is about. The scan size cases also
// pass the plain scale "V 1 nm", which keeps the height scale from being the number that fails.
std::string di(const std::string& z_scale = "V [Sens. ZsensSens] (0.000375 V/LSB) 24.576 V",
               const std::string& scan_size = "5 2.5 ~m") {
  return diFile(3, 2, 2, {{"S [ZSensor] \"Height Sensor\"", z_scale, {1, 2, 3, 4, 5, 6}}}, scan_size);
}
// Extra blocks go after the standard ones, which is how a Mult block is added. Cases that change a
// standard block build the list themselves and overwrite it by index, since appending would leave
// two blocks of one name.
std::string opd(std::vector<OpdBlock> more = {}) {
  std::vector<OpdBlock> blocks = opdBlocks(3, 2, {1, 2, 3, 4, 5, 6});
  blocks.insert(blocks.end(), more.begin(), more.end());
  return opdFile(blocks);
}
std::string frt(const FrtHeader& h) { return frtFile(3, 2, {10, 20, 30, 40, 50, 60}, h); }
std::string metroPro(const MetroProHeader& h) { return metroProFile(3, 2, {1, 2, 3, 4, 5, 6}, h); }
std::string x3pWith(const X3pDescription& d) { return x3pArchive(d, deflatedEntry("bindata/data.bin", tinyX3pData())); }

// ---- Header numbers no instrument writes: an error naming the field and the value ----

struct Field {
  const char* name;
  // A function rather than a string, so the file is built while its test runs. An exception thrown
  // while building then fails that one test; thrown during the initialization of the table it
  // would end the whole program.
  std::function<std::string()> bytes;
  Read read;
  const char* message;  // names the field and shows the value
};

class ImplausibleHeaderNumbers : public ::testing::TestWithParam<Field> {};

// Only ReadError is caught. A reader that lets another exception type out fails the test through
// the framework, so the case checks the error's type as well as its text.
TEST_P(ImplausibleHeaderNumbers, NameTheFieldAndTheValue) {
  const Field& c = GetParam();
  try {
    c.read(c.bytes());
    FAIL() << "read without an error; expected: " << c.message;
  } catch (const ReadError& e) {
    // A substring match leaves the reader free to put more text around the field and its value.
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

// A default fixture header with one field changed.
template <typename Header, typename Value, typename Given>
Header with(Value Header::*field, Given value) {
  Header h;
  // Value and Given are deduced separately, so a literal such as "1e308" can set a field of
  // another type by assignment. With a single parameter for both, deduction would conflict.
  h.*field = value;
  return h;
}

// The expected values are in metres, after the reader's unit conversion. The largest float,
// 3.40282e+38, read as mm becomes 3.40282e+35 m, and read as um 3.40282e+32 m. The FRT pixel case
// gives an extent of 1e-15 m that passes as an extent, and fails only once divided by the 3
// pixels: 3.33333e-16 m.
const Field kFields[] = {
    // SUR: float spacings in their axis unit (mm, mm, um), the z offset in um.
    {"SurXSpacingHuge", [] { return at(tinySur(), 120, kFloatMax); }, raster<readSur>,
     "x spacing (offset 120) is 3.40282e+35 m"},
    {"SurYSpacingSubnormal", [] { return at(tinySur(), 124, kFloatSubnormal); }, raster<readSur>,
     "y spacing (offset 124) is 1.4013e-48 m"},
    {"SurZSpacingSubnormal", [] { return at(tinySur(), 128, kFloatSubnormal); }, raster<readSur>,
     "z spacing (offset 128) is 1.4013e-51 m per stored unit"},
    {"SurZSpacingInfinite", [] { return at(tinySur(), 128, std::numeric_limits<float>::infinity()); }, raster<readSur>,
     "z spacing (offset 128) is inf m per stored unit"},
    {"SurZOffsetHuge", [] { return at(tinySur(), 474, kFloatMax); }, raster<readSur>,
     "z offset (offset 474) is 3.40282e+32 m"},
    // PLU: lateral calibration in um.
    {"PluCalibrationSubnormal", [] { return at(tinyPlu(), 404, kFloatSubnormal); }, raster<readPlu>,
     "lateral calibration x (offset 404) is 1.4013e-51 m"},
    {"PluCalibrationHuge", [] { return at(tinyPlu(), 408, kFloatMax); }, raster<readPlu>,
     "lateral calibration y (offset 408) is 3.40282e+32 m"},
    // AL3D: pixel sizes as text, metres.
    {"Al3dPixelSize1e308", [] { return tinyAl3d({"2", "3", "", "1e308"}); }, raster<readAl3d>,
     "PixelSizeXMeter is 1e+308 m"},
    {"Al3dPixelSizeSubnormal", [] { return tinyAl3d({"2", "3", "", "2e-06", "4.9e-324"}); }, raster<readAl3d>,
     "PixelSizeYMeter is 4.94066e-324 m"},
    // MetroPro: float fields, metres and factors.
    {"MetroProWavelengthHuge", [] { return metroPro(with(&MetroProHeader::wavelength_m, kFloatMax)); },
     raster<readMetroProDat>, "wavelength_in is 3.40282e+38 m"},
    {"MetroProLateralSubnormal", [] { return metroPro(with(&MetroProHeader::lateral_m, kFloatSubnormal)); },
     raster<readMetroProDat>, "lateral_res is 1.4013e-45 m"},
    {"MetroProScaleFactorSubnormal",
     [] { return metroPro(with(&MetroProHeader::scale_factor, kFloatSubnormal)); }, raster<readMetroProDat>,
     "phase scale (intf_scale_factor x obliquity_factor x wavelength_in / counts a wave) is 2.70"},
    // OPD: number blocks, the wavelength in nm and the pixel in mm; doubles reach 1e308.
    {"OpdPixelSize1e308",
     [] {
       std::vector<OpdBlock> b = opdBlocks(3, 2, {1, 2, 3, 4, 5, 6});
       // Overwrites the block at index 3, so this relies on the order in which opdBlocks lists
       // them. 1e308 mm is 1e305 m, still finite, so the check has to be on size and not just on
       // infinity.
       b[3] = {"Pixel_size", 8, bytesOf(1e308)};
       return opdFile(b);
     },
     raster<readOpd>, "OPD block 'Pixel_size' is 1e+305 m"},
    {"OpdWavelengthSubnormal",
     [] {
       std::vector<OpdBlock> b = opdBlocks(3, 2, {1, 2, 3, 4, 5, 6});
       // 1e-310 nm is 1e-319 m, deep in the subnormal range, where doubles are whole multiples of
       // 4.94066e-324. The nearest is 20240 of them, which prints as 9.99989e-320 and explains the
       // odd digits in the message.
       b[1] = {"Wavelength", 8, bytesOf(1e-310)};
       return opdFile(b);
     },
     raster<readOpd>, "OPD block 'Wavelength' is 9.99989e-320 m"},
    {"OpdMultTiny", [] { return opd({{"Mult", 8, bytesOf(1e-300)}}); }, raster<readOpd>,
     "OPD height scale (Wavelength / Mult) is 6e+293 m per stored unit"},
    {"OpdAspectSubnormal",
     [] {
       std::vector<OpdBlock> b = opdBlocks(3, 2, {1, 2, 3, 4, 5, 6});
       // Aspect alone is a factor without a unit, so the message names the product: a pixel of
       // 2e-6 m times 1.4013e-45 gives 2.8026e-51 m along y.
       b[2] = {"Aspect", 7, bytesOf(kFloatSubnormal)};
       return opdFile(b);
     },
     raster<readOpd>, "OPD pixel spacing along y (Pixel_size x Aspect) is 2.8026e-51 m"},
    // DI: text numbers with their units.
    {"DiZScale1e308", [] { return di("V [Sens. ZsensSens] (0.000375 V/LSB) 1e308 V"); }, raster<readNanoscopeDi>,
     "DI height scale (from the Z scale 'V [Sens. ZsensSens] (0.000375 V/LSB) 1e308 V') is inf m per stored unit"},
    {"DiZScaleSubnormal", [] { return di("V (0.000375 V/LSB) 4.9e-324 m"); }, raster<readNanoscopeDi>,
     "DI height scale (from the Z scale 'V (0.000375 V/LSB) 4.9e-324 m') is 0 m per stored unit"},
    {"DiScanSize1e308", [] { return di("V 1 nm", "1e308 1e308 nm"); }, raster<readNanoscopeDi>,
     "DI field 'Scan Size' along x is 1e+299 m"},
    {"DiScanSizeSubnormal", [] { return di("V 1 nm", "5 1e-310 m"); }, raster<readNanoscopeDi>,
     "DI field 'Scan Size' along y is 1e-310 m"},
    // FRT: doubles in metres.
    {"FrtHeightScaleSubnormal", [] { return frt(with(&FrtHeader::metres_per_unit, 5e-324)); }, raster<readFrt>,
     "FRT height scale is 4.94066e-324 m per stored unit"},
    {"FrtExtent1e308", [] { return frt(with(&FrtHeader::extent_x_m, 1e308)); }, raster<readFrt>,
     "FRT x extent is 1e+308 m"},
    {"FrtExtentInfinite", [] { return frt(with(&FrtHeader::extent_y_m, kInf)); }, raster<readFrt>,
     "FRT y extent is inf m"},
    {"FrtPixelBelowAFemtometre", [] { return frt(with(&FrtHeader::extent_x_m, 1e-15)); }, raster<readFrt>,
     "FRT pixel spacing along x (x extent / width) is 3.33333e-16 m"},
    // X3P: main.xml numbers, metres.
    {"X3pIncrement1e308", [] { return x3pWith(with(&X3pDescription::dx, "1e308")); }, x3p,
     "Record1/Axes/CX/Increment is 1e+308 m"},
    {"X3pIncrementSubnormal", [] { return x3pWith(with(&X3pDescription::dy, "4.9e-324")); }, x3p,
     "Record1/Axes/CY/Increment is 4.94066e-324 m"},
    {"X3pZIncrement1e300", [] { return x3pWith(with(&X3pDescription::z_increment, "1e300")); }, x3p,
     "Record1/Axes/CZ/Increment is 1e+300 m per stored unit"},
    {"X3pZOffsetSubnormal", [] { return x3pWith(with(&X3pDescription::z_offset, "1e-310")); }, x3p,
     "Record1/Axes/CZ/Offset is 1e-310 m"},
};

// The row's name becomes part of the test's name, so names in a table must be unique and made of
// letters, digits and underscores; GoogleTest refuses others.
INSTANTIATE_TEST_SUITE_P(Table, ImplausibleHeaderNumbers, ::testing::ValuesIn(kFields),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Heights no instrument measures: invalid pixels, counted ----

struct Heights {
  const char* name;
  std::function<std::string()> bytes;
  std::function<Scan(std::string_view)> read;
  std::uint64_t invalid;  // of 6 pixels; the fixture itself has one
};

template <Raster (*reader)(std::string_view, const ChannelRequest&)>
Scan scanOf(std::string_view bytes) {
  // The conversion to a Scan is part of what is tested: invalid_count and the list of valid points
  // are read from its result, not from the raster.
  return rasterToScan(reader(bytes, {}), "t");
}

class ImplausibleHeights : public ::testing::TestWithParam<Heights> {};

TEST_P(ImplausibleHeights, AreInvalidPixels) {
  const Heights& c = GetParam();
  // Nothing is caught here: a bad height must cost its own pixel, not the whole file, so a
  // throwing reader fails the case.
  const Scan scan = c.read(c.bytes());
  EXPECT_EQ(scan.invalid_count, c.invalid);
  // Points and invalid pixels together must make up the 3 x 2 grid, so a pixel can be neither lost
  // nor counted twice.
  EXPECT_EQ(scan.points.size() + scan.invalid_count, 6u);
  for (const gq_point& p : scan.points) EXPECT_TRUE(std::isfinite(p.z) && std::fabs(p.z) <= 1e6) << p.z;
}

// The heights replace the fixture's data altogether, so the expected count has no extra invalid
// pixel from the fixture. Six values are needed to fill the 3 x 2 grid. Each type other than "F"
// is written as a double, and "F" narrows to float, so its heights must lie within float range.
std::string x3pHeights(const std::vector<double>& heights_m, const std::string& data_type = "D") {
  std::string data;
  for (const double h : heights_m) {
    if (data_type == "F") appendLe(data, static_cast<float>(h));
    else appendLe(data, h);
  }
  X3pDescription d;
  d.data_type = data_type;
  return x3pArchive(d, deflatedEntry("bindata/data.bin", data));
}

// Plu spoils three neighbouring floats, with infinity, NaN and 3e30, and the fixture's own invalid
// pixel makes 4. Al3d spoils two of the floats at the end of the file, which makes 3. Sur changes
// the z spacing instead of a height, so all 6 pixels go. In X3pHugeAndSubnormal 1e300, 1e-310 and
// -5e3 are invalid, while an exact 0.0 is a valid height and must not be swept up with the
// subnormal.
const Heights kHeights[] = {
    {"Plu", [] { return at(at(at(tinyPlu(), 508, std::numeric_limits<float>::infinity()), 512, std::nanf("")), 516, 3e30f); },
     scanOf<readPlu>, 4},
    {"Al3d", [] { return at(at(tinyAl3d(), tinyAl3d().size() - 24, -std::numeric_limits<float>::infinity()),
                               tinyAl3d().size() - 20, 2e3f); },
     scanOf<readAl3d>, 3},
    {"Opd", [] { return opdFile(opdBlocks(3, 2, {1e37f, 1, 2, 3, 4, 5}, 600.0f, 0.002f)); }, scanOf<readOpd>, 1},
    {"Sur", [] { return at(tinySur(), 128, 1e9f); }, scanOf<readSur>, 6},  // um: a kilometre a count
    {"X3pInfinite", [] { return x3pHeights({kInf, -kInf, 1e-6, 2e-6, 3e-6, 4e-6}); }, 
     [](std::string_view b) { return readX3pScan("t.x3p", b); }, 2},
    {"X3pHugeAndSubnormal", [] { return x3pHeights({1e300, 1e-310, -5e3, 2e-6, 0.0, 4e-6}); },
     [](std::string_view b) { return readX3pScan("t.x3p", b); }, 3},
    {"X3pFloatNaN", [] { return x3pHeights({std::nan(""), 1e-6, 2e-6, 3e-6, 5e-6, 4e-6}, "F"); },
     [](std::string_view b) { return readX3pScan("t.x3p", b); }, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, ImplausibleHeights, ::testing::ValuesIn(kHeights),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- File text reaches a message escaped ----

struct Text {
  const char* name;
  std::function<std::string()> bytes;
  Read read;
  const char* shown;  // how the escaped text appears in the message
};

class FileTextInMessages : public ::testing::TestWithParam<Text> {};

TEST_P(FileTextInMessages, IsEscaped) {
  const Text& c = GetParam();
  try {
    c.read(c.bytes());
    FAIL() << "read without an error";
  } catch (const ReadError& e) {
    const std::string text = e.what();
    // Without this check a message that left the file's text out altogether would pass the byte
    // check below.
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    // The cast matters where char is signed: a byte of 0x80 or above would compare as negative and
    // fail. The failure output goes through printableExcerpt so that the offending bytes are not
    // sent to the terminal running the test.
    for (const char ch : text) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << printableExcerpt(text);
  }
}

// Sets a terminal's window title, then clears its screen. It is 14 bytes long and so fits the
// 16-byte field it is put in for the SUR unit.
const std::string kEscape = "\x1b]0;owned\x07\x1b[2J";
// The backslashes are doubled, so this is the visible text: each control byte becomes \x and two
// hex digits, and printable characters stay as they are.
const char* const kEscapeShown = "\\x1b]0;owned\\x07\\x1b[2J";

const Text kTexts[] = {
    {"SurUnit", [] { std::string f = tinySur(); putText(f, 212, kEscape, 16); return f; }, raster<readSur>,
     kEscapeShown},
    {"Al3dTagValue", [] { return tinyAl3d({kEscape}); }, raster<readAl3d>, kEscapeShown},
    {"OpdBlockName", [] {
       std::string f = opdFile({{kEscape, 7, bytesOf(1.0f)}});
       // The reader quotes a block's name only when it has something to complain about, so an
       // int32 in the finished file is overwritten with -1 to provoke the error.
       return at(f, 2 + 24 + 18, int32_t{-1});
     },
     raster<readOpd>, kEscapeShown},
    {"DiUnit", [] { return di("V [Sens. ZsensSens] (0.000375 V/LSB) 24.576 " + kEscape); }, raster<readNanoscopeDi>,
     kEscapeShown},
    {"DiScanSizeUnit", [] { return di("V 1 nm", "5 5 " + kEscape); }, raster<readNanoscopeDi>, kEscapeShown},
    {"X3pFeatureType", [] { return x3pWith(with(&X3pDescription::feature, kEscape)); }, x3p, kEscapeShown},
    {"X3pNumber", [] { return x3pWith(with(&X3pDescription::dx, kEscape)); }, x3p, kEscapeShown},
    {"X3pDatum", [] {
       X3pDescription d;
       d.datums = std::vector<std::string>{"1", kEscape};
       // The archive holds main.xml and no data entry, so the description's datums are all the
       // reader has to work on.
       return zipArchive({storedEntry("main.xml", x3pMainXml(d))});
     },
     x3p, kEscapeShown},
};

INSTANTIATE_TEST_SUITE_P(Table, FileTextInMessages, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- X3P archives whose directory lies: bounded memory, a clear error ----

TEST(X3pArchives, TheTinyFixtureReads) {
  // The control for the archive tests: if the fixture did not read, cases expecting an error could
  // pass for the wrong reason.
  const Scan scan = readX3pScan("t.x3p", tinyX3p());
  // An ASSERT, because points[4] is indexed below. Five points and one invalid pixel make the 3 x
  // 2 grid; index 4 is the last valid point, as invalid pixels are not stored.
  ASSERT_EQ(scan.points.size(), 5u);
  EXPECT_EQ(scan.invalid_count, 1u);
  EXPECT_DOUBLE_EQ(scan.points[4].z, 6e-3);
  EXPECT_DOUBLE_EQ(scan.points[4].y, 3e-3);
}

// What a read in a child process did: its error text ("" when it read the
// file) and how far its resident memory grew meanwhile.
struct ChildRead {
  std::string error;
  // Stays -1 when the child ends before it has sent its report, which the test's check for a
  // growth of at least 0 then catches.
  long grown_kib = -1;
  int status = 0;
};

// Matches the key at the start of a line. std::stol skips the blanks before the number and stops
// at the unit after it. Returns -1 when the file cannot be read or has no such line.
long statusKib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

// Reads `bytes` in a child whose address space may grow by at most
// `limit_bytes` (not under AddressSanitizer, which reserves its shadow up
// front) and which is stopped after a minute.
ChildRead readInChild(const std::string& bytes, std::size_t limit_bytes) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // The limit, the alarm and the peak all belong to a process, so the read gets one of its own and
  // the test program keeps running whatever happens to it.
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
#ifndef GRANIQ_TEST_ASAN
    long pages = 0;
    if (std::ifstream("/proc/self/statm") >> pages) {
      // RLIMIT_AS bounds the whole address space, not its growth, so what the forked process
      // already maps is added first. The first number in statm is that size in pages.
      const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + limit_bytes;
      const rlimit limit{cap, cap};
      setrlimit(RLIMIT_AS, &limit);
    }
#endif
    // The signal's default action ends the child, so a read that hangs shows up in the wait status
    // as a stop by signal.
    alarm(60);
    // The temporary stream is flushed and closed at the end of this statement, so the peak is
    // reset before the starting size is taken on the next line.
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts at the current size
    const long before = statusKib("VmRSS:");
    std::string error;
    try {
      (void)readX3pScan("lying.x3p", bytes);
    } catch (const ReadError& e) {
      error = e.what();
    } catch (const std::exception& e) {
      // An allocation refused under the cap arrives here as std::bad_alloc. The prefix keeps it
      // from passing for a reader's own error or for an empty one.
      error = std::string("not a ReadError: ") + e.what();
    }
    // The growth comes first and ends at the first newline, so the error text after it may contain
    // newlines of its own.
    const std::string report = std::to_string(statusKib("VmHWM:") - before) + "\n" + error;
    (void)!write(fds[1], report.data(), report.size());
    // Unlike exit, this runs no static destructors and flushes no stdio buffers inherited from the
    // parent, so the test output is not printed twice.
    _exit(0);
  }
  // While the parent holds the write end open, the loop below would never see the end of the pipe.
  close(fds[1]);
  std::string report;
  char buffer[4096];
  // Reads to the end before waiting. Waiting first could deadlock: a child with a long report
  // blocks on a full pipe and never exits.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  ChildRead out;
  waitpid(pid, &out.status, 0);
  const std::size_t newline = report.find('\n');
  if (newline != std::string::npos) {
    out.grown_kib = std::stol(report.substr(0, newline));
    out.error = report.substr(newline + 1);
  }
  return out;
}

constexpr std::size_t kMiB = std::size_t{1} << 20;
const std::string kZeros(kMiB, '\0');
// 3000 chunks of 1048576 bytes are the 3145728000 bytes named in the expected messages.
constexpr std::size_t kBombChunks = 3000;  // 3000 MiB inflated from about 3 MB

// 100 x 100 float64 heights: the data block must hold 80000 bytes.
X3pDescription hundredSquare() {
  X3pDescription d;
  d.size_x = d.size_y = 100;
  return d;
}

// Changes what the directory says and leaves the compressed bytes alone. Claims beyond 32 bits,
// such as 2^62, need the zip64 form; 0xFFFFFF00 still fits the classic field, whose top value
// 0xFFFFFFFF is the zip64 marker.
ZipEntry withClaim(ZipEntry e, std::uint64_t size, bool zip64 = false) {
  e.size = size;
  e.zip64 = zip64;
  return e;
}

struct Lie {
  const char* name;
  std::function<std::string()> bytes;
  std::size_t budget;   // bytes the read may take: twice the 80 kB of data, a few chunks, main.xml's bound
  const char* message;  // "": the file reads
};

class LyingX3pArchives : public ::testing::TestWithParam<Lie> {};

TEST_P(LyingX3pArchives, FailQuicklyWithinTheirBudget) {
  const Lie& c = GetParam();
  // The hard cap is looser than the budget because address space grows faster than resident
  // memory. With a budget of 8 MiB the child may map 264 MiB more, still far below the 3000 MiB of
  // a bomb; the budget itself is checked against resident growth afterwards.
  const ChildRead r = readInChild(c.bytes(), c.budget + 256 * kMiB);
  ASSERT_TRUE(WIFEXITED(r.status)) << "the child was stopped by signal " << WTERMSIG(r.status);
  // Finding an empty string succeeds in any text, so a file that should read needs this comparison
  // of its own.
  if (*c.message == '\0') {
    EXPECT_EQ(r.error, "");
  } else {
    EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
  }
  EXPECT_GE(r.grown_kib, 0);
#ifndef GRANIQ_TEST_ASAN
  // The growth is in KiB and the budget in bytes. A negative growth would turn into a huge
  // unsigned number here and fail as well.
  EXPECT_LE(static_cast<std::size_t>(r.grown_kib) * 1024, c.budget) << r.error;
#endif
}

const Lie kLies[] = {
    {"BombTheDirectoryAdmits",
     [] { return x3pArchive(hundredSquare(), deflatedEntry("bindata/data.bin", kZeros, kBombChunks)); }, 8 * kMiB,
     "data block 'bindata/data.bin' holds 3145728000 bytes; 100 x 100 values of type D need 80000"},
    {"BombBehindATrueClaim",
     [] {
       // The claim equals the 80000 bytes needed, so a check of the directory alone passes and the
       // excess shows only while inflating.
       return x3pArchive(hundredSquare(), withClaim(deflatedEntry("bindata/data.bin", kZeros, kBombChunks), 80000));
     },
     8 * kMiB, "data block 'bindata/data.bin' holds more bytes than its directory entry says; 100 x 100 values"},
    {"ClaimOf0xFFFFFF00",
     [] { return x3pArchive(hundredSquare(), withClaim(deflatedEntry("bindata/data.bin", kZeros), 0xFFFFFF00u)); },
     8 * kMiB, "holds 4294967040 bytes; 100 x 100 values of type D need 80000"},
    {"Zip64ClaimWithoutBound",
     [] {
       return x3pArchive(hundredSquare(),
                         withClaim(deflatedEntry("bindata/data.bin", kZeros), std::uint64_t{1} << 62, true));
     },
     8 * kMiB, "holds 4611686018427387904 bytes; 100 x 100 values of type D need 80000"},
    {"EntryEndsEarly",
     [] {
       // Claim and need agree on 80000 bytes, but the stream ends after 40000, so the reader has
       // to notice the shortfall itself.
       return x3pArchive(hundredSquare(), withClaim(deflatedEntry("bindata/data.bin", std::string(40000, '\0')), 80000));
     },
     8 * kMiB, "data block 'bindata/data.bin'"},
    {"DescriptionBomb",
     [] { return zipArchive({deflatedEntry("main.xml", std::string(kMiB, ' '), kBombChunks)}); }, 8 * kMiB,
     "description 'main.xml' holds 3145728000 bytes, more than the 67108864 it may hold"},
    {"DescriptionBombBehindASmallClaim",
     [] { return zipArchive({withClaim(deflatedEntry("main.xml", std::string(kMiB, ' '), kBombChunks), 1000)}); },
     200 * kMiB, "description 'main.xml' holds more than the 67108864 bytes it may hold"},
    {"MaskBombReadAsFarAsNeeded",
     [] {
       // The mask inflates to 3000 MiB, yet the file must read without an error and within 8 MiB,
       // so the reader has to stop inflating once it has the mask for its 100 x 100 points.
       // DescriptionBombBehindASmallClaim above has 200 MiB instead, since there up to 64 MiB are
       // inflated before the bound is hit.
       X3pDescription d = hundredSquare();
       d.valid_link = true;
       return zipArchive({storedEntry("main.xml", x3pMainXml(d)), deflatedEntry("bindata/data.bin", std::string(80000, '\0')),
                          deflatedEntry("bindata/valid.bin", std::string(kMiB, '\xff'), kBombChunks)});
     },
     8 * kMiB, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, LyingX3pArchives, ::testing::ValuesIn(kLies),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace graniq::readers
