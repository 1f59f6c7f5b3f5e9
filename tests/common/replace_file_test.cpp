// Replacing a file: the new contents appear whole, a link is replaced rather
// than written through, and a failure leaves the old file and no temporary.
#include "common/replace_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A fresh folder of its own for each test.
fs::path folder(const std::string& name) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("replace_file_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(ReplaceFile, WritesANewFileAndReplacesAnOldOne) {
  const fs::path dir = folder("new");
  for (const char* text : {"first\n", "second\n"}) {
    graniq::replaceFile((dir / "out.txt").string(), [&](const std::string& temporary) { put(temporary, text); });
    EXPECT_EQ(contents(dir / "out.txt"), text);
    EXPECT_EQ(entries(dir), 1u);
  }
}

TEST(ReplaceFile, ALinkIsReplacedNotFollowed) {
  const fs::path dir = folder("link");
  put(dir / "victim.txt", "keep\n");
  fs::create_symlink("victim.txt", dir / "out.txt");
  graniq::replaceFile((dir / "out.txt").string(), [&](const std::string& temporary) { put(temporary, "new\n"); });
  EXPECT_EQ(contents(dir / "victim.txt"), "keep\n");
  EXPECT_FALSE(fs::is_symlink(dir / "out.txt"));
  EXPECT_EQ(contents(dir / "out.txt"), "new\n");
  EXPECT_EQ(entries(dir), 2u);
}

TEST(ReplaceFile, AWriterThatGivesUpLeavesTheOldFile) {
  const fs::path dir = folder("gives_up");
  put(dir / "out.txt", "old\n");
  EXPECT_THROW(graniq::replaceFile((dir / "out.txt").string(),
                                   [&](const std::string& temporary) {
                                     put(temporary, "half");
                                     throw std::runtime_error("disk full");
                                   }),
               std::runtime_error);
  EXPECT_EQ(contents(dir / "out.txt"), "old\n");
  EXPECT_EQ(entries(dir), 1u) << "the temporary is removed";
}

TEST(ReplaceFile, FailuresNameTheTarget) {
  const fs::path dir = folder("fails");
  fs::create_directories(dir / "taken");
  put(dir / "taken" / "inside.txt", "x");
  const auto write = [](const std::string& temporary) { put(temporary, "new\n"); };
  for (const fs::path& target : {dir / "taken", dir / "missing" / "out.txt"}) {
    try {
      graniq::replaceFile(target.string(), write);
      FAIL() << "replaced " << target;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("'" + target.string() + "'"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(contents(dir / "taken" / "inside.txt"), "x");
  EXPECT_EQ(entries(dir), 1u) << "no temporary is left beside the folder";
}

}  // namespace
