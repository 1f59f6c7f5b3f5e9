// The text reader's rules: one leading header line of column names, height
// matrices only with a spacing or a header that gives their size and units,
// decimal commas refused in data, units of the header honoured or refused,
// NaN rows counted, profiles and files without points refused, bad rows named
// by their line, UTF-16 converted.

#include "readers/raster_facts.h"
#include "readers/scan_reader.h"
#include "readers/temp_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace graniq::readers {
namespace {

Scan readText(const std::string& text, double spacing_mm = 0.0) {
  ReadOptions options;
  options.matrix_spacing_mm = spacing_mm;
  return readTextScan("scan.txt", text, options);
}

struct Good {
  const char* name;
  const char* text;
  double spacing_mm;
  std::vector<gq_point> points;
  uint64_t invalid;
};

class TextGood : public ::testing::TestWithParam<Good> {};

TEST_P(TextGood, ReadsThePoints) {
  const Good& c = GetParam();
  const Scan scan = readText(c.text, c.spacing_mm);
  EXPECT_EQ(scan.invalid_count, c.invalid);
  ASSERT_EQ(scan.points.size(), c.points.size());
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    EXPECT_DOUBLE_EQ(scan.points[i].x, c.points[i].x) << "point " << i;
    EXPECT_DOUBLE_EQ(scan.points[i].y, c.points[i].y) << "point " << i;
    EXPECT_DOUBLE_EQ(scan.points[i].z, c.points[i].z) << "point " << i;
  }
}

// The three points of the header rows below.
const std::vector<gq_point> kThreeRows = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9.5}};

const Good kGood[] = {
    {"micrometres_bracketed", "X[um],Y[um],Z[um]\n1000,2000,3\n", 0, {{1, 2, 0.003}}, 0},
    {"micro_sign_utf8", "X[\xC2\xB5m] Y[\xC2\xB5m] Z[\xC2\xB5m]\n1000 2000 3\n", 0, {{1, 2, 0.003}}, 0},
    {"units_per_column", "x (mm) y (mm) z (nm)\n1 2 3000\n", 0, {{1, 2, 0.003}}, 0},
    {"metres", "x[m];y[m];z[m]\n0.001;0.002;0.000003\n", 0, {{1, 2, 0.003}}, 0},
    {"nan_rows_counted", "1 2 3\nnan 0 0\n4 5 NaN\n7 8 9\n", 0, {{1, 2, 3}, {7, 8, 9}}, 2},
    {"four_numbers_are_points", "1 2 3 4\n5 6 7 8\n", 0, {{1, 2, 3}, {5, 6, 7}}, 0},
    {"matrix", "0 1 2 3 4\n5 6 nan 8 9\n", 0.5,
     {{0, 0, 0}, {0.5, 0, 1}, {1, 0, 2}, {1.5, 0, 3}, {2, 0, 4},
      {0, 0.5, 5}, {0.5, 0.5, 6}, {1.5, 0.5, 8}, {2, 0.5, 9}}, 1},
    {"matrix_with_commas", "0,1,2,3,4\n5,6,7,8,9\n", 2,
     {{0, 0, 0}, {2, 0, 1}, {4, 0, 2}, {6, 0, 3}, {8, 0, 4}, {0, 2, 5}, {2, 2, 6}, {4, 2, 7}, {6, 2, 8}, {8, 2, 9}}, 0},
    {"comma_and_blank", "1, 2, 3\n4, 5, 6\n", 0, {{1, 2, 3}, {4, 5, 6}}, 0},
    // One leading line of column names is skipped; names x, y and z choose the columns.
    {"header_comma_names", "X,Y,Z\n1,2,3\n4,5,6\n7,8,9.5\n", 0, kThreeRows, 0},
    {"header_slashed_names", "//X,Y,Z\n1,2,3\n4,5,6\n7,8,9.5\n", 0, kThreeRows, 0},
    {"header_slashes_standing_alone", "// X Y Z\n1 2 3\n4 5 6\n7 8 9.5\n", 0, kThreeRows, 0},
    {"header_extra_column_named", "x y z intensity\n1 2 3 100\n4 5 6 101\n7 8 9.5 102\n", 0, kThreeRows, 0},
    {"header_quoted_names_with_units", "\"X[mm]\";\"Y[mm]\";\"Z[mm]\"\n1;2;3\n4;5;6\n7;8;9.5\n", 0, kThreeRows, 0},
    {"header_after_comments_and_a_bom", "\xEF\xBB\xBF# exported\n\nx\ty\tz\n1 2 3\n4 5 6\n7 8 9.5\n", 0, kThreeRows, 0},
    {"header_names_in_another_order", "intensity Z X Y\n100 3 1 2\n101 6 4 5\n102 9.5 7 8\n", 0, kThreeRows, 0},
    {"header_names_without_x_y_z", "a b c\n1 2 3\n4 5 6\n7 8 9.5\n", 0, kThreeRows, 0},
    {"no_header", "1 2 3\n4 5 6\n7 8 9.5\n", 0, kThreeRows, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, TextGood, ::testing::ValuesIn(kGood),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextScan, MatrixGivesItsGridFacts) {
  const Scan scan = readText("0 1 2 3 4\n5 6 7 8 9\n1 1 1 1 1\n", 0.25);
  EXPECT_EQ(scan.columns, 5u);
  EXPECT_EQ(scan.rows, 3u);
  EXPECT_EQ(scan.dx_mm, 0.25);
  EXPECT_EQ(scan.dy_mm, 0.25);
}

// A matrix is a raster: its height map comes with its points, gaps included.
TEST(TextScan, MatrixGivesItsHeightMap) {
  const Scan scan = readText("# Value units: um\n0 1 2 3 4\n5 nan 7 8 9\n", 0.5);
  const std::vector<double> expected = {0, 1e-3, 2e-3, 3e-3, 4e-3, 5e-3, NAN, 7e-3, 8e-3, 9e-3};
  ASSERT_EQ(scan.heights_mm.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(scan.heights_mm[i])) << i;
    } else {
      EXPECT_DOUBLE_EQ(scan.heights_mm[i], expected[i]) << i;
    }
  }
  EXPECT_EQ(scan.invalid_count, 1u);
  EXPECT_TRUE(readText("1 2 3\n4 5 6\n").heights_mm.empty());  // points are no raster
}

// Spacing in other units (2^k) scales x and y alike and leaves heights alone.
TEST(TextScan, MatrixScalesWithItsSpacing) {
  for (int k = -3; k <= 3; ++k) {
    const double s = std::ldexp(1.0, k);
    const Scan scan = readText("0 1 2 3 4\n5 6 7 8 9\n", s);
    ASSERT_EQ(scan.points.size(), 10u);
    EXPECT_EQ(scan.points[9].x, 4 * s);
    EXPECT_EQ(scan.points[9].y, s);
    EXPECT_EQ(scan.points[9].z, 9.0);
  }
}

struct Bad {
  const char* name;
  const char* text;
  double spacing_mm;
  const char* message;
};

class TextBad : public ::testing::TestWithParam<Bad> {};

TEST_P(TextBad, GivesAClearError) {
  const Bad& c = GetParam();
  try {
    readText(c.text, c.spacing_mm);
    FAIL() << "no error; expected: " << c.message;
  } catch (const ReadError& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

const Bad kBad[] = {
    {"matrix_without_spacing", "0 1 2 3 4 5\n6 7 8 9 10 11\n", 0,
     "line 1: the file looks like a height matrix of 6 columns; give its node spacing (--spacing"},
    {"matrix_ragged", "0 1 2 3 4\n5 6 7 8\n", 1, "line 2: expected a row of 5 heights"},
    {"matrix_text_row", "0 1 2 3 4\n5 6 x 8 9\n", 1, "line 2: expected a row of 5 heights"},
    {"decimal_comma_semicolons", "1,5;2,25;0,003\n", 0, "line 1: decimal commas are not supported"},
    {"decimal_comma_blanks", "1 2 3\n1,5 2,25 0,003\n", 0, "line 2: decimal commas are not supported"},
    {"decimal_comma_tabs", "x\ty\tz\n1,5\t2,25\t0,003\n", 0, "line 2: decimal commas are not supported"},
    {"unknown_unit", "x[ft] y[ft] z[ft]\n1 2 3\n", 0, "line 1: unknown unit \"ft\" of column x"},
    {"unknown_z_unit", "x (mm) y (mm) z (inch)\n1 2 3\n", 0, "unknown unit \"inch\" of column z"},
    {"empty", "", 0, "holds no points"},
    {"only_comments", "# nothing\n\n", 0, "holds no points"},
    {"only_header", "x y z\n", 0, "holds no points"},
    {"only_nan", "nan nan nan\n", 0, "holds no points (1 rows are NaN)"},
    {"text_in_row", "1 2 3\n4 five 6\n", 0, "line 2: expected three numbers"},
    {"second_header_line", "x y z\nx y z\n1 2 3\n4 5 6\n7 8 9.5\n", 0,
     "line 2: expected three numbers \"x y z\", got \"x y z\""},
    {"header_after_data", "1 2 3\n4 5 6\n7 8 9.5\nx y z\n", 0,
     "line 4: expected three numbers \"x y z\", got \"x y z\""},
    {"short_row_under_a_header", "X,Y,Z\n1,2,3\n1,2\n", 0,
     "line 3: expected three numbers \"x y z\", got \"1,2\""},
    {"mixed_first_line", "x 1 2\n1 2 3\n4 5 6\n7 8 9.5\n", 0,
     "line 1: expected three numbers \"x y z\", got \"x 1 2\""},
    {"short_row_in_named_columns", "i x y z\n1 2 3 4\n1 2 3\n", 0,
     "line 3: expected numbers in columns 2, 3 and 4 (x, y and z of the header), got \"1 2 3\""},
    // Height matrices whose comment lines give their size and units.
    {"unknown_width_unit", "# Width: 10 furlong\n# Height: 5 um\n# Value units: m\n1 2 3 4 5\n", 0,
     "scan.txt: line 1: unknown unit \"furlong\" of the width; known: m, cm, mm, um (or \xC2\xB5m), nm, A, pm"},
    {"unknown_value_unit", "# Width: 10 um\n# Height: 5 um\n# Value units: V\n1 2 3 4 5\n", 0,
     "line 3: unknown unit \"V\" of the values; known: m,"},
    {"width_without_unit", "# Width: 10\n1 2 3 4 5\n", 0, "line 1: the width gives no unit; known: m,"},
    {"width_not_a_number", "# Width: ten um\n1 2 3 4 5\n", 0, "line 1: the width holds 'ten um' where a number"},
    {"width_without_height", "# Width: 10 um\n# Value units: m\n1 2 3 4 5\n", 0,
     "line 1: the header gives the matrix's width but not its height"},
    {"size_without_value_unit", "# Width: 10 um\n# Height: 10 um\n1 2 3 4 5\n", 0,
     "line 3: the header gives the matrix's size but not the unit of its heights"},
    {"zero_width", "# Width: 0 um\n# Height: 10 um\n# Value units: m\n1 2 3 4 5\n", 0, "line 1: the width"},
    {"matrix_header_over_points", "# Value units: nm\n1 2 3\n", 0,
     "line 2: the comment lines give the size or value unit of a height matrix, but the data are no matrix"},
    {"matrix_header_row_ragged", "# Width: 10 um\n# Height: 10 um\n# Value units: m\n1 2 3 4 5\n1 2 3 4\n", 0,
     "line 5: expected a row of 5 heights"},
    {"matrix_header_data_comma", "# Width: 10 um\n# Height: 10 um\n# Value units: m\n1 2 3 4 5\n1,5 2 3 4 5\n", 0,
     "line 5: decimal commas are not supported"},
};

INSTANTIATE_TEST_SUITE_P(Table, TextBad, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Height matrices whose comment lines give their size and units ----

// Five columns, two rows: x spacing = width / 5, y spacing = height / 2.
constexpr const char* kMatrixBody = "1 2 3 4 5\n6 7 8 9 10\n";

struct HeaderCase {
  const char* name;
  const char* header;
  double spacing_mm;   // the caller's, which a header giving the size overrides
  double dx_mm;
  double dy_mm;
  double mm_per_value;
  const char* channel;
  const char* source_unit;
};

const HeaderCase kHeaders[] = {
    {"afm_export", "# Channel: ZSensor\n# Width: 10.00 \xC2\xB5m\n# Height: 5.00 \xC2\xB5m\n# Value units: m\n", 0,
     2e-3, 2.5e-3, 1e3, "ZSensor", "mixed"},
    {"decimal_commas", "# Width: 10,00 um\n# Height: 5,5 um\n# Value units: nm\n", 0, 2e-3, 2.75e-3, 1e-6, "",
     "mixed"},
    {"latin1_micro_and_case", "#channel:Height\n# WIDTH: 1 mm\n# height: 1 mm\n# value units: \xB5m\n", 0, 0.2,
     0.5, 1e-3, "Height", "mixed"},
    {"one_unit_throughout", "# Width: 50 nm\n# Height: 20 nm\n# Value units: nm\n", 0, 1e-5, 1e-5, 1e-6, "", "nm"},
    {"header_over_spacing", "# Width: 10 um\n# Height: 10 um\n# Value units: um\n", 7, 2e-3, 5e-3, 1e-3, "", "um"},
    {"value_unit_with_spacing", "# Value units: um\n", 0.5, 0.5, 0.5, 1e-3, "", "mixed"},
    {"other_comments_ignored", "# Exported by an AFM program\n# Date: 12:30\n# Width: 10 um\n# Height: 10 um\n"
     "# Value units: m\n", 0, 2e-3, 5e-3, 1e3, "", "mixed"},
    {"no_header", "", 0.25, 0.25, 0.25, 1.0, "", "mm"},
};

class TextMatrixHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(TextMatrixHeader, GivesSpacingUnitsAndChannel) {
  const HeaderCase& c = GetParam();
  const Scan scan = readText(std::string(c.header) + kMatrixBody, c.spacing_mm);
  EXPECT_EQ(scan.columns, 5u);
  EXPECT_EQ(scan.rows, 2u);
  EXPECT_NEAR(scan.dx_mm, c.dx_mm, 1e-15 * c.dx_mm);
  EXPECT_NEAR(scan.dy_mm, c.dy_mm, 1e-15 * c.dy_mm);
  EXPECT_EQ(scan.channel, c.channel);
  EXPECT_EQ(scan.source_unit, c.source_unit);
  ASSERT_EQ(scan.points.size(), 10u);
  const gq_point last = scan.points.back();
  EXPECT_NEAR(last.x, 4 * c.dx_mm, 1e-15 * c.dx_mm);
  EXPECT_NEAR(last.y, c.dy_mm, 1e-15 * c.dy_mm);
  EXPECT_NEAR(last.z, 10 * c.mm_per_value, 1e-15 * c.mm_per_value);
}

INSTANTIATE_TEST_SUITE_P(Table, TextMatrixHeader, ::testing::ValuesIn(kHeaders),
                         [](const auto& info) { return std::string(info.param.name); });

// The same surface written in other units reads back the same, to rounding.
TEST(TextScan, MatrixHeaderUnitsDoNotChangeTheSurface) {
  const Scan metres = readText("# Width: 0.00001 m\n# Height: 0.000005 m\n# Value units: m\n"
                               "1e-9 2e-9 3e-9 4e-9 5e-9\n6e-9 7e-9 8e-9 9e-9 1e-8\n");
  for (const char* text : {"# Width: 10 um\n# Height: 5 um\n# Value units: nm\n1 2 3 4 5\n6 7 8 9 10\n",
                           "# Width: 10000 nm\n# Height: 5000 nm\n# Value units: A\n10 20 30 40 50\n60 70 80 90 100\n"}) {
    const Scan other = readText(text);
    ASSERT_EQ(other.points.size(), metres.points.size());
    EXPECT_NEAR(other.dx_mm, metres.dx_mm, 1e-15 * metres.dx_mm);
    EXPECT_NEAR(other.dy_mm, metres.dy_mm, 1e-15 * metres.dy_mm);
    for (std::size_t i = 0; i < metres.points.size(); ++i) {
      EXPECT_NEAR(other.points[i].z, metres.points[i].z, 1e-15 * std::fabs(metres.points[i].z)) << i;
    }
  }
}

// Rows are counted before a node is handed out, however the reader is drained.
TEST(TextScan, MatrixHeaderRowsSetTheYSpacing) {
  std::string text = "# Width: 5 um\n# Height: 300 um\n# Value units: um\n";
  for (int r = 0; r < 300; ++r) text += "# a comment between rows\n\n0 1 2 3 " + std::to_string(r) + "\n";
  const Scan scan = readText(text);
  EXPECT_EQ(scan.rows, 300u);
  EXPECT_NEAR(scan.dy_mm, 1e-3, 1e-18);
  ASSERT_EQ(scan.points.size(), 1500u);
  EXPECT_NEAR(scan.points.back().y, 299e-3, 1e-15);
  EXPECT_NEAR(scan.points.back().z, 299e-3, 1e-15);
}

TEST(TextScan, TwoColumnsAreAProfile) {
  for (const char* text : {"1 2\n3 4\n", "# a profile\nx z\n0.5 1\n", "1,2\n3,4\n"}) {
    try {
      readText(text);
      FAIL() << text;
    } catch (const ReadError& e) {
      EXPECT_STREQ(e.what(), "scan.txt: this is a profile (x z); areal analysis needs a raster or x y z points");
    }
  }
}

// ---- UTF-16 ----

// `text` (ASCII and the two-byte characters below) as UTF-16 after its mark.
std::string utf16(const std::u16string& text, bool little_endian) {
  std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (const char16_t unit : text) {
    const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
    out += little_endian ? std::string{low, high} : std::string{high, low};
  }
  return out;
}

class TextUtf16 : public ::testing::TestWithParam<bool> {};

TEST_P(TextUtf16, IsReadAsItsText) {
  // A micro sign, and an emoji (a surrogate pair) in a comment.
  const std::u16string text = u"# Channel: Height \U0001F600\n# Width: 10 \u00B5m\n# Height: 5 \u00B5m\n"
                              u"# Value units: nm\r\n1\t2\t3\t4\t5\r\n6\t7\t8\t9\t10\r\n";
  const std::string file = graniq_test::writeTemp("utf16.txt", utf16(text, GetParam()));
  const Scan scan = readScan(file, ReadOptions{});
  EXPECT_EQ(scan.format, "text");
  EXPECT_EQ(scan.channel, "Height \xF0\x9F\x98\x80");
  EXPECT_NEAR(scan.dx_mm, 2e-3, 1e-18);
  EXPECT_NEAR(scan.dy_mm, 2.5e-3, 1e-18);
  ASSERT_EQ(scan.points.size(), 10u);
  EXPECT_NEAR(scan.points.back().z, 1e-5, 1e-20);
  // And x y z points under a suffix of their own.
  const std::string points = graniq_test::writeTemp("utf16.xyz", utf16(u"x y z\n1 2 3\n", GetParam()));
  EXPECT_EQ(readScan(points, ReadOptions{}).points.size(), 1u);
}

TEST_P(TextUtf16, CutCharactersAreRefused) {
  const std::string odd = graniq_test::writeTemp("odd.txt", utf16(u"1 2 3\n", GetParam()) + "4");
  EXPECT_THROW(readScan(odd, ReadOptions{}), ReadError);
  const std::string half = graniq_test::writeTemp("half.txt", utf16(u"1 2 3 \xD800", GetParam()));
  try {
    readScan(half, ReadOptions{});
    FAIL();
  } catch (const ReadError& e) {
    EXPECT_NE(std::string(e.what()).find("half a surrogate pair"), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, TextUtf16, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "LittleEndian" : "BigEndian"); });

// ---- The shared example: a height matrix an AFM program exported ----

TEST(TextRealFile, Matrix3GivesTheFactsOfItsAfmScan) {
  const std::string path = realScanPath("matrix-3.txt");
  ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing";
  const Scan scan = readScan(path, ReadOptions{});
  EXPECT_EQ(scan.format, "text");
  EXPECT_EQ(scan.channel, "ZSensor");
  ASSERT_EQ(scan.columns, 256u);
  ASSERT_EQ(scan.rows, 256u);
  EXPECT_EQ(scan.invalid_count, 0u);
  EXPECT_NEAR(scan.dx_mm, 3.90625e-05, 1e-18);
  EXPECT_NEAR(scan.dy_mm, 3.90625e-05, 1e-18);
  Raster raster;
  raster.columns = scan.columns;
  raster.rows = scan.rows;
  raster.dx_m = scan.dx_mm / 1e3;
  raster.dy_m = scan.dy_mm / 1e3;
  for (const gq_point& p : scan.points) raster.heights_m.push_back(p.z / 1e3);
  ASSERT_EQ(raster.heights_m.size(), 256u * 256u);
  const Facts f = factsOf(raster);
  // The exporter levelled the heights: their RMS is already the Sq after a
  // plane, and that is the one of the AFM file it came from (3.52229e-08 m)
  // to the five significant digits the export writes.
  EXPECT_NEAR(f.plane_sq, 3.52229e-08, 1e-4 * 3.52229e-08);
  EXPECT_NEAR(f.rms, f.plane_sq, 1e-6 * f.plane_sq);
}

}  // namespace
}  // namespace graniq::readers
