// Igor binary wave (.ibw), as AFM controllers save their images: a binary
// header, a wave header, the wave's numbers, then (version 5) the formula,
// the note and the units and labels of the dimensions, each of the size the
// binary header states. Versions 1 to 3 hold one-dimensional waves (read as a
// profile); version 5 holds up to four dimensions: x, y and, for AFM images,
// one layer per channel, named by the labels of the third dimension.
// The byte order is the writer's: a version number whose first byte is 0 is
// big-endian.

#include "readers/byte_reader.h"
#include "readers/channels.h"
#include "readers/header_text.h"
#include "readers/plausible.h"
#include "readers/length_units.h"
#include "readers/raster.h"
#include "readers/raster_checks.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace graniq::readers {
namespace {

// Offsets in the version 1-3 wave header (after the binary header).
constexpr std::size_t kWave2DataUnits = 34;
constexpr std::size_t kWave2XUnits = 38;
constexpr std::size_t kWave2Points = 42;
constexpr std::size_t kWave2XStep = 48;
constexpr std::size_t kWave2Name = 6;
constexpr std::size_t kWave2Data = 110;  // the numbers start here

// The version 5 layout: a 64-byte binary header, a 320-byte wave header.
constexpr std::size_t kBin5Bytes = 64;
constexpr std::size_t kWave5Bytes = 320;
constexpr std::size_t kWave5Points = 12;
constexpr std::size_t kWave5Type = 16;
constexpr std::size_t kWave5Version = 26;
constexpr std::size_t kWave5Name = 28;
constexpr std::size_t kWave5Dims = 68;
constexpr std::size_t kWave5Steps = 84;
constexpr std::size_t kWave5DataUnits = 148;
constexpr std::size_t kWave5DimUnits = 152;
constexpr std::size_t kUnitChars = 4;
constexpr std::size_t kLabelBytes = 32;

// A numeric type code: 2 float32, 4 float64, 8/16/32 integers of that many
// bits, 0x40 added for unsigned; 1 marks complex numbers, 0 text.
struct NumberType {
  std::size_t bytes = 0;
  bool is_float = false;
  bool is_signed = true;
};

bool numberType(std::int16_t code, NumberType& type) {
  const bool is_unsigned = (code & 0x40) != 0;
  switch (code & ~0x40) {
    case 2: type = {4, true, true}; break;
    case 4: type = {8, true, true}; break;
    case 8: type = {1, false, !is_unsigned}; break;
    case 0x10: type = {2, false, !is_unsigned}; break;
    case 0x20: type = {4, false, !is_unsigned}; break;
    default: return false;
  }
  return !(is_unsigned && type.is_float);
}

NumberType requiredType(std::int16_t code) {
  NumberType type;
  if (!numberType(code, type)) {
    throw ReadError("wave type " + std::to_string(code) +
                    " is not a real number type (text and complex waves hold no heights)");
  }
  return type;
}

double readNumber(ByteReader& in, const NumberType& type) {
  if (type.is_float) return type.bytes == 4 ? in.read<float>() : in.read<double>();
  switch (type.bytes) {
    case 1: return type.is_signed ? in.read<std::int8_t>() : in.read<std::uint8_t>();
    case 2: return type.is_signed ? in.read<std::int16_t>() : in.read<std::uint16_t>();
    default: return type.is_signed ? in.read<std::int32_t>() : in.read<std::uint32_t>();
  }
}

bool bigEndian(std::string_view bytes) { return !bytes.empty() && bytes[0] == '\0'; }

std::size_t binHeaderBytes(std::int16_t version) { return version == 1 ? 8 : version == 2 ? 16 : 20; }

// A size from the binary header: not negative.
std::size_t headerSize(ByteReader& in, std::size_t at, const char* what) {
  const std::int32_t value = in.readAt<std::int32_t>(at);
  if (value < 0) throw ReadError(std::string(what) + " (offset " + std::to_string(at) + ") is negative: " + std::to_string(value));
  return static_cast<std::size_t>(value);
}

// Asylum AFM layers are named "<type>Trace" or "<type>Retrace", with "Nap"
// before the type for the lifted pass. Which types are not lengths, and their
// units; the other types (Height, ZSensor, Amplitude, Deflection) carry the
// wave's unit.
struct LayerUnit {
  std::string_view type;
  std::string_view unit;
};
constexpr std::array<LayerUnit, 10> kNonLengthLayers = {{{"Phase", "deg"},
                                                         {"Potential", "V"},
                                                         {"UserIn", "V"},
                                                         {"Lateral", "V"},
                                                         {"Inphase", "V"},
                                                         {"Quadrature", "V"},
                                                         {"Bias", "V"},
                                                         {"Current", "A"},
                                                         {"Frequency", "Hz"},
                                                         {"Dissipation", "W"}}};

// The unit of a layer: a note line "<name>Unit: <unit>" when the note has one,
// else that of its channel type, else the wave's.
std::string layerUnit(const std::string& name, const HeaderIndex& note, const std::string& wave_unit) {
  if (const std::string* unit = note.field(name + "Unit")) return *unit;
  std::string_view type = name;
  if (type.size() > 3 && sameTextIgnoringCase(type.substr(0, 3), "Nap")) type.remove_prefix(3);
  for (const LayerUnit& entry : kNonLengthLayers) {
    if (type.size() >= entry.type.size() && sameTextIgnoringCase(type.substr(0, entry.type.size()), entry.type)) {
      return std::string(entry.unit);
    }
  }
  return wave_unit;
}

// A unit field: the extended unit text when the file has one, else the short field.
std::string unitText(ByteReader& in, std::size_t short_at, std::size_t extended_at, std::size_t extended_bytes) {
  if (extended_bytes > 0) {
    in.seek(extended_at);
    return std::string(trimBlanks(in.text(extended_bytes)));
  }
  in.seek(short_at);
  return in.text(kUnitChars);
}

double stepMetres(double step, const std::string& unit, const char* axis) {
  const double per_unit = metresPerUnit(unit);
  if (per_unit == 0.0) {
    throw ReadError(std::string(axis) + " unit '" + printableExcerpt(unit, 16) + "' is not a length");
  }
  return checkedSpacing(std::fabs(step) * per_unit, std::string(axis) + " spacing");
}

// Versions 1-3: one dimension, a profile along x.
Raster readProfileWave(std::string_view bytes, ByteReader& in, std::int16_t version, const ChannelRequest& request) {
  const std::size_t wave = binHeaderBytes(version);
  const std::size_t wfm_bytes = headerSize(in, 2, "wfmSize");
  const NumberType type = requiredType(in.readAt<std::int16_t>(wave));
  const std::int32_t points = in.readAt<std::int32_t>(wave + kWave2Points);
  if (points <= 0) throw ReadError("the wave has no points (npnts " + std::to_string(points) + ")");
  in.seek(wave + kWave2Name);
  const std::string name = in.text(20);
  in.seek(wave + kWave2DataUnits);
  const std::string unit = in.text(kUnitChars);
  in.seek(wave + kWave2XUnits);
  const std::string x_unit = in.text(kUnitChars);
  const ChannelInfo channel = describeChannel(name, unit);
  checkSoleChannel(channel, request);

  Raster raster;
  raster.columns = static_cast<std::size_t>(points);
  raster.rows = 1;
  raster.dx_m = stepMetres(in.readAt<double>(wave + kWave2XStep), x_unit, "x");
  raster.dy_m = raster.dx_m;
  const std::size_t data_bytes = checkedPixelBytes(1, raster.columns, type.bytes, bytes.size());
  if (data_bytes > wfm_bytes || wfm_bytes - data_bytes < kWave2Data) {
    throw ReadError("wfmSize " + std::to_string(wfm_bytes) + " is too small for " + std::to_string(points) +
                    " points of " + std::to_string(type.bytes) + " bytes");
  }
  const double metres = metresPerUnit(unit);
  in.seek(wave + kWave2Data);
  raster.heights_m.resize(raster.columns);
  for (double& z : raster.heights_m) z = finiteOrNaN(readNumber(in, type)) * metres;
  raster.channel = channel.name;
  raster.channels = {channel};
  return raster;
}

Raster readWave5(std::string_view bytes, ByteReader& in, const ChannelRequest& request) {
  // 1. The sizes of the blocks after the wave, each checked against the file.
  const std::size_t wfm_bytes = headerSize(in, 4, "wfmSize");
  const std::size_t formula_bytes = headerSize(in, 8, "formulaSize");
  const std::size_t note_bytes = headerSize(in, 12, "noteSize");
  const std::size_t data_units_bytes = headerSize(in, 16, "dataEUnitsSize");
  std::array<std::size_t, 4> dim_units_bytes{}, label_bytes{};
  for (std::size_t d = 0; d < 4; ++d) {
    dim_units_bytes[d] = headerSize(in, 20 + 4 * d, "dimEUnitsSize");
    label_bytes[d] = headerSize(in, 36 + 4 * d, "dimLabelsSize");
  }
  const std::size_t note_at = kBin5Bytes + wfm_bytes + formula_bytes;  // sums of int32s: no overflow
  const std::size_t data_units_at = note_at + note_bytes;
  std::size_t dim_units_at = data_units_at + data_units_bytes;
  std::array<std::size_t, 4> dim_unit_offsets{};
  for (std::size_t d = 0; d < 4; ++d) {
    dim_unit_offsets[d] = dim_units_at;
    dim_units_at += dim_units_bytes[d];
  }
  std::size_t labels_at = dim_units_at;
  std::array<std::size_t, 4> label_offsets{};
  for (std::size_t d = 0; d < 4; ++d) {
    label_offsets[d] = labels_at;
    labels_at += label_bytes[d];
  }
  if (labels_at > bytes.size()) {
    throw ReadError("the blocks the header states end at byte " + std::to_string(labels_at) +
                    ", beyond the file's " + std::to_string(bytes.size()) + " bytes");
  }

  // 2. The wave: type, dimensions, steps and units.
  const std::size_t wave = kBin5Bytes;
  if (wfm_bytes < kWave5Bytes) throw ReadError("wfmSize " + std::to_string(wfm_bytes) + " is smaller than the wave header");
  const NumberType type = requiredType(in.readAt<std::int16_t>(wave + kWave5Type));
  std::array<std::int32_t, 4> dims{};
  for (std::size_t d = 0; d < 4; ++d) dims[d] = in.readAt<std::int32_t>(wave + kWave5Dims + 4 * d);
  for (std::size_t d = 0; d < 4; ++d) {
    if (dims[d] < 0) throw ReadError("nDim[" + std::to_string(d) + "] is negative: " + std::to_string(dims[d]));
  }
  if (dims[0] == 0) throw ReadError("the wave has no points (nDim[0] is 0)");
  if (dims[3] > 1) throw ReadError("four-dimensional waves are not supported (nDim[3] is " + std::to_string(dims[3]) + ")");
  const std::size_t columns = static_cast<std::size_t>(dims[0]);
  const std::size_t rows = dims[1] == 0 ? 1 : static_cast<std::size_t>(dims[1]);
  const std::size_t layers = dims[2] == 0 ? 1 : static_cast<std::size_t>(dims[2]);
  const std::size_t layer_bytes = checkedPixelBytes(rows, columns, type.bytes, wfm_bytes - kWave5Bytes);
  if (layers > (wfm_bytes - kWave5Bytes) / layer_bytes) {
    throw ReadError("nDim " + std::to_string(columns) + " x " + std::to_string(rows) + " x " + std::to_string(layers) +
                    " needs more than the wave's " + std::to_string(wfm_bytes - kWave5Bytes) + " data bytes");
  }
  const std::int32_t points = in.readAt<std::int32_t>(wave + kWave5Points);
  if (points < 0 || static_cast<std::size_t>(points) != columns * rows * layers) {
    throw ReadError("npnts " + std::to_string(points) + " disagrees with nDim " + std::to_string(columns) + " x " +
                    std::to_string(rows) + " x " + std::to_string(layers));
  }
  const std::string wave_unit = unitText(in, wave + kWave5DataUnits, data_units_at, data_units_bytes);
  const std::string x_unit = unitText(in, wave + kWave5DimUnits, dim_unit_offsets[0], dim_units_bytes[0]);
  const std::string y_unit =
      unitText(in, wave + kWave5DimUnits + kUnitChars, dim_unit_offsets[1], dim_units_bytes[1]);

  // 3. The channels: one per layer, named by the third dimension's labels
  // (the first label names the dimension itself).
  in.seek(wave + kWave5Name);
  const std::string wave_name = in.text(kLabelBytes);
  in.seek(note_at);
  const std::vector<HeaderSection> note_lines = parseSections(in.bytes(note_bytes), ':');
  const HeaderIndex note(note_lines);
  std::vector<ChannelInfo> channels;
  for (std::size_t layer = 0; layer < layers; ++layer) {
    std::string name;
    if (label_bytes[2] >= (layer + 2) * kLabelBytes) {
      in.seek(label_offsets[2] + (layer + 1) * kLabelBytes);
      name = in.text(kLabelBytes);
    }
    if (name.empty()) name = layers == 1 ? wave_name : "Layer " + std::to_string(layer);
    channels.push_back(describeChannel(name, layers == 1 ? wave_unit : layerUnit(name, note, wave_unit)));
  }
  std::size_t chosen = 0;
  if (layers == 1) {
    checkSoleChannel(channels[0], request);
  } else {
    chosen = chooseChannel(channels, request);
    requireLength(channels[chosen]);
  }

  // 4. The chosen layer: x varies fastest, then y.
  Raster raster;
  raster.columns = columns;
  raster.rows = rows;
  raster.dx_m = stepMetres(in.readAt<double>(wave + kWave5Steps), x_unit, "x");
  raster.dy_m = dims[1] == 0 ? raster.dx_m : stepMetres(in.readAt<double>(wave + kWave5Steps + 8), y_unit, "y");
  // AFM controllers store an image's scan lines along x (ScanPoints values a
  // line); the note's ScanAngle turns the scan on the sample, and the image
  // with it. A one-dimensional wave is no scanned image.
  raster.fast_axis = dims[1] == 0 ? FastAxis::unknown : FastAxis::x;
  const double metres = metresPerUnit(channels[chosen].unit);
  in.seek(wave + kWave5Bytes + chosen * layer_bytes);
  raster.heights_m.resize(rows * columns);
  for (double& z : raster.heights_m) z = finiteOrNaN(readNumber(in, type)) * metres;  // NaN: not measured
  raster.channel = channels[chosen].name;
  raster.channels = std::move(channels);
  return raster;
}

}  // namespace

bool looksLikeIbw(std::string_view head) {
  // No signature: the version, a numeric type and sizes that agree.
  try {
    ByteReader in(head, !bigEndian(head));
    const std::int16_t version = in.readAt<std::int16_t>(0);
    NumberType type;
    if (version == 5) {
      if (!numberType(in.readAt<std::int16_t>(kBin5Bytes + kWave5Type), type) ||
          in.readAt<std::int16_t>(kBin5Bytes + kWave5Version) != 1 ||
          in.readAt<std::int32_t>(4) < static_cast<std::int32_t>(kWave5Bytes)) {
        return false;
      }
      std::int64_t product = 1;
      for (std::size_t d = 0; d < 4; ++d) {
        const std::int32_t n = in.readAt<std::int32_t>(kBin5Bytes + kWave5Dims + 4 * d);
        if (n < 0 || (d == 0 && n == 0)) return false;
        if (n > 0) product *= n;
        if (product > std::numeric_limits<std::int32_t>::max()) return false;
      }
      return product == in.readAt<std::int32_t>(kBin5Bytes + kWave5Points);
    }
    if (version < 1 || version > 3) return false;
    const std::size_t wave = binHeaderBytes(version);
    const std::int32_t points = in.readAt<std::int32_t>(wave + kWave2Points);
    if (!numberType(in.readAt<std::int16_t>(wave), type) || points <= 0) return false;
    const std::int64_t expected = static_cast<std::int64_t>(kWave2Data) + static_cast<std::int64_t>(points) * type.bytes;
    const std::int64_t wfm = in.readAt<std::int32_t>(2);
    return wfm >= expected && wfm <= expected + 16;
  } catch (const ReadError&) {
    return false;
  }
}

Raster readIbw(std::string_view bytes, const ChannelRequest& channel) {
  if (bytes.size() < 2) throw ReadError("the file is truncated or damaged: no version field");
  ByteReader in(bytes, !bigEndian(bytes));
  const std::int16_t version = in.readAt<std::int16_t>(0);
  if (version == 5) return readWave5(bytes, in, channel);
  if (version >= 1 && version <= 3) return readProfileWave(bytes, in, version, channel);
  throw ReadError("version " + std::to_string(version) + " (offset 0) is not an Igor binary wave version (1, 2, 3 or 5)");
}

}  // namespace graniq::readers
