// The PLY and PCD readers: every encoding and coordinate type, properties and
// elements to step over, files written by PCL read as PCL reads them, chunked
// reads that equal the whole read for every point format, header claims far
// beyond the input refused before anything of their size is allocated, and a
// table of damaged files that must each give a clear ReadError.

#include "readers/point_files.h"
#include "readers/temp_file.h"
#include "readers/point_reader.h"
#include "readers/scan_input.h"
#include "readers/scan_reader.h"

#include <pcl/io/pcd_io.h>
#include <pcl/io/ply_io.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace graniq::readers {
namespace {

using graniq_test::LasRecord;
using graniq_test::LasSpec;
using graniq_test::PcdSpec;
using graniq_test::PlySpec;

using graniq_test::writeTemp;

std::string readError(const std::string& path) {
  try {
    readScan(path, {});
  } catch (const ReadError& e) {
    return e.what();
  }
  return "(no error)";
}

// The sample points as a float32 file stores them.
std::vector<gq_point> asFloat(std::vector<gq_point> points) {
  for (gq_point& p : points) p = gq_point{float(p.x), float(p.y), float(p.z)};
  return points;
}

void expectSamePoints(const std::vector<gq_point>& actual, const std::vector<gq_point>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].x, expected[i].x) << "point " << i;
    EXPECT_EQ(actual[i].y, expected[i].y) << "point " << i;
    EXPECT_EQ(actual[i].z, expected[i].z) << "point " << i;
  }
}

// ---- Good files ----
struct Good {
  const char* name;
  const char* file_name;
  std::function<std::string()> bytes;
  std::vector<gq_point> points;
  uint64_t invalid;
  const char* format;
};

class PointFilesGood : public ::testing::TestWithParam<Good> {};

TEST_P(PointFilesGood, ReadTheirPoints) {
  const Good& c = GetParam();
  const Scan scan = readScan(writeTemp(c.file_name, c.bytes()), {});
  EXPECT_EQ(scan.format, c.format);
  EXPECT_EQ(scan.source_unit, "mm");
  EXPECT_EQ(scan.invalid_count, c.invalid);
  expectSamePoints(scan.points, c.points);
}

const std::vector<gq_point> kSeven = graniq_test::samplePoints(7);

PlySpec ply(const char* format, const char* coordinate = "float", bool extras = false) {
  PlySpec spec;
  spec.format = format;
  spec.coordinate = coordinate;
  spec.extra_properties = extras;
  spec.faces = extras;
  spec.element_before = extras;
  return spec;
}

PcdSpec pcd(const char* data, bool extras = false, bool is_double = false) {
  PcdSpec spec;
  spec.data = data;
  spec.extra_fields = extras;
  spec.is_double = is_double;
  return spec;
}

std::vector<gq_point> withNan(std::vector<gq_point> points, std::size_t at) {
  points[at].y = std::numeric_limits<double>::quiet_NaN();
  return points;
}

std::vector<gq_point> without(std::vector<gq_point> points, std::size_t at) {
  points.erase(points.begin() + static_cast<std::ptrdiff_t>(at));
  return points;
}

const Good kGood[] = {
    {"ply_ascii", "a.ply", [] { return graniq_test::plyFile(kSeven, ply("ascii")); }, kSeven, 0, "ply"},
    {"ply_ascii_double_extras", "b.ply", [] { return graniq_test::plyFile(kSeven, ply("ascii", "double", true)); }, kSeven, 0, "ply"},
    {"ply_little_float", "c.ply", [] { return graniq_test::plyFile(kSeven, ply("binary_little_endian")); }, asFloat(kSeven), 0, "ply"},
    {"ply_big_float", "d.ply", [] { return graniq_test::plyFile(kSeven, ply("binary_big_endian")); }, asFloat(kSeven), 0, "ply"},
    {"ply_little_double_extras", "e.ply", [] { return graniq_test::plyFile(kSeven, ply("binary_little_endian", "double", true)); }, kSeven, 0, "ply"},
    {"ply_big_float32_extras", "f.ply", [] { return graniq_test::plyFile(kSeven, ply("binary_big_endian", "float32", true)); }, asFloat(kSeven), 0, "ply"},
    {"ply_nan_vertex_counted", "g.ply", [] { return graniq_test::plyFile(withNan(kSeven, 3), ply("binary_little_endian", "double")); }, without(kSeven, 3), 1, "ply"},
    {"ply_crlf_header", "h.ply", [] {
       std::string f = graniq_test::plyFile(kSeven, ply("ascii"));
       for (std::size_t at = f.find('\n'); at != std::string::npos; at = f.find('\n', at + 2)) f.insert(at, "\r");
       return f;
     }, kSeven, 0, "ply"},
    {"pcd_ascii", "a.pcd", [] { return graniq_test::pcdFile(kSeven, pcd("ascii")); }, kSeven, 0, "pcd"},
    {"pcd_ascii_extras", "b.pcd", [] { return graniq_test::pcdFile(kSeven, pcd("ascii", true)); }, kSeven, 0, "pcd"},
    {"pcd_binary", "c.pcd", [] { return graniq_test::pcdFile(kSeven, pcd("binary")); }, asFloat(kSeven), 0, "pcd"},
    {"pcd_binary_double_extras", "d.pcd", [] { return graniq_test::pcdFile(kSeven, pcd("binary", true, true)); }, kSeven, 0, "pcd"},
    {"pcd_nan_point_counted", "e.pcd", [] { return graniq_test::pcdFile(withNan(kSeven, 0), pcd("binary", true)); }, without(asFloat(kSeven), 0), 1, "pcd"},
    {"pcd_without_comment_line", "f.pcd", [] {
       const std::string f = graniq_test::pcdFile(kSeven, pcd("ascii"));
       return f.substr(f.find('\n') + 1);
     }, kSeven, 0, "pcd"},
};

INSTANTIATE_TEST_SUITE_P(Table, PointFilesGood, ::testing::ValuesIn(kGood),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Files PCL writes, read as PCL reads them (the readers replaced PCL's) ----
TEST(PointFiles, ReadWhatPclWritesAsPclReadsIt) {
  pcl::PointCloud<pcl::PointXYZ> cloud;
  for (int i = 0; i < 500; ++i) {
    cloud.push_back(pcl::PointXYZ(0.013f * float(i), std::sin(0.1f * float(i)), -0.002f * float(i % 17)));
  }
  cloud.push_back(pcl::PointXYZ(std::numeric_limits<float>::quiet_NaN(), 0, 0));
  cloud.width = cloud.size();
  cloud.height = 1;
  cloud.is_dense = false;
  const std::string dir = ::testing::TempDir();
  using Save = std::function<int(const std::string&)>;
  const std::vector<std::pair<std::string, Save>> files = {
      {"pcl_ascii.pcd", [&](const std::string& p) { return pcl::io::savePCDFileASCII(p, cloud); }},
      {"pcl_binary.pcd", [&](const std::string& p) { return pcl::io::savePCDFileBinary(p, cloud); }},
      {"pcl_compressed.pcd", [&](const std::string& p) { return pcl::io::savePCDFileBinaryCompressed(p, cloud); }},
      {"pcl_ascii.ply", [&](const std::string& p) { return pcl::io::savePLYFileASCII(p, cloud); }},
      {"pcl_binary.ply", [&](const std::string& p) { return pcl::io::savePLYFileBinary(p, cloud); }},
  };
  for (const auto& [name, save] : files) {
    SCOPED_TRACE(name);
    const std::string path = dir + name;
    ASSERT_EQ(save(path), 0);
    pcl::PointCloud<pcl::PointXYZ> loaded;
    ASSERT_EQ(name.substr(name.size() - 3) == "pcd" ? pcl::io::loadPCDFile(path, loaded) : pcl::io::loadPLYFile(path, loaded), 0);
    std::vector<gq_point> expected;
    uint64_t nan = 0;
    for (const pcl::PointXYZ& p : loaded) {
      if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) ++nan;
      else expected.push_back(gq_point{p.x, p.y, p.z});
    }
    const Scan scan = readScan(path, {});
    EXPECT_EQ(scan.invalid_count, nan);
    expectSamePoints(scan.points, expected);
  }
}

// ---- Chunked reads equal the whole read ----
struct ChunkCase {
  const char* name;
  const char* file_name;
  std::function<std::string()> bytes;
  double spacing_mm;
};

class ChunkedRead : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkedRead, EqualsTheWholeRead) {
  const ChunkCase& c = GetParam();
  const std::string path = writeTemp(c.file_name, c.bytes());
  ReadOptions options;
  options.matrix_spacing_mm = c.spacing_mm;
  const Scan whole = readScan(path, options);
  ASSERT_GT(whole.points.size(), 10u);
  for (const std::size_t max_points : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
    SCOPED_TRACE(max_points);
    ScanInput input(path);
    const std::unique_ptr<PointReader> reader = openPointReader(input, options);
    ASSERT_TRUE(reader);
    std::vector<gq_point> all, chunk;
    while (const std::size_t n = reader->read(chunk, max_points)) {
      ASSERT_EQ(n, chunk.size());
      ASSERT_LE(n, max_points);
      all.insert(all.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(reader->read(chunk, max_points), 0u);  // the end stays the end
    expectSamePoints(all, whole.points);
    EXPECT_EQ(reader->info().invalid_count, whole.invalid_count);
    EXPECT_EQ(reader->info().rows, whole.rows);
    EXPECT_EQ(reader->info().format, whole.format);
  }
}

std::string textWithNanRows() {
  std::string text = "x y z\n";
  for (int i = 0; i < 40; ++i) text += i % 9 == 4 ? "nan 0 0\n" : std::to_string(i) + " " + std::to_string(i % 3) + " 0.5\n";
  return text;
}

std::string textMatrix() {
  std::string text;
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 11; ++c) text += (r == 2 && c == 5 ? std::string("nan") : std::to_string(r * 11 + c)) + " ";
    text += "\n";
  }
  return text;
}

std::vector<LasRecord> lasRecords(int n) {
  std::vector<LasRecord> records;
  for (int i = 0; i < n; ++i) records.push_back(LasRecord{i * 250, (i % 7) * 1000 - 3000, (i % 5) * 40, i % 11 == 3});
  return records;
}

const std::vector<gq_point> kForty = graniq_test::samplePoints(40);

const ChunkCase kChunkCases[] = {
    {"text_nan_rows", "c.xyz", textWithNanRows, 0},
    {"text_matrix_rows_split", "m.txt", textMatrix, 0.5},
    {"ply_ascii", "c.ply", [] { return graniq_test::plyFile(kForty, ply("ascii", "float", true)); }, 0},
    {"ply_binary_lists", "d.ply", [] { return graniq_test::plyFile(kForty, ply("binary_big_endian", "double", true)); }, 0},
    {"ply_binary_fixed", "e.ply", [] { return graniq_test::plyFile(kForty, ply("binary_little_endian")); }, 0},
    {"pcd_ascii", "c.pcd", [] { return graniq_test::pcdFile(kForty, pcd("ascii", true)); }, 0},
    {"pcd_binary", "d.pcd", [] { return graniq_test::pcdFile(withNan(kForty, 11), pcd("binary", true)); }, 0},
    {"las_withheld", "c.las", [] { return graniq_test::lasFile(lasRecords(40)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, ChunkedRead, ::testing::ValuesIn(kChunkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChunkedRead, RasterFormatsHaveNoPointReader) {
  const std::string path = ::testing::TempDir() + "raster_no_chunks.x3p";
  std::ofstream(path, std::ios::binary) << std::string("PK\x03\x04", 4) << std::string(60, '\0');
  ScanInput input(path);
  EXPECT_EQ(openPointReader(input, {}), nullptr);
}

// ---- Claims far beyond the input fail before anything of their size is allocated ----
TEST(PointFiles, TrillionPointClaimsFailAtTheHeader) {
  const std::vector<gq_point> three = graniq_test::samplePoints(3);
  PlySpec ply_spec = ply("binary_little_endian");
  ply_spec.declared = "1000000000000";
  PcdSpec pcd_spec = pcd("binary");
  pcd_spec.declared = "1000000000000";
  LasSpec las_spec;
  las_spec.minor = 4;
  las_spec.format = 6;
  las_spec.count = 1000000000000;
  const std::pair<std::string, std::string> files[] = {
      {"huge.ply", graniq_test::plyFile(three, ply_spec)},
      {"huge.pcd", graniq_test::pcdFile(three, pcd_spec)},
      {"huge.las", graniq_test::lasFile(lasRecords(3), las_spec)},
  };
  for (const auto& [name, bytes] : files) {
    const std::string message = readError(writeTemp(name, bytes));
    EXPECT_NE(message.find("declares 1000000000000"), std::string::npos) << message;
    EXPECT_NE(message.find("bytes follow the header"), std::string::npos) << message;
  }
}

// ---- Damaged files ----
struct Bad {
  const char* name;
  const char* file_name;
  std::function<std::string()> bytes;
  const char* message;
};

class PointFilesBad : public ::testing::TestWithParam<Bad> {};

TEST_P(PointFilesBad, GiveAClearReadError) {
  const Bad& c = GetParam();
  const std::string path = writeTemp(c.file_name, c.bytes());
  const std::string message = readError(path);
  EXPECT_NE(message.find(c.message), std::string::npos) << message;
  EXPECT_NE(message.find(path), std::string::npos) << message;
}

// `file` with `from` replaced by `to` once.
std::string edited(std::string file, const std::string& from, const std::string& to) {
  return file.replace(file.find(from), from.size(), to);
}

// A binary_compressed PCD of `points` float x, y, z whose block sizes and
// bytes are as given.
std::string compressedPcd(int points, uint32_t compressed, uint32_t unpacked, const std::string& block) {
  std::string f = edited(graniq_test::pcdFile({}, pcd("binary")), "DATA binary", "DATA binary_compressed");
  f = edited(edited(f, "POINTS 0", "POINTS " + std::to_string(points)), "WIDTH 0", "WIDTH " + std::to_string(points));
  graniq_test::appendBytes(f, compressed);
  graniq_test::appendBytes(f, unpacked);
  return f + block;
}

std::string plyHeader(const std::string& body) { return "ply\nformat ascii 1.0\n" + body + "end_header\n0 0 0\n"; }

const Bad kBad[] = {
    {"ply_no_vertex", "a.ply", [] { return plyHeader("element face 0\nproperty list uchar int v\n"); },
     "declares no vertex element"},
    {"ply_no_z", "b.ply", [] { return plyHeader("element vertex 1\nproperty float x\nproperty float y\n"); },
     "the vertex element has no 'z' property"},
    {"ply_integer_x", "c.ply", [] { return plyHeader("element vertex 1\nproperty int x\nproperty float y\nproperty float z\n"); },
     "vertex property 'x' is int; only float and double coordinates are supported"},
    {"ply_list_y", "d.ply", [] { return plyHeader("element vertex 1\nproperty float x\nproperty list uchar float y\nproperty float z\n"); },
     "vertex property 'y' is a list"},
    {"ply_unknown_type", "e.ply", [] { return plyHeader("element vertex 1\nproperty float128 x\n"); },
     "header line 4: unknown property type"},
    {"ply_unknown_format", "f.ply", [] { return edited(graniq_test::plyFile(kSeven), "ascii", "binary_middle_endian"); },
     "unknown format \"binary_middle_endian\""},
    {"ply_count_not_a_number", "g.ply", [] { return edited(graniq_test::plyFile(kSeven), "vertex 7", "vertex -7"); },
     "the element count is not a whole number"},
    {"ply_no_end_header", "h.ply", [] { return std::string("ply\nformat ascii 1.0\nelement vertex 1\n"); },
     "the header ends without end_header"},
    {"ply_property_before_element", "i.ply", [] { return plyHeader("property float x\n"); }, "a property before any element"},
    {"ply_ascii_short_line", "j.ply", [] { return edited(graniq_test::plyFile(kSeven), "\n-0.75 0.5 -0.125", "\n-0.75 0.5"); },
     "line 10 ('vertex' element): too few values"},
    {"ply_ascii_not_a_number", "k.ply", [] { return edited(graniq_test::plyFile(kSeven), "\n-0.75 0.5", "\n-0.75 half"); },
     "line 10 ('vertex' element): property 'y' is not a number"},
    {"ply_binary_truncated", "l.ply", [] {
       const std::string f = graniq_test::plyFile(kSeven, ply("binary_little_endian"));
       return f.substr(0, f.size() - 5);
     }, "declares 7 'vertex' elements of at least 12 bytes each, but only 79 bytes follow the header"},
    {"ply_ascii_missing_vertices", "m.ply", [] { return edited(graniq_test::plyFile(kSeven), "vertex 7", "vertex 9"); },
     "the file ends in vertex 8 of 9"},
    {"ply_binary_claims_too_much", "n.ply", [] {
       PlySpec spec = ply("binary_little_endian");
       spec.declared = "100";
       return graniq_test::plyFile(kSeven, spec);
     }, "declares 100 'vertex' elements of at least 12 bytes each, but only 84 bytes follow the header"},
    {"ply_infinite_coordinate", "o.ply", [] { return edited(graniq_test::plyFile(kSeven), "\n-0.75 0.5", "\n-0.75 inf"); },
     "vertex 2 of 7: the point (-0.75, inf, -0.125) mm is not finite"},
    {"ply_huge_list_before_vertices", "p.ply", [] {
       return std::string("ply\nformat binary_little_endian 1.0\nelement camera 1\nproperty list uint double v\n"
                          "element vertex 1\nproperty float x\nproperty float y\nproperty float z\nend_header\n") +
              std::string("\xff\xff\xff\xff", 4) + std::string(12, '\0');
     }, "the file ends in 'camera' element 1 of 1"},
    {"pcd_no_fields", "a.pcd", [] { return std::string("VERSION 0.7\nWIDTH 1\nHEIGHT 1\nDATA ascii\n0 0 0\n"); },
     "the header has no FIELDS"},
    {"pcd_no_z", "b.pcd", [] { return edited(graniq_test::pcdFile(kSeven), "x y z", "x y w"); },
     "has no 'z' field"},
    {"pcd_integer_y", "c.pcd", [] { return edited(graniq_test::pcdFile(kSeven), "TYPE F F F", "TYPE F I F"); },
     "field 'y' is TYPE I SIZE 4; only single float32 and float64 coordinates are supported"},
    {"pcd_size_list_short", "d.pcd", [] { return edited(graniq_test::pcdFile(kSeven), "SIZE 4 4 4", "SIZE 4 4"); },
     "the header's SIZE lists 2 entries for 3 FIELDS"},
    {"pcd_float_size_2", "e.pcd", [] { return edited(graniq_test::pcdFile(kSeven), "SIZE 4 4 4", "SIZE 4 4 2"); },
     "field 'z': TYPE F needs SIZE 4 or 8, got 2"},
    {"pcd_points_disagree", "f.pcd", [] { return edited(graniq_test::pcdFile(kSeven), "POINTS 7", "POINTS 6"); },
     "POINTS 6 differs from WIDTH x HEIGHT 7 x 1"},
    {"pcd_unknown_data", "g.pcd", [] { return edited(graniq_test::pcdFile(kSeven), "DATA ascii", "DATA zip"); },
     "unknown DATA encoding"},
    {"pcd_unknown_keyword", "h.pcd", [] { return edited(graniq_test::pcdFile(kSeven), "VERSION 0.7", "COLOURS 3"); },
     "header line 2: unknown header keyword"},
    {"pcd_no_data_line", "i.pcd", [] { return std::string("# .PCD v0.7\nFIELDS x y z\n"); },
     "the header ends without a DATA line"},
    {"pcd_ascii_short_line", "j.pcd", [] { return edited(graniq_test::pcdFile(kSeven), "\n-0.75 0.5 ", "\n-0.75 "); },
     "line 13 (point 2 of 7): expected 3 numbers"},
    {"pcd_binary_truncated", "k.pcd", [] {
       const std::string f = graniq_test::pcdFile(kSeven, pcd("binary"));
       return f.substr(0, f.size() - 1);
     }, "declares 7 points of at least 12 bytes each, but only 83 bytes follow the header"},
    {"pcd_huge_count", "l.pcd", [] { return edited(graniq_test::pcdFile(kSeven), "COUNT 1 1 1", "COUNT 1 1 99999999"); },
     "field 'z': COUNT \"99999999\" is not a count from 1 to 1048576"},
    {"pcd_huge_point", "m.pcd", [] {
       return edited(edited(edited(edited(graniq_test::pcdFile(kSeven), "x y z", "x y z a"), "SIZE 4 4 4", "SIZE 4 4 4 8"),
                            "TYPE F F F", "TYPE F F F F"), "COUNT 1 1 1", "COUNT 1 1 1 1000000");
     }, "a point of 8000012 bytes"},
    {"pcd_compressed_sizes_disagree", "n.pcd", [] { return compressedPcd(2, 4, 20, "abcd"); },
     "the compressed block unpacks to 20 bytes; 2 points of 12 bytes need 24"},
    {"pcd_compressed_expands_too_much", "o.pcd", [] { return compressedPcd(100, 4, 1200, "abcd"); },
     "a compressed block of 4 bytes cannot unpack to 1200 bytes"},
    {"pcd_compressed_damaged", "p.pcd", [] { return compressedPcd(1, 4, 12, "\xff\xff\xff\xff"); },
     "the compressed block is damaged"},
    {"pcd_compressed_block_cut", "r.pcd", [] { return compressedPcd(1, 40, 12, "abcd"); },
     "the compressed block of 40 bytes is longer than the 4 bytes that follow its sizes"},
    {"laz_suffix", "a.laz", [] { return graniq_test::lasFile(lasRecords(3)); },
     "LAZ (compressed LAS) is not supported: decompress it to LAS first"},
    {"ply_suffix_without_signature", "q.ply", [] { return std::string("0 0 0\n1 1 1\n"); },
     "not a PLY file: it does not start with the line \"ply\""},
};

INSTANTIATE_TEST_SUITE_P(Table, PointFilesBad, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace graniq::readers
