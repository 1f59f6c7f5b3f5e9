// The host programs' view of a scan file, read through libgraniq_scan's
// public interface (graniq_scan.h).
#pragma once

#include "graniq_native.h"

#include <cstdint>
#include <string>
#include <vector>

struct Scan {
  std::vector<gq_point> points;  // millimetres
  uint64_t invalidCount = 0;     // points the file marks as not measured; left out of `points`
};

// Reads a scan in any format the library knows (gqscan_supported_formats());
// FileError with the library's message on failure. `matrixSpacingMm` is the
// node spacing of text height matrices (0 refuses them).
Scan readScan(const std::string& path, double matrixSpacingMm = 0.0);

// True for the suffixes a folder listing picks up as scans.
bool isScanFileName(const std::string& path);
