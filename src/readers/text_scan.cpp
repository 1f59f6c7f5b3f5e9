// Text scans: "x y z" per line, optionally under one line of column names as
// scanners and point-cloud tools write them ("X,Y,Z", "//X,Y,Z", "x y z intensity"),
// and height matrices, whose comment lines may give their size and units as
// AFM programs export them ("# Width: 10.00 um", "# Value units: m").

#include "common/units.h"
#include "readers/channels.h"
#include "readers/header_text.h"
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

constexpr std::string_view kProfileMessage =
    "this is a profile (x z); areal analysis needs a raster or x y z points";

// ---- UTF-16 text ----

// The text of a source as UTF-8: after a UTF-16 byte order mark (either
// order) the text is converted, the mark dropped; any other input passes
// unchanged. Windows programs export text as UTF-16.
class Utf8Source final : public ByteSource {
 public:
  explicit Utf8Source(ByteSource& inner) : inner_(inner) {
    char mark[2];
    const std::size_t got = readAll(inner_, mark, 2);
    if (looksLikeUtf16Text(std::string_view(mark, got))) {
      utf16_ = true;
      little_endian_ = mark[0] == '\xFF';
    } else {
      out_.assign(mark, got);
    }
  }

  std::size_t read(char* out, std::size_t n) override {
    std::size_t done = 0;
    while (done < n) {
      if (at_ == out_.size()) {
        out_.clear();
        at_ = 0;
        // Text that needs no conversion goes straight through.
        if (!utf16_) return done + readAll(inner_, out + done, n - done);
        if (!refill()) break;
        continue;
      }
      const std::size_t k = std::min(n - done, out_.size() - at_);
      std::copy_n(out_.data() + at_, k, out + done);
      at_ += k;
      done += k;
    }
    return done;
  }

  uint64_t remaining() const override {
    if (utf16_) return UINT64_MAX;  // known only once converted
    const uint64_t left = inner_.remaining();
    return left == UINT64_MAX ? left : left + (out_.size() - at_);
  }

 private:
  static constexpr std::size_t kRun = std::size_t{1} << 16;

  void append(uint32_t code) {
    if (code < 0x80) {
      out_ += static_cast<char>(code);
    } else if (code < 0x800) {
      out_ += static_cast<char>(0xC0 | (code >> 6));
      out_ += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out_ += static_cast<char>(0xE0 | (code >> 12));
      out_ += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out_ += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out_ += static_cast<char>(0xF0 | (code >> 18));
      out_ += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out_ += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out_ += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // Up to `n` bytes of `source`, fewer only at its end.
  static std::size_t readAll(ByteSource& source, char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      const std::size_t got = source.read(out + done, n - done);
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  // The next run of the UTF-16 input converted into out_; false at its end.
  bool refill() {
    raw_.resize(kRun);
    std::size_t n = 0;
    if (odd_) raw_[n++] = odd_byte_;
    const std::size_t got = inner_.read(raw_.data() + n, kRun - n);
    n += got;
    if (got == 0) {
      if (odd_) throw ReadError("the UTF-16 text ends in half a character");
      if (high_ != 0) throw ReadError("the UTF-16 text ends in half a surrogate pair");
      return false;
    }
    odd_ = false;
    std::size_t i = 0;
    for (; i + 1 < n; i += 2) {
      const auto first = static_cast<unsigned char>(raw_[i]);
      const auto second = static_cast<unsigned char>(raw_[i + 1]);
      const uint32_t unit = little_endian_ ? (first | second << 8) : (first << 8 | second);
      const bool low_half = unit >= 0xDC00 && unit <= 0xDFFF;
      if (high_ != 0) {
        if (!low_half) throw ReadError("the UTF-16 text holds half a surrogate pair");
        append(0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00));
        high_ = 0;
      } else if (unit >= 0xD800 && unit <= 0xDBFF) {
        high_ = unit;
      } else if (low_half) {
        throw ReadError("the UTF-16 text holds half a surrogate pair");
      } else {
        append(unit);
      }
    }
    if (i < n) {
      odd_ = true;
      odd_byte_ = raw_[i];
    }
    return true;
  }

  ByteSource& inner_;
  bool utf16_ = false;
  bool little_endian_ = true;
  std::vector<char> raw_;
  std::string out_;         // converted bytes not yet handed out, from at_
  std::size_t at_ = 0;
  bool odd_ = false;        // a byte of a character whose second byte is still to come
  char odd_byte_ = 0;
  uint32_t high_ = 0;       // the first half of a surrogate pair, 0 when none
};

// Constructed before the PointReader base, whose stream reads through it.
struct Utf8SourceHolder {
  explicit Utf8SourceHolder(ByteSource& source) : utf8_source_(source) {}
  Utf8Source utf8_source_;
};

// ---- What the comment lines above a height matrix say ----

// "10,00" as "10.00": exporters in some locales write header numbers with a
// decimal comma; a text that has a decimal point already is left alone.
std::string withDecimalPoint(std::string_view text) {
  std::string out(text);
  if (out.find('.') != std::string::npos) return out;
  for (std::size_t i = 1; i + 1 < out.size(); ++i) {
    if (out[i] == ',' && std::isdigit(static_cast<unsigned char>(out[i - 1])) &&
        std::isdigit(static_cast<unsigned char>(out[i + 1]))) {
      out[i] = '.';
      break;
    }
  }
  return out;
}

// Metres per `unit`, else ReadError naming the unit and `what` it belongs to.
double knownUnit(std::string_view unit, const std::string& what) {
  const double metres = metresPerUnit(unit);
  if (metres > 0.0) return metres;
  if (trimBlanks(unit).empty()) throw ReadError(what + " gives no unit; known: " + knownLengthUnits());
  throw ReadError("unknown unit \"" + printableExcerpt(trimBlanks(unit), 20) + "\" of " + what +
                  "; known: " + knownLengthUnits());
}

// "# Width: 10.00 um", "# Height: 5 um", "# Value units: m", "# Channel: ZSensor".
struct MatrixHeader {
  double width_m = 0.0;   // 0: not given
  double height_m = 0.0;
  double width_unit_m = 0.0;  // metres per unit the width and height are written in
  double height_unit_m = 0.0;
  double value_m = 0.0;   // metres per unit of the heights; 0: not given
  std::size_t size_line = 0;  // the line of the width or height, for messages
  bool givesSize() const { return width_m > 0.0 || height_m > 0.0; }
  bool any() const { return givesSize() || value_m > 0.0; }
};

class TextReader final : private Utf8SourceHolder, public PointReader {
 public:
  TextReader(const std::string& name, ByteSource& source, const ReadOptions& options)
      : Utf8SourceHolder(source), PointReader(name, utf8_source_, "text"), options_(options) {
    readLeadingComments();
  }

 private:
  bool readPoints(std::vector<gq_point>& chunk, std::size_t max_points) override {
    for (;;) {
      // 1. Matrix nodes not yet handed out: the rest of a row that the last
      // chunk cut off, or a whole matrix read ahead for its height.
      while (next_node_ < nodes_.size()) {
        if (chunk.size() >= max_points) return true;
        const std::size_t k = next_node_++;
        const auto row = static_cast<double>(first_row_ + k / info_.columns);
        const auto column = static_cast<double>(k % info_.columns);
        keepMillimetres(gq_point{column * info_.dx_mm, row * info_.dy_mm, nodes_[k] * to_mm_[2]}, chunk);
      }
      if (chunk.size() >= max_points) return true;

      // 2. The next line.
      std::string_view line;
      const bool first = !first_line_.empty();
      const bool more = first ? (line = first_line_, true) : nextLine(line);
      if (!more) {
        if (delivered_ == 0 && chunk.empty()) {
          throw ReadError(name_ + ": the file holds no points" +
                          (info_.invalid_count > 0 ? " (" + std::to_string(info_.invalid_count) + " rows are NaN)"
                                                   : ""));
        }
        return false;
      }
      readLine(line, chunk);
      if (first) first_line_.clear();
    }
  }

  std::string position() const override { return "line " + std::to_string(line_number_); }

  ReadError lineError(std::size_t line_number, const std::string& what) const {
    return ReadError(name_ + ": line " + std::to_string(line_number) + ": " + what);
  }

  bool nextLine(std::string_view& line) {
    bool more = false;
    try {
      more = stream_.line(line, kMaxLineBytes, "the line");
    } catch (const ReadError& e) {
      throw lineError(line_number_ + 1, e.what());
    }
    if (!more) return false;
    if (line_number_++ == 0 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    return true;
  }

  static std::string_view content(std::string_view line) {
    std::size_t start = 0;
    while (start < line.size() && isSeparator(line[start])) ++start;
    return line.substr(start);
  }

  // The comment lines before the first line of data; that line is kept for
  // readPoints, so that the file's channel is known once the reader is open.
  void readLeadingComments() {
    std::string_view line;
    while (nextLine(line)) {
      const std::string_view text = content(line);
      if (text.empty()) continue;
      if (text.front() != '#') {
        first_line_.assign(line);
        return;
      }
      try {
        readComment(text.substr(1));
      } catch (const ReadError& e) {
        throw lineError(line_number_, e.what());
      }
    }
  }

  void readComment(std::string_view comment) {
    const std::size_t colon = comment.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view key = trimBlanks(comment.substr(0, colon));
    const std::string_view value = trimBlanks(comment.substr(colon + 1));
    if (sameTextIgnoringCase(key, "channel")) {
      info_.channel = printableExcerpt(value, 63);
    } else if (sameTextIgnoringCase(key, "width") || sameTextIgnoringCase(key, "height")) {
      const bool width = sameTextIgnoringCase(key, "width");
      const std::string what = width ? "the width" : "the height";
      const Quantity q = headerQuantity(withDecimalPoint(value), what);
      const double unit_m = knownUnit(q.unit, what);
      (width ? matrix_.width_unit_m : matrix_.height_unit_m) = unit_m;
      (width ? matrix_.width_m : matrix_.height_m) = plausibleLength(q.value * unit_m, what);
      matrix_.size_line = line_number_;
    } else if (sameTextIgnoringCase(key, "value units") || sameTextIgnoringCase(key, "value unit")) {
      matrix_.value_m = knownUnit(value, "the values");
    }
  }

  void refuseDecimalComma(std::string_view text, std::string_view line) const {
    if (hasDecimalComma(text)) {
      throw lineError(line_number_, "decimal commas are not supported, got " + quotedExcerpt(line) +
                                        "; write numbers with a decimal point");
    }
  }

  void readLine(std::string_view line, std::vector<gq_point>& chunk) {
    const std::string_view text = content(line);
    if (text.empty() || text.front() == '#') return;
    refuseDecimalComma(text, line);

    // 1. A first line of more than four numbers starts a height matrix,
    // unless a header named the x, y and z columns.
    const bool all_numbers = parseAllNumbers(text, values_);
    if (all_numbers && !in_matrix_ && !any_point_ && !header_.named && values_.size() > 4) startMatrix();
    if (in_matrix_) {
      appendRow(line, all_numbers);
      if (matrix_.givesSize() && info_.rows == 1) readWholeMatrix();
      return;
    }
    if (all_numbers && values_.size() == 2 && !any_point_ && !header_.named) {
      throw ReadError(name_ + ": " + std::string(kProfileMessage));
    }
    if (matrix_.any()) {
      throw lineError(line_number_, "the comment lines give the size or value unit of a height matrix, but the data "
                                    "are no matrix (more than four numbers a line): " + quotedExcerpt(line));
    }

    // 2. Points, or the one leading line of column names.
    gq_point p{};
    if (parseRow(text, header_.columns, p)) {
      any_point_ = true;
      keep(p.x, p.y, p.z, chunk);
    } else if (first_content_line_ && parseHeader(text, header_)) {
      std::array<double, 3> metres{kMetresPerMillimetre, kMetresPerMillimetre, kMetresPerMillimetre};
      for (int axis = 0; axis < 3; ++axis) {
        if (header_.units[axis].empty()) continue;
        metres[axis] = metresPerUnit(header_.units[axis]);
        if (metres[axis] == 0.0) {
          throw lineError(line_number_, "unknown unit \"" + printableExcerpt(header_.units[axis], 20) + "\" of column " +
                                            static_cast<char>('x' + axis) + "; known: " + knownLengthUnits());
        }
        to_mm_[axis] = metres[axis] / kMetresPerMillimetre;
      }
      setScale(to_mm_, unitOfAxes(metres));
    } else {
      throw lineError(line_number_, rowExpectation(header_.columns) + ", got " + quotedExcerpt(line));
    }
    first_content_line_ = false;
  }

  // The matrix's node spacing along x (and y, unless its height gives it
  // once every row is read) and its height unit, from the comment lines or
  // the caller's spacing.
  void startMatrix() {
    const std::size_t columns = values_.size();
    if (matrix_.givesSize()) {
      if (!(matrix_.width_m > 0.0 && matrix_.height_m > 0.0)) {
        throw lineError(matrix_.size_line, std::string("the header gives the matrix's ") +
                                               (matrix_.width_m > 0.0 ? "width but not its height"
                                                                      : "height but not its width"));
      }
      if (!(matrix_.value_m > 0.0)) {
        throw lineError(line_number_, "the header gives the matrix's size but not the unit of its heights "
                                      "(\"# Value units: m\")");
      }
      info_.dx_mm = plausibleLength(matrix_.width_m / static_cast<double>(columns), "the node spacing along x "
                                    "(the width over " + std::to_string(columns) + " columns)") * kMillimetresPerMetre;
    } else if (options_.matrix_spacing_mm > 0) {
      info_.dx_mm = info_.dy_mm = options_.matrix_spacing_mm;
    } else {
      throw lineError(line_number_, "the file looks like a height matrix of " + std::to_string(columns) +
                                        " columns; give its node spacing (" + std::string(kSpacingHint) +
                                        ") to read it as one");
    }
    std::array<double, 3> metres{kMetresPerMillimetre, kMetresPerMillimetre, kMetresPerMillimetre};
    if (matrix_.givesSize()) metres = {matrix_.width_unit_m, matrix_.height_unit_m, kMetresPerMillimetre};
    if (matrix_.value_m > 0.0) {
      metres[2] = matrix_.value_m;
      to_mm_[2] = matrix_.value_m / kMetresPerMillimetre;
    }
    setScale({1.0, 1.0, to_mm_[2]}, unitOfAxes(metres));
    in_matrix_ = true;
    info_.columns = columns;
  }

  void appendRow(std::string_view line, bool all_numbers) {
    if (!all_numbers || values_.size() != info_.columns) {
      throw lineError(line_number_, "expected a row of " + std::to_string(info_.columns) + " heights, got " +
                                        quotedExcerpt(line));
    }
    if (next_node_ >= nodes_.size()) {
      nodes_.clear();
      next_node_ = 0;
      first_row_ = info_.rows;
    }
    nodes_.insert(nodes_.end(), values_.begin(), values_.end());
    ++info_.rows;
  }

  // A matrix whose header gives its height: its rows are counted before a
  // node is handed out, as the spacing along y is the height over them.
  void readWholeMatrix() {
    std::string_view line;
    while (nextLine(line)) {
      const std::string_view text = content(line);
      if (text.empty() || text.front() == '#') continue;
      refuseDecimalComma(text, line);
      appendRow(line, parseAllNumbers(text, values_));
    }
    info_.dy_mm = plausibleLength(matrix_.height_m / static_cast<double>(info_.rows),
                                  "the node spacing along y (the height over " + std::to_string(info_.rows) +
                                      " rows)") * kMillimetresPerMetre;
  }

  ReadOptions options_;
  Header header_;
  MatrixHeader matrix_;
  std::array<double, 3> to_mm_{1.0, 1.0, 1.0};
  std::size_t line_number_ = 0;
  std::string first_line_;  // the first line of data, read with the comments above it
  bool first_content_line_ = true;
  bool any_point_ = false;  // a row of x, y, z was read (NaN or not)
  bool in_matrix_ = false;
  std::vector<double> values_;  // the numbers of the current line
  std::vector<double> nodes_;   // matrix heights in the file's unit: the current row, or the whole matrix
  std::size_t first_row_ = 0;   // the row of nodes_[0]
  std::size_t next_node_ = 0;   // the first node of nodes_ not yet handed out
};

}  // namespace

bool looksLikeUtf16Text(std::string_view head) {
  return head.size() >= 2 && (head.substr(0, 2) == "\xFF\xFE" || head.substr(0, 2) == "\xFE\xFF");
}

std::unique_ptr<PointReader> openTextReader(const std::string& name, ByteSource& source, const ReadOptions& options) {
  return std::make_unique<TextReader>(name, source, options);
}

Scan readTextScan(const std::string& path, std::string_view bytes, const ReadOptions& options) {
  MemorySource source(bytes);
  TextReader reader(path, source, options);
  return readAllPoints(reader, 0);
}

}  // namespace graniq::readers
