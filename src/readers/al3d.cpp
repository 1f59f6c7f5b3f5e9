// Alicona AL3D: "AliconaImaging", then tags of a 20-byte key and a 30-byte
// value, each closed by CR LF (the first two give the version and how many
// tags follow), then float32 depth rows at DepthImageOffset. Lengths are
// metres throughout; a pixel equal to InvalidPixelValue was not measured. The
// texture image that may follow is not read.

#include "readers/byte_reader.h"
#include "readers/plausible.h"
#include "readers/raster.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>

namespace graniq::readers {
namespace {

constexpr std::string_view kSignature("AliconaImaging\0\r\n", 17);
constexpr std::size_t kKeyBytes = 20;
constexpr std::size_t kValueBytes = 30;
constexpr std::size_t kMaxTags = 10000;  // far beyond any file; stops a damaged count early

using Tags = std::map<std::string, std::string>;

Tags readTags(ByteReader& in) {
  Tags tags;
  in.seek(kSignature.size());
  std::size_t count = 2;  // Version and TagCount come first
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = in.offset();
    std::string key = in.text(kKeyBytes);
    std::string value = in.text(kValueBytes);
    if (in.bytes(2) != "\r\n") throw ReadError("tag " + std::to_string(i + 1) + " at offset " + std::to_string(at) +
                                               " does not end with CR LF");
    if (i == 1) {
      if (key != "TagCount") throw ReadError("the second tag is \"" + printableExcerpt(key) + "\", not TagCount");
      uint64_t more = 0;
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), more);
      if (ec != std::errc() || ptr != value.data() + value.size() || more > kMaxTags) {
        throw ReadError("TagCount \"" + printableExcerpt(value) + "\" is not a count of at most " +
                        std::to_string(kMaxTags));
      }
      count += static_cast<std::size_t>(more);
    }
    tags[key] = value;
  }
  return tags;
}

const std::string& tag(const Tags& tags, const std::string& key) {
  const auto it = tags.find(key);
  if (it == tags.end()) throw ReadError("the header lacks the tag " + key);
  return it->second;
}

double number(const Tags& tags, const std::string& key) {
  const std::string& text = tag(tags, key);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value)) {
    throw ReadError(key + " \"" + printableExcerpt(text) + "\" is not a finite number");
  }
  return value;
}

uint64_t count(const Tags& tags, const std::string& key) {
  const std::string& text = tag(tags, key);
  uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) {
    throw ReadError(key + " \"" + printableExcerpt(text) + "\" is not a count");
  }
  return value;
}

}  // namespace

bool looksLikeAl3d(std::string_view head) { return head.substr(0, kSignature.size()) == kSignature; }

Raster readAl3d(std::string_view bytes, const ChannelRequest& /*channel*/) {
  if (!looksLikeAl3d(bytes)) throw ReadError("the file does not start with \"AliconaImaging\"");
  ByteReader in(bytes);

  // 1. The tags.
  const Tags tags = readTags(in);
  const uint64_t columns = count(tags, "Cols");
  const uint64_t rows = count(tags, "Rows");
  const uint64_t depth_at = count(tags, "DepthImageOffset");
  Raster raster;
  raster.dx_m = plausibleLength(number(tags, "PixelSizeXMeter"), "PixelSizeXMeter");
  raster.dy_m = plausibleLength(number(tags, "PixelSizeYMeter"), "PixelSizeYMeter");
  const auto invalid = static_cast<float>(number(tags, "InvalidPixelValue"));

  // 2. The depth rows. Rows may be padded; when the texture follows, the gap
  // between the two images gives the row length, else rows are packed.
  if (depth_at > bytes.size()) {
    throw ReadError("DepthImageOffset " + std::to_string(depth_at) + " lies beyond the end of the " +
                    std::to_string(bytes.size()) + "-byte file");
  }
  in.seek(static_cast<std::size_t>(depth_at));
  checkedPixelBytes(rows, columns, sizeof(float), in.remaining());
  std::size_t row_bytes = static_cast<std::size_t>(columns) * sizeof(float);
  const auto texture = tags.find("TextureImageOffset");
  if (texture != tags.end() && !texture->second.empty() && texture->second != "0") {
    const uint64_t texture_at = count(tags, "TextureImageOffset");
    if (texture_at > depth_at && (texture_at - depth_at) % rows == 0 &&
        (texture_at - depth_at) / rows >= row_bytes && texture_at <= bytes.size()) {
      row_bytes = static_cast<std::size_t>((texture_at - depth_at) / rows);
    }
  }
  checkedPixelBytes(rows, row_bytes, 1, in.remaining());

  raster.columns = static_cast<std::size_t>(columns);
  raster.rows = static_cast<std::size_t>(rows);
  raster.channel = "Depth";
  raster.heights_m.resize(raster.rows * raster.columns);
  for (std::size_t r = 0; r < raster.rows; ++r) {
    in.seek(static_cast<std::size_t>(depth_at) + r * row_bytes);
    for (std::size_t c = 0; c < raster.columns; ++c) {
      const float raw = in.read<float>();
      raster.heights_m[r * raster.columns + c] =
          raw == invalid ? std::numeric_limits<double>::quiet_NaN() : plausibleHeight(raw);
    }
  }
  return raster;
}

}  // namespace graniq::readers
