// Park Systems TIFF: an ordinary TIFF (a preview picture) whose first image
// directory carries private tags: 50432, the magic number 0x0E031301; 50434,
// the measured values; 50435, a binary header of the measurement. The header
// gives the channel's name and unit (UTF-16), the grid, whether the scan ran
// along y (its XY swap flag), the scan size in micrometres, the data gain
// (unit per raw value) and the values' type.

#include "readers/byte_reader.h"
#include "readers/channels.h"
#include "readers/header_text.h"
#include "readers/length_units.h"
#include "readers/raster.h"
#include "readers/raster_checks.h"

#include <cstdint>
#include <string>

namespace graniq::readers {
namespace {

constexpr std::uint16_t kTagMagic = 50432;
constexpr std::uint16_t kTagData = 50434;
constexpr std::uint16_t kTagHeader = 50435;
constexpr std::uint32_t kMagic = 0x0E031301;
constexpr std::size_t kMaxEntries = 4096;

// Offsets in the 50435 header.
constexpr std::size_t kImageType = 0;  // 0: a two-dimensional map
constexpr std::size_t kSourceName = 4;  // 32 UTF-16 characters
constexpr std::size_t kWidth = 100;
constexpr std::size_t kHeight = 104;
constexpr std::size_t kXySwap = 136;  // nonzero: the fast and slow scan axes swapped, lines along y
constexpr std::size_t kScanSizeX = 140;  // micrometres
constexpr std::size_t kScanSizeY = 148;
constexpr std::size_t kDataGain = 220;
constexpr std::size_t kZUnit = 244;  // 8 UTF-16 characters
constexpr std::size_t kDataType = 348;  // 0: int16, 1: int32, 2: float32
constexpr std::size_t kHeaderNeeds = 352;

struct TagBlock {
  bool found = false;
  std::size_t offset = 0;  // of the tag's bytes in the file
  std::size_t bytes = 0;
  std::uint32_t value = 0;  // a value that fits in the entry itself
};

constexpr std::size_t typeBytes(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// The three private tags of the first image directory.
struct ParkTags {
  TagBlock magic, data, header;
};

ParkTags readTags(ByteReader& in) {
  const std::string_view order = in.bytes(4);
  in.setLittleEndian(order.substr(0, 2) == "II");
  in.seek(in.readAt<std::uint32_t>(4));
  const std::uint16_t entries = in.read<std::uint16_t>();
  if (entries > kMaxEntries) throw ReadError("the TIFF directory claims " + std::to_string(entries) + " entries");
  ParkTags tags;
  for (std::uint16_t i = 0; i < entries; ++i) {
    const std::uint16_t tag = in.read<std::uint16_t>();
    const std::uint16_t type = in.read<std::uint16_t>();
    const std::uint32_t count = in.read<std::uint32_t>();
    const std::size_t value_at = in.offset();
    const std::uint32_t value = in.read<std::uint32_t>();
    TagBlock* block = tag == kTagMagic ? &tags.magic : tag == kTagData ? &tags.data : tag == kTagHeader ? &tags.header : nullptr;
    if (block == nullptr) continue;
    const std::size_t each = typeBytes(type);
    if (each == 0) throw ReadError("TIFF tag " + std::to_string(tag) + " has the unknown type " + std::to_string(type));
    block->found = true;
    block->bytes = static_cast<std::size_t>(count) * each;
    block->offset = block->bytes <= 4 ? value_at : value;
    block->value = value;
  }
  return tags;
}

// The bytes of a tag, checked against the file.
std::string_view tagBytes(std::string_view file, const TagBlock& block, std::uint16_t tag) {
  if (block.offset > file.size() || block.bytes > file.size() - block.offset) {
    throw ReadError("TIFF tag " + std::to_string(tag) + " claims " + std::to_string(block.bytes) + " bytes at offset " +
                    std::to_string(block.offset) + ", beyond the file's " + std::to_string(file.size()) + " bytes");
  }
  return file.substr(block.offset, block.bytes);
}

bool isTiff(std::string_view head) {
  return head.substr(0, 4) == std::string_view("II*\0", 4) || head.substr(0, 4) == std::string_view("MM\0*", 4);
}

std::string headerText(ByteReader& in, std::size_t at, std::size_t chars, bool little) {
  in.seek(at);
  return std::string(trimBlanks(latin1FromUtf16(in.bytes(2 * chars), little)));
}

}  // namespace

bool looksLikeParkTiff(std::string_view head) {
  if (!isTiff(head)) return false;
  try {
    ByteReader in(head);
    const ParkTags tags = readTags(in);
    return tags.magic.found && tags.magic.value == kMagic;
  } catch (const ReadError&) {
    return false;  // a directory beyond the first bytes, or a damaged one
  }
}

Raster readParkTiff(std::string_view bytes, const ChannelRequest& request) {
  // 1. The TIFF directory and the private tags.
  if (!isTiff(bytes)) throw ReadError("not a TIFF file: it does not start with 'II*' or 'MM*'");
  ByteReader in(bytes);
  const ParkTags tags = readTags(in);
  if (!tags.magic.found || tags.magic.value != kMagic) {
    throw ReadError("the TIFF file lacks the Park Systems magic number (tag 50432)");
  }
  if (!tags.data.found || !tags.header.found) throw ReadError("the TIFF file lacks the Park Systems data or header tag");
  if (tags.header.bytes < kHeaderNeeds) {
    throw ReadError("the Park Systems header (tag 50435) has " + std::to_string(tags.header.bytes) + " bytes, fewer than " +
                    std::to_string(kHeaderNeeds));
  }
  const bool little = bytes.substr(0, 2) == "II";
  ByteReader header(tagBytes(bytes, tags.header, kTagHeader), little);

  // 2. The channel.
  const std::int32_t image_type = header.readAt<std::int32_t>(kImageType);
  if (image_type != 0) {
    throw ReadError("the Park Systems file holds no two-dimensional map (image type " + std::to_string(image_type) + ")");
  }
  const ChannelInfo channel = describeChannel(headerText(header, kSourceName, 32, little), headerText(header, kZUnit, 8, little));
  checkSoleChannel(channel, request);

  // 3. Grid, spacing and scale.
  const std::int32_t width = header.readAt<std::int32_t>(kWidth);
  const std::int32_t height = header.readAt<std::int32_t>(kHeight);
  if (width <= 0 || height <= 0) {
    throw ReadError("the height map has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")");
  }
  const std::int32_t data_type = header.readAt<std::int32_t>(kDataType);
  if (data_type < 0 || data_type > 2) {
    throw ReadError("Park Systems data type " + std::to_string(data_type) + " is not 0 (int16), 1 (int32) or 2 (float32)");
  }
  const std::size_t each = data_type == 0 ? 2 : 4;
  Raster raster;
  raster.columns = static_cast<std::size_t>(width);
  raster.rows = static_cast<std::size_t>(height);
  // Scan lines are rows unless the header swaps the axes; its scan angle
  // turns the scan on the sample, and the image with it.
  raster.fast_axis = header.readAt<std::int32_t>(kXySwap) != 0 ? FastAxis::y : FastAxis::x;
  checkedPixelBytes(raster.rows, raster.columns, each, tagBytes(bytes, tags.data, kTagData).size());
  constexpr double kMetresPerMicrometre = 1e-6;
  raster.dx_m = checkedSpacing(header.readAt<double>(kScanSizeX) * kMetresPerMicrometre / width, "x scan size");
  raster.dy_m = checkedSpacing(header.readAt<double>(kScanSizeY) * kMetresPerMicrometre / height, "y scan size");
  const double per_raw = checkedScale(header.readAt<double>(kDataGain) * metresPerUnit(channel.unit), "data gain");

  // 4. The values.
  ByteReader data(tagBytes(bytes, tags.data, kTagData), little);
  raster.heights_m.resize(raster.rows * raster.columns);
  for (double& z : raster.heights_m) {
    const double raw = data_type == 0 ? data.read<std::int16_t>() : data_type == 1 ? data.read<std::int32_t>() : finiteOrNaN(data.read<float>());
    z = raw * per_raw;
  }
  requireFiniteHeights(raster.heights_m, "data gain");
  raster.channel = channel.name;
  raster.channels = {channel};
  return raster;
}

}  // namespace graniq::readers
