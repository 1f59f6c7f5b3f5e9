// WSxM images (.top, .stp, ...): three lines ("WSxM file copyright ...",
// "SxM Image file", "Image header size: <bytes>"), a text header of
// "[Title]" groups of "Label: value" lines ending with "[Header end]", then at
// the stated header size the values line by line, little-endian. The header
// gives the grid (Number of columns, Number of rows), the scan extents
// (X Amplitude, Y Amplitude with their units), the channel (Acquisition
// channel) and the height range of the values (Z Amplitude with its unit):
// integer values span it from their smallest to their largest, floating-point
// values are in its unit.

#include "readers/byte_reader.h"
#include "readers/channels.h"
#include "readers/header_text.h"
#include "readers/plausible.h"
#include "readers/length_units.h"
#include "readers/raster.h"
#include "readers/raster_checks.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace graniq::readers {
namespace {

constexpr std::string_view kSignature = "WSxM file copyright";
constexpr std::string_view kImageLine = "SxM Image file";
constexpr std::string_view kSizeLabel = "Image header size:";

struct ValueType {
  std::string_view name;
  std::size_t bytes;
  bool is_float;
};
constexpr ValueType kTypes[] = {{"short", 2, false}, {"integer", 4, false}, {"float", 4, true}, {"double", 8, true}};

const std::string& required(const std::vector<HeaderSection>& sections, std::string_view key) {
  for (const HeaderSection& section : sections) {
    if (const std::string* value = findField(section, key)) return *value;
  }
  throw ReadError("the WSxM header has no '" + std::string(key) + "' field");
}

const std::string* optional(const std::vector<HeaderSection>& sections, std::string_view key) {
  for (const HeaderSection& section : sections) {
    if (const std::string* value = findField(section, key)) return value;
  }
  return nullptr;
}

}  // namespace

bool looksLikeWsxm(std::string_view head) {
  if (head.substr(0, kSignature.size()) != kSignature) return false;
  const std::size_t eol = head.find('\n');
  return eol != std::string_view::npos && head.substr(eol + 1, kImageLine.size()) == kImageLine;
}

Raster readWsxm(std::string_view bytes, const ChannelRequest& request) {
  // 1. The header: its size, then its fields.
  if (!looksLikeWsxm(bytes)) throw ReadError("not a WSxM image: it does not start with 'WSxM file copyright' and 'SxM Image file'");
  const std::size_t size_at = bytes.find(kSizeLabel);
  if (size_at == std::string_view::npos || size_at > 256) throw ReadError("the WSxM file does not state its 'Image header size'");
  std::string_view size_text = bytes.substr(size_at + kSizeLabel.size(), 24);
  size_text = size_text.substr(0, size_text.find_first_of("\r\n"));
  const std::size_t header_bytes = headerCount(size_text, "WSxM Image header size", bytes.size());
  const std::vector<HeaderSection> sections = parseSections(bytes.substr(0, header_bytes), ':');

  // 2. The channel and its unit.
  const std::string* name = optional(sections, "Acquisition channel");
  const Quantity z_range = headerQuantity(required(sections, "Z Amplitude"), "WSxM Z Amplitude");
  const ChannelInfo channel = describeChannel(name != nullptr ? *name : std::string(), z_range.unit);
  checkSoleChannel(channel, request);

  // 3. Grid, spacing and the values' type.
  Raster raster;
  raster.columns = headerCount(required(sections, "Number of columns"), "WSxM Number of columns");
  raster.rows = headerCount(required(sections, "Number of rows"), "WSxM Number of rows");
  // Stored line by line as scanned along X (the X scanning direction and
  // frequency); the Angle field turns the scan on the sample, and the image with it.
  raster.fast_axis = FastAxis::x;
  const std::string* type_name = optional(sections, "Image Data Type");
  const ValueType* type = &kTypes[0];  // older files: 16-bit integers
  if (type_name != nullptr) {
    type = std::find_if(std::begin(kTypes), std::end(kTypes),
                        [type_name](const ValueType& t) { return sameTextIgnoringCase(t.name, *type_name); });
    if (type == std::end(kTypes)) {
      throw ReadError("WSxM Image Data Type '" + printableExcerpt(*type_name, 30) + "' is not short, integer, float or double");
    }
  }
  checkedPixelBytes(raster.rows, raster.columns, type->bytes, bytes.size() - header_bytes);
  raster.dx_m = checkedSpacing(headerLength(required(sections, "X Amplitude"), "WSxM X Amplitude") /
                                   static_cast<double>(raster.columns), "WSxM X Amplitude");
  raster.dy_m = checkedSpacing(headerLength(required(sections, "Y Amplitude"), "WSxM Y Amplitude") /
                                   static_cast<double>(raster.rows), "WSxM Y Amplitude");
  const double metres = metresPerUnit(channel.unit);

  // 4. The values; integers are scaled so that their range spans Z Amplitude.
  ByteReader in(bytes);
  in.seek(header_bytes);
  raster.heights_m.resize(raster.rows * raster.columns);
  for (double& z : raster.heights_m) {
    switch (type->bytes) {
      case 2: z = in.read<std::int16_t>(); break;
      case 4: z = type->is_float ? finiteOrNaN(in.read<float>()) : in.read<std::int32_t>(); break;
      default: z = finiteOrNaN(in.read<double>()); break;
    }
  }
  double per_value = metres;
  if (!type->is_float) {
    const auto [low, high] = std::minmax_element(raster.heights_m.begin(), raster.heights_m.end());
    per_value = *high > *low ? checkedScale(z_range.value * metres / (*high - *low), "WSxM Z Amplitude") : 0.0;
  }
  for (double& z : raster.heights_m) z *= per_value;
  requireFiniteHeights(raster.heights_m, "WSxM Z Amplitude");
  raster.channel = channel.name;
  raster.channels = {channel};
  return raster;
}

}  // namespace graniq::readers
