#include "scan_reader.h"

#include "file_error.h"

#include "graniq_scan.h"

Scan readScan(const std::string& path, double matrixSpacingMm) {
  gqscan_read_options options;
  gqscan_default_read_options(&options);
  options.matrix_spacing_mm = matrixSpacingMm;
  gqscan_scan read;
  if (gqscan_read(path.c_str(), &options, &read) != 0) throw FileError(gqscan_last_error());
  Scan scan;
  scan.points.assign(read.points, read.points + read.count);
  scan.invalidCount = read.invalid_count;
  gqscan_free(&read);
  return scan;
}

bool isScanFileName(const std::string& path) { return gqscan_is_scan_file_name(path.c_str()) == 1; }
