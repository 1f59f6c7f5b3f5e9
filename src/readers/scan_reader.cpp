// Chooses a scan reader: by the file's first bytes when they carry a format's
// signature, else by its suffix.

#include "readers/scan_reader.h"

#include "common/large_buffer.h"
#include "common/units.h"
#include "readers/channels.h"
#include "readers/plausible.h"
#include "readers/point_reader.h"
#include "readers/scan_input.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <filesystem>

namespace graniq::readers {
namespace {


std::string lowerSuffix(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

using RasterReader = Raster (*)(std::string_view, const ChannelRequest&);
using Signature = bool (*)(std::string_view);

// One instrument format read into a raster.
struct InstrumentFormat {
  const char* format;       // gqscan_scan.format
  const char* description;  // for supportedFormats()
  const char* suffixes;     // space-separated, for supportedFormats() and the suffix test
  RasterReader read;
  Signature looksLike;
};

const std::vector<InstrumentFormat>& instrumentFormats() {
  static const std::vector<InstrumentFormat> formats = {
      {"sur", "Digital Surf SUR", ".sur", readSur, looksLikeSur},
      {"plu", "Sensofar PLU", ".plu", readPlu, looksLikePlu},
      {"al3d", "Alicona AL3D", ".al3d", readAl3d, looksLikeAl3d},
      {"metropro", "Zygo MetroPro DAT", ".dat", readMetroProDat, looksLikeMetroProDat},
      {"opd", "Wyko OPD", ".opd", readOpd, looksLikeOpd},
      {"di", "Bruker Nanoscope", ".di .000-.999", readNanoscopeDi, looksLikeNanoscopeDi},
      {"frt", "MicroProf FRT", ".frt", readFrt, looksLikeFrt},
      {"nid", "Nanosurf NID", ".nid", readNid, looksLikeNid},
      {"park", "Park Systems TIFF", ".tiff .tif", readParkTiff, looksLikeParkTiff},
      {"sdf", "ISO 25178-71 SDF", ".sdf", readSdf, looksLikeSdf},
      {"bcr", "BCR-STM", ".bcr .bcrf", readBcr, looksLikeBcr},
      {"wsxm", "WSxM", ".top .stp", readWsxm, looksLikeWsxm},
      {"gwy", "GWY", ".gwy", readGwy, looksLikeGwy},
      {"npy", "NumPy array", ".npy", readNpy, looksLikeNpy},
      // No signature: a version and sizes that agree; tried last.
      {"ibw", "Igor binary wave", ".ibw", readIbw, looksLikeIbw},
  };
  return formats;
}

using PointOpener = std::unique_ptr<PointReader> (*)(const std::string&, ByteSource&, const ReadOptions&);

// One point-file format, read in chunks.
struct PointFormat {
  const char* description;  // for supportedFormats()
  const char* suffixes;     // space-separated
  Signature looksLike;      // nullptr: recognised by suffix only, and the fallback (text)
  PointOpener open;
};

const std::vector<PointFormat>& pointFormats() {
  static const std::vector<PointFormat> formats = {
      {"PCD", ".pcd", looksLikePcd,
       [](const std::string& name, ByteSource& source, const ReadOptions&) { return openPcdReader(name, source); }},
      {"PLY", ".ply", looksLikePly,
       [](const std::string& name, ByteSource& source, const ReadOptions&) { return openPlyReader(name, source); }},
      {"LAS 1.0 to 1.4", ".las", looksLikeLas,
       [](const std::string& name, ByteSource& source, const ReadOptions&) { return openLasReader(name, source); }},
      {"text x y z or height matrix", ".xyz .txt .csv .asc .pts", nullptr, openTextReader},
  };
  return formats;
}

const PointFormat& textFormat() { return pointFormats().back(); }

bool hasSuffix(const char* suffixes, const std::string& ext) {
  if (ext.empty()) return false;
  std::string_view list(suffixes);
  while (!list.empty()) {
    const std::size_t end = std::min(list.find(' '), list.size());
    if (list.substr(0, end) == ext) return true;
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return false;
}

bool looksLikeZip(std::string_view head) { return head.substr(0, 4) == std::string_view("PK\x03\x04", 4); }

// Text files hold no NUL and few control bytes; instrument files are full of
// both. A stray control byte in a text line is left to the text reader, whose
// error names the line.
bool looksBinary(std::string_view head) {
  std::size_t control = 0;
  for (const char ch : head) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) return true;
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != '\v') ++control;
  }
  return control >= 8 && control * 10 > head.size();
}

[[noreturn]] void unsupported(const std::string& path) {
  throw ReadError("'" + path + "': unsupported file format; supported: " + supportedFormats());
}

// What an input is, from its head and else its suffix: exactly one is set.
struct Detected {
  bool x3p = false;
  const InstrumentFormat* raster = nullptr;
  const PointFormat* points = nullptr;
};

Detected detect(const ScanInput& input) {
  const std::string_view head = input.head();
  const std::string ext = input.path() == "-" ? std::string() : lowerSuffix(input.path());
  if (ext == ".laz") refuseLaz(input.name());

  // 1. The first bytes decide when they carry a signature.
  if (looksLikeZip(head)) return Detected{true, nullptr, nullptr};
  for (const InstrumentFormat& format : instrumentFormats()) {
    if (format.looksLike(head)) return Detected{false, &format, nullptr};
  }
  for (const PointFormat& format : pointFormats()) {
    if (format.looksLike && format.looksLike(head)) return Detected{false, nullptr, &format};
  }

  // 2. Else the suffix; an instrument file without its signature is not one.
  if (ext == ".x3p") return Detected{true, nullptr, nullptr};
  for (const PointFormat& format : pointFormats()) {
    if (format.looksLike && hasSuffix(format.suffixes, ext)) return Detected{false, nullptr, &format};
  }
  for (const InstrumentFormat& format : instrumentFormats()) {
    if (hasSuffix(format.suffixes, ext)) {
      throw ReadError("'" + input.name() + "': unsupported file format: its first bytes are not those of a " +
                      format.description + " file; supported: " + supportedFormats());
    }
  }
  if (looksLikeUtf16Text(head)) return Detected{false, nullptr, &textFormat()};
  if (looksBinary(head)) unsupported(input.name());
  return Detected{false, nullptr, &textFormat()};
}

// The spacing of a raster whose format stores none comes from the options.
void supplySpacing(Raster& raster, const ReadOptions& options) {
  if (raster.dx_m != 0.0 || raster.dy_m != 0.0) return;
  if (!(options.matrix_spacing_mm > 0.0)) {
    throw ReadError("the file stores no pixel spacing; give it (" + std::string(kSpacingHint) + ")");
  }
  raster.dx_m = raster.dy_m = options.matrix_spacing_mm / kMillimetresPerMetre;
}

Scan readRaster(const InstrumentFormat& format, const std::string& path, std::string_view bytes,
                const ReadOptions& options) {
  try {
    Raster raster = format.read(bytes, options.channel);
    // A reader that lists no channels knows one: the request must name it.
    if (raster.channels.empty()) checkSoleChannel(ChannelInfo{raster.channel, "m", true}, options.channel);
    supplySpacing(raster, options);
    Scan scan = rasterToScan(raster, format.format);
    // The readers choose by the one rule of channels.h, so it finds their choice again.
    if (raster.channels.size() > 1) scan.channel_index = chooseChannel(raster.channels, options.channel);
    return scan;
  } catch (const ReadError& e) {
    throw ReadError("'" + path + "': cannot read as " + format.description + ": " + e.what());
  }
}

// Formats of one unnamed height channel (X3P, point clouds, text) take no
// request but the default or index 0.
Scan withSoleChannel(Scan scan, const std::string& path, const ChannelRequest& request) {
  try {
    checkSoleChannel(ChannelInfo{scan.channel, "m", true}, request);
  } catch (const ReadError& e) {
    throw ReadError("'" + path + "': " + e.what());
  }
  return scan;
}

// A point file is one height channel, named by text exports only.
void checkPointChannel(const std::string& path, const PointReader& reader, const ChannelRequest& request) {
  Scan scan;
  scan.channel = reader.info().channel;
  withSoleChannel(std::move(scan), path, request);
}

}  // namespace

Scan rasterToScan(const Raster& raster, const std::string& format) {
  if (raster.heights_m.size() != raster.rows * raster.columns) {
    throw ReadError("the raster holds " + std::to_string(raster.heights_m.size()) + " heights for " +
                    std::to_string(raster.columns) + " x " + std::to_string(raster.rows) + " pixels");
  }
  Scan scan;
  scan.columns = raster.columns;
  scan.rows = raster.rows;
  scan.dx_mm = raster.dx_m * kMillimetresPerMetre;
  scan.dy_mm = raster.dy_m * kMillimetresPerMetre;
  scan.format = format;
  scan.channel = printableExcerpt(raster.channel);  // a reader's own escaping passes unchanged
  scan.fast_axis = raster.fast_axis;
  for (ChannelInfo channel : raster.channels) {
    channel.name = printableExcerpt(channel.name);
    channel.unit = printableExcerpt(channel.unit);
    scan.channels.push_back(std::move(channel));
  }
  reserveLarge(scan.points, raster.heights_m.size());
  reserveLarge(scan.heights_mm, raster.heights_m.size());
  scan.heights_mm.resize(raster.heights_m.size());
  for (std::size_t i = 0; i < raster.heights_m.size(); ++i) scan.heights_mm[i] = raster.heights_m[i] * kMillimetresPerMetre;
  for (std::size_t r = 0; r < raster.rows; ++r) {
    for (std::size_t c = 0; c < raster.columns; ++c) {
      const double z = raster.heights_m[r * raster.columns + c];
      if (std::isnan(z)) {
        ++scan.invalid_count;
        continue;
      }
      scan.points.push_back(gq_point{static_cast<double>(c) * raster.dx_m * kMillimetresPerMetre,
                                     static_cast<double>(r) * raster.dy_m * kMillimetresPerMetre,
                                     z * kMillimetresPerMetre});
    }
  }
  return scan;
}

Scan readScan(const std::string& path, const ReadOptions& options) {
  ScanInput input(path);
  return readScan(input, options);
}

Scan readScan(ScanInput& input, const ReadOptions& options) {
  const Detected detected = detect(input);
  const ChannelRequest& request = options.channel;
  if (detected.x3p) return withSoleChannel(readX3pScan(input.name(), input.readAll()), input.name(), request);
  if (detected.raster) return readRaster(*detected.raster, input.name(), input.readAll(), options);
  const std::unique_ptr<PointReader> reader = detected.points->open(input.name(), input, options);
  checkPointChannel(input.name(), *reader, request);
  // A count checked against a file's size reserves its room at once; a
  // binary point takes at least 12 bytes, text ones more.
  const uint64_t size = input.size();
  const uint64_t expected = size == UINT64_MAX ? 0 : std::min(reader->info().declared_count, size / 12);
  return readAllPoints(*reader, expected);
}

std::unique_ptr<PointReader> openPointReader(ScanInput& input, const ReadOptions& options) {
  const Detected detected = detect(input);
  if (!detected.points) return nullptr;
  std::unique_ptr<PointReader> reader = detected.points->open(input.name(), input, options);
  checkPointChannel(input.name(), *reader, options.channel);
  return reader;
}

namespace {

// "" the default, all digits an index, else a name. Digits beyond any index
// a file could hold are taken as a name, which then matches none and lists
// the channels as any unknown name does.
ChannelRequest channelRequest(const char* text) {
  constexpr std::size_t kMaxIndexDigits = 9;
  ChannelRequest request;
  const std::string given(text);
  if (given.empty()) return request;
  if (given.size() > kMaxIndexDigits || given.find_first_not_of("0123456789") != std::string::npos) {
    request.name = given;
  } else {
    request.index = std::stol(given);
  }
  return request;
}

}  // namespace

ReadOptions readOptionsOf(const gqscan_read_options* options) {
  // The record's first version ends with matrix_spacing_mm.
  constexpr std::size_t kOptionsNeed = offsetof(gqscan_read_options, matrix_spacing_mm) + sizeof(double);
  ReadOptions out;
  if (!options) return out;
  if (options->struct_size < kOptionsNeed) {
    throw std::invalid_argument("Invalid gqscan_read_options struct_size: " + std::to_string(options->struct_size) +
                                " (at least " + std::to_string(kOptionsNeed) +
                                "; start from gqscan_default_read_options)");
  }
  const double spacing = options->matrix_spacing_mm;
  if (!std::isfinite(spacing) || spacing < 0) {
    throw std::invalid_argument("Invalid gqscan_read_options matrix_spacing_mm: " + std::to_string(spacing) +
                                " (finite and >= 0 millimetres; 0 refuses height matrices)");
  }
  out.matrix_spacing_mm = spacing;
  if (options->struct_size >= offsetof(gqscan_read_options, channel) + sizeof options->channel &&
      options->channel != nullptr) {
    out.channel = channelRequest(options->channel);
  }
  return out;
}

bool isScanFileName(const std::string& path) {
  const std::string ext = lowerSuffix(path);
  if (ext == ".x3p") return true;
  for (const PointFormat& format : pointFormats()) {
    if (hasSuffix(format.suffixes, ext)) return true;
  }
  // Numbered suffixes (".001") are left out: by name alone they could be anything.
  for (const InstrumentFormat& format : instrumentFormats()) {
    if (hasSuffix(format.suffixes, ext)) return true;
  }
  return false;
}

const std::string& supportedFormats() {
  static const std::string text = [] {
    std::string out = "ISO 25178-72 X3P (.x3p)";
    for (const InstrumentFormat& format : instrumentFormats()) {
      out += ", ";
      out += format.description;
      out += " (" + std::string(format.suffixes) + ")";
    }
    for (const PointFormat& format : pointFormats()) {
      out += ", ";
      out += format.description;
      out += " (" + std::string(format.suffixes) + ")";
    }
    return out;
  }();
  return text;
}

}  // namespace graniq::readers
