// Text scans: "x y z" per line, optionally under one line of column names as
// scanners and point-cloud tools write them ("X,Y,Z", "//X,Y,Z", "x y z intensity").

#include "readers/plausible.h"
#include "readers/length_units.h"
#include "readers/point_reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string_view>

namespace graniq::readers {
namespace {

bool isSeparator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\r' || c == '\v' || c == '\f';
}

// Takes one number off the front of `rest`. A number must be followed by a
// separator or the end of the line, so "1.5mm" or "1.2.3" are rejected rather
// than silently truncated.
bool takeNumber(std::string_view& rest, double& value) {
  std::size_t i = 0;
  while (i < rest.size() && isSeparator(rest[i])) ++i;
  std::size_t end = i;
  while (end < rest.size() && !isSeparator(rest[end])) ++end;
  if (!parseNumberToken(rest.substr(i, end - i), value)) return false;
  rest.remove_prefix(end);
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


// The longest line read: a height matrix row of a million nodes fits.
constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

// The unit reported for the three axes' factors: the common one, else "mixed".
std::string unitOfAxes(const std::array<double, 3>& metres) {
  if (metres[0] != metres[1] || metres[1] != metres[2]) return "mixed";
  return lengthUnitName(metres[0]);
}

class TextReader final : public PointReader {
 public:
  TextReader(const std::string& name, ByteSource& source, const ReadOptions& options)
      : PointReader(name, source, "text"), options_(options) {}

 private:
  bool readPoints(std::vector<gq_point>& chunk, std::size_t max_points) override {
    for (;;) {
      // 1. The rest of a matrix row that the last chunk cut off.
      while (next_node_ < row_.size()) {
        if (chunk.size() >= max_points) return true;
        const std::size_t c = next_node_++;
        keepMillimetres(gq_point{static_cast<double>(c) * options_.matrix_spacing_mm, row_y_mm_, row_[c] * to_mm_[2]},
                        chunk);
      }
      if (chunk.size() >= max_points) return true;

      // 2. The next line.
      std::string_view line;
      bool more = false;
      try {
        more = stream_.line(line, kMaxLineBytes, "the line");
      } catch (const ReadError& e) {
        throw lineError(line_number_ + 1, e.what());
      }
      if (!more) {
        if (delivered_ == 0 && chunk.empty()) {
          throw ReadError(name_ + ": the file holds no points" +
                          (info_.invalid_count > 0 ? " (" + std::to_string(info_.invalid_count) + " rows are NaN)"
                                                   : ""));
        }
        return false;
      }
      if (line_number_++ == 0 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
      readLine(line, chunk);
    }
  }

  std::string position() const override { return "line " + std::to_string(line_number_); }

  ReadError lineError(std::size_t line_number, const std::string& what) const {
    return ReadError(name_ + ": line " + std::to_string(line_number) + ": " + what);
  }

  void readLine(std::string_view line, std::vector<gq_point>& chunk) {
    std::size_t start = 0;
    while (start < line.size() && isSeparator(line[start])) ++start;
    if (start == line.size() || line[start] == '#') return;
    const std::string_view content = line.substr(start);
    if (hasDecimalComma(content)) {
      throw lineError(line_number_, "decimal commas are not supported, got " + quotedExcerpt(line) +
                                        "; write numbers with a decimal point");
    }

    // 1. A first line of more than four numbers starts a height matrix,
    // unless a header named the x, y and z columns.
    const bool all_numbers = parseAllNumbers(content, values_);
    if (all_numbers && !matrix_ && !any_point_ && !header_.named && values_.size() > 4) {
      if (!(options_.matrix_spacing_mm > 0)) {
        throw lineError(line_number_, "the file looks like a height matrix of " + std::to_string(values_.size()) +
                                          " columns; give its node spacing (" + std::string(kSpacingHint) + ") to read it as one");
      }
      matrix_ = true;
      info_.columns = values_.size();
      info_.dx_mm = info_.dy_mm = options_.matrix_spacing_mm;
    }
    if (matrix_) {
      if (!all_numbers || values_.size() != info_.columns) {
        throw lineError(line_number_, "expected a row of " + std::to_string(info_.columns) + " heights, got " +
                                          quotedExcerpt(line));
      }
      row_y_mm_ = static_cast<double>(info_.rows) * options_.matrix_spacing_mm;
      row_.swap(values_);
      next_node_ = 0;
      ++info_.rows;
      return;
    }

    // 2. Points, or the one leading line of column names.
    gq_point p{};
    if (parseRow(content, header_.columns, p)) {
      any_point_ = true;
      keep(p.x, p.y, p.z, chunk);
    } else if (first_content_line_ && parseHeader(content, header_)) {
      std::array<double, 3> metres{1e-3, 1e-3, 1e-3};
      for (int axis = 0; axis < 3; ++axis) {
        if (header_.units[axis].empty()) continue;
        metres[axis] = metresPerUnit(header_.units[axis]);
        if (metres[axis] == 0.0) {
          throw lineError(line_number_, "unknown unit \"" + printableExcerpt(header_.units[axis], 20) + "\" of column " +
                                            static_cast<char>('x' + axis) + "; known: nm, um (or \xC2\xB5m), mm, m");
        }
        to_mm_[axis] = metres[axis] / 1e-3;
      }
      setScale(to_mm_, unitOfAxes(metres));
    } else {
      throw lineError(line_number_, rowExpectation(header_.columns) + ", got " + quotedExcerpt(line));
    }
    first_content_line_ = false;
  }

  ReadOptions options_;
  Header header_;
  std::array<double, 3> to_mm_{1.0, 1.0, 1.0};
  std::size_t line_number_ = 0;
  bool first_content_line_ = true;
  bool any_point_ = false;  // a row of x, y, z was read (NaN or not)
  bool matrix_ = false;
  std::vector<double> values_;  // the numbers of the current line
  std::vector<double> row_;     // the current matrix row's heights, in the file's unit
  std::size_t next_node_ = 0;   // the first node of row_ not yet handed out
  double row_y_mm_ = 0.0;
};

}  // namespace

std::unique_ptr<PointReader> openTextReader(const std::string& name, ByteSource& source, const ReadOptions& options) {
  return std::make_unique<TextReader>(name, source, options);
}

Scan readTextScan(const std::string& path, std::string_view bytes, const ReadOptions& options) {
  MemorySource source(bytes);
  TextReader reader(path, source, options);
  return readAllPoints(reader, 0);
}

}  // namespace graniq::readers
