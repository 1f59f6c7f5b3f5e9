// Errors of the host programs' own file handling (reading scans, writing
// results), kept apart from analysis failures because they get their own exit
// status and their own kind in batch output.
#pragma once

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

// Exit statuses of the host programs (usage errors get CLI11's, above 100).
constexpr int kExitAnalysisFailed = 1;
constexpr int kExitFileError = 2;

struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "<what> '<path>': <strerror(errno)>"; call right after the failing call.
inline std::string errnoText(const std::string& what, const std::string& path) {
  return what + " '" + path + "': " + std::strerror(errno);
}
