// Wyko/Bruker OPD: a little-endian directory of named blocks (name, type,
// length), whose data follow the directory one after another in the same
// order. The heights are a float array in waves, stored column after column;
// the wavelength, the pixel size and the aspect ratio are blocks of their own.
#include "readers/byte_reader.h"
#include "readers/plausible.h"
#include "readers/raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace graniq::readers {
namespace {

constexpr std::size_t kDirectoryAt = 2;
constexpr std::size_t kEntryBytes = 24;
constexpr std::size_t kNameBytes = 16;

// Block types of the directory.
constexpr std::int16_t kTypeArray = 3;
constexpr std::int16_t kTypeShort = 6;
constexpr std::int16_t kTypeFloat = 7;
constexpr std::int16_t kTypeDouble = 8;

// The instrument writes 2^127 for a pixel it did not measure; anything this
// large is no height in waves.
constexpr float kFirstInvalid = 1e38f;

struct Block {
  std::string name;
  std::int16_t type = 0;
  std::size_t offset = 0;  // of its data in the file
  std::size_t length = 0;
};

// The block called `name`, checked to lie inside the file, or nullptr.
const Block* findBlock(const std::vector<Block>& blocks, std::string_view name, std::size_t file_bytes) {
  for (const Block& block : blocks) {
    if (block.name != name) continue;
    if (block.offset > file_bytes || block.length > file_bytes - block.offset) {
      throw ReadError("OPD block '" + printableExcerpt(block.name) + "' needs " + std::to_string(block.length) +
                      " bytes at offset " +
                      std::to_string(block.offset) + ", but the file has " + std::to_string(file_bytes) + " bytes");
    }
    return &block;
  }
  return nullptr;
}

// The blocks this reader uses; the first of each name counts.
constexpr std::string_view kBlocksRead[] = {"Raw", "RAW_DATA", "OPD", "Wavelength", "Pixel_size", "Aspect", "Mult"};

// The blocks this reader uses with the place of their data, walking every
// entry of the directory (checked against the file) to find those places.
// Other blocks are not kept, so a directory of many entries costs no memory.
std::vector<Block> readDirectory(ByteReader& in) {
  in.seek(kDirectoryAt);
  const std::string first = in.text(kNameBytes);
  in.skip(2);
  const std::int32_t directory_bytes = in.read<std::int32_t>();
  if (first != "Directory") throw ReadError("not an OPD file: the directory block is missing");
  if (directory_bytes < static_cast<std::int32_t>(kEntryBytes) ||
      static_cast<std::size_t>(directory_bytes) > in.size() - kDirectoryAt) {
    throw ReadError("OPD directory length " + std::to_string(directory_bytes) + " does not fit the file's " +
                    std::to_string(in.size()) + " bytes");
  }
  const std::size_t entries = static_cast<std::size_t>(directory_bytes) / kEntryBytes;
  std::size_t data_at = kDirectoryAt + static_cast<std::size_t>(directory_bytes);
  std::vector<Block> blocks;
  for (std::size_t i = 1; i < entries; ++i) {
    in.seek(kDirectoryAt + i * kEntryBytes);
    Block block;
    block.name = in.text(kNameBytes);
    block.type = in.read<std::int16_t>();
    const std::int32_t length = in.read<std::int32_t>();
    if (length < 0) {
      throw ReadError("OPD block '" + printableExcerpt(block.name) + "' has a negative length " + std::to_string(length));
    }
    if (length == 0) continue;
    block.length = static_cast<std::size_t>(length);
    block.offset = data_at;
    data_at += block.length;  // at most 2^26 entries of less than 2^31 bytes: no overflow
    const bool used = std::find(std::begin(kBlocksRead), std::end(kBlocksRead), block.name) != std::end(kBlocksRead);
    const auto same = [&block](const Block& b) { return b.name == block.name; };
    if (used && std::none_of(blocks.begin(), blocks.end(), same)) blocks.push_back(block);
  }
  return blocks;
}

// A number block (short, float or double) as it stands, or `fallback` when it
// is absent; the caller checks it.
double numberBlock(ByteReader& in, const std::vector<Block>& blocks, std::string_view name, double fallback) {
  const Block* block = findBlock(blocks, name, in.size());
  if (block == nullptr) return fallback;
  const std::string field = "OPD block '" + std::string(name) + "'";
  double value = 0.0;
  if (block->type == kTypeFloat && block->length == 4) {
    value = in.readAt<float>(block->offset);
  } else if (block->type == kTypeDouble && block->length == 8) {
    value = in.readAt<double>(block->offset);
  } else if (block->type == kTypeShort && block->length == 2) {
    value = in.readAt<std::int16_t>(block->offset);
  } else {
    throw ReadError(field + " is not a number (type " + std::to_string(block->type) + ", length " +
                    std::to_string(block->length) + ")");
  }
  return value;
}

double requiredNumberBlock(ByteReader& in, const std::vector<Block>& blocks, std::string_view name) {
  if (findBlock(blocks, name, in.size()) == nullptr) throw ReadError("the OPD file has no '" + std::string(name) + "' block");
  return numberBlock(in, blocks, name, 0.0);
}

// The height array: "Raw" in current files, "RAW_DATA" or "OPD" in older ones.
const Block& heightArray(const std::vector<Block>& blocks, std::size_t file_bytes) {
  for (const char* name : {"Raw", "RAW_DATA", "OPD"}) {
    const Block* block = findBlock(blocks, name, file_bytes);
    if (block != nullptr && block->type == kTypeArray) {
      if (block->length < 6) {
        throw ReadError("OPD height array '" + block->name + "' is shorter than its 6-byte header");
      }
      return *block;
    }
  }
  throw ReadError("the OPD file has no height array (a 'Raw', 'RAW_DATA' or 'OPD' block of type array)");
}

}  // namespace

bool looksLikeOpd(std::string_view head) {
  if (head.size() < kDirectoryAt + kEntryBytes) return false;
  return head.substr(kDirectoryAt, kNameBytes).substr(0, 10) == std::string_view("Directory\0", 10);
}

Raster readOpd(std::string_view bytes, const ChannelRequest& /*channel*/) {
  ByteReader in(bytes, true);

  // 1. The directory, and the blocks this reader needs.
  const std::vector<Block> blocks = readDirectory(in);
  const Block& array = heightArray(blocks, bytes.size());
  const double wavelength_m =
      plausibleLength(requiredNumberBlock(in, blocks, "Wavelength") * 1e-9, "OPD block 'Wavelength'");  // stored in nm
  const double pixel_m =
      plausibleLength(requiredNumberBlock(in, blocks, "Pixel_size") * 1e-3, "OPD block 'Pixel_size'");  // stored in mm
  const double aspect = positiveHeaderNumber(numberBlock(in, blocks, "Aspect", 1.0), "OPD block 'Aspect'");
  const double mult = positiveHeaderNumber(numberBlock(in, blocks, "Mult", 1.0), "OPD block 'Mult'");

  // 2. The array's header: its two dimensions and its element size.
  in.seek(array.offset);
  const std::int16_t columns_field = in.read<std::int16_t>();
  const std::int16_t rows_field = in.read<std::int16_t>();
  const std::int16_t element_bytes = in.read<std::int16_t>();
  if (columns_field <= 0 || rows_field <= 0) {
    throw ReadError("OPD height array must have a positive size, got " + std::to_string(columns_field) + " x " +
                    std::to_string(rows_field));
  }
  if (element_bytes != 4) {
    throw ReadError("OPD height array must hold 4-byte floats, got elements of " + std::to_string(element_bytes) +
                    " bytes");
  }
  const auto columns = static_cast<std::size_t>(columns_field);
  const auto rows = static_cast<std::size_t>(rows_field);
  checkedPixelBytes(rows, columns, 4, array.length - 6);

  // 3. Waves to metres; the array runs down each column in turn.
  const double metres_per_wave = plausibleScale(wavelength_m / mult, "OPD height scale (Wavelength / Mult)");
  Raster raster;
  raster.columns = columns;
  raster.rows = rows;
  raster.dx_m = pixel_m;
  raster.dy_m = plausibleLength(pixel_m * aspect, "OPD pixel spacing along y (Pixel_size x Aspect)");
  raster.channel = "Topography";
  raster.heights_m.resize(rows * columns);
  for (std::size_t c = 0; c < columns; ++c) {
    for (std::size_t r = 0; r < rows; ++r) {
      const float waves = in.read<float>();
      double& z = raster.heights_m[r * columns + c];
      z = std::fabs(waves) < kFirstInvalid ? plausibleHeight(waves * metres_per_wave) : std::nan("");
    }
  }
  return raster;
}

}  // namespace graniq::readers
