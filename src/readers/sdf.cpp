// ISO 25178-71 SDF (surface data file). A version field whose first letter
// says the encoding ("aISO-1.0": text, "bISO-1.0": binary), then the header
// records ManufacID, CreateDate, ModDate, NumPoints, NumProfiles, Xscale,
// Yscale, Zscale, Zresolution, Compression, DataType and CheckType, then the
// data: NumProfiles profiles of NumPoints values, each height the value times
// Zscale (metres). Text files write "Name = value" lines, a "*" line, the
// values (BAD marks a point not measured), another "*"; binary files have an
// 81-byte little-endian header of fixed fields and the values right after it.

#include "readers/byte_reader.h"
#include "readers/channels.h"
#include "readers/header_text.h"
#include "readers/raster.h"
#include "readers/raster_checks.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace graniq::readers {
namespace {

constexpr std::size_t kVersionBytes = 8;
constexpr std::size_t kBinaryHeaderBytes = 81;

// DataType codes: unsigned char, unsigned int (16 bits), unsigned long (32),
// float, signed char, signed int, signed long, double.
struct ValueType {
  std::size_t bytes;
  bool is_float;
  bool is_signed;
};
constexpr ValueType kValueTypes[] = {{1, false, false}, {2, false, false}, {4, false, false}, {4, true, true},
                                     {1, false, true},  {2, false, true},  {4, false, true},  {8, true, true}};

// The header's numbers, as both encodings give them.
struct SdfHeader {
  std::size_t points = 0, profiles = 0;
  double x_scale = 0, y_scale = 0, z_scale = 0;
  std::size_t compression = 0, data_type = 0;
};

// The grid and scales of a header, checked; the heights come separately.
Raster rasterOf(const SdfHeader& h, const ChannelRequest& request) {
  checkSoleChannel(describeChannel("", "m"), request);
  if (h.compression != 0) throw ReadError("SDF Compression " + std::to_string(h.compression) + " is not supported (only 0)");
  if (h.points == 0 || h.profiles == 0) {
    throw ReadError("the height map has no pixels (" + std::to_string(h.points) + " x " + std::to_string(h.profiles) + ")");
  }
  Raster raster;
  raster.columns = h.points;
  raster.rows = h.profiles;
  raster.dx_m = checkedSpacing(std::fabs(h.x_scale), "SDF Xscale");
  // A single profile may leave Yscale 0.
  raster.dy_m = h.profiles == 1 && h.y_scale == 0.0 ? raster.dx_m : checkedSpacing(std::fabs(h.y_scale), "SDF Yscale");
  checkedScale(h.z_scale, "SDF Zscale");
  raster.channels = {describeChannel("", "m")};
  return raster;
}

bool isDateField(std::string_view field) {
  for (const char c : field) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != ' ' && c != '\0') return false;
  }
  return true;
}

Raster readText(std::string_view bytes, const ChannelRequest& request) {
  // 1. "Name = value" lines up to the first "*" line.
  const std::size_t star = bytes.find("\n*");
  if (star == std::string_view::npos) throw ReadError("the SDF header does not end with a '*' line");
  const std::vector<HeaderSection> fields = parseSections(bytes.substr(0, star), '=');
  const HeaderSection& header = fields.front();
  const auto need = [&header](const char* key) -> const std::string& {
    const std::string* value = findField(header, key);
    if (value == nullptr) throw ReadError("the SDF header has no '" + std::string(key) + "' record");
    return *value;
  };
  SdfHeader h;
  h.points = headerCount(need("NumPoints"), "SDF NumPoints");
  h.profiles = headerCount(need("NumProfiles"), "SDF NumProfiles");
  h.x_scale = headerNumber(need("Xscale"), "SDF Xscale");
  h.y_scale = headerNumber(need("Yscale"), "SDF Yscale");
  h.z_scale = headerNumber(need("Zscale"), "SDF Zscale");
  const std::string* compression = findField(header, "Compression");
  h.compression = compression != nullptr ? headerCount(*compression, "SDF Compression") : 0;
  Raster raster = rasterOf(h, request);

  // 2. The values, blank-separated, up to the next "*".
  std::string_view data = bytes.substr(star + 2);
  const std::size_t end = data.find('*');
  if (end == std::string_view::npos) throw ReadError("the SDF data do not end with a '*' line");
  data = data.substr(0, end);
  checkedPixelBytes(raster.rows, raster.columns, 1, data.size());  // two characters a value at the least
  raster.heights_m.reserve(raster.rows * raster.columns);
  while (true) {
    const std::size_t start = data.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) break;
    data.remove_prefix(start);
    const std::string_view word = data.substr(0, data.find_first_of(" \t\r\n"));
    data.remove_prefix(word.size());
    if (raster.heights_m.size() == raster.rows * raster.columns) {
      throw ReadError("the SDF data hold more than NumPoints x NumProfiles = " +
                      std::to_string(raster.rows * raster.columns) + " values");
    }
    const double value = sameTextIgnoringCase(word, "BAD")
                             ? std::numeric_limits<double>::quiet_NaN()
                             : headerNumber(word, "SDF value " + std::to_string(raster.heights_m.size() + 1));
    raster.heights_m.push_back(value * h.z_scale);
  }
  if (raster.heights_m.size() != raster.rows * raster.columns) {
    throw ReadError("the SDF data hold " + std::to_string(raster.heights_m.size()) + " values, not NumPoints x NumProfiles = " +
                    std::to_string(raster.rows * raster.columns));
  }
  requireFiniteHeights(raster.heights_m, "SDF Zscale");
  return raster;
}

Raster readBinary(std::string_view bytes, const ChannelRequest& request) {
  if (bytes.size() < kBinaryHeaderBytes) {
    throw ReadError("the file is truncated or damaged: the 81-byte SDF header is cut at byte " + std::to_string(bytes.size()));
  }
  ByteReader in(bytes);
  in.seek(kVersionBytes + 10 + 12 + 12);
  SdfHeader h;
  h.points = in.read<std::uint16_t>();
  h.profiles = in.read<std::uint16_t>();
  h.x_scale = in.read<double>();
  h.y_scale = in.read<double>();
  h.z_scale = in.read<double>();
  in.skip(8);  // Zresolution
  h.compression = in.read<std::uint8_t>();
  h.data_type = in.read<std::uint8_t>();
  in.skip(1);  // CheckType
  if (!std::isfinite(h.x_scale) || !std::isfinite(h.y_scale) || !std::isfinite(h.z_scale)) {
    throw ReadError("SDF Xscale, Yscale and Zscale must be finite, got " + shortNumber(h.x_scale) + ", " +
                    shortNumber(h.y_scale) + ", " + shortNumber(h.z_scale));
  }
  if (h.data_type >= std::size(kValueTypes)) throw ReadError("SDF DataType " + std::to_string(h.data_type) + " is not 0 to 7");
  Raster raster = rasterOf(h, request);
  const ValueType type = kValueTypes[h.data_type];
  checkedPixelBytes(raster.rows, raster.columns, type.bytes, in.remaining());
  raster.heights_m.resize(raster.rows * raster.columns);
  for (double& z : raster.heights_m) {
    double value = 0.0;
    if (type.is_float) value = finiteOrNaN(type.bytes == 4 ? in.read<float>() : in.read<double>());
    else if (type.bytes == 1) value = type.is_signed ? in.read<std::int8_t>() : in.read<std::uint8_t>();
    else if (type.bytes == 2) value = type.is_signed ? in.read<std::int16_t>() : in.read<std::uint16_t>();
    else value = type.is_signed ? in.read<std::int32_t>() : in.read<std::uint32_t>();
    z = value * h.z_scale;
  }
  requireFiniteHeights(raster.heights_m, "SDF Zscale");
  return raster;
}

}  // namespace

bool looksLikeSdf(std::string_view head) {
  if (head.empty()) return false;
  if (head[0] == 'a') {
    // A version word, then the ManufacID record on the next line.
    const std::size_t eol = head.find('\n');
    if (eol == std::string_view::npos || eol > 16) return false;
    return containsIgnoringCase(head.substr(eol + 1, 12), "ManufacID");
  }
  if (head[0] != 'b' || head.size() < kBinaryHeaderBytes) return false;
  for (std::size_t i = 1; i < kVersionBytes; ++i) {
    const auto c = static_cast<unsigned char>(head[i]);
    if (c != 0 && (c < 0x20 || c > 0x7e)) return false;
  }
  // The two dates: digits (ddmmyyyyhhmm), blanks or NULs.
  return head.substr(1, 3) == "ISO" || head.substr(1, 3) == "BCR" ||
         (isDateField(head.substr(kVersionBytes + 10, 12)) && isDateField(head.substr(kVersionBytes + 22, 12)) &&
          head[kVersionBytes + 10] != '\0');
}

Raster readSdf(std::string_view bytes, const ChannelRequest& channel) {
  if (!bytes.empty() && bytes[0] == 'a') return readText(bytes, channel);
  if (!bytes.empty() && bytes[0] == 'b') return readBinary(bytes, channel);
  throw ReadError("not an SDF file: the version field starts with neither 'a' (text) nor 'b' (binary)");
}

}  // namespace graniq::readers
