// Bruker Nanoscope DI: a text header of "\Key: value" lines grouped in
// "\*Section" lists, ending at "\*File list end", then the channels' raw
// integers. Each "Ciao image list" describes one channel (the height sensor
// ZSensor, the piezo Height, amplitude, phase, ...): where its data lie, its
// grid, its scan size and its Z scale, which names a sensitivity defined
// elsewhere in the header.
#include "readers/byte_reader.h"
#include "readers/channels.h"
#include "readers/header_text.h"
#include "readers/length_units.h"
#include "readers/plausible.h"
#include "readers/raster.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace graniq::readers {
namespace {

constexpr std::string_view kSignature = "\\*File list";
constexpr std::string_view kHeaderEnd = "\\*File list end";
// Real headers take a few tens of kilobytes; parsing is bounded by this.
constexpr std::size_t kMaxHeaderBytes = std::size_t{1} << 20;

using Section = HeaderSection;

// The header's lines as sections of key/value fields. A key loses its "@" and
// its "2:" group prefix: "\@2:Z scale: V ..." is the field "Z scale".
std::vector<Section> parseHeader(std::string_view header) {
  std::vector<Section> sections(1);
  while (!header.empty()) {
    const std::size_t end = header.find('\n');
    std::string_view line = trimBlanks(header.substr(0, end));
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    if (line.size() < 2 || line.front() != '\\') continue;
    line.remove_prefix(1);
    if (line.front() == '*') {
      sections.push_back(Section{std::string(trimBlanks(line.substr(1))), {}});
      continue;
    }
    if (line.front() == '@') line.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
    if (digits > 0 && digits < line.size() && line[digits] == ':') line.remove_prefix(digits + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    sections.back().fields.emplace_back(std::string(trimBlanks(line.substr(0, colon))),
                                        std::string(trimBlanks(line.substr(colon + 1))));
  }
  return sections;
}

const std::string& requiredField(const Section& section, std::string_view key) {
  const std::string* value = findField(section, key);
  if (value == nullptr) throw ReadError("the DI image list has no '" + std::string(key) + "' field");
  return *value;
}

// The blank-separated words of a value.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    text = trimBlanks(text);
    if (text.empty()) return out;
    const std::size_t end = std::min(text.find(' '), text.size());
    out.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
}

double parseNumber(std::string_view word, std::string_view field) {
  return headerNumber(word, "DI field '" + std::string(field) + "'");
}

// A count from the header: a whole number from 0 to 2^31.
std::size_t parseCount(const Section& section, std::string_view key) {
  const double value = parseNumber(requiredField(section, key), key);
  if (value < 0.0 || value > 2147483648.0 || value != std::floor(value)) {
    throw ReadError("DI field '" + std::string(key) + "' must be a whole number from 0 to 2^31, got " +
                    std::to_string(value));
  }
  return static_cast<std::size_t>(value);
}

// Metres per unit of length as the header writes it ("~m" is its micrometre).
double lengthUnit(std::string_view unit, std::string_view field) {
  const double metres = metresPerUnit(unit == "~m" ? std::string_view("um") : unit);
  if (metres > 0.0) return metres;
  throw ReadError("DI field '" + std::string(field) + "' has the unit '" + printableExcerpt(unit) +
                  "', which is not a length");
}

// The channel an image list holds: "S [ZSensor] "Height Sensor"" names it
// ZSensor; older headers write only the quoted or the plain name.
std::string channelName(const Section& section) {
  const std::string* value = findField(section, "Image Data");
  if (value == nullptr) return {};
  const std::size_t open = value->find('[');
  const std::size_t close = value->find(']');
  if (open != std::string::npos && close != std::string::npos && close > open + 1) {
    return value->substr(open + 1, close - open - 1);
  }
  const std::size_t quote = value->find('"');
  if (quote != std::string::npos) {
    const std::size_t end = value->find('"', quote + 1);
    return value->substr(quote + 1, end == std::string::npos ? std::string::npos : end - quote - 1);
  }
  return std::string(trimBlanks(*value));
}

// The Z scale of an image list, "Z scale: V [Sens. ZsensSens] (0.000375 V/LSB) 24.57 V":
// the value that spans the whole integer range of a pixel, times the
// sensitivity it names, and the unit of the product ("nm").
// The figure in parentheses is per LSB of a 16-bit word even when the data
// have 4 bytes a pixel, so the full-range value after it is the one to use.
struct ZScale {
  double full_range = 0.0;
  std::string unit;
};

ZScale parseZScale(const Section& image, const HeaderIndex& header) {
  const std::string& scale = requiredField(image, "Z scale");
  std::string_view full_range = scale;
  std::string sensitivity;
  const std::size_t open = scale.find('[');
  const std::size_t close = scale.find(']');
  if (open != std::string::npos && close != std::string::npos && close > open) {
    sensitivity = scale.substr(open + 1, close - open - 1);
    full_range = std::string_view(scale).substr(close + 1);
  }
  const std::size_t paren = full_range.find(')');
  if (paren != std::string_view::npos) full_range.remove_prefix(paren + 1);
  std::vector<std::string_view> parts = words(full_range);
  if (!parts.empty() && paren == std::string_view::npos && open == std::string::npos && parts.size() == 3) {
    parts.erase(parts.begin());  // "V 24.57 V": the leading type letter
  }
  if (parts.size() != 2) {
    throw ReadError("DI field 'Z scale' is not of the form '... <value> <unit>': '" + printableExcerpt(scale, 80) + "'");
  }
  ZScale z{parseNumber(parts[0], "Z scale"), std::string(parts[1])};
  if (!sensitivity.empty()) {
    // "Sens. ZsensSens: V 790.3658 nm/V": lengths per unit of the Z scale;
    // "Sens. Phase: V 1.000000": a plain factor.
    const std::string* sens = header.field(sensitivity);
    if (sens == nullptr) {
      throw ReadError("the DI header does not define the Z sensitivity '" + printableExcerpt(sensitivity, 60) + "'");
    }
    const std::vector<std::string_view> sens_parts = words(*sens);
    if (sens_parts.size() != 2 && sens_parts.size() != 3) {
      throw ReadError("DI field '" + printableExcerpt(sensitivity, 60) + "' is not of the form 'V <value> <unit>/<unit>': '" +
                      printableExcerpt(*sens, 80) + "'");
    }
    z.full_range *= parseNumber(sens_parts[1], sensitivity);
    if (sens_parts.size() == 3) {
      const std::string_view sens_unit = sens_parts[2];
      const std::size_t slash = sens_unit.find('/');
      if (slash == std::string_view::npos || sens_unit.substr(slash + 1) != z.unit) {
        throw ReadError("DI field '" + printableExcerpt(sensitivity, 60) + "' has the unit '" +
                        printableExcerpt(sens_unit, 20) + "', which does not turn the Z scale's '" +
                        printableExcerpt(z.unit, 20) + "' into a length");
      }
      z.unit = std::string(sens_unit.substr(0, slash));
    }
  }
  if (z.unit == "~m") z.unit = "um";  // the header's micrometre
  return z;
}

// The image lists as channels. A name that two lists share (the same signal
// traced and retraced) gets the list's line direction.
std::vector<ChannelInfo> listChannels(const std::vector<const Section*>& images, const HeaderIndex& header) {
  std::vector<ChannelInfo> channels;
  for (const Section* image : images) {
    std::string name = channelName(*image);
    if (name == "Height Sensor") name = "ZSensor";
    std::string unit;
    try {
      unit = parseZScale(*image, header).unit;
    } catch (const ReadError&) {
      // Left without a unit; reading this channel reports why.
    }
    channels.push_back(describeChannel(name, unit));
  }
  std::unordered_map<std::string, std::size_t> uses;
  for (const ChannelInfo& channel : channels) ++uses[channel.name];
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const std::string* direction = findField(*images[i], "Line Direction");
    if (uses[channels[i].name] > 1 && direction != nullptr) channels[i].name += " " + *direction;
  }
  return channels;
}

// The scan's extent along x and y in metres: "Scan Size: 10 10 ~m". Older
// headers give one figure, the fast axis; their pixels are square, so y is
// returned as 0 and the caller takes dy = dx.
std::pair<double, double> scanSize(const Section& image, const std::vector<Section>& sections) {
  const std::string* value = findField(image, "Scan Size");
  for (std::size_t i = 0; value == nullptr && i < sections.size(); ++i) {
    if (sameTextIgnoringCase(sections[i].name, "Ciao scan list")) value = findField(sections[i], "Scan Size");
  }
  if (value == nullptr) throw ReadError("the DI header has no 'Scan Size' field");
  const std::vector<std::string_view> parts = words(*value);
  if (parts.size() != 2 && parts.size() != 3) {
    throw ReadError("DI field 'Scan Size' is not of the form '<x> [<y>] <unit>': '" + printableExcerpt(*value) + "'");
  }
  const double unit = lengthUnit(parts.back(), "Scan Size");
  const double x = plausibleLength(parseNumber(parts[0], "Scan Size") * unit, "DI field 'Scan Size' along x");
  const double y =
      parts.size() == 3 ? plausibleLength(parseNumber(parts[1], "Scan Size") * unit, "DI field 'Scan Size' along y") : 0.0;
  return {x, y};
}

}  // namespace

bool looksLikeNanoscopeDi(std::string_view head) { return head.substr(0, kSignature.size()) == kSignature; }

Raster readNanoscopeDi(std::string_view bytes, const ChannelRequest& request) {
  // 1. The header text and its sections.
  if (!looksLikeNanoscopeDi(bytes)) throw ReadError("not a Nanoscope DI file: the header does not start with '\\*File list'");
  const std::size_t header_end = bytes.substr(0, kMaxHeaderBytes).find(kHeaderEnd);
  if (header_end == std::string_view::npos) {
    throw ReadError("the DI header has no '\\*File list end' line within its first " + std::to_string(kMaxHeaderBytes) +
                    " bytes");
  }
  const std::vector<Section> sections = parseHeader(bytes.substr(0, header_end));

  // 2. The channels (one per image list), the one to read, its grid and
  // where its integers lie.
  std::vector<const Section*> images;
  for (const Section& section : sections) {
    if (sameTextIgnoringCase(section.name, "Ciao image list")) images.push_back(&section);
  }
  if (images.empty()) throw ReadError("the DI file has no height channel (no image list)");
  const HeaderIndex index(sections);
  Raster raster;
  raster.channels = listChannels(images, index);
  const std::size_t chosen = chooseChannel(raster.channels, request);
  const Section& image = *images[chosen];
  const ZScale z_scale = parseZScale(image, index);
  requireLength(raster.channels[chosen]);
  raster.channel = raster.channels[chosen].name;
  raster.columns = parseCount(image, "Samps/line");
  raster.rows = parseCount(image, "Number of lines");
  // Each stored line is one scan line of Samps/line samples. The scan angle
  // (Rotate Ang.) turns the scan on the sample, and the image with it.
  raster.fast_axis = FastAxis::x;
  const std::string* width_field = findField(image, "Bytes/pixel");
  const std::size_t bytes_per_pixel = width_field == nullptr ? 2 : parseCount(image, "Bytes/pixel");
  if (bytes_per_pixel != 2 && bytes_per_pixel != 4) {
    throw ReadError("DI field 'Bytes/pixel' must be 2 or 4, got " + std::to_string(bytes_per_pixel));
  }
  const std::size_t data_at = parseCount(image, "Data offset");
  const std::size_t data_length = parseCount(image, "Data length");
  if (data_at > bytes.size() || data_length > bytes.size() - data_at) {
    throw ReadError("DI channel " + printableExcerpt(raster.channel, 64) + " claims " + std::to_string(data_length) +
                    " bytes at offset " + std::to_string(data_at) + ", but the file has " + std::to_string(bytes.size()) +
                    " bytes");
  }
  checkedPixelBytes(raster.rows, raster.columns, bytes_per_pixel, data_length);

  // 3. Spacing and height scale.
  const auto [size_x_m, size_y_m] = scanSize(image, sections);
  raster.dx_m = plausibleLength(size_x_m / raster.columns, "DI pixel spacing along x (Scan Size / Samps/line)");
  raster.dy_m = size_y_m > 0.0
                    ? plausibleLength(size_y_m / raster.rows, "DI pixel spacing along y (Scan Size / Number of lines)")
                    : raster.dx_m;
  const double levels = std::ldexp(1.0, static_cast<int>(8 * bytes_per_pixel));
  const double metres_per_lsb =
      plausibleScale(z_scale.full_range / levels * lengthUnit(z_scale.unit, "Z scale"),
                     "DI height scale (from the Z scale '" + printableExcerpt(requiredField(image, "Z scale"), 80) + "')");

  // 4. The signed little-endian integers, line by line.
  ByteReader in(bytes, true);
  in.seek(data_at);
  raster.heights_m.resize(raster.rows * raster.columns);
  for (double& z : raster.heights_m) {
    const double raw = bytes_per_pixel == 2 ? in.read<std::int16_t>() : in.read<std::int32_t>();
    z = plausibleHeight(raw * metres_per_lsb);
  }
  return raster;
}

}  // namespace graniq::readers
