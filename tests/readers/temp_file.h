// Files the reader tests write into the test framework's scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace graniq_test {

// Writes `bytes` to `name` in the scratch folder; returns its path.
inline std::string writeTemp(const std::string& name, const std::string& bytes) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

}  // namespace graniq_test
