#include "readers/point_reader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>

namespace graniq::readers {

PointReader::PointReader(std::string name, ByteSource& source, std::string format)
    : name_(std::move(name)), stream_(source) {
  info_.format = std::move(format);
}

std::size_t PointReader::read(std::vector<gq_point>& chunk, std::size_t max_points) {
  chunk.clear();
  if (max_points == 0) throw std::invalid_argument("PointReader::read: max_points must be > 0");
  // A run of invalid points may fill nothing; the next one is asked for until
  // a point arrives or the file ends.
  while (!done_ && chunk.size() < max_points) {
    if (!readPoints(chunk, max_points)) done_ = true;
    if (!chunk.empty()) break;
  }
  delivered_ += chunk.size();
  return chunk.size();
}

void PointReader::setScale(const std::array<double, 3>& mm_per_unit, const std::string& unit) {
  mm_per_unit_ = mm_per_unit;
  info_.source_unit = unit;
}

void PointReader::checkDeclared(uint64_t count, uint64_t bytes_each, const std::string& what) const {
  const uint64_t left = stream_.remaining();
  if (left == UINT64_MAX || bytes_each == 0) return;
  if (count > left / bytes_each) {
    fail("the header declares " + std::to_string(count) + " " + what + " of at least " +
         std::to_string(bytes_each) + " bytes each, but only " + std::to_string(left) +
         " bytes follow the header");
  }
}

void PointReader::fail(const std::string& what) const { throw ReadError("'" + name_ + "': " + what); }

void PointReader::refuseInfinite(const gq_point& p) const {
  std::ostringstream text;
  text << position() << ": the point (" << p.x << ", " << p.y << ", " << p.z
       << ") mm is not finite (an infinite coordinate, or one too large for millimetres)";
  fail(text.str());
}

Scan readAllPoints(PointReader& reader, uint64_t expected_points) {
  Scan scan;
  scan.points.reserve(static_cast<std::size_t>(expected_points));
  std::vector<gq_point> chunk;
  while (reader.read(chunk, kPointChunk) > 0) scan.points.insert(scan.points.end(), chunk.begin(), chunk.end());
  const PointFileInfo& info = reader.info();
  scan.format = info.format;
  scan.invalid_count = info.invalid_count;
  scan.columns = info.columns;
  scan.rows = info.rows;
  scan.dx_mm = info.dx_mm;
  scan.dy_mm = info.dy_mm;
  scan.source_unit = info.source_unit;
  scan.channel = info.channel;
  // A text height matrix is a raster: its height map too, NaN where a node
  // is not a number. Each point sits at (column dx, row dy) exactly as its
  // reader placed it, so the division finds its node again.
  if (info.columns > 0 && info.rows > 0 && info.dx_mm > 0.0 && info.dy_mm > 0.0) {
    const uint64_t nodes = checkedProduct(info.columns, info.rows, "the height matrix's nodes");
    scan.heights_mm.assign(static_cast<std::size_t>(nodes), std::numeric_limits<double>::quiet_NaN());
    for (const gq_point& p : scan.points) {
      const auto column = static_cast<uint64_t>(std::llround(p.x / info.dx_mm));
      const auto row = static_cast<uint64_t>(std::llround(p.y / info.dy_mm));
      if (column >= info.columns || row >= info.rows) throw ReadError("a matrix node lies outside its grid");
      scan.heights_mm[static_cast<std::size_t>(row * info.columns + column)] = p.z;
    }
  }
  return scan;
}

std::vector<std::string_view> blankSeparated(std::string_view line) {
  std::vector<std::string_view> out;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

namespace {

template <typename T>
bool parseWhole(std::string_view token, T& value) {
  const char* first = token.data();
  const char* const last = token.data() + token.size();
  // from_chars does not accept a leading '+', which some exporters write.
  if (first != last && *first == '+') {
    ++first;
    if (first != last && *first == '-') return false;
  }
  const auto [ptr, ec] = std::from_chars(first, last, value);
  return first != last && ec == std::errc() && ptr == last;
}

}  // namespace

bool parseNumberToken(std::string_view token, double& value) { return parseWhole(token, value); }

bool parseCoordinate(std::string_view token, bool is_float32, double& value) {
  if (!is_float32) return parseWhole(token, value);
  float narrow = 0;
  if (!parseWhole(token, narrow)) return false;
  value = narrow;
  return true;
}

uint64_t checkedProduct(uint64_t a, uint64_t b, const std::string& what) {
  if (b != 0 && a > UINT64_MAX / b) {
    throw ReadError(what + " overflows: " + std::to_string(a) + " x " + std::to_string(b));
  }
  return a * b;
}

}  // namespace graniq::readers
