// Zygo MetroPro DAT: a big-endian binary header, the intensity frames, then
// one frame of phase counts. The phase counts become metres through the
// header's wavelength, interferometric scale factor, obliquity factor and
// phase resolution.
#include "readers/byte_reader.h"
#include "readers/plausible.h"
#include "readers/raster.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace graniq::readers {
namespace {

constexpr std::uint32_t kMagicFormat1 = 0x881B036F;
constexpr std::uint32_t kMagicFormat2 = 0x881B0370;
constexpr std::uint32_t kMagicFormat3 = 0x881B0371;

// Offsets of the header fields used here; all three header formats share them.
constexpr std::size_t kHeaderSizeAt = 6;
constexpr std::size_t kIntensityBytesAt = 60;
constexpr std::size_t kPhaseWidthAt = 68;
constexpr std::size_t kPhaseHeightAt = 70;
constexpr std::size_t kPhaseBytesAt = 72;
constexpr std::size_t kScaleFactorAt = 164;
constexpr std::size_t kWavelengthAt = 168;
constexpr std::size_t kObliquityAt = 176;
constexpr std::size_t kLateralResolutionAt = 184;
constexpr std::size_t kPhaseResolutionAt = 218;
constexpr std::size_t kSmallestHeader = 834;

// Phase counts from this value up mark pixels the instrument did not measure.
constexpr std::int32_t kFirstInvalidPhase = 2147483640;

bool isMagic(std::uint32_t magic) {
  return magic == kMagicFormat1 || magic == kMagicFormat2 || magic == kMagicFormat3;
}

std::string field(const char* name) { return std::string("MetroPro header field ") + name; }

// The phase counts of one wave: the header's phase_res code 0, 1 or 2.
double countsPerWave(std::int16_t code) {
  switch (code) {
    case 0: return 4096.0;
    case 1: return 32768.0;
    case 2: return 131072.0;
    default:
      throw ReadError("MetroPro header field phase_res must be 0, 1 or 2, got " + std::to_string(code));
  }
}

}  // namespace

bool looksLikeMetroProDat(std::string_view head) {
  if (head.size() < 4) return false;
  ByteReader in(head, false);
  return isMagic(in.read<std::uint32_t>());
}

Raster readMetroProDat(std::string_view bytes, const ChannelRequest& /*channel*/) {
  ByteReader in(bytes, false);

  // 1. The signature and the header's own size.
  const std::uint32_t magic = in.read<std::uint32_t>();
  if (!isMagic(magic)) throw ReadError("not a MetroPro DAT file: the signature is missing");
  const std::int32_t header_size = in.readAt<std::int32_t>(kHeaderSizeAt);
  if (header_size < static_cast<std::int32_t>(kSmallestHeader)) {
    throw ReadError("MetroPro header_size must be at least " + std::to_string(kSmallestHeader) + ", got " +
                    std::to_string(header_size));
  }
  if (static_cast<std::size_t>(header_size) > bytes.size()) {
    throw ReadError("MetroPro header_size " + std::to_string(header_size) + " exceeds the file's " +
                    std::to_string(bytes.size()) + " bytes");
  }

  // 2. The phase frame's grid, and where it starts: after the intensity frames.
  const std::int16_t width = in.readAt<std::int16_t>(kPhaseWidthAt);
  const std::int16_t height = in.readAt<std::int16_t>(kPhaseHeightAt);
  const std::int32_t phase_bytes = in.readAt<std::int32_t>(kPhaseBytesAt);
  const std::int32_t intensity_bytes = in.readAt<std::int32_t>(kIntensityBytesAt);
  if (phase_bytes == 0) throw ReadError("the MetroPro file holds no phase data (cn_n_bytes is 0)");
  if (width <= 0 || height <= 0) {
    throw ReadError("MetroPro phase frame must have a positive size, got cn_width " + std::to_string(width) +
                    " and cn_height " + std::to_string(height));
  }
  if (intensity_bytes < 0) throw ReadError("MetroPro ac_n_bytes must not be negative, got " + std::to_string(intensity_bytes));
  const auto columns = static_cast<std::size_t>(width);
  const auto rows = static_cast<std::size_t>(height);
  if (phase_bytes < 0 || static_cast<std::size_t>(phase_bytes) != rows * columns * 4) {
    throw ReadError("MetroPro cn_n_bytes " + std::to_string(phase_bytes) + " does not match a " +
                    std::to_string(columns) + " x " + std::to_string(rows) + " frame of 4-byte phase counts");
  }
  const std::size_t phase_at = static_cast<std::size_t>(header_size) + static_cast<std::size_t>(intensity_bytes);
  if (phase_at > bytes.size()) {
    throw ReadError("MetroPro phase data would start at offset " + std::to_string(phase_at) + ", beyond the file's " +
                    std::to_string(bytes.size()) + " bytes");
  }
  checkedPixelBytes(rows, columns, 4, bytes.size() - phase_at);

  // 3. Metres per phase count: waves per count times the wavelength.
  const double scale_factor = positiveHeaderNumber(in.readAt<float>(kScaleFactorAt), field("intf_scale_factor"));
  const double wavelength_m = plausibleLength(in.readAt<float>(kWavelengthAt), field("wavelength_in"));
  const double obliquity = positiveHeaderNumber(in.readAt<float>(kObliquityAt), field("obliquity_factor"));
  const double spacing_m = plausibleLength(in.readAt<float>(kLateralResolutionAt), field("lateral_res"));
  const double counts = countsPerWave(in.readAt<std::int16_t>(kPhaseResolutionAt));
  const double metres_per_count =
      plausibleScale(scale_factor * obliquity * wavelength_m / counts,
                     "MetroPro phase scale (intf_scale_factor x obliquity_factor x wavelength_in / counts a wave)");

  // 4. The phase counts, row by row.
  Raster raster;
  raster.columns = columns;
  raster.rows = rows;
  raster.dx_m = spacing_m;
  raster.dy_m = spacing_m;
  raster.channel = "Phase";
  raster.heights_m.resize(rows * columns);
  in.seek(phase_at);
  for (double& z : raster.heights_m) {
    const std::int32_t count = in.read<std::int32_t>();
    z = count >= kFirstInvalidPhase ? std::nan("") : plausibleHeight(count * metres_per_count);
  }
  return raster;
}

}  // namespace graniq::readers
