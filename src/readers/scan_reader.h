// Readers for the scan files the host programs accept. Every reader returns
// points in millimetres and throws ReadError with a message that names the
// file (and the line, element or field) on anything it cannot use.
#pragma once

#include "graniq_native.h"
#include "graniq_scan.h"
#include "readers/plausible.h"
#include "readers/raster.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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
  std::string source_unit;       // unit of the file's coordinates before they became millimetres
                                 // ("mm", "m", "um", "ft", "us-ft", "mixed"; see PointFileInfo);
                                 // "m" for X3P, empty for instrument rasters, whose readers
                                 // convert from the units their headers give
  std::vector<double> heights_mm;  // a raster: rows * columns heights, row-major, NaN where not
                                   // measured; empty for a scattered cloud
  std::vector<ChannelInfo> channels;  // every channel of the file, for formats that list them
  std::size_t channel_index = 0;      // the position in `channels` of the channel read; 0 when
                                      // `channels` is empty
  std::string calibration_date;  // the instrument's last calibration, an ISO 8601 date and time as
                                 // the file gives it (isX3pDateTime); empty when it gives none
  FastAxis fast_axis = FastAxis::unknown;  // a raster's scan lines (Raster::fast_axis); unknown
                                           // for point files, text and X3P
};

// How a caller gives the spacing of a height map whose file stores none, for
// the errors that ask for it.
inline constexpr std::string_view kSpacingHint =
    "--spacing in metres, spacing_mm in millimetres from Python, or matrix_spacing_mm in millimetres from C";

struct ReadOptions {
  double matrix_spacing_mm = 0.0;  // node spacing of text height matrices and of the rasters
                                   // whose format stores none (NumPy arrays); 0 refuses them
  ChannelRequest channel;          // the channel to read; by default the topography
};

class PointReader;
class ScanInput;

// Reads a scan, recognising the format by its first bytes and else by the
// suffix (case ignored); a binary file that no reader recognises is refused.
// `path` may be "-" for standard input; every input is opened and read once.
Scan readScan(const std::string& path, const ReadOptions& options);

// The same for an input already opened (nothing read past its head yet).
Scan readScan(ScanInput& input, const ReadOptions& options);

// The chunked reader of `input` when it is a point file (text, PLY, PCD,
// LAS), its header read; nullptr for a raster format (X3P, the instrument
// files), which readScan(input, ...) then reads whole. `input` must outlive
// the reader. ReadError as readScan.
std::unique_ptr<PointReader> openPointReader(ScanInput& input, const ReadOptions& options);

// The reading settings a host passed (graniq_scan.h); null: the defaults.
// std::invalid_argument naming the field for a record too short or a spacing
// that is not finite and >= 0.
ReadOptions readOptionsOf(const gqscan_read_options* options);

// True for the suffixes a folder listing picks up as scans.
bool isScanFileName(const std::string& path);

// Every format with its suffixes, for error and help texts.
const std::string& supportedFormats();

// Text: one point per line, "x y z" in millimetres, separated by blanks, tabs,
// commas or semicolons; '#' comment lines and empty lines are ignored; one
// leading line of column names is skipped, and when it names x, y and z those
// columns are read. `bytes` is the whole file; `path` names it in messages.
Scan readTextScan(const std::string& path, std::string_view bytes, const ReadOptions& options);

// ISO 25178-72 X3P: a zip holding main.xml and a binary or text data block,
// the whole file in `bytes`; `path` names it in messages. Coordinates in the
// file are metres and come back in millimetres.
Scan readX3pScan(const std::string& path, std::string_view bytes);

// The points of a raster: x = c dx, y = r dy, z = height, in millimetres; NaN
// pixels are left out and counted as invalid.
Scan rasterToScan(const Raster& raster, const std::string& format);


}  // namespace graniq::readers
