// Readers for the scan files the host programs accept. Every reader returns
// points in millimetres and throws ReadError with a message that names the
// file (and the line, element or field) on anything it cannot use.
#pragma once

#include "graniq_native.h"
#include "readers/raster.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace graniq::readers {

struct Scan {
  std::vector<gq_point> points;  // millimetres
  uint64_t invalid_count = 0;    // points the file marks as not measured; left out of `points`
  uint64_t columns = 0;          // raster columns (along x); 0 for a scattered cloud
  uint64_t rows = 0;             // raster rows; 0 for a scattered cloud
  double dx_mm = 0.0;            // raster spacing along x, millimetres; 0 for a scattered cloud
  double dy_mm = 0.0;            // along y
  std::string format;            // "x3p", "sur", ..., "pcd", "ply", "text"
  std::string channel;           // the height channel read, empty when the format names none
  std::vector<ChannelInfo> channels;  // every channel of the file, for formats that list them
};

// How a caller gives the spacing of a height map whose file stores none, for
// the errors that ask for it.
inline constexpr std::string_view kSpacingHint = "--spacing in metres, or matrix_spacing_mm in millimetres";

struct ReadOptions {
  double matrix_spacing_mm = 0.0;  // node spacing of text height matrices and of the rasters
                                   // whose format stores none (NumPy arrays); 0 refuses them
  ChannelRequest channel;          // the channel to read; by default the topography
};

// Reads a scan, recognising the format by its first bytes and else by the
// suffix (case ignored); a binary file that no reader recognises is refused.
Scan readScan(const std::string& path, const ReadOptions& options);

// True for the suffixes a folder listing picks up as scans.
bool isScanFileName(const std::string& path);

// Every format with its suffixes, for error and help texts.
const std::string& supportedFormats();

// Text: one point per line, "x y z" in millimetres, separated by blanks, tabs,
// commas or semicolons; '#' comment lines and empty lines are ignored; one
// leading line of column names is skipped, and when it names x, y and z those
// columns are read. `bytes` is the whole file; `path` names it in messages.
Scan readTextScan(const std::string& path, std::string_view bytes, const ReadOptions& options);

// PCD and PLY through PCL; x, y and z must be float32 fields.
Scan readPclScan(const std::string& path, bool pcd);

// ISO 25178-72 X3P: a zip holding main.xml and a binary or text data block.
// Coordinates in the file are metres and come back in millimetres.
Scan readX3pScan(const std::string& path);

// The points of a raster: x = c dx, y = r dy, z = height, in millimetres; NaN
// pixels are left out and counted as invalid.
Scan rasterToScan(const Raster& raster, const std::string& format);

// The whole file as bytes (at most its first `max_bytes`); ReadError when it
// cannot be opened or read.
std::string readWholeFile(const std::string& path, std::size_t max_bytes = SIZE_MAX);

// `text` cut to `max_chars`, with every byte that is not printable ASCII
// replaced by '?', so that no file content reaches a terminal as control codes.
std::string printableExcerpt(std::string_view text, std::size_t max_chars);

}  // namespace graniq::readers
