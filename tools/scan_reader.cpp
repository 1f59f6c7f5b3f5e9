// Chooses a scan reader by file extension.

#include "scan_reader.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace {

std::string lowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

Scan readScan(const std::string& path) {
  const std::string ext = lowerExtension(path);
  if (ext == ".pcd" || ext == ".ply") return readPclScan(path, ext == ".pcd");
  if (ext == ".x3p") return readX3pScan(path);
  return readTextScan(path);
}

bool isScanFileName(const std::string& path) {
  static const char* const kExtensions[] = {".xyz", ".txt", ".csv", ".asc", ".pts",
                                            ".pcd", ".ply", ".x3p"};
  const std::string ext = lowerExtension(path);
  return std::find(std::begin(kExtensions), std::end(kExtensions), ext) != std::end(kExtensions);
}
