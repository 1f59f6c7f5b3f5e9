#include "batch.h"

#include "file_error.h"
#include "progress_line.h"
#include "result_output.h"
#include "scan_analysis.h"
#include "table_output.h"

#include "graniq_scan.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

struct Outcome {
  std::string line;      // the JSON line, newline included
  int status = 0;        // 0, kExitAnalysisFailed or kExitFileError
  std::string warnings;  // for stderr, one line each
};

Outcome analyseOne(const std::string& path, const AnalysisSettings& settings, const OutputChoice& output,
                   ProgressLine& progress) {
  // Each analysis reports its stages under its own file name.
  ProgressLine::Scan scan(progress, fs::path(path).filename().string());
  AnalysisSettings own = settings;
  scan.attach(own.options);
  ScanAnalysis a;
  analyseScan(path, own, a);
  Outcome outcome{formatResult(a.json, output, -1), a.status, {}};
  for (const std::string& w : a.warnings) outcome.warnings += "graniq: " + path + ": warning: " + w + "\n";
  return outcome;
}

// Prints finished lines in input order and keeps the progress line up to date.
class Reporter {
 public:
  Reporter(std::size_t total, int outFd, ProgressLine& progress)
      : outcomes_(total), outFd_(outFd), progress_(progress) {}

  void finished(std::size_t index, Outcome outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (outcome.status != 0) ++failed_;
    outcomes_[index] = std::move(outcome);
    ++done_;
    while (printed_ < outcomes_.size() && outcomes_[printed_]) {
      writeAll(outFd_, outcomes_[printed_]->line);
      if (!outcomes_[printed_]->warnings.empty()) progress_.print(outcomes_[printed_]->warnings);
      status_ = std::max(status_, outcomes_[printed_]->status);
      outcomes_[printed_].reset();
      ++printed_;
    }
    progress_.count(done_, outcomes_.size(), failed_);
  }

  // Ends the progress line with the batch's count, which stays on the terminal.
  void finish() {
    progress_.finish(outcomes_.size() > 1 ? "graniq: " + scanCountText(done_, outcomes_.size(), failed_) + "\n" : "");
  }

  int status() const { return status_; }

 private:
  std::mutex mutex_;
  std::vector<std::optional<Outcome>> outcomes_;
  std::size_t printed_ = 0;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  int status_ = 0;
  int outFd_;
  ProgressLine& progress_;
};

bool isHidden(const fs::path& p) {
  const std::string name = p.filename().string();
  return !name.empty() && name[0] == '.';
}

}  // namespace

std::vector<std::string> expandScanArguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> scans;
  for (const std::string& argument : arguments) {
    std::error_code ec;
    if (!fs::is_directory(argument, ec)) {
      scans.push_back(argument);  // a missing file is reported as that scan's error
      continue;
    }
    std::vector<std::string> inFolder;
    fs::directory_iterator it(argument, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      std::error_code typeEc;
      if (!isHidden(p) && gqscan_is_scan_file_name(p.string().c_str()) && !it->is_directory(typeEc))
        inFolder.push_back(p.string());
    }
    if (ec) throw FileError("cannot list folder '" + argument + "': " + ec.message());
    if (inFolder.empty()) throw FileError("folder '" + argument + "' holds no scan files");
    std::sort(inFolder.begin(), inFolder.end());
    scans.insert(scans.end(), inFolder.begin(), inFolder.end());
  }
  return scans;
}

int runBatch(const std::vector<std::string>& scans, const AnalysisSettings& settings, int jobs,
             const OutputChoice& output) {
  std::cout.flush();
  if (output.csv) writeAll(STDOUT_FILENO, csvHeader(output.parameters));
  ProgressLine progress(STDERR_FILENO);
  Reporter reporter(scans.size(), STDOUT_FILENO, progress);

  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < scans.size(); i = next++) {
      reporter.finished(i, analyseOne(scans[i], settings, output, progress));
    }
  };
  const std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(std::max(jobs, 1)), scans.size());
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  reporter.finish();
  return reporter.status();
}
