// Nanosurf NID: a text header of "[section]" lines and "key=value" fields,
// then "#!" and the binary data of every data set. The "[DataSet]" section
// lists the groups (a scan forward, a scan backward, ...) and in each the data
// sets "Gr<g>-Ch<c>=<section>", whose data follow one another in that order.
// A data set's section gives its grid (Points x Lines), its extents (Dim0 and
// Dim1 Range), the name, unit, range and minimum of its values (Dim2...) and
// how they are stored (SaveBits, SaveSign, SaveOrder). A raw value maps
// linearly onto [Dim2Min, Dim2Min + Dim2Range) across the integer type's span.
// A data set missing from a group (Gr0-Ch2 without Gr0-Ch1) has no data.

#include "readers/byte_reader.h"
#include "readers/channels.h"
#include "readers/header_text.h"
#include "readers/plausible.h"
#include "readers/length_units.h"
#include "readers/raster.h"
#include "readers/raster_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace graniq::readers {
namespace {

constexpr std::string_view kSignature = "[DataSet]";
constexpr std::string_view kDataMark = "#!";
constexpr std::size_t kMaxCount = 1u << 16;  // groups and data sets of a group

struct DataSet {
  const HeaderSection* section = nullptr;
  std::size_t offset = 0;  // of its data, from the start of the file
  std::size_t points = 0, lines = 0, bits = 0;
};

const std::string& field(const HeaderSection& section, std::string_view key) {
  const std::string* value = findField(section, key);
  if (value == nullptr) {
    throw ReadError("NID section [" + printableExcerpt(section.name, 60) + "] has no '" + std::string(key) + "' field");
  }
  return *value;
}

std::string fieldName(const HeaderSection& section, std::string_view key) {
  return "NID field '" + std::string(key) + "' of [" + printableExcerpt(section.name, 60) + "]";
}

// "Scan forward" -> "forward": the direction that tells a data set's twins apart.
std::string direction(const HeaderSection& set, const std::string& group_name) {
  const std::string* frame = findField(set, "Frame");
  std::string_view text = frame != nullptr ? std::string_view(*frame) : std::string_view(group_name);
  if (text.size() > 5 && sameTextIgnoringCase(text.substr(0, 5), "Scan ")) text.remove_prefix(5);
  return std::string(trimBlanks(text));
}

std::string channelName(const HeaderSection& set, const std::string& group_name) {
  const std::string* name = findField(set, "Dim2Name");
  std::string out = name != nullptr ? *name : set.name;
  const std::string dir = direction(set, group_name);
  return dir.empty() ? out : out + " " + dir;
}

// "Gr<g>-Ch<c>" -> g and c.
bool channelKey(std::string_view key, std::size_t& group, std::size_t& channel) {
  if (key.size() < 7 || !sameTextIgnoringCase(key.substr(0, 2), "Gr")) return false;
  const std::size_t dash = key.find('-');
  if (dash == std::string_view::npos || !sameTextIgnoringCase(key.substr(dash + 1, 2), "Ch")) return false;
  double g = 0.0, c = 0.0;
  if (!parseNumber(key.substr(2, dash - 2), g) || !parseNumber(key.substr(dash + 3), c)) return false;
  if (g < 0 || c < 0 || g >= kMaxCount || c >= kMaxCount || g != std::floor(g) || c != std::floor(c)) return false;
  group = static_cast<std::size_t>(g);
  channel = static_cast<std::size_t>(c);
  return true;
}

// The data sets in the order of their data (group by group, channel by
// channel), with their offsets after "#!".
std::vector<DataSet> dataSets(const std::vector<HeaderSection>& sections, std::size_t data_at, std::size_t file_bytes,
                              std::vector<ChannelInfo>& channels) {
  const HeaderIndex index(sections);
  const HeaderSection* list = index.section("DataSet");
  if (list == nullptr) throw ReadError("the NID header has no [DataSet] section");
  const std::size_t groups = headerCount(field(*list, "GroupCount"), "NID field 'GroupCount'", kMaxCount);
  struct Entry {
    std::size_t group, channel;
    const std::string* section;
  };
  std::vector<Entry> entries;
  for (const auto& [key, value] : list->fields) {
    std::size_t g = 0, c = 0;
    if (channelKey(key, g, c) && g < groups) entries.push_back({g, c, &value});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.group != b.group ? a.group < b.group : a.channel < b.channel;
  });
  std::vector<DataSet> sets;
  std::set<const HeaderSection*> seen;
  std::size_t offset = data_at;
  for (const Entry& entry : entries) {
    const HeaderSection* section = index.section(*entry.section);
    if (section == nullptr) {
      throw ReadError("NID data set '" + printableExcerpt(*entry.section) + "' has no section of its own");
    }
    if (!seen.insert(section).second) throw ReadError("NID data set '" + printableExcerpt(*entry.section) + "' is listed twice");
    DataSet set;
    set.section = section;
    set.points = headerCount(field(*section, "Points"), fieldName(*section, "Points"));
    set.lines = headerCount(field(*section, "Lines"), fieldName(*section, "Lines"));
    set.bits = headerCount(field(*section, "SaveBits"), fieldName(*section, "SaveBits"), 64);
    if (set.bits != 16 && set.bits != 32) {
      throw ReadError(fieldName(*section, "SaveBits") + " must be 16 or 32, got " + std::to_string(set.bits));
    }
    const std::size_t size = checkedPixelBytes(set.lines, set.points, set.bits / 8, file_bytes - offset);
    set.offset = offset;
    offset += size;
    sets.push_back(set);
    const std::string* group_name = index.field("Gr" + std::to_string(entry.group) + "-Name");
    const std::string* unit = findField(*section, "Dim2Unit");
    channels.push_back(describeChannel(channelName(*section, group_name ? *group_name : std::string()),
                                       unit != nullptr ? *unit : std::string()));
  }
  if (sets.empty()) throw ReadError("the NID header lists no data sets");
  return sets;
}

// The extent of an axis in metres: "Dim0Range" in "Dim0Unit".
double extentMetres(const HeaderSection& set, const char* axis) {
  const std::string range_key = std::string(axis) + "Range";
  const std::string unit_key = std::string(axis) + "Unit";
  const double range = headerNumber(field(set, range_key), fieldName(set, range_key));
  const std::string& unit = field(set, unit_key);
  const double per_unit = metresPerUnit(unit);
  if (per_unit == 0.0) {
    throw ReadError(fieldName(set, unit_key) + " is '" + printableExcerpt(unit, 16) + "', not a length");
  }
  return range * per_unit;
}

}  // namespace

bool looksLikeNid(std::string_view head) {
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  return head.substr(0, kSignature.size()) == kSignature;
}

Raster readNid(std::string_view bytes, const ChannelRequest& request) {
  // 1. The header and where the data start.
  if (!looksLikeNid(bytes)) throw ReadError("not a NID file: it does not start with '[DataSet]'");
  const std::size_t mark = bytes.find(kDataMark);
  if (mark == std::string_view::npos) throw ReadError("the NID header does not end with '#!' before the data");
  const std::vector<HeaderSection> sections = parseSections(bytes.substr(0, mark), '=');

  // 2. The channels and the one to read.
  std::vector<ChannelInfo> channels;
  const std::vector<DataSet> sets = dataSets(sections, mark + kDataMark.size(), bytes.size(), channels);
  const std::size_t chosen = chooseChannel(channels, request);
  requireLength(channels[chosen]);
  const DataSet& set = sets[chosen];
  const HeaderSection& section = *set.section;

  // 3. Grid, spacing and the map from raw values to heights.
  Raster raster;
  raster.columns = set.points;
  raster.rows = set.lines;
  // Dim0 runs along a scan line of Points values, lines one after another;
  // the Rotation field turns the scan on the sample, and the image with it.
  raster.fast_axis = FastAxis::x;
  raster.dx_m = checkedSpacing(extentMetres(section, "Dim0") / static_cast<double>(set.points), fieldName(section, "Dim0Range"));
  raster.dy_m = checkedSpacing(extentMetres(section, "Dim1") / static_cast<double>(set.lines), fieldName(section, "Dim1Range"));
  const double metres = metresPerUnit(channels[chosen].unit);
  const double range = headerNumber(field(section, "Dim2Range"), fieldName(section, "Dim2Range"));
  const double minimum = headerNumber(field(section, "Dim2Min"), fieldName(section, "Dim2Min"));
  const double per_raw = checkedScale(range / std::ldexp(1.0, static_cast<int>(set.bits)) * metres, fieldName(section, "Dim2Range"));
  const std::string* sign = findField(section, "SaveSign");
  const bool is_signed = sign == nullptr || sameTextIgnoringCase(*sign, "Signed");
  const double raw_minimum = is_signed ? -std::ldexp(1.0, static_cast<int>(set.bits) - 1) : 0.0;
  const std::string* order = findField(section, "SaveOrder");
  const bool little = order == nullptr || sameTextIgnoringCase(*order, "Intel");
  const std::string* mode = findField(section, "SaveMode");
  if (mode != nullptr && !sameTextIgnoringCase(*mode, "Binary")) {
    throw ReadError(fieldName(section, "SaveMode") + " is '" + printableExcerpt(*mode, 30) + "'; only Binary is supported");
  }

  // 4. The values, line by line.
  ByteReader in(bytes, little);
  in.seek(set.offset);
  raster.heights_m.resize(raster.rows * raster.columns);
  const double offset_m = minimum * metres;
  for (double& z : raster.heights_m) {
    double raw = 0.0;
    if (set.bits == 16) raw = is_signed ? in.read<std::int16_t>() : in.read<std::uint16_t>();
    else raw = is_signed ? in.read<std::int32_t>() : in.read<std::uint32_t>();
    z = offset_m + (raw - raw_minimum) * per_raw;
  }
  requireFiniteHeights(raster.heights_m, fieldName(section, "Dim2Range"));
  raster.channel = channels[chosen].name;
  raster.channels = std::move(channels);
  return raster;
}

}  // namespace graniq::readers
