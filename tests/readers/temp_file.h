// Files the reader tests write into the test framework's scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

namespace graniq_test {

// Writes `bytes` to `name` in the scratch folder; returns its path. The
// name carries the process id: ctest runs each case in its own process, in
// parallel, and two cases writing one shared /tmp file read each other's bytes.
inline std::string writeTemp(const std::string& name, const std::string& bytes) {
  const std::string path = ::testing::TempDir() + std::to_string(::getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

}  // namespace graniq_test
