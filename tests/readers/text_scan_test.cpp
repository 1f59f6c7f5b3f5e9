// The text reader's rules: one leading header line of column names, height
// matrices only with a spacing, decimal commas refused, units of the header
// honoured or refused, NaN rows counted, files without points refused, and
// bad rows named by their line.

#include "readers/scan_reader.h"

#include <gtest/gtest.h>

#include <cmath>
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
};

INSTANTIATE_TEST_SUITE_P(Table, TextBad, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace graniq::readers
