#include "readers/header_text.h"
#include "readers/plausible.h"

#include "readers/length_units.h"
#include "readers/raster.h"
#include "readers/scan_reader.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace graniq::readers {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Blanks, line ends, NUL and the DOS end-of-file mark that ends some headers.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0' || c == '\x1a'; }

// The number at the front of `text` and the rest after it; false when `text`
// does not start with a finite number.
bool takeNumber(std::string_view text, double& value, std::string_view& rest) {
  text = trimBlanks(text);
  const char* first = text.data();
  const char* const last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || !std::isfinite(value)) return false;
  rest = text.substr(static_cast<std::size_t>(end - text.data()));
  return true;
}

std::string quoted(std::string_view text) { return "'" + printableExcerpt(text) + "'"; }

std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

}  // namespace

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string latin1FromUtf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(bytes[little_endian ? i : i + 1]);
    const auto hi = static_cast<unsigned char>(bytes[little_endian ? i + 1 : i]);
    if (lo == 0 && hi == 0) break;
    out += hi == 0 ? static_cast<char>(lo) : '?';
  }
  return out;
}

std::string shortNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

bool sameTextIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool containsIgnoringCase(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(),
                     [](char x, char y) { return lower(x) == lower(y); }) != text.end();
}

bool parseNumber(std::string_view text, double& value) {
  std::string_view rest;
  return takeNumber(text, value, rest) && trimBlanks(rest).empty();
}

double headerNumber(std::string_view text, const std::string& what) {
  double value = 0.0;
  if (!parseNumber(text, value)) throw ReadError(what + " holds " + quoted(trimBlanks(text)) + " where a number belongs");
  return value;
}

std::size_t headerCount(std::string_view text, const std::string& what, std::size_t max) {
  const double value = headerNumber(text, what);
  if (value < 0.0 || value > static_cast<double>(max) || value != std::floor(value)) {
    throw ReadError(what + " must be a whole number from 0 to " + std::to_string(max) + ", got " +
                    quoted(trimBlanks(text)));
  }
  return static_cast<std::size_t>(value);
}

Quantity headerQuantity(std::string_view text, const std::string& what) {
  Quantity q;
  std::string_view rest;
  if (!takeNumber(text, q.value, rest)) {
    throw ReadError(what + " holds " + quoted(trimBlanks(text)) + " where a number and its unit belong");
  }
  q.unit = std::string(trimBlanks(rest));
  return q;
}

double headerLength(std::string_view text, const std::string& what) {
  const Quantity q = headerQuantity(text, what);
  const double per_unit = metresPerUnit(q.unit);
  if (per_unit == 0.0) {
    throw ReadError(what + " has the unit " + quoted(q.unit) + ", which is not a length");
  }
  return q.value * per_unit;
}

std::vector<HeaderSection> parseSections(std::string_view text, char separator) {
  std::vector<HeaderSection> sections(1);
  while (!text.empty()) {
    const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
    const std::string_view line = trimBlanks(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      sections.push_back(HeaderSection{std::string(trimBlanks(line.substr(1, line.size() - 2))), {}});
      continue;
    }
    const std::size_t at = line.find(separator);
    if (at == std::string_view::npos || at == 0) continue;
    sections.back().fields.emplace_back(std::string(trimBlanks(line.substr(0, at))),
                                        std::string(trimBlanks(line.substr(at + 1))));
  }
  return sections;
}

const HeaderSection* findSection(const std::vector<HeaderSection>& sections, std::string_view name) {
  for (const HeaderSection& section : sections) {
    if (sameTextIgnoringCase(section.name, name)) return &section;
  }
  return nullptr;
}

const std::string* findField(const HeaderSection& section, std::string_view key) {
  for (const auto& [name, value] : section.fields) {
    if (sameTextIgnoringCase(name, key)) return &value;
  }
  return nullptr;
}

HeaderIndex::HeaderIndex(const std::vector<HeaderSection>& sections) {
  for (const HeaderSection& section : sections) {
    sections_.emplace(lowerCase(section.name), &section);
    for (const auto& [key, value] : section.fields) fields_.emplace(lowerCase(key), &value);
  }
}

const HeaderSection* HeaderIndex::section(std::string_view name) const {
  const auto it = sections_.find(lowerCase(name));
  return it == sections_.end() ? nullptr : it->second;
}

const std::string* HeaderIndex::field(std::string_view key) const {
  const auto it = fields_.find(lowerCase(key));
  return it == fields_.end() ? nullptr : it->second;
}

}  // namespace graniq::readers
