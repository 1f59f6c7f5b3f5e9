#include "plot_command.h"

#include "command_line.h"
#include "file_error.h"
#include "result_output.h"
#include "scan_analysis.h"
#include "trace_file.h"

#include "graniq_native.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
// program's prefix, else the build tree's staged copy (a build-tree program).
fs::path packageParent() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = exe.parent_path().parent_path() / GRANIQ_PYTHON_INSTALL_DIR;
    if (hasPackage(installed)) return installed;
  }
  return GRANIQ_BUILD_PYTHON_DIR;
}

// The file of a library this program runs with, so that the Python side draws
// with the very same libraries.
std::string loadedFrom(void* symbol) {
  Dl_info info{};
  if (dladdr(symbol, &info) != 0 && info.dli_fname) return info.dli_fname;
  return {};
}

void writeFile(const fs::path& path, const void* data, std::size_t bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw FileError(errnoText("cannot write", path.string()));
  const bool ok = bytes == 0 || std::fwrite(data, 1, bytes, f) == bytes;
  if (std::fclose(f) != 0 || !ok) throw FileError(errnoText("cannot write", path.string()));
}

// A scratch folder removed with everything in it when the command ends.
struct ScratchFolder {
  fs::path path;
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "graniq-plot-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw FileError(errnoText("cannot create a scratch folder", pattern));
    path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Hands the analysis to the Python package for drawing: the JSON object and
// the evaluated surface's arrays as raw files in `dir`.
void writeHandOver(const fs::path& dir, const ScanAnalysis& a) {
  const gqs_evaluation& e = a.evaluation.e;
  const std::string json = dumpJson(a.json, -1);
  writeFile(dir / "result.json", json.data(), json.size());
  // The grid whole (NaN where no node was evaluated), else the kept points' distances.
  if (e.heights_mm != nullptr) {
    writeFile(dir / "heights.f64", e.heights_mm, e.rows * e.columns * sizeof(double));
    writeFile(dir / "states.u8", e.node_state, e.rows * e.columns);
  } else {
    writeFile(dir / "heights.f64", e.result.heights, e.result.height_count * sizeof(double));
  }
}

int runPython(const char* module, const std::vector<std::string>& arguments) {
  const fs::path parent = packageParent();
  if (!hasPackage(parent)) {
    std::cerr << "graniq plot: the Python package 'graniq' was not found in " << parent << '\n';
    return kExitFileError;
  }
  const char* oldPath = std::getenv("PYTHONPATH");
  const std::string pythonPath = parent.string() + (oldPath && *oldPath ? ":" + std::string(oldPath) : "");
  // Debian's interpreter carries Debian's matplotlib; GRANIQ_PYTHON overrides.
  const char* env = std::getenv("GRANIQ_PYTHON");
  const std::string python =
      env && *env ? env : (::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3");
  std::vector<std::string> words{python, "-m", module};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  std::cout.flush();
  std::cerr.flush();
  const pid_t child = ::fork();
  if (child < 0) throw FileError(std::string("cannot start ") + python + ": " + std::strerror(errno));
  if (child == 0) {
    ::setenv("PYTHONPATH", pythonPath.c_str(), 1);
    const std::string library = loadedFrom(reinterpret_cast<void*>(&gq_analyze_points));
    if (!library.empty()) ::setenv("GRANIQ_LIBRARY", library.c_str(), 0);
    ::execvp(python.c_str(), argv.data());
    std::fprintf(stderr, "graniq plot: cannot run %s: %s\n", python.c_str(), std::strerror(errno));
    ::_exit(kExitFileError);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : kExitFileError;
}

// A command that analyses one scan and has the Python package draw it.
struct DrawingCommand {
  const char* name;         // "graniq plot"
  const char* description;  // for --help
  const char* module;       // the Python module that draws
  const char* outputFlags;  // CLI11 names of the output option
  const char* outputHelp;
  const char* outputType;
  bool outputIsFolder;      // created when missing; else the output file's folder must exist
};

int runDrawingCommand(int argc, char** argv, const DrawingCommand& command) {
  CLI::App app{command.description};
  app.name(command.name);
  app.footer(optionRulesText());
  CommonSettings common;
  std::string scanPath, output;
  app.add_option("scan", scanPath, "The scan file")->required()->type_name("FILE");
  app.add_option(command.outputFlags, output, command.outputHelp)->required()->type_name(command.outputType);
  defineAnalysisOptions(app, common);
  try {
    app.parse(argc - 1, argv + 1);
    finishAnalysisOptions(app, common);
  } catch (const CLI::Error& e) {
    return app.exit(e);
  }

  try {
    ScanAnalysis a;
    {
      TraceFile trace(common.tracePath);
      trace.attach(common.analysis.options);
      analyseScan(scanPath, common.analysis, a);
    }
    for (const std::string& w : a.warnings) std::cerr << "graniq: warning: " << w << '\n';
    if (a.status != 0) {
      std::cerr << "graniq: " << a.error << '\n';
      return a.status;
    }
    if (command.outputIsFolder) {
      std::error_code ec;
      fs::create_directories(output, ec);
      if (ec) {
        std::cerr << "graniq: cannot write the plots into '" << output << "': " << ec.message() << '\n';
        return kExitFileError;
      }
    }
    ScratchFolder scratch;
    writeHandOver(scratch.path, a);
    return runPython(command.module, {"--from", scratch.path.string(), "--out", output, "--stem",
                                      fs::path(scanPath).stem().string()});
  } catch (const FileError& e) {
    std::cerr << "graniq: " << e.what() << '\n';
    return kExitFileError;
  }
}

}  // namespace

int runPlotCommand(int argc, char** argv) {
  return runDrawingCommand(
      argc, argv,
      {"graniq plot",
       "Analyses one scan and writes PNG plots: the residual height map with its filled nodes marked (grid path), "
       "the per-lag series, a height histogram, and a page with the material ratio curve, the autocorrelation and "
       "the angular spectrum.",
       "graniq.plot", "--out", "Folder for the PNG files", "DIR", true});
}

int runReportCommand(int argc, char** argv) {
  return runDrawingCommand(
      argc, argv,
      {"graniq report",
       "Analyses one scan and writes one self-contained HTML report: the scan's facts, the options and where "
       "each came from, the evaluated area, the parameter table and the plots (embedded, no network needed).",
       "graniq.report", "-o,--out", "The HTML file to write", "FILE.html", false});
}
