#include "plot_command.h"

#include "file_error.h"

#include "graniq_native.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool hasPackage(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(dir / "graniq" / "__init__.py", ec);
}

// The folder holding the graniq package: the installed one beside this
// program's prefix, else the source tree's python/ (a build-tree program).
fs::path packageParent() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = exe.parent_path().parent_path() / GRANIQ_PYTHON_INSTALL_DIR;
    if (hasPackage(installed)) return installed;
  }
  return GRANIQ_SOURCE_PYTHON_DIR;
}

// The file of the libgraniq_native this program runs with, so that the Python
// side analyses with the very same library.
std::string loadedLibrary() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&gq_analyze_points), &info) != 0 && info.dli_fname)
    return info.dli_fname;
  return {};
}

}  // namespace

int runPlotCommand(int argc, char** argv) {
  const fs::path parent = packageParent();
  if (!hasPackage(parent)) {
    std::cerr << "graniq plot: the Python package 'graniq' was not found in " << parent << '\n';
    return kExitFileError;
  }
  const char* oldPath = std::getenv("PYTHONPATH");
  const std::string pythonPath = parent.string() + (oldPath && *oldPath ? ":" + std::string(oldPath) : "");
  ::setenv("PYTHONPATH", pythonPath.c_str(), 1);
  const std::string library = loadedLibrary();
  if (!library.empty()) ::setenv("GRANIQ_LIBRARY", library.c_str(), 0);

  // Debian's interpreter carries Debian's matplotlib; GRANIQ_PYTHON overrides.
  const char* env = std::getenv("GRANIQ_PYTHON");
  const std::string python = env && *env ? env : (::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3");
  std::vector<char*> args{const_cast<char*>(python.c_str()), const_cast<char*>("-m"),
                          const_cast<char*>("graniq")};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execvp(python.c_str(), args.data());
  std::cerr << "graniq plot: cannot run " << python << ": " << std::strerror(errno) << '\n';
  return kExitFileError;
}
