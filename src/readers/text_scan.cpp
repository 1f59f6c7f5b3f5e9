// Text scans: "x y z" per line, optionally under one line of column names as
// scanners and point-cloud tools write them ("X,Y,Z", "//X,Y,Z", "x y z intensity").

#include "readers/scan_reader.h"

#include "readers/length_units.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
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

// The unit written with a column name: "X[um]" -> "um", "(mm)" -> "mm"; empty
// when the field carries none.
std::string_view unitOf(std::string_view field) {
  const std::size_t open = field.find_first_of("[(");
  if (open == std::string_view::npos) return {};
  const std::size_t close = field.find_first_of("])", open + 1);
  return field.substr(open + 1, (close == std::string_view::npos ? field.size() : close) - open - 1);
}

bool isUnitOnly(std::string_view field) {
  while (!field.empty() && (field.front() == '"' || field.front() == '\'')) field.remove_prefix(1);
  return !field.empty() && (field.front() == '[' || field.front() == '(');
}

// The header's column names: which columns hold x, y and z, and the unit
// written with each of the three (empty when none).
struct Header {
  Columns columns = kFirstThree;
  bool named = false;  // the header names x, y and z once each
  std::array<std::string, 3> units;
};

// When `line` is a line of column names, true and what it says: the columns
// named x, y and z when the header names each of them once, else the first
// three. A "//" standing alone before the names is part of the header, and so
// is a unit standing alone after a name ("x (mm)").
bool parseHeader(std::string_view line, Header& header) {
  std::vector<std::string_view> fields = splitFields(line);
  if (!fields.empty() && fields.front().find_first_not_of('/') == std::string_view::npos)
    fields.erase(fields.begin());
  if (fields.empty() || isUnitOnly(fields.front())) return false;
  std::array<int, 3> found{-1, -1, -1};
  std::array<int, 3> seen{0, 0, 0};
  std::array<std::string, 3> units;
  int column = -1;
  int axis_of_column = -1;
  for (const std::string_view field : fields) {
    if (isUnitOnly(field)) {
      if (axis_of_column >= 0) units[axis_of_column] = std::string(unitOf(field));
      continue;
    }
    const std::string name = bareName(field);
    if (name.empty()) return false;
    ++column;
    axis_of_column = -1;
    if (name.size() == 1 && name[0] >= 'x' && name[0] <= 'z') {
      axis_of_column = name[0] - 'x';
      found[axis_of_column] = column;
      ++seen[axis_of_column];
      units[axis_of_column] = std::string(unitOf(field));
    }
  }
  header = Header{};
  if (seen == std::array<int, 3>{1, 1, 1}) {
    header.named = true;
    for (int axis = 0; axis < 3; ++axis) header.columns[axis] = static_cast<std::size_t>(found[axis]);
  }
  for (int axis = 0; axis < 3; ++axis)
    if (seen[axis] == 1) header.units[axis] = units[axis];
  return true;
}

// Every field of the line as a number; false when one is not.
bool parseAllNumbers(std::string_view rest, std::vector<double>& values) {
  values.clear();
  for (;;) {
    std::size_t i = 0;
    while (i < rest.size() && isSeparator(rest[i])) ++i;
    if (i == rest.size()) return true;
    double v = 0;
    if (!takeNumber(rest, v)) return false;
    values.push_back(v);
  }
}

// "1,5;2,25;0,003" or "1,5 2,25 0,003": commas inside numbers whose fields are
// separated otherwise. Splitting there would silently read other numbers.
bool hasDecimalComma(std::string_view line) {
  if (line.find(',') == std::string_view::npos) return false;
  if (line.find(';') != std::string_view::npos) return true;
  std::size_t fields = 0;
  bool comma_inside = false;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const std::size_t start = i;
    while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i == start) continue;
    ++fields;
    const std::string_view field = line.substr(start, i - start);
    for (std::size_t k = 1; k + 1 < field.size(); ++k) {
      if (field[k] == ',' && std::isdigit(static_cast<unsigned char>(field[k - 1])) &&
          std::isdigit(static_cast<unsigned char>(field[k + 1])))
        comma_inside = true;
    }
  }
  return fields > 1 && comma_inside;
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
  std::string_view text(bytes);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  Scan scan;
  scan.format = "text";
  scan.points.reserve(text.size() / 24);  // a typical line is a little longer

  Header header;
  std::array<double, 3> to_mm{1.0, 1.0, 1.0};
  bool first_content_line = true;
  bool matrix = false;
  std::size_t matrix_columns = 0;
  std::vector<double> values;
  std::size_t line_number = 0;
  const auto lineError = [&](const std::string& what) {
    return ReadError(path + ": line " + std::to_string(line_number) + ": " + what);
  };
  while (!text.empty()) {
    ++line_number;
    const std::size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);

    std::size_t start = 0;
    while (start < line.size() && isSeparator(line[start])) ++start;
    if (start == line.size() || line[start] == '#') continue;
    const std::string_view content = line.substr(start);
    if (hasDecimalComma(content)) {
      throw lineError("decimal commas are not supported, got " + quotedExcerpt(line) +
                      "; write numbers with a decimal point");
    }

    // 1. A first line of more than four numbers starts a height matrix,
    // unless a header named the x, y and z columns.
    const bool all_numbers = parseAllNumbers(content, values);
    if (all_numbers && !matrix && scan.points.empty() && scan.invalid_count == 0 && !header.named &&
        values.size() > 4) {
      if (!(options.matrix_spacing_mm > 0)) {
        throw lineError("the file looks like a height matrix of " + std::to_string(values.size()) +
                        " columns; give its node spacing (" + std::string(kSpacingHint) + ") to read it as one");
      }
      matrix = true;
      matrix_columns = values.size();
      scan.columns = matrix_columns;
      scan.dx_mm = scan.dy_mm = options.matrix_spacing_mm;
    }
    if (matrix) {
      if (!all_numbers || values.size() != matrix_columns) {
        throw lineError("expected a row of " + std::to_string(matrix_columns) + " heights, got " +
                        quotedExcerpt(line));
      }
      const double y = static_cast<double>(scan.rows) * options.matrix_spacing_mm;
      for (std::size_t c = 0; c < matrix_columns; ++c) {
        if (std::isnan(values[c])) {
          ++scan.invalid_count;
          continue;
        }
        scan.points.push_back(gq_point{static_cast<double>(c) * options.matrix_spacing_mm, y, values[c] * to_mm[2]});
      }
      ++scan.rows;
      continue;
    }

    // 2. Points, or the one leading line of column names.
    gq_point p{};
    if (parseRow(content, header.columns, p)) {
      if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) {
        ++scan.invalid_count;
      } else {
        scan.points.push_back(gq_point{p.x * to_mm[0], p.y * to_mm[1], p.z * to_mm[2]});
      }
    } else if (first_content_line && parseHeader(content, header)) {
      for (int axis = 0; axis < 3; ++axis) {
        if (header.units[axis].empty()) continue;
        const double metres = metresPerUnit(header.units[axis]);
        if (metres == 0.0) {
          throw lineError("unknown unit \"" + printableExcerpt(header.units[axis], 20) + "\" of column " +
                          static_cast<char>('x' + axis) + "; known: nm, um (or \xC2\xB5m), mm, m");
        }
        to_mm[axis] = metres / 1e-3;
      }
    } else {
      throw lineError(rowExpectation(header.columns) + ", got " + quotedExcerpt(line));
    }
    first_content_line = false;
  }
  if (scan.points.empty()) {
    throw ReadError(path + ": the file holds no points" +
                    (scan.invalid_count > 0 ? " (" + std::to_string(scan.invalid_count) + " rows are NaN)" : ""));
  }
  return scan;
}

}  // namespace graniq::readers
