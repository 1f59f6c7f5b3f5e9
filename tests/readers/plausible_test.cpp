// The checks every reader applies to what it takes from a file: numbers at
// the edges of each bound, and text that could drive a terminal.
#include "readers/plausible.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace graniq::readers {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// The smallest positive double. Six significant digits print it as 4.94066e-324, and the literal
// 5e-324 in the scale rows rounds to this same value, so both expect the same text.
constexpr double kSubnormal = 4.9406564584124654e-324;

// One row of the number table. The std::function member lets checks with the same signature but
// different bounds share a single test body.
struct NumberCase {
  const char* name;
  std::function<double(double, std::string_view)> check;
  double value;
  bool accepted;
  // Matched as a prefix, so it runs on into the unit or the semicolon: "0;" cannot be satisfied by
  // a message showing 0.5. Accepted rows leave it empty and it is not read.
  const char* shown;  // the value as the message must show it, when refused
};

class HeaderNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(HeaderNumbers, PassOrNameTheFieldAndTheValue) {
  const NumberCase& c = GetParam();
  if (c.accepted) {
    // Exact equality, since an accepted number must come back unrounded and unclamped.
    EXPECT_EQ(c.check(c.value, "the field"), c.value);
    return;
  }
  try {
    c.check(c.value, "the field");
    // Reached only when the check returned instead of throwing. An exception other than ReadError
    // escapes the handler and fails the test too.
    FAIL() << "accepted " << c.value;
  } catch (const ReadError& e) {
    const std::string text = e.what();
    // Searching backwards from position 0 can match only at the start, so the result is 0 or npos,
    // and the rest of the message stays free.
    EXPECT_EQ(text.rfind("the field is " + std::string(c.shown), 0), 0u) << text;
  }
}

const NumberCase kNumbers[] = {
    {"length_typical", plausibleLength, 3.484e-6, true, ""},
    {"length_femtometre", plausibleLength, 1e-15, true, ""},
    {"length_kilometre", plausibleLength, 1e3, true, ""},
    {"length_zero", plausibleLength, 0.0, false, "0 m"},
    {"length_negative", plausibleLength, -1e-6, false, "-1e-06 m"},
    {"length_below_a_femtometre", plausibleLength, 1e-16, false, "1e-16 m"},
    {"length_subnormal", plausibleLength, kSubnormal, false, "4.94066e-324 m"},
    {"length_1e308", plausibleLength, 1e308, false, "1e+308 m"},
    {"length_infinite", plausibleLength, kInf, false, "inf m"},
    {"length_nan", plausibleLength, std::nan(""), false, "nan m"},
    {"offset_zero", plausibleOffset, 0.0, true, ""},
    {"offset_negative", plausibleOffset, -0.25, true, ""},
    {"offset_subnormal", plausibleOffset, 1e-310, false, "1e-310 m"},
    {"offset_1e308", plausibleOffset, -1e308, false, "-1e+308 m"},
    {"offset_nan", plausibleOffset, std::nan(""), false, "nan m"},
    {"scale_afm_32_bit", plausibleScale, 1.5e-15, true, ""},
    {"scale_negative", plausibleScale, -6e-9, true, ""},
    {"scale_zero", plausibleScale, 0.0, false, "0 m per stored unit"},
    {"scale_subnormal", plausibleScale, 5e-324, false, "4.94066e-324 m per stored unit"},
    {"scale_tiny", plausibleScale, 1e-300, false, "1e-300 m per stored unit"},
    {"scale_1e308", plausibleScale, 1e308, false, "1e+308 m per stored unit"},
    {"scale_infinite", plausibleScale, -kInf, false, "-inf m per stored unit"},
    {"factor_one", positiveHeaderNumber, 1.0, true, ""},
    {"factor_huge", positiveHeaderNumber, 1e300, true, ""},
    {"factor_zero", positiveHeaderNumber, 0.0, false, "0;"},
    {"factor_subnormal", positiveHeaderNumber, 1e-310, false, "1e-310;"},
    {"factor_negative", positiveHeaderNumber, -2.0, false, "-2;"},
};

// Row names become test name suffixes, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, HeaderNumbers, ::testing::ValuesIn(kNumbers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Heights, OnlyMeasurableOnesPass) {
  for (const double h : {0.0, -0.0, 1e-300, -3e-9, 999.0, -1e3}) EXPECT_EQ(plausibleHeight(h), h) << h;
  // A refused height becomes NaN rather than an exception. 1000.5 lies just past the accepted 1e3,
  // and 1e-310 is subnormal while the accepted 1e-300 is not.
  for (const double h : {kInf, -kInf, std::nan(""), 1e-310, -kSubnormal, 1000.5, 1e300}) {
    EXPECT_TRUE(std::isnan(plausibleHeight(h))) << h;
  }
}

struct TextCase {
  const char* name;
  // A std::string, so that a row can carry a NUL by giving its length.
  std::string text;
  // Counts input bytes, not output characters: a limit of 2 on "a\xC3\xA9" splits the two-byte
  // character, and the lone lead byte is then escaped.
  std::size_t max_chars;
  std::string shown;
};

class FileText : public ::testing::TestWithParam<TextCase> {};

TEST_P(FileText, ReachesTheTerminalEscaped) {
  const TextCase& c = GetParam();
  const std::string once = printableExcerpt(c.text, c.max_chars);
  EXPECT_EQ(once, c.shown);
  // Passing the full size rules out a second cut. Backslashes must therefore pass through
  // unescaped.
  EXPECT_EQ(printableExcerpt(once, once.size()), once) << "escaping twice changes the text";
}

// Some literals are split in two because a hex escape takes in every hex digit after it: "\x9B31m"
// would be read as one oversized escape.
const TextCase kTexts[] = {
    {"ascii", "ZSensor", 200, "ZSensor"},
    {"escape_sequence", "nm\x1b[2J\x1b]0;owned\x07", 200, "nm\\x1b[2J\\x1b]0;owned\\x07"},
    {"newline_and_nul", std::string("a\nb\0c", 5), 200, "a\\x0ab\\x00c"},
    {"utf8_micro", "\xC2\xB5m", 200, "\xC2\xB5m"},
    {"latin1_micro", "\xB5m", 200, "\\xb5m"},
    {"c1_csi_in_utf8", "\xC2\x9B" "31m", 200, "\\xc2\\x9b31m"},
    {"bidi_override", "a\xE2\x80\xAE" "b", 200, "a\\xe2\\x80\\xaeb"},
    {"overlong_slash", "\xC0\xAF", 200, "\\xc0\\xaf"},
    {"cut", "abcdefgh", 3, "abc..."},
    {"cut_inside_a_character", "a\xC3\xA9", 2, "a\\xc3..."},
};

INSTANTIATE_TEST_SUITE_P(Table, FileText, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace graniq::readers
