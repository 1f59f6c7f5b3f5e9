// X3P scans (ISO 25178-72): a zip archive holding main.xml, which describes the
// axes and the matrix of heights, and the heights themselves either in a
// binary data block (bindata/...) or as a list of <Datum> elements.
//
// Supported: areal surfaces (feature type SUR) with regular x and y axes
// (AxisType I), one layer, heights of any of the four data types (I int16,
// L int32, F float32, D float64, little-endian), invalid points (NaN heights,
// empty <Datum/> elements, or a validity bit mask). X3P lengths are metres.

#include "common/large_buffer.h"
#include "common/units.h"
#include "readers/plausible.h"
#include "readers/scan_reader.h"
#include "readers/x3p_write.h"

#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace graniq::readers {
namespace {


// main.xml describes the matrix; a DataList holds the heights as text, some
// tens of bytes each. Beyond this it is no description an instrument writes.
constexpr std::size_t kMaxDescriptionBytes = std::size_t{64} << 20;
// Entries are inflated a chunk at a time, so that no size the archive claims
// is ever allocated before the bytes are there; chunks grow with what has
// arrived, from the first to the largest.
constexpr std::size_t kFirstChunkBytes = std::size_t{1} << 16;
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// An open archive; every message names the X3P file. Entries are read in
// chunks up to a limit the caller takes from main.xml, never trusting the
// sizes the zip directory claims.
class X3pArchive {
 public:
  // The archive in `bytes`, which must outlive the object; `path` names it in
  // messages.
  X3pArchive(const std::string& path, std::string_view bytes) : path_(path) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source) {
      zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
      if (!zip_) zip_source_free(source);
    }
    if (!zip_) {
      const std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw ReadError("cannot read '" + path + "' as X3P (a zip archive): " + text);
    }
    zip_error_fini(&error);
  }
  ~X3pArchive() { zip_discard(zip_); }
  X3pArchive(const X3pArchive&) = delete;
  X3pArchive& operator=(const X3pArchive&) = delete;

  // The whole entry `name`, which may hold at most `limit` bytes; `what` says
  // what it is for the messages.
  std::string readAtMost(const std::string& name, const std::string& what, std::size_t limit) const {
    const uint64_t claimed = claimedSize(name, what);
    if (claimed != kUnknown && claimed > limit) {
      refuse(what, name, "holds " + std::to_string(claimed) + " bytes, more than the " + std::to_string(limit) +
                             " it may hold");
    }
    std::string data = readUpTo(name, what, limit + 1);
    if (data.size() > limit) refuse(what, name, "holds more than the " + std::to_string(limit) + " bytes it may hold");
    return data;
  }

  // Entry `name`, which must hold exactly `count` bytes, `why` saying what
  // needs them ("3 x 2 values of type D"): a directory that claims another
  // size fails before anything is inflated, and inflating stops at the first
  // byte beyond `count`.
  std::string readExactly(const std::string& name, const std::string& what, std::size_t count,
                          const std::string& why) const {
    const std::string need = "; " + why + " need " + std::to_string(count);
    const uint64_t claimed = claimedSize(name, what);
    if (claimed != kUnknown && claimed != count) refuse(what, name, "holds " + std::to_string(claimed) + " bytes" + need);
    std::string data = readUpTo(name, what, count + 1, count + 1);
    if (data.size() > count) refuse(what, name, "holds more bytes than its directory entry says" + need);
    if (data.size() < count) refuse(what, name, "ends early, after " + std::to_string(data.size()) + " bytes" + need);
    return data;
  }

  // The first `count` bytes of entry `name`; later bytes are not read.
  std::string readPrefix(const std::string& name, const std::string& what, std::size_t count,
                         const std::string& why) const {
    const std::string need = "; " + why + " need " + std::to_string(count);
    const uint64_t claimed = claimedSize(name, what);
    if (claimed != kUnknown && claimed < count) refuse(what, name, "holds " + std::to_string(claimed) + " bytes" + need);
    std::string data = readUpTo(name, what, count);
    if (data.size() < count) refuse(what, name, "ends early, after " + std::to_string(data.size()) + " bytes" + need);
    return data;
  }

  const std::string& path() const { return path_; }

 private:
  static constexpr uint64_t kUnknown = ~uint64_t{0};

  // The size the directory gives for `name`, kUnknown when it gives none.
  uint64_t claimedSize(const std::string& name, const std::string& what) const {
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat(zip_, name.c_str(), 0, &info) != 0) {
      throw ReadError("'" + path_ + "': " + what + " '" + printableExcerpt(name) + "' is missing from the archive");
    }
    return (info.valid & ZIP_STAT_SIZE) ? static_cast<uint64_t>(info.size) : kUnknown;
  }

  // At most `limit` bytes of the entry, inflated a chunk at a time.
  // `expected`: the bytes the description says the entry holds, reserved at
  // once (never more than `limit`); 0 when it says nothing.
  std::string readUpTo(const std::string& name, const std::string& what, std::size_t limit,
                       std::size_t expected = 0) const {
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen(zip_, name.c_str(), 0), zip_fclose);
    if (!file) fail(what, name, zip_strerror(zip_));
    std::string data;
    if (expected > 0) {
      data.reserve(std::min(expected, limit));
      adviseHugePages(data.data(), std::min(expected, limit));
    }
    while (data.size() < limit) {
      const std::size_t done = data.size();
      const std::size_t want = std::min({std::max(kFirstChunkBytes, done), kChunkBytes, limit - done});
      data.resize(done + want);
      std::size_t got = 0;
      while (got < want) {  // zip_fread may return less than asked before the end
        const zip_int64_t n = zip_fread(file.get(), data.data() + done + got, want - got);
        if (n < 0) fail(what, name, zip_file_strerror(file.get()));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
      }
      data.resize(done + got);
      if (got < want) break;
    }
    return data;
  }

  [[noreturn]] void fail(const std::string& what, const std::string& name, const std::string& why) const {
    throw ReadError("'" + path_ + "': cannot read " + what + " '" + printableExcerpt(name) + "': " + why);
  }
  [[noreturn]] void refuse(const std::string& what, const std::string& name, const std::string& why) const {
    throw ReadError("'" + path_ + "': " + what + " '" + printableExcerpt(name) + "' " + why);
  }

  std::string path_;
  zip_t* zip_ = nullptr;
};

// Element lookup that ignores namespace prefixes ("p:ISO5436_2").
const char* localName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

pugi::xml_node child(pugi::xml_node node, const char* name) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && std::strcmp(localName(c.name()), name) == 0) return c;
  }
  return {};
}

class MainXml {
 public:
  // Parses `text` in place; the document keeps it.
  MainXml(std::string text, const std::string& path) : path_(path), text_(std::move(text)) {
    const pugi::xml_parse_result parsed = doc_.load_buffer_inplace(text_.data(), text_.size());
    if (!parsed) {
      throw ReadError("'" + path + "': main.xml is not valid XML: " + parsed.description() +
                      " at byte " + std::to_string(parsed.offset));
    }
    root_ = doc_.document_element();
    if (std::strcmp(localName(root_.name()), "ISO5436_2") != 0) {
      throw ReadError("'" + path + "': main.xml is not an ISO5436_2 document");
    }
  }

  // The element at `path` ("Record1/Axes/CX"), or an empty node.
  pugi::xml_node find(const std::string& elementPath) const {
    pugi::xml_node node = root_;
    std::size_t start = 0;
    while (node && start <= elementPath.size()) {
      const std::size_t slash = elementPath.find('/', start);
      const std::string part = elementPath.substr(start, slash - start);
      node = child(node, part.c_str());
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    return node;
  }

  std::string text(const std::string& elementPath) const {
    const pugi::xml_node node = find(elementPath);
    if (!node) throw ReadError("'" + path_ + "': main.xml lacks " + elementPath);
    return trimmed(node.child_value());
  }

  std::string textOr(const std::string& elementPath, const std::string& fallback) const {
    return find(elementPath) ? text(elementPath) : fallback;
  }

  double number(const std::string& elementPath, double fallback, bool required) const {
    if (!required && !find(elementPath)) return fallback;
    const std::string t = text(elementPath);
    double value = 0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(value)) {
      throw ReadError("'" + path_ + "': " + elementPath + " is not a finite number: \"" + printableExcerpt(t, 40) + "\"");
    }
    return value;
  }

  uint64_t count(const std::string& elementPath) const {
    const std::string t = text(elementPath);
    uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) {
      throw ReadError("'" + path_ + "': " + elementPath + " is not a count: \"" + printableExcerpt(t, 40) + "\"");
    }
    return value;
  }

  static std::string trimmed(const char* s) {
    std::string t(s);
    const auto first = t.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return t.substr(first, t.find_last_not_of(" \t\r\n") - first + 1);
  }

 private:
  std::string path_;
  std::string text_;
  pugi::xml_document doc_;
  pugi::xml_node root_;
};

struct Axis {
  char dataType = 'D';
  double increment = 1.0;  // m per step (z: m per stored unit)
  double offset = 0.0;     // m
};

Axis readAxis(const MainXml& xml, const std::string& path, const char* name, bool lateral) {
  const std::string base = std::string("Record1/Axes/") + name;
  Axis axis;
  const std::string type = xml.textOr(base + "/AxisType", lateral ? "" : "A");
  if (lateral && type != "I") {
    throw ReadError("'" + path + "': axis " + name + " has AxisType \"" + printableExcerpt(type, 40) +
                    "\"; only regular (incremental, \"I\") x and y axes are supported");
  }
  const std::string field = "'" + path + "': " + base;
  axis.increment = lateral ? plausibleLength(xml.number(base + "/Increment", 1.0, true), field + "/Increment")
                           : plausibleScale(xml.number(base + "/Increment", 1.0, false), field + "/Increment");
  axis.offset = plausibleOffset(xml.number(base + "/Offset", 0.0, false), field + "/Offset");
  if (!lateral) {
    const std::string dataType = xml.text(base + "/DataType");
    if (dataType.size() != 1 || std::strchr("ILFD", dataType[0]) == nullptr) {
      throw ReadError("'" + path + "': " + base + "/DataType \"" + printableExcerpt(dataType, 40) +
                      "\" is not one of I, L, F, D");
    }
    axis.dataType = dataType[0];
  }
  return axis;
}

std::size_t bytesPerValue(char dataType) {
  switch (dataType) {
    case 'I': return 2;
    case 'L': return 4;
    case 'F': return 4;
    default: return 8;
  }
}

// The stored value at `index` of a little-endian binary block; NaN for an
// invalid float point.
double storedValue(const std::string& block, std::size_t index, char dataType) {
  const char* p = block.data() + index * bytesPerValue(dataType);
  switch (dataType) {
    case 'I': { int16_t v; std::memcpy(&v, p, sizeof v); return v; }
    case 'L': { int32_t v; std::memcpy(&v, p, sizeof v); return v; }
    case 'F': { float v; std::memcpy(&v, p, sizeof v); return v; }
    default: { double v; std::memcpy(&v, p, sizeof v); return v; }
  }
}

// The scan in `archive`; `path` names it in messages.
Scan readX3p(const X3pArchive& archive, const std::string& path) {
  // 1. The description, which says what the data must hold.
  const MainXml xml(archive.readAtMost("main.xml", "description", kMaxDescriptionBytes), path);
  const std::string feature = xml.textOr("Record1/FeatureType", "SUR");
  if (feature != "SUR") {
    throw ReadError("'" + path + "': feature type \"" + printableExcerpt(feature, 40) +
                    "\" is not supported (only areal surfaces, SUR)");
  }
  const Axis ax = readAxis(xml, path, "CX", true);
  const Axis ay = readAxis(xml, path, "CY", true);
  const Axis az = readAxis(xml, path, "CZ", false);

  // 2. Size of the matrix.
  const uint64_t sizeX = xml.count("Record3/MatrixDimension/SizeX");
  const uint64_t sizeY = xml.count("Record3/MatrixDimension/SizeY");
  const uint64_t sizeZ = xml.count("Record3/MatrixDimension/SizeZ");
  if (sizeZ != 1) {
    throw ReadError("'" + path + "': SizeZ is " + std::to_string(sizeZ) +
                    "; only single-layer surfaces are supported");
  }
  constexpr uint64_t kMaxPoints = uint64_t{1} << 36;  // far beyond any instrument, far below overflow
  if (sizeX == 0 || sizeY == 0 || sizeX > kMaxPoints / sizeY) {
    throw ReadError("'" + path + "': matrix of " + std::to_string(sizeX) + " x " +
                    std::to_string(sizeY) + " points is empty or too large");
  }
  const std::size_t count = static_cast<std::size_t>(sizeX * sizeY);

  // 3. Heights in stored units, NaN where a point is invalid. The data are
  // read against the size the matrix needs, never the size the archive
  // claims, and nothing of the matrix's size is allocated before they are there.
  constexpr double kInvalid = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> stored;
  if (const pugi::xml_node link = xml.find("Record3/DataLink")) {
    const std::string name = xml.text("Record3/DataLink/PointDataLink");
    const std::string matrix = std::to_string(sizeX) + " x " + std::to_string(sizeY);
    const std::string block = archive.readExactly(name, "data block", count * bytesPerValue(az.dataType),
                                                  matrix + " values of type " + az.dataType);
    reserveLarge(stored, count);
    stored.resize(count);
    for (std::size_t i = 0; i < count; ++i) stored[i] = storedValue(block, i, az.dataType);

    if (xml.find("Record3/DataLink/ValidPointsLink")) {
      const std::string maskName = xml.text("Record3/DataLink/ValidPointsLink");
      const std::string mask = archive.readPrefix(maskName, "validity mask", (count + 7) / 8, matrix + " points");
      for (std::size_t i = 0; i < count; ++i) {
        if (!((static_cast<unsigned char>(mask[i / 8]) >> (i % 8)) & 1u)) stored[i] = kInvalid;
      }
    }
  } else if (const pugi::xml_node list = xml.find("Record3/DataList")) {
    for (pugi::xml_node datum = list.first_child(); datum; datum = datum.next_sibling()) {
      if (datum.type() != pugi::node_element || std::strcmp(localName(datum.name()), "Datum") != 0)
        continue;
      if (stored.size() == count) {
        throw ReadError("'" + path + "': DataList holds more than the " + std::to_string(count) +
                        " values of the matrix");
      }
      const std::string t = MainXml::trimmed(datum.child_value());
      double v = kInvalid;
      if (!t.empty()) {
        const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (ec != std::errc() || ptr != t.data() + t.size()) {
          throw ReadError("'" + path + "': Datum " + std::to_string(stored.size() + 1) +
                          " is not a single number: \"" + printableExcerpt(t, 40) + "\"");
        }
      }
      stored.push_back(v);
    }
    const std::size_t i = stored.size();
    if (i != count) {
      throw ReadError("'" + path + "': DataList holds " + std::to_string(i) + " values; the " +
                      std::to_string(sizeX) + " x " + std::to_string(sizeY) + " matrix needs " +
                      std::to_string(count));
    }
  } else {
    throw ReadError("'" + path + "': main.xml has neither a DataLink nor a DataList (no data block)");
  }

  // 4. Valid points in millimetres, x running fastest.
  Scan scan;
  scan.format = "x3p";
  scan.source_unit = "m";
  // Metadata: a date that is not one is dropped rather than refusing the heights.
  const std::string calibrated = xml.textOr("Record2/CalibrationDate", "");
  if (isX3pDateTime(calibrated)) scan.calibration_date = calibrated;
  scan.columns = sizeX;
  scan.rows = sizeY;
  scan.dx_mm = ax.increment * kMillimetresPerMetre;
  scan.dy_mm = ay.increment * kMillimetresPerMetre;
  reserveLarge(scan.points, count);
  reserveLarge(scan.heights_mm, count);
  scan.heights_mm.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double z_m = plausibleHeight(az.offset + stored[i] * az.increment);
    scan.heights_mm[i] = z_m * kMillimetresPerMetre;
    if (std::isnan(z_m)) {
      ++scan.invalid_count;
      continue;
    }
    const double ix = static_cast<double>(i % sizeX);
    const double iy = static_cast<double>(i / sizeX);
    scan.points.push_back(gq_point{(ax.offset + ix * ax.increment) * kMillimetresPerMetre,
                                   (ay.offset + iy * ay.increment) * kMillimetresPerMetre, z_m * kMillimetresPerMetre});
  }
  return scan;
}

}  // namespace

Scan readX3pScan(const std::string& path, std::string_view bytes) { return readX3p(X3pArchive(path, bytes), path); }

}  // namespace graniq::readers
