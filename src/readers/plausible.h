// What a reader may hand on from a file: numbers an instrument could have
// written and text that is safe on a terminal. Every reader passes each header
// number that becomes a length, and every height, through these checks, and
// every text it quotes in a message or stores in a Raster or Scan field
// through printableExcerpt, so that the bounds below hold for all formats.
#pragma once

#include "readers/raster.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace graniq::readers {

// ---- The bounds, metres: one table for every format ----

// Below a femtometre no instrument resolves a pixel, a scan or a wavelength.
constexpr double kShortestLength_m = 1e-15;
// Above a kilometre no scan has a pixel, an extent, an offset or a height;
// well inside single precision even times 2^31 pixels.
constexpr double kLongestLength_m = 1e3;
// Metres per stored unit: below this the whole range of a 32-bit raw value
// spans less than a femtometre.
constexpr double kSmallestStep_m = 1e-25;

// ---- Header numbers: ReadError naming `field` and the value otherwise ----

// A pixel spacing, a scan extent or a wavelength, in metres after the unit
// conversion: finite and from kShortestLength_m to kLongestLength_m.
// @return metres
double plausibleLength(double metres, std::string_view field);

// A position in metres (a lateral or height offset): 0, or finite, not
// subnormal and at most kLongestLength_m in magnitude.
double plausibleOffset(double metres, std::string_view field);

// Metres per stored unit of a height (a height scale, after every factor and
// unit conversion), either sign: its magnitude from kSmallestStep_m to
// kLongestLength_m. Integer raw values times such a scale are always finite
// heights.
double plausibleScale(double metres_per_unit, std::string_view field);

// A unitless header factor (an aspect ratio, an obliquity, a multiplier):
// finite, greater than 0 and not subnormal.
double positiveHeaderNumber(double value, std::string_view field);

// ---- Heights ----

// `metres` when it is a height an instrument could have measured (finite, 0 or
// not subnormal, at most kLongestLength_m in magnitude), else NaN: the pixel
// is invalid and counted as such.
double plausibleHeight(double metres);

// ---- Messages ----

// A number as messages show it: six significant digits, exponent when needed
// ("1e-310", "4.94066e-324", "inf").
std::string numberText(double value);

// `text` cut to `max_chars` bytes ("..." appended when cut), with every byte that
// could drive a terminal written as \xHH: control codes (C0, DEL and C1),
// bidirectional overrides and bytes that are not UTF-8. Printable ASCII and
// other UTF-8 characters pass unchanged. Apply it where file text enters a
// message or a Raster or Scan field; printable output passes again unchanged.
std::string printableExcerpt(std::string_view text, std::size_t max_chars = 200);

}  // namespace graniq::readers
