// Chooses a scan reader: by the file's first bytes when they carry a format's
// signature, else by its suffix.

#include "readers/scan_reader.h"

#include "readers/channels.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace graniq::readers {
namespace {

constexpr double kMillimetresPerMetre = 1000.0;
constexpr std::size_t kHeadBytes = 4096;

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

constexpr const char* kTextSuffixes[] = {".xyz", ".txt", ".csv", ".asc", ".pts"};

bool hasSuffix(const InstrumentFormat& format, const std::string& ext) {
  if (ext.empty()) return false;
  std::string_view list(format.suffixes);
  while (!list.empty()) {
    const std::size_t end = std::min(list.find(' '), list.size());
    if (list.substr(0, end) == ext) return true;
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return false;
}

bool isTextSuffix(const std::string& ext) {
  return std::find(std::begin(kTextSuffixes), std::end(kTextSuffixes), ext) != std::end(kTextSuffixes);
}

// PCD headers start with comment lines ("# .PCD v0.7") or VERSION/FIELDS.
bool looksLikePcd(std::string_view head) {
  std::size_t at = 0;
  while (at < head.size() && head[at] == '#') {
    if (head.substr(at, 6) == "# .PCD") return true;
    const std::size_t eol = head.find('\n', at);
    if (eol == std::string_view::npos) return false;
    at = eol + 1;
  }
  const std::string_view rest = head.substr(at);
  return rest.substr(0, 8) == "VERSION " || rest.substr(0, 7) == "FIELDS ";
}

bool looksLikePly(std::string_view head) { return head.substr(0, 4) == "ply\n" || head.substr(0, 5) == "ply\r\n"; }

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
    return rasterToScan(raster, format.format);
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
  scan.channel = raster.channel;
  scan.channels = raster.channels;
  scan.points.reserve(raster.heights_m.size());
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
  // 1. The first bytes decide when they carry a signature.
  std::string head = readWholeFile(path, kHeadBytes);
  const ChannelRequest& request = options.channel;
  if (looksLikeZip(head)) return withSoleChannel(readX3pScan(path), path, request);
  for (const InstrumentFormat& format : instrumentFormats()) {
    if (format.looksLike(head)) return readRaster(format, path, readWholeFile(path), options);
  }
  if (looksLikePly(head)) return withSoleChannel(readPclScan(path, false), path, request);
  if (looksLikePcd(head)) return withSoleChannel(readPclScan(path, true), path, request);

  // 2. Else the suffix; an instrument file without its signature is not one.
  const std::string ext = lowerSuffix(path);
  if (ext == ".x3p") return withSoleChannel(readX3pScan(path), path, request);
  if (ext == ".pcd" || ext == ".ply") return withSoleChannel(readPclScan(path, ext == ".pcd"), path, request);
  for (const InstrumentFormat& format : instrumentFormats()) {
    if (hasSuffix(format, ext)) {
      throw ReadError("'" + path + "': unsupported file format: its first bytes are not those of a " +
                      format.description + " file; supported: " + supportedFormats());
    }
  }
  if (looksBinary(head)) unsupported(path);
  return withSoleChannel(readTextScan(path, readWholeFile(path), options), path, request);
}

bool isScanFileName(const std::string& path) {
  const std::string ext = lowerSuffix(path);
  if (ext == ".x3p" || ext == ".pcd" || ext == ".ply" || isTextSuffix(ext)) return true;
  // Numbered suffixes (".001") are left out: by name alone they could be anything.
  for (const InstrumentFormat& format : instrumentFormats()) {
    if (hasSuffix(format, ext)) return true;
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
    out += ", PCD (.pcd), PLY (.ply), text x y z or height matrix (";
    const char* separator = "";
    for (const char* ext : kTextSuffixes) {
      out += separator;
      out += ext;
      separator = " ";
    }
    return out + ")";
  }();
  return text;
}

std::string printableExcerpt(std::string_view text, std::size_t max_chars) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < max_chars; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  if (text.size() > max_chars) out += "...";
  return out;
}

}  // namespace graniq::readers
