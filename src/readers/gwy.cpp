// GWY files: "GWYP", then one serialised object, a container whose
// components name the data: "/0/data" is the first image (an object of type
// GwyDataField), "/0/data/title" its title, and so on for "/1/...". An object
// is its type name (NUL-terminated), the byte size of its components (32-bit)
// and the components, each a NUL-terminated name, a type letter and the
// value: b and c one byte, i 4, q 8, d 8 (a double), s a NUL-terminated
// string, o an object; the upper-case letters are arrays of those, a 32-bit
// count then the items. All little-endian. A data field holds xres, yres, the
// physical sizes xreal and yreal, the units (si_unit_xy, si_unit_z: objects
// with a "unitstr" string) and the values as an array of doubles, row by row.
// "/N/meta", a container of strings, holds what the writing program copied
// from the instrument's header; of it only the fast-scan axis is read.

#include "readers/byte_reader.h"
#include "readers/channels.h"
#include "readers/header_text.h"
#include "readers/plausible.h"
#include "readers/length_units.h"
#include "readers/raster.h"
#include "readers/raster_checks.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace graniq::readers {
namespace {

constexpr std::string_view kMagic = "GWYP";
constexpr std::string_view kDataField = "GwyDataField";
constexpr std::string_view kContainer = "GwyContainer";
constexpr std::size_t kMaxNameBytes = 4096;

// A NUL-terminated string at the reader's place.
std::string_view takeString(ByteReader& in, const char* what) {
  const std::size_t start = in.offset();
  const std::string_view rest = in.bytes(in.remaining());
  const std::size_t nul = rest.find('\0');
  if (nul == std::string_view::npos) {
    throw ReadError("the GWY " + std::string(what) + " at offset " + std::to_string(start) + " has no terminating NUL");
  }
  in.seek(start + nul + 1);
  return rest.substr(0, nul);
}

// An object at the reader's place: its type name and the span of its components.
struct ObjectSpan {
  std::string_view type;
  std::size_t begin = 0, end = 0;
};

ObjectSpan takeObject(ByteReader& in) {
  ObjectSpan object;
  object.type = takeString(in, "object type name");
  const std::uint32_t size = in.read<std::uint32_t>();
  object.begin = in.offset();
  if (size > in.remaining()) {
    throw ReadError("the GWY object " + printableExcerpt(object.type, 40) + " at offset " + std::to_string(object.begin) +
                    " claims " + std::to_string(size) + " bytes, beyond the end of the file");
  }
  object.end = object.begin + size;
  in.seek(object.end);
  return object;
}

std::size_t itemBytes(char type) {
  switch (type) {
    case 'b': case 'c': case 'C': return 1;
    case 'i': case 'I': return 4;
    case 'q': case 'Q': case 'd': case 'D': return 8;
    default: return 0;
  }
}

// One component: its name, type letter and where its value lies. The value
// is skipped, so that an object's components are walked without recursion.
struct Component {
  std::string_view name;
  char type = 0;
  std::size_t value_at = 0;
  ObjectSpan object;  // for type 'o'
};

Component takeComponent(ByteReader& in, std::size_t end) {
  Component c;
  c.name = takeString(in, "component name");
  c.type = static_cast<char>(in.read<std::uint8_t>());
  c.value_at = in.offset();
  switch (c.type) {
    case 'b': case 'c': case 'i': case 'q': case 'd': in.skip(itemBytes(c.type)); break;
    case 's': takeString(in, "string"); break;
    case 'o': c.object = takeObject(in); break;
    case 'C': case 'I': case 'Q': case 'D': {
      const std::uint32_t count = in.read<std::uint32_t>();
      if (count > in.remaining() / itemBytes(c.type)) {
        throw ReadError("the GWY array " + printableExcerpt(c.name, 40) + " claims " + std::to_string(count) +
                        " items, more than the file holds");
      }
      in.skip(count * itemBytes(c.type));
      break;
    }
    case 'S': case 'O': {
      const std::uint32_t count = in.read<std::uint32_t>();
      for (std::uint32_t i = 0; i < count; ++i) {
        if (c.type == 'S') takeString(in, "string");
        else takeObject(in);
      }
      break;
    }
    default:
      throw ReadError("the GWY component " + printableExcerpt(c.name, 40) + " has the unknown type '" +
                      printableExcerpt(std::string_view(&c.type, 1), 1) + "'");
  }
  if (in.offset() > end) {
    throw ReadError("the GWY component " + printableExcerpt(c.name, 40) + " runs past the end of its object");
  }
  return c;
}

// The components of an object, walked in order.
template <typename Visit>
void forEachComponent(ByteReader& in, const ObjectSpan& object, Visit visit) {
  in.seek(object.begin);
  while (in.offset() < object.end) {
    const Component c = takeComponent(in, object.end);
    const std::size_t next = in.offset();
    visit(c);
    in.seek(next);
  }
}

// "/12/data" -> 12, "/12/data/title" -> 12 with `suffix` "/data/title".
bool channelNumber(std::string_view name, std::string_view suffix, std::size_t& number) {
  if (name.size() <= suffix.size() + 1 || name.front() != '/' || name.substr(name.size() - suffix.size()) != suffix) {
    return false;
  }
  const std::string_view digits = name.substr(1, name.size() - suffix.size() - 1);
  if (digits.empty() || digits.size() > 6 ||
      !std::all_of(digits.begin(), digits.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); })) {
    return false;
  }
  number = std::stoul(std::string(digits));
  return true;
}

// A unit object's "unitstr" ("m", "V"); empty when it has none.
std::string unitOf(ByteReader& in, const ObjectSpan& unit) {
  std::string text;
  forEachComponent(in, unit, [&](const Component& c) {
    if (c.name == "unitstr" && c.type == 's') {
      in.seek(c.value_at);
      text = std::string(takeString(in, "unit"));
    }
  });
  return text;
}

// The metadata keys that name the fast-scan axis, case ignored.
constexpr std::string_view kFastAxisKeys[] = {"Fast axis", "Fast scan axis", "Fast-scan axis"};

// "X", "x axis", "Y-axis" -> the axis; anything else says nothing.
FastAxis axisNamed(std::string_view text) {
  text = trimBlanks(text);
  if (text.empty()) return FastAxis::unknown;
  const std::string_view rest = trimBlanks(text.substr(1));
  if (!rest.empty() && !sameTextIgnoringCase(rest, "axis") && !sameTextIgnoringCase(rest, "-axis")) return FastAxis::unknown;
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(text.front())));
  return letter == 'x' ? FastAxis::x : letter == 'y' ? FastAxis::y : FastAxis::unknown;
}

// The fast axis a channel's metadata container names; unknown when it names
// none (an optical profiler's file, or an instrument header without one).
FastAxis fastAxisOf(ByteReader& in, const ObjectSpan& meta) {
  FastAxis axis = FastAxis::unknown;
  forEachComponent(in, meta, [&](const Component& c) {
    if (c.type != 's' || axis != FastAxis::unknown) return;
    const bool names_axis = std::any_of(std::begin(kFastAxisKeys), std::end(kFastAxisKeys),
                                        [&c](std::string_view key) { return sameTextIgnoringCase(c.name, key); });
    if (!names_axis) return;
    in.seek(c.value_at);
    axis = axisNamed(takeString(in, "metadata text"));
  });
  return axis;
}

struct FieldChannel {
  std::size_t number = 0;
  ObjectSpan field;
  std::string title;
  bool has_field = false;
  ObjectSpan meta;  // "/N/meta" when has_meta
  bool has_meta = false;
};

// What a data field holds, read when its channel is the one asked for.
struct DataField {
  std::int32_t xres = 0, yres = 0;
  double xreal = 0.0, yreal = 0.0;
  std::string xy_unit;
  std::size_t data_at = 0, data_count = 0;
  bool has_data = false;
};

DataField readField(ByteReader& in, const ObjectSpan& field) {
  DataField f;
  forEachComponent(in, field, [&](const Component& c) {
    in.seek(c.value_at);
    if (c.name == "xres" && c.type == 'i') f.xres = in.read<std::int32_t>();
    else if (c.name == "yres" && c.type == 'i') f.yres = in.read<std::int32_t>();
    else if (c.name == "xreal" && c.type == 'd') f.xreal = in.read<double>();
    else if (c.name == "yreal" && c.type == 'd') f.yreal = in.read<double>();
    else if (c.name == "si_unit_xy" && c.type == 'o') f.xy_unit = unitOf(in, c.object);
    else if (c.name == "data" && c.type == 'D') {
      f.data_count = in.read<std::uint32_t>();
      f.data_at = in.offset();
      f.has_data = true;
    }
  });
  return f;
}

std::string zUnitOf(ByteReader& in, const ObjectSpan& field) {
  std::string unit;
  forEachComponent(in, field, [&](const Component& c) {
    if (c.name == "si_unit_z" && c.type == 'o') unit = unitOf(in, c.object);
  });
  return unit;
}

}  // namespace

bool looksLikeGwy(std::string_view head) { return head.substr(0, kMagic.size()) == kMagic; }

Raster readGwy(std::string_view bytes, const ChannelRequest& request) {
  // 1. The top container's images ("/N/data"), their titles and metadata.
  if (!looksLikeGwy(bytes)) throw ReadError("not a GWY file: it does not start with 'GWYP'");
  ByteReader in(bytes);
  in.seek(kMagic.size());
  const ObjectSpan top = takeObject(in);
  std::map<std::size_t, FieldChannel> by_number;  // in the order of their numbers
  const auto entry = [&by_number](std::size_t number) -> FieldChannel& {
    FieldChannel& f = by_number[number];
    f.number = number;
    return f;
  };
  forEachComponent(in, top, [&](const Component& c) {
    std::size_t number = 0;
    if (c.type == 'o' && c.object.type == kDataField && channelNumber(c.name, "/data", number)) {
      FieldChannel& f = entry(number);
      f.field = c.object;
      f.has_field = true;
    } else if (c.type == 's' && channelNumber(c.name, "/data/title", number)) {
      in.seek(c.value_at);
      entry(number).title = std::string(takeString(in, "title").substr(0, kMaxNameBytes));
    } else if (c.type == 'o' && c.object.type == kContainer && channelNumber(c.name, "/meta", number)) {
      FieldChannel& f = entry(number);
      f.meta = c.object;
      f.has_meta = true;
    }
  });
  std::vector<FieldChannel> found;
  for (const auto& [number, f] : by_number) {
    if (f.has_field) found.push_back(f);
  }
  if (found.empty()) throw ReadError("the GWY file holds no image (no '/N/data' data field)");

  // 2. The channels and the one to read.
  std::vector<ChannelInfo> channels;
  for (const FieldChannel& f : found) {
    channels.push_back(describeChannel(f.title.empty() ? "Channel " + std::to_string(f.number) : f.title,
                                       zUnitOf(in, f.field)));
  }
  std::size_t chosen = 0;
  if (channels.size() == 1) {
    checkSoleChannel(channels[0], request);
  } else {
    chosen = chooseChannel(channels, request);
    requireLength(channels[chosen]);
  }

  // 3. Its grid, spacing and values.
  const DataField f = readField(in, found[chosen].field);
  if (f.xres <= 0 || f.yres <= 0) {
    throw ReadError("the height map has no pixels (" + std::to_string(f.xres) + " x " + std::to_string(f.yres) + ")");
  }
  if (!f.has_data) throw ReadError("the GWY data field has no 'data' array");
  Raster raster;
  raster.columns = static_cast<std::size_t>(f.xres);
  raster.rows = static_cast<std::size_t>(f.yres);
  if (f.data_count != raster.columns * raster.rows) {
    throw ReadError("the GWY data field holds " + std::to_string(f.data_count) + " values for " +
                    std::to_string(f.xres) + " x " + std::to_string(f.yres) + " pixels");
  }
  const double xy_metres = metresPerUnit(f.xy_unit);
  if (xy_metres == 0.0) throw ReadError("the GWY lateral unit '" + printableExcerpt(f.xy_unit, 16) + "' is not a length");
  raster.dx_m = checkedSpacing(f.xreal * xy_metres / f.xres, "GWY xreal");
  raster.dy_m = checkedSpacing(f.yreal * xy_metres / f.yres, "GWY yreal");
  const double metres = metresPerUnit(channels[chosen].unit);
  in.seek(f.data_at);
  raster.heights_m.resize(raster.rows * raster.columns);
  for (double& z : raster.heights_m) z = finiteOrNaN(in.read<double>()) * metres;
  if (found[chosen].has_meta) raster.fast_axis = fastAxisOf(in, found[chosen].meta);
  raster.channel = channels[chosen].name;
  raster.channels = std::move(channels);
  return raster;
}

}  // namespace graniq::readers
