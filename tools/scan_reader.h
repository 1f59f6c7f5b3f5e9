// Readers for the scan files the host programs accept. Every reader returns
// points in millimetres and throws FileError with a message that names the
// file (and the line or element) on anything it cannot use.
#pragma once

#include "graniq_native.h"

#include <cstdint>
#include <string>
#include <vector>

struct Scan {
  std::vector<gq_point> points;  // millimetres
  uint64_t invalidCount = 0;     // points the file marks as not measured; left out of `points`
};

// Reads a scan, choosing the format by the extension (case ignored): .pcd,
// .ply, .x3p, anything else is text.
Scan readScan(const std::string& path);

// True for the extensions a folder listing picks up as scans.
bool isScanFileName(const std::string& path);

// Text: one point per line, "x y z" in millimetres, separated by blanks, tabs,
// commas or semicolons; '#' comment lines and empty lines are ignored; one
// leading line of column names is skipped, and when it names x, y and z those
// columns are read.
Scan readTextScan(const std::string& path);

// PCD and PLY through PCL; x, y and z must be float32 fields.
Scan readPclScan(const std::string& path, bool pcd);

// ISO 25178-72 X3P: a zip holding main.xml and a binary or text data block.
// Coordinates in the file are metres and come back in millimetres.
Scan readX3pScan(const std::string& path);

// The whole file as bytes; FileError when it cannot be opened or read.
std::string readWholeFile(const std::string& path);
