// MicroProf FRT: a 16-byte signature, a 2-byte field, then a chain of
// little-endian blocks, each a 2-byte type, a 4-byte length and its data. The
// blocks used here give the grid, the scanned extent, the height per raw unit,
// the valid raw range and the raw topography itself.
#include "readers/byte_reader.h"
#include "readers/plausible.h"
#include "readers/raster.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <string>

namespace graniq::readers {
namespace {

constexpr std::string_view kSignature = "FRTM_GLIDERV1.";  // followed by the minor version, "00"
constexpr std::size_t kFirstBlockAt = 18;

// Block types.
constexpr std::uint16_t kImageData = 0x000b;   // the raw topography
constexpr std::uint16_t kImageSize = 0x0066;   // width, height, bits per pixel (uint32 each)
constexpr std::uint16_t kScanExtent = 0x0067;  // x and y extent of the scan, metres (double each)
constexpr std::uint16_t kZScale = 0x006c;      // a code (int32), then metres per raw unit (double)
constexpr std::uint16_t kValidRange = 0x0070;  // smallest and largest raw measurement (uint32 each)

struct Block {
  std::size_t offset = 0;  // of its data
  std::size_t length = 0;
};

// The first block of each type, walking the chain to the end of the file.
std::map<std::uint16_t, Block> readBlocks(ByteReader& in) {
  std::map<std::uint16_t, Block> blocks;
  in.seek(kFirstBlockAt);
  while (in.remaining() > 0) {
    if (in.remaining() < 6) {
      throw ReadError("FRT block header at offset " + std::to_string(in.offset()) + " is cut off by the end of the file");
    }
    const auto type = in.read<std::uint16_t>();
    const auto length = in.read<std::uint32_t>();
    if (length > in.remaining()) {
      throw ReadError("FRT block of type " + std::to_string(type) + " at offset " + std::to_string(in.offset() - 6) +
                      " claims " + std::to_string(length) + " bytes, but only " + std::to_string(in.remaining()) +
                      " remain");
    }
    blocks.emplace(type, Block{in.offset(), length});
    in.skip(length);
  }
  return blocks;
}

const Block& requiredBlock(const std::map<std::uint16_t, Block>& blocks, std::uint16_t type, const char* what,
                           std::size_t least_length) {
  const auto found = blocks.find(type);
  if (found == blocks.end()) throw ReadError(std::string("the FRT file has no ") + what + " block");
  if (found->second.length < least_length) {
    throw ReadError(std::string("the FRT ") + what + " block holds " + std::to_string(found->second.length) +
                    " bytes, fewer than the " + std::to_string(least_length) + " it needs");
  }
  return found->second;
}

}  // namespace

bool looksLikeFrt(std::string_view head) { return head.substr(0, kSignature.size()) == kSignature; }

Raster readFrt(std::string_view bytes, const ChannelRequest& /*channel*/) {
  if (!looksLikeFrt(bytes)) throw ReadError("not an FRT file: the signature is missing");
  ByteReader in(bytes, true);

  // 1. The blocks, and the grid they describe.
  const auto blocks = readBlocks(in);
  const Block& size = requiredBlock(blocks, kImageSize, "image size", 12);
  const std::uint32_t width = in.readAt<std::uint32_t>(size.offset);
  const std::uint32_t height = in.readAt<std::uint32_t>(size.offset + 4);
  const std::uint32_t bits = in.readAt<std::uint32_t>(size.offset + 8);
  if (bits != 16 && bits != 32) {
    throw ReadError("FRT pixels must have 16 or 32 bits, got " + std::to_string(bits));
  }
  const std::size_t pixel_bytes = bits / 8;
  const Block& data = requiredBlock(blocks, kImageData, "image data", 0);
  checkedPixelBytes(height, width, pixel_bytes, data.length);

  // 2. Spacing from the scanned extent; metres per raw unit.
  const Block& extent = requiredBlock(blocks, kScanExtent, "scan extent", 16);
  const double extent_x_m = plausibleLength(in.readAt<double>(extent.offset), "FRT x extent");
  const double extent_y_m = plausibleLength(in.readAt<double>(extent.offset + 8), "FRT y extent");
  const Block& z_scale = requiredBlock(blocks, kZScale, "height scale", 12);
  const double metres_per_unit = plausibleScale(in.readAt<double>(z_scale.offset + 4), "FRT height scale");

  // 3. Raw values outside the valid range are not measurements; without the
  // block every value is one.
  std::uint64_t lowest = 0;
  std::uint64_t highest = bits == 16 ? 0xffffu : 0xffffffffu;
  if (const auto range = blocks.find(kValidRange); range != blocks.end()) {
    if (range->second.length < 8) throw ReadError("the FRT valid range block is shorter than 8 bytes");
    lowest = in.readAt<std::uint32_t>(range->second.offset);
    highest = in.readAt<std::uint32_t>(range->second.offset + 4);
  }

  // 4. The raw topography, row by row.
  Raster raster;
  raster.columns = width;
  raster.rows = height;
  raster.dx_m = plausibleLength(extent_x_m / width, "FRT pixel spacing along x (x extent / width)");
  raster.dy_m = plausibleLength(extent_y_m / height, "FRT pixel spacing along y (y extent / height)");
  raster.channel = "Topography";
  raster.heights_m.resize(raster.rows * raster.columns);
  in.seek(data.offset);
  for (double& z : raster.heights_m) {
    const std::uint64_t raw = bits == 16 ? in.read<std::uint16_t>() : in.read<std::uint32_t>();
    z = (raw < lowest || raw > highest) ? std::nan("") : plausibleHeight(static_cast<double>(raw) * metres_per_unit);
  }
  return raster;
}

}  // namespace graniq::readers
