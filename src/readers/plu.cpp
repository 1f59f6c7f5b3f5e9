// Sensofar PLU: a date and comment, the calibration (image size, lateral
// micrometres per pixel), the measurement settings, then the topography as
// float32 micrometres, preceded by its own row and column counts. Pixels the
// instrument did not measure hold 1000001. A camera image follows; it is not
// read.

#include "readers/byte_reader.h"
#include "readers/plausible.h"
#include "readers/raster.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace graniq::readers {
namespace {

constexpr std::size_t kCalibrationAt = 388;  // after date, time stamp and 256-byte comment
constexpr std::size_t kTopographyAt = 500;   // after the calibration and the measurement settings
constexpr float kNotMeasured = 1000001.0f;
// The layout's lengths: lateral calibration and heights in micrometres.
constexpr double kMetresPerMicrometre = 1e-6;

// The date field is text such as "Fri Mar 10 16:35:59 2023".
bool looksLikeDate(std::string_view head) {
  if (head.size() < 24) return false;
  static const char* const kDays[] = {"Mon ", "Tue ", "Wed ", "Thu ", "Fri ", "Sat ", "Sun "};
  bool day = false;
  for (const char* d : kDays) day = day || head.substr(0, 4) == d;
  if (!day) return false;
  for (std::size_t i = 4; i < 24; ++i) {
    const auto c = static_cast<unsigned char>(head[i]);
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}

}  // namespace

bool looksLikePlu(std::string_view head) {
  if (!looksLikeDate(head) || head.size() < kTopographyAt + 8) return false;
  // The calibration's image size is repeated in front of the topography.
  ByteReader in(head);
  return in.readAt<uint32_t>(kCalibrationAt) == in.readAt<uint32_t>(kTopographyAt) &&
         in.readAt<uint32_t>(kCalibrationAt + 4) == in.readAt<uint32_t>(kTopographyAt + 4);
}

Raster readPlu(std::string_view bytes, const ChannelRequest& /*channel*/) {
  if (!looksLikeDate(bytes)) throw ReadError("the file does not start with a PLU date field");
  ByteReader in(bytes);
  if (bytes.size() < kTopographyAt + 8) {
    throw ReadError("the file is truncated or damaged: the " + std::to_string(kTopographyAt + 8) +
                    "-byte header is cut at byte " + std::to_string(bytes.size()));
  }
  // 1. Calibration: size and lateral spacing.
  in.seek(kCalibrationAt);
  const uint32_t rows = in.read<uint32_t>();
  const uint32_t columns = in.read<uint32_t>();
  // Then the height-axis count and the y multiplier, which this reader does not need.
  const double dx_m = plausibleLength(in.readAt<float>(kCalibrationAt + 16) * kMetresPerMicrometre,
                                      "lateral calibration x (offset " + std::to_string(kCalibrationAt + 16) + ")");
  const double dy_m = plausibleLength(in.readAt<float>(kCalibrationAt + 20) * kMetresPerMicrometre,
                                      "lateral calibration y (offset " + std::to_string(kCalibrationAt + 20) + ")");

  // 2. The topography's own size must agree with the calibration.
  in.seek(kTopographyAt);
  const uint32_t data_rows = in.read<uint32_t>();
  const uint32_t data_columns = in.read<uint32_t>();
  if (data_rows != rows || data_columns != columns) {
    throw ReadError("the topography holds " + std::to_string(data_columns) + " x " + std::to_string(data_rows) +
                    " pixels (offset " + std::to_string(kTopographyAt) + "), the calibration " +
                    std::to_string(columns) + " x " + std::to_string(rows) + "; unsupported PLU layout");
  }
  checkedPixelBytes(rows, columns, sizeof(float), in.remaining());

  // 3. Heights, micrometres to metres.
  Raster raster;
  raster.columns = columns;
  raster.rows = rows;
  raster.dx_m = dx_m;
  raster.dy_m = dy_m;
  raster.channel = "Topography";
  raster.heights_m.resize(static_cast<std::size_t>(rows) * columns);
  for (double& h : raster.heights_m) {
    const float raw = in.read<float>();
    h = raw == kNotMeasured ? std::numeric_limits<double>::quiet_NaN() : plausibleHeight(raw * kMetresPerMicrometre);
  }
  return raster;
}

}  // namespace graniq::readers
