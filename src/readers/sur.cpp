// Digital Surf SUR: a 512-byte header, a comment and a private zone of the
// sizes it states, then the points of one studiable as 16- or 32-bit integers,
// line after line. Each axis carries its own spacing and unit; heights are
// raw * z spacing + z offset. A file with non-measured points says so in its
// header and stores them as the header's minimum minus 2.
//
// Supported: uncompressed files ("DIGITAL SURF"), PC or Macintosh byte order,
// profiles and surfaces; of a file holding several studiables, the first.

#include "readers/byte_reader.h"
#include "readers/length_units.h"
#include "readers/plausible.h"
#include "readers/raster.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace graniq::readers {
namespace {

constexpr std::size_t kHeaderBytes = 512;
constexpr std::string_view kSignature = "DIGITAL SURF";
constexpr std::string_view kCompressedSignature = "DSCOMPRESSED";
constexpr int16_t kFormatPc = 0;
constexpr int16_t kFormatMac = 257;
constexpr int16_t kTypeProfile = 1;
constexpr int16_t kTypeSurface = 2;

// The metres of one step of an axis: its spacing in its step unit; the
// caller checks it as a length or a height scale.
double stepMetres(ByteReader& in, std::size_t spacing_at, std::size_t unit_at, const char* axis) {
  const double spacing = in.readAt<float>(spacing_at);
  in.seek(unit_at);
  const std::string unit = in.text(16);
  const double per_unit = metresPerUnit(unit);
  if (per_unit == 0.0) {
    throw ReadError(std::string(axis) + " unit \"" + printableExcerpt(unit) + "\" (offset " + std::to_string(unit_at) +
                    ") is not a length unit");
  }
  return spacing * per_unit;
}

// The name of a header field in messages: "x spacing (offset 120)".
std::string field(const char* what, std::size_t at) { return std::string(what) + " (offset " + std::to_string(at) + ")"; }

}  // namespace

bool looksLikeSur(std::string_view head) { return head.substr(0, kSignature.size()) == kSignature; }

Raster readSur(std::string_view bytes, const ChannelRequest& /*channel*/) {
  // 1. Signature and byte order.
  if (bytes.substr(0, kCompressedSignature.size()) == kCompressedSignature)
    throw ReadError("compressed SUR files (DSCOMPRESSED) are not supported; save the file uncompressed");
  if (!looksLikeSur(bytes)) throw ReadError("the file does not start with \"DIGITAL SURF\"");
  ByteReader in(bytes);
  if (bytes.size() < kHeaderBytes) {
    throw ReadError("the file is truncated or damaged: the 512-byte header is cut at byte " +
                    std::to_string(bytes.size()));
  }
  const int16_t format = in.readAt<int16_t>(12);
  if (format == kFormatMac) {
    in.setLittleEndian(false);
  } else if (format != kFormatPc) {
    throw ReadError("byte order code " + std::to_string(format) + " (offset 12) is neither 0 (PC) nor 257 (Macintosh)");
  }

  // 2. The studiable: its type, size and point width.
  const int16_t type = in.readAt<int16_t>(18);
  if (type != kTypeProfile && type != kTypeSurface) {
    throw ReadError("studiable type " + std::to_string(type) +
                    " (offset 18) is not a profile (1) or a surface (2)");
  }
  const bool has_invalid = in.readAt<int16_t>(86) != 0;
  const int16_t bits = in.readAt<int16_t>(98);
  if (bits != 16 && bits != 32) {
    throw ReadError("bits per point " + std::to_string(bits) + " (offset 98) is neither 16 nor 32");
  }
  const int32_t min_raw = in.readAt<int32_t>(100);
  const int32_t columns = in.readAt<int32_t>(108);
  const int32_t rows = in.readAt<int32_t>(112);
  if (columns <= 0 || rows <= 0) {
    throw ReadError("the height map has no pixels (" + std::to_string(columns) + " x " + std::to_string(rows) + ")");
  }

  // 3. Spacing and units per axis; the z offset is in the z unit.
  Raster raster;
  raster.columns = static_cast<std::size_t>(columns);
  raster.rows = static_cast<std::size_t>(rows);
  raster.dx_m = plausibleLength(std::abs(stepMetres(in, 120, 180, "x")), field("x spacing", 120));
  raster.dy_m = type == kTypeProfile ? raster.dx_m  // a profile's y spacing means nothing
                                     : plausibleLength(std::abs(stepMetres(in, 124, 196, "y")), field("y spacing", 124));
  const double dz_m = plausibleScale(stepMetres(in, 128, 212, "z"), field("z spacing", 128));
  in.seek(212);
  const double z_unit_m = metresPerUnit(in.text(16));
  const double z_offset_m = plausibleOffset(in.readAt<float>(474) * z_unit_m, field("z offset", 474));

  // 4. The points, after the comment and private zones.
  const int16_t comment_bytes = in.readAt<int16_t>(334);
  const int16_t private_bytes = in.readAt<int16_t>(336);
  if (comment_bytes < 0 || private_bytes < 0) {
    throw ReadError("comment or private zone size is negative (" + std::to_string(comment_bytes) + ", " +
                    std::to_string(private_bytes) + ")");
  }
  in.seek(kHeaderBytes);
  in.skip(static_cast<std::size_t>(comment_bytes) + static_cast<std::size_t>(private_bytes));
  const std::size_t width = static_cast<std::size_t>(bits / 8);
  checkedPixelBytes(raster.rows, raster.columns, width, in.remaining());
  const int64_t invalid_raw = static_cast<int64_t>(min_raw) - 2;
  raster.heights_m.resize(raster.rows * raster.columns);
  for (double& h : raster.heights_m) {
    const int64_t raw = width == 2 ? in.read<int16_t>() : in.read<int32_t>();
    h = (has_invalid && raw == invalid_raw) ? std::numeric_limits<double>::quiet_NaN()
                                            : plausibleHeight(static_cast<double>(raw) * dz_m + z_offset_m);
  }
  return raster;
}

}  // namespace graniq::readers
