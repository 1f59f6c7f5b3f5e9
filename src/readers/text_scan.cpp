// Text scans: "x y z" per line, optionally under one line of column names as
// scanners and point-cloud tools write them ("X,Y,Z", "//X,Y,Z", "x y z intensity").

#include "readers/scan_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace graniq::readers {
namespace {

// "<what> '<path>': <strerror(errno)>"; call right after the failing call.
std::string errnoText(const std::string& what, const std::string& path) {
  return what + " '" + path + "': " + std::strerror(errno);
}

bool isSeparator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\r' || c == '\v' || c == '\f';
}

// Takes one number off the front of `rest`. A number must be followed by a
// separator or the end of the line, so "1.5mm" or "1.2.3" are rejected rather
// than silently truncated.
bool takeNumber(std::string_view& rest, double& value) {
  std::size_t i = 0;
  while (i < rest.size() && isSeparator(rest[i])) ++i;
  const char* first = rest.data() + i;
  const char* const last = rest.data() + rest.size();
  // from_chars does not accept a leading '+', which some exporters write.
  if (first != last && *first == '+') {
    ++first;
    if (first != last && *first == '-') return false;
  }
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || (ptr != last && !isSeparator(*ptr))) return false;
  rest.remove_prefix(static_cast<std::size_t>(ptr - rest.data()));
  return true;
}

std::string quotedExcerpt(std::string_view line) {
  constexpr std::size_t kMax = 60;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return "\"" + printableExcerpt(line, kMax) + "\"";
}

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSeparator(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !isSeparator(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// A column name as exporters write it, reduced to its bare lower-case name:
// "//X" -> "x", "\"Y\"" -> "y", "Z[mm]" or "Z(mm)" -> "z". Empty when the
// field is not a name (a name starts with a letter or an underscore).
std::string bareName(std::string_view field) {
  while (!field.empty() && (field.front() == '/' || field.front() == '"' || field.front() == '\''))
    field.remove_prefix(1);
  while (!field.empty() && (field.back() == '"' || field.back() == '\'')) field.remove_suffix(1);
  if (field.empty() || !(std::isalpha(static_cast<unsigned char>(field.front())) || field.front() == '_'))
    return {};
  field = field.substr(0, field.find_first_of("[("));
  std::string name(field);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

// Columns holding x, y and z, 0-based.
using Columns = std::array<std::size_t, 3>;
constexpr Columns kFirstThree{0, 1, 2};

// When `line` is a line of column names, true and the columns to read: those
// named x, y and z when the header names each of them once, else the first
// three. A "//" standing alone before the names is part of the header.
bool parseHeader(std::string_view line, Columns& columns) {
  std::vector<std::string_view> fields = splitFields(line);
  if (!fields.empty() && fields.front().find_first_not_of('/') == std::string_view::npos)
    fields.erase(fields.begin());
  if (fields.empty()) return false;
  std::array<int, 3> found{-1, -1, -1};
  std::array<int, 3> seen{0, 0, 0};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string name = bareName(fields[i]);
    if (name.empty()) return false;
    if (name.size() == 1 && name[0] >= 'x' && name[0] <= 'z') {
      const int axis = name[0] - 'x';
      found[axis] = static_cast<int>(i);
      ++seen[axis];
    }
  }
  columns = kFirstThree;
  if (seen == std::array<int, 3>{1, 1, 1}) {
    for (int axis = 0; axis < 3; ++axis) columns[axis] = static_cast<std::size_t>(found[axis]);
  }
  return true;
}

// Reads the fields up to the last needed column; false if one of them is not a number.
bool parseRow(std::string_view rest, const Columns& columns, gq_point& p) {
  const std::size_t needed = *std::max_element(columns.begin(), columns.end()) + 1;
  double values[3] = {0, 0, 0};
  for (std::size_t i = 0; i < needed; ++i) {
    double v = 0;
    if (!takeNumber(rest, v)) return false;
    for (int axis = 0; axis < 3; ++axis)
      if (columns[axis] == i) values[axis] = v;
  }
  p = gq_point{values[0], values[1], values[2]};
  return true;
}

std::string rowExpectation(const Columns& columns) {
  if (columns == kFirstThree) return "expected three numbers \"x y z\"";
  return "expected numbers in columns " + std::to_string(columns[0] + 1) + ", " +
         std::to_string(columns[1] + 1) + " and " + std::to_string(columns[2] + 1) +
         " (x, y and z of the header)";
}

}  // namespace

std::string readWholeFile(const std::string& path, std::size_t max_bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw ReadError(errnoText("cannot open", path));

  struct stat info {};
  if (::fstat(::fileno(f), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(f);
    errno = EISDIR;
    throw ReadError(errnoText("cannot read", path));
  }
  std::string data;
  // A regular file is read straight into the buffer with one call; the chunk
  // loop picks up pipes and files that grew in the meantime.
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    data.resize(std::min(static_cast<std::size_t>(info.st_size), max_bytes));
    data.resize(std::fread(data.data(), 1, data.size(), f));
  }
  char chunk[1 << 16];
  std::size_t n;
  while (data.size() < max_bytes &&
         (n = std::fread(chunk, 1, std::min(sizeof chunk, max_bytes - data.size()), f)) > 0)
    data.append(chunk, n);
  const bool failed = std::ferror(f) != 0;
  const int savedErrno = errno;
  std::fclose(f);
  if (failed) {
    errno = savedErrno;
    throw ReadError(errnoText("cannot read", path));
  }
  return data;
}

Scan readTextScan(const std::string& path, std::string_view bytes, const ReadOptions& options) {
  (void)options;
  std::string_view text(bytes);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  Scan scan;
  scan.format = "text";
  scan.points.reserve(text.size() / 24);  // a typical line is a little longer

  Columns columns = kFirstThree;
  bool firstContentLine = true;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);

    std::size_t start = 0;
    while (start < line.size() && isSeparator(line[start])) ++start;
    if (start == line.size() || line[start] == '#') continue;

    gq_point p{};
    if (parseRow(line.substr(start), columns, p)) {
      scan.points.push_back(p);
    } else if (!(firstContentLine && parseHeader(line.substr(start), columns))) {
      throw ReadError(path + ": line " + std::to_string(lineNumber) + ": " +
                      rowExpectation(columns) + ", got " + quotedExcerpt(line));
    }
    firstContentLine = false;
  }
  return scan;
}

}  // namespace graniq::readers
