// BCR-STM exchange files: a text header of "key = value" lines, 2048
// characters long unless its "headersize" says more, in ASCII or (the
// "_unicode" variants) UTF-16, then the heights line by line: 16-bit integers
// for "bcrstm", 32-bit floats for "bcrf". The header gives the grid (xpixels,
// ypixels), the scan lengths (xlength, ylength), the units of the three axes
// (nm unless xunit, yunit, zunit say otherwise), the height per raw value
// (bit2nm, in the z unit), the byte order (intelmode) and whether void pixels
// occur (voidpixels): 32767 in integer files, the largest float in float files.

#include "readers/byte_reader.h"
#include "readers/channels.h"
#include "readers/header_text.h"
#include "readers/plausible.h"
#include "readers/length_units.h"
#include "readers/raster.h"
#include "readers/raster_checks.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace graniq::readers {
namespace {

constexpr std::string_view kKey = "fileformat";
constexpr std::size_t kDefaultHeaderChars = 2048;
constexpr std::size_t kMaxHeaderChars = 1u << 20;
constexpr std::int16_t kVoidInteger = 32767;
constexpr float kVoidFloatFrom = 1e38f;  // writers store FLT_MAX, printed as 3.402823E+38

bool isUtf16(std::string_view head) { return head.size() >= 2 && head[0] != '\0' && head[1] == '\0'; }

// The header's first characters, decoded.
std::string headText(std::string_view bytes, std::size_t chars) {
  if (isUtf16(bytes)) return latin1FromUtf16(bytes.substr(0, 2 * chars), true);
  const std::string_view text = bytes.substr(0, chars);
  return std::string(text.substr(0, text.find('\0')));
}

std::string fieldOr(const HeaderSection& header, std::string_view key, std::string fallback) {
  const std::string* value = findField(header, key);
  return value != nullptr && !value->empty() ? *value : fallback;
}

double unitMetres(const HeaderSection& header, const char* key) {
  const std::string unit = fieldOr(header, key, "nm");
  const double metres = metresPerUnit(unit);
  if (metres == 0.0) throw ReadError("BCR " + std::string(key) + " '" + printableExcerpt(unit, 16) + "' is not a length");
  return metres;
}

const std::string& required(const HeaderSection& header, const char* key) {
  const std::string* value = findField(header, key);
  if (value == nullptr) throw ReadError("the BCR header has no '" + std::string(key) + "' field");
  return *value;
}

}  // namespace

bool looksLikeBcr(std::string_view head) {
  const std::string text = headText(head, 64);
  if (text.substr(0, kKey.size()) != kKey) return false;
  const std::size_t eol = text.find_first_of("\r\n");
  const std::string_view value = trimBlanks(std::string_view(text).substr(0, eol));
  return containsIgnoringCase(value, "bcrstm") || containsIgnoringCase(value, "bcrf");
}

Raster readBcr(std::string_view bytes, const ChannelRequest& request) {
  // 1. The header: its encoding, size and fields.
  if (!looksLikeBcr(bytes)) throw ReadError("not a BCR file: it does not start with 'fileformat = bcrstm' or 'bcrf'");
  const bool wide = isUtf16(bytes);
  const std::vector<HeaderSection> sections = parseSections(headText(bytes, kDefaultHeaderChars), '=');
  const HeaderSection& header = sections.front();
  const std::string* size_field = findField(header, "headersize");
  const std::size_t header_chars =
      size_field != nullptr ? headerCount(*size_field, "BCR headersize", kMaxHeaderChars) : kDefaultHeaderChars;
  const std::size_t data_at = header_chars * (wide ? 2 : 1);
  if (data_at > bytes.size()) {
    throw ReadError("the BCR header of " + std::to_string(data_at) + " bytes is longer than the file's " +
                    std::to_string(bytes.size()) + " bytes");
  }
  const std::string format = std::string(trimBlanks(required(header, "fileformat")));
  const bool floats = containsIgnoringCase(format, "bcrf");

  // 2. The channel, grid and scales.
  const ChannelInfo channel = describeChannel("", fieldOr(header, "zunit", "nm"));
  checkSoleChannel(channel, request);
  Raster raster;
  raster.columns = headerCount(required(header, "xpixels"), "BCR xpixels");
  raster.rows = headerCount(required(header, "ypixels"), "BCR ypixels");
  const std::size_t each = floats ? 4 : 2;
  checkedPixelBytes(raster.rows, raster.columns, each, bytes.size() - data_at);
  raster.dx_m = checkedSpacing(headerNumber(required(header, "xlength"), "BCR xlength") * unitMetres(header, "xunit") /
                                   static_cast<double>(raster.columns),
                               "BCR xlength");
  raster.dy_m = checkedSpacing(headerNumber(required(header, "ylength"), "BCR ylength") * unitMetres(header, "yunit") /
                                   static_cast<double>(raster.rows),
                               "BCR ylength");
  const double per_raw = checkedScale(headerNumber(fieldOr(header, "bit2nm", "1"), "BCR bit2nm") *
                                          metresPerUnit(channel.unit), "BCR bit2nm");
  const bool has_void = headerNumber(fieldOr(header, "voidpixels", "0"), "BCR voidpixels") != 0.0;
  const bool little = headerNumber(fieldOr(header, "intelmode", "1"), "BCR intelmode") != 0.0;

  // 3. The heights, line by line.
  ByteReader in(bytes, little);
  in.seek(data_at);
  raster.heights_m.resize(raster.rows * raster.columns);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double& z : raster.heights_m) {
    if (floats) {
      const float raw = in.read<float>();
      z = (!std::isfinite(raw) || std::fabs(raw) >= kVoidFloatFrom) ? nan : raw * per_raw;
    } else {
      const std::int16_t raw = in.read<std::int16_t>();
      z = has_void && raw == kVoidInteger ? nan : raw * per_raw;
    }
  }
  requireFiniteHeights(raster.heights_m, "BCR bit2nm");
  raster.channels = {channel};
  return raster;
}

}  // namespace graniq::readers
