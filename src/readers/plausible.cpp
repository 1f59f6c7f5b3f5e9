#include "readers/plausible.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace graniq::readers {
namespace {

// Finite and not subnormal (0 passes).
bool normalOrZero(double value) { return value == 0.0 || std::isnormal(value); }

[[noreturn]] void refuse(std::string_view field, double value, const char* unit, const std::string& rule) {
  throw ReadError(std::string(field) + " is " + numberText(value) + unit + "; " + rule);
}

// The length of the UTF-8 sequence that starts `text`, 0 when it is not one
// (a stray continuation byte, an overlong or cut sequence, a surrogate).
std::size_t utf8Length(std::string_view text, char32_t& code) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t n = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (c & 0x3Fu);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

// Characters a terminal acts on rather than shows: C1 controls and the
// bidirectional embeddings, overrides and isolates.
bool isControl(char32_t code) {
  return (code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

double plausibleLength(double metres, std::string_view field) {
  if (!(metres >= kShortestLength_m && metres <= kLongestLength_m)) {
    refuse(field, metres, " m", "a length must be from " + numberText(kShortestLength_m) + " m to " +
                                    numberText(kLongestLength_m) + " m");
  }
  return metres;
}

double plausibleOffset(double metres, std::string_view field) {
  if (!normalOrZero(metres) || !(std::fabs(metres) <= kLongestLength_m)) {
    refuse(field, metres, " m", "an offset must be 0 or of a magnitude from " + numberText(DBL_MIN) + " m to " +
                                    numberText(kLongestLength_m) + " m");
  }
  return metres;
}

double plausibleScale(double metres_per_unit, std::string_view field) {
  const double magnitude = std::fabs(metres_per_unit);
  if (!(magnitude >= kSmallestStep_m && magnitude <= kLongestLength_m)) {
    refuse(field, metres_per_unit, " m per stored unit",
           "a height scale must be of a magnitude from " + numberText(kSmallestStep_m) + " m to " +
               numberText(kLongestLength_m) + " m per stored unit");
  }
  return metres_per_unit;
}

double positiveHeaderNumber(double value, std::string_view field) {
  if (!(std::isnormal(value) && value > 0.0)) refuse(field, value, "", "it must be a positive number");
  return value;
}

double plausibleHeight(double metres) {
  return normalOrZero(metres) && std::fabs(metres) <= kLongestLength_m ? metres : std::nan("");
}

std::string numberText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string printableExcerpt(std::string_view text, std::size_t max_chars) {
  const bool cut = text.size() > max_chars;
  if (cut) text = text.substr(0, max_chars);
  std::string out;
  out.reserve(text.size() + (cut ? 3 : 0));
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text[0]);
    std::size_t n = 1;
    char32_t code = c;
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else if (c >= 0x80 && (n = utf8Length(text, code)) > 0 && !isControl(code)) {
      out.append(text.substr(0, n));
    } else {
      n = 1;
      static const char* const kHex = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    text.remove_prefix(n);
  }
  if (cut) out += "...";
  return out;
}

}  // namespace graniq::readers
