// graniq: command-line host for the native roughness library.
//
// Reads a scan (PCD, PLY or ASCII "x y z" in millimetres), runs one analysis
// and prints a single JSON object on stdout. The library writes trace lines to
// stdout and stderr from inside the call, so both descriptors are pointed at
// the trace file (or /dev/null) for the duration of the call; otherwise the
// trace would end up in the middle of the JSON.

#include "graniq_native.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <pcl/io/pcd_io.h>
#include <pcl/io/ply_io.h>
#include <pcl/PCLPointCloud2.h>
#include <pcl/PCLPointField.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kExitAnalysisFailed = 1;
constexpr int kExitFileError = 2;

// Thrown for anything that goes wrong reading the scan or writing an output
// file; main() maps it to exit code 2.
struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string errnoText(const std::string& what, const std::string& path) {
  return what + " '" + path + "': " + std::strerror(errno);
}

struct Settings {
  std::string scanPath;
  std::string tracePath;
  std::string heightsPath;
  double resolution = 0.0002;
  double meshLeafSize = 0.001;
  double remeshEdgeLength = 0.001;
  int lagCount = 10;
  double lagWidth = 0.0002;
  double highpassCutoff = 0.008;
  double lowpassCutoff = 0.0008;
  bool removeOutliers = false;
  bool variogramPath = false;
};

// ---------------------------------------------------------------- reading --

std::string readWholeFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw FileError(errnoText("cannot open", path));

  struct stat info {};
  if (::fstat(::fileno(f), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(f);
    errno = EISDIR;
    throw FileError(errnoText("cannot read", path));
  }
  std::string data;
  // A regular file is read straight into the buffer with one call; the chunk
  // loop picks up pipes and files that grew in the meantime.
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    data.resize(static_cast<std::size_t>(info.st_size));
    data.resize(std::fread(data.data(), 1, data.size(), f));
  }
  char chunk[1 << 16];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.append(chunk, n);
  const bool failed = std::ferror(f) != 0;
  const int savedErrno = errno;
  std::fclose(f);
  if (failed) {
    errno = savedErrno;
    throw FileError(errnoText("cannot read", path));
  }
  return data;
}

bool isSeparator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\r' || c == '\v' || c == '\f';
}

// Takes one number off the front of `rest`. A number must be followed by a
// separator or the end of the line, so "1.5mm" or "1.2.3" are rejected rather
// than silently truncated.
bool takeNumber(std::string_view& rest, double& value) {
  std::size_t i = 0;
  while (i < rest.size() && isSeparator(rest[i])) ++i;
  const char* first = rest.data() + i;
  const char* const last = rest.data() + rest.size();
  // from_chars does not accept a leading '+', which some exporters write.
  if (first != last && *first == '+') {
    ++first;
    if (first != last && *first == '-') return false;
  }
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || (ptr != last && !isSeparator(*ptr))) return false;
  rest.remove_prefix(static_cast<std::size_t>(ptr - rest.data()));
  return true;
}

std::string quotedExcerpt(std::string_view line) {
  constexpr std::size_t kMax = 60;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  std::string out(line.substr(0, kMax));
  if (line.size() > kMax) out += "...";
  return "\"" + out + "\"";
}

std::vector<gq_point> readAsciiScan(const std::string& path) {
  const std::string data = readWholeFile(path);
  std::string_view text(data);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  std::vector<gq_point> points;
  points.reserve(text.size() / 24);  // a typical line is a little longer

  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);

    std::size_t start = 0;
    while (start < line.size() && isSeparator(line[start])) ++start;
    if (start == line.size() || line[start] == '#') continue;

    std::string_view rest = line.substr(start);
    gq_point p{};
    if (!takeNumber(rest, p.x) || !takeNumber(rest, p.y) || !takeNumber(rest, p.z)) {
      throw FileError(path + ": line " + std::to_string(lineNumber) +
                      ": expected three numbers \"x y z\", got " + quotedExcerpt(line));
    }
    points.push_back(p);
  }
  return points;
}

std::vector<gq_point> toPoints(const pcl::PointCloud<pcl::PointXYZ>& cloud) {
  std::vector<gq_point> points;
  points.reserve(cloud.size());
  // Non-finite coordinates are passed on untouched: the library reports them
  // with the index of the offending point, which is more useful than a silent drop.
  for (const auto& p : cloud.points) points.push_back(gq_point{p.x, p.y, p.z});
  return points;
}

std::string lowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// Checks the header before PCL loads the body. PCL 1.13.0 crashes on a PCD
// header without fields (an empty or truncated file), and for a cloud whose
// x/y/z are missing or not float32 it only logs a warning and returns all-zero
// points, which would then be analysed as a perfectly flat surface.
template <typename Reader>
void checkXyzFields(const std::string& path, const char* format) {
  Reader reader;
  pcl::PCLPointCloud2 header;
  Eigen::Vector4f origin;
  Eigen::Quaternionf orientation;
  int version = 0;
  int dataType = 0;
  unsigned int dataIndex = 0;
  if (reader.readHeader(path, header, origin, orientation, version, dataType, dataIndex) < 0) {
    throw FileError("cannot read '" + path + "' as " + format);
  }
  for (const char* name : {"x", "y", "z"}) {
    const auto field = std::find_if(header.fields.begin(), header.fields.end(),
                                    [name](const pcl::PCLPointField& f) { return f.name == name; });
    if (field == header.fields.end()) {
      throw FileError("'" + path + "' has no '" + name + "' field");
    }
    if (field->datatype != pcl::PCLPointField::FLOAT32) {
      throw FileError("'" + path + "': field '" + name + "' is not float32 (not supported)");
    }
  }
}

std::vector<gq_point> readScan(const std::string& path) {
  const std::string ext = lowerExtension(path);
  const bool pcd = ext == ".pcd";
  if (!pcd && ext != ".ply") return readAsciiScan(path);
  const char* format = pcd ? "PCD" : "PLY";

  // PCL reports an unreadable file only through its console log; check first
  // so the message names the actual cause.
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
  } else {
    throw FileError(errnoText("cannot open", path));
  }

  pcl::PointCloud<pcl::PointXYZ> cloud;
  int rc = -1;
  try {
    if (pcd) {
      checkXyzFields<pcl::PCDReader>(path, format);
      rc = pcl::io::loadPCDFile(path, cloud);
    } else {
      checkXyzFields<pcl::PLYReader>(path, format);
      rc = pcl::io::loadPLYFile(path, cloud);
    }
  } catch (const FileError&) {
    throw;
  } catch (const std::exception& e) {
    throw FileError("cannot read '" + path + "': " + e.what());
  }
  if (rc < 0) throw FileError("cannot read '" + path + "' as " + format);
  return toPoints(cloud);
}

// ------------------------------------------------------ stream redirection --

void flushAllStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

// Points fds 1 and 2 at `target` for its lifetime and restores them after.
// Works at descriptor level so that C stdio, iostreams and anything the
// library's dependencies print are all caught.
class RedirectedStdStreams {
 public:
  explicit RedirectedStdStreams(const std::string& target) {
    // Opened before anything is redirected, so a failure is still reported
    // on the real stderr.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw FileError(errnoText("cannot open trace file", target));

    flushAllStreams();
    savedOut_ = ::dup(STDOUT_FILENO);
    savedErr_ = ::dup(STDERR_FILENO);
    const bool ok = savedOut_ >= 0 && savedErr_ >= 0 && ::dup2(fd, STDOUT_FILENO) >= 0 &&
                    ::dup2(fd, STDERR_FILENO) >= 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!ok) {
      restore();
      errno = savedErrno;
      throw FileError(errnoText("cannot redirect output to", target));
    }
  }

  ~RedirectedStdStreams() { restore(); }

  RedirectedStdStreams(const RedirectedStdStreams&) = delete;
  RedirectedStdStreams& operator=(const RedirectedStdStreams&) = delete;

 private:
  void restore() {
    flushAllStreams();
    if (savedOut_ >= 0) {
      ::dup2(savedOut_, STDOUT_FILENO);
      ::close(savedOut_);
      savedOut_ = -1;
    }
    if (savedErr_ >= 0) {
      ::dup2(savedErr_, STDERR_FILENO);
      ::close(savedErr_);
      savedErr_ = -1;
    }
    std::clearerr(stdout);
    std::clearerr(stderr);
    std::cout.clear();
    std::cerr.clear();
  }

  int savedOut_ = -1;
  int savedErr_ = -1;
};

// --------------------------------------------------------------- analysis --

// Owns a result record; the library allows freeing a zeroed record, so this is
// safe whether or not the call succeeded.
struct ResultHolder {
  gq_result r{};
  ResultHolder() = default;
  ResultHolder(const ResultHolder&) = delete;
  ResultHolder& operator=(const ResultHolder&) = delete;
  ~ResultHolder() { gq_free_result(&r); }
};

gq_options makeOptions(const Settings& s) {
  gq_options o;
  // Padding and reserved bytes must be zero; the library may start reading them.
  std::memset(&o, 0, sizeof o);
  o.resolution = s.resolution;
  o.mesh_leaf_size = s.meshLeafSize;
  o.remesh_edge_length = s.remeshEdgeLength;
  o.lag_count = static_cast<int32_t>(s.lagCount);
  o.lag_width = s.lagWidth;
  o.highpass_cutoff = s.highpassCutoff;
  o.lowpass_cutoff = s.lowpassCutoff;
  o.remove_outliers = s.removeOutliers ? 1 : 0;
  o.use_grid_path = s.variogramPath ? 0 : 1;
  return o;
}

void writeHeights(const std::string& path, const gq_result& r) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw FileError(errnoText("cannot open heights file", path));
  char buf[32];
  for (uint64_t i = 0; i < r.height_count; ++i) {
    // Shortest text that reads back to the same double.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, r.heights[i]);
    (void)ec;  // 31 characters always suffice for a double
    *end++ = '\n';
    std::fwrite(buf, 1, static_cast<std::size_t>(end - buf), f);
  }
  const bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || failed) throw FileError(errnoText("cannot write heights file", path));
}

nlohmann::ordered_json heightStats(const gq_result& r) {
  nlohmann::ordered_json j;
  j["count"] = r.height_count;
  if (r.height_count == 0) {
    j["min"] = nullptr;
    j["max"] = nullptr;
    j["mean"] = nullptr;
    j["rms"] = nullptr;
    return j;
  }
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  double sum = 0.0;
  double sumSq = 0.0;
  for (uint64_t i = 0; i < r.height_count; ++i) {
    const double h = r.heights[i];
    lo = std::min(lo, h);
    hi = std::max(hi, h);
    sum += h;
    sumSq += h * h;
  }
  const double n = static_cast<double>(r.height_count);
  j["min"] = lo;
  j["max"] = hi;
  j["mean"] = sum / n;
  j["rms"] = std::sqrt(sumSq / n);
  return j;
}

nlohmann::ordered_json toJson(const Settings& s, const gq_options& o, const gq_result& r) {
  nlohmann::ordered_json j;
  j["path"] = o.use_grid_path ? "grid" : "variogram";
  j["input_file"] = s.scanPath;
  j["sa_um"] = r.sa;
  j["sq_um"] = r.sq;
  j["svr_um"] = r.svr;
  j["input_count"] = r.input_count;
  j["point_count"] = r.point_count;
  j["lag_count"] = r.lag_count;
  j["lag_values_um"] = std::vector<double>(r.lag_values, r.lag_values + r.lag_count);
  j["heights_mm"] = heightStats(r);
  j["options"] = {
      {"resolution", o.resolution},
      {"mesh_leaf_size", o.mesh_leaf_size},
      {"remesh_edge_length", o.remesh_edge_length},
      {"lag_count", o.lag_count},
      {"lag_width", o.lag_width},
      {"highpass_cutoff", o.highpass_cutoff},
      {"lowpass_cutoff", o.lowpass_cutoff},
      {"remove_outliers", o.remove_outliers != 0},
      {"use_grid_path", o.use_grid_path != 0},
  };
  return j;
}

int run(const Settings& s) {
  const std::vector<gq_point> points = readScan(s.scanPath);
  const gq_options options = makeOptions(s);

  ResultHolder result;
  int32_t rc = 1;
  {
    RedirectedStdStreams quiet(s.tracePath.empty() ? "/dev/null" : s.tracePath);
    rc = gq_analyze_points(points.data(), points.size(), &options, &result.r);
  }
  if (rc != 0) {
    std::cerr << "graniq: " << gq_last_error() << '\n';
    return kExitAnalysisFailed;
  }

  if (!s.heightsPath.empty()) writeHeights(s.heightsPath, result.r);

  // File names need not be valid UTF-8; replace rather than throw.
  const auto json = toJson(s, options, result.r);
  std::cout << json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << std::endl;
  return 0;
}

void defineCommandLine(CLI::App& app, Settings& s) {
  app.set_version_flag("--version", std::to_string(GRANIQ_NATIVE_VERSION_MAJOR) + "." +
                                        std::to_string(GRANIQ_NATIVE_VERSION_MINOR) + "." +
                                        std::to_string(GRANIQ_NATIVE_VERSION_PATCH));

  app.add_option("scan", s.scanPath,
                 "Scan file in millimetres: .pcd, .ply, or ASCII 'x y z' per line "
                 "(blank/tab/comma/semicolon separated, '#' comments)")
      ->required()
      ->type_name("FILE");

  app.add_option("--resolution", s.resolution,
                 "Lateral sampling distance, METRES: thinning voxel size, and the grid spacing "
                 "on the grid path")
      ->capture_default_str();
  app.add_option("--mesh-leaf-size", s.meshLeafSize,
                 "Variogram path: voxel size of the reference surface points, METRES")
      ->capture_default_str();
  app.add_option("--remesh-edge-length", s.remeshEdgeLength,
                 "Variogram path: target edge length of the remeshed reference surface, METRES")
      ->capture_default_str();
  app.add_option("--lag-count", s.lagCount, "Number of lags of the per-lag series")
      ->capture_default_str();
  app.add_option("--lag-width", s.lagWidth, "Width of one lag, METRES")->capture_default_str();
  app.add_option("--highpass-cutoff", s.highpassCutoff,
                 "Grid path: long cut-off wavelength removing waviness, METRES")
      ->capture_default_str();
  app.add_option("--lowpass-cutoff", s.lowpassCutoff,
                 "Grid path: short cut-off wavelength removing the shortest waves, METRES")
      ->capture_default_str();
  app.add_flag("--remove-outliers", s.removeOutliers,
               "Variogram path: remove statistical outliers first");

  auto* grid = app.add_flag("--grid", "Use the grid path (default)");
  auto* variogram = app.add_flag("--variogram", s.variogramPath, "Use the variogram path");
  grid->excludes(variogram);

  app.add_option("--trace", s.tracePath,
                 "Write the library's trace lines to FILE (default: discarded)")
      ->type_name("FILE");
  app.add_option("--heights", s.heightsPath,
                 "Write the residual heights (millimetres) to FILE, one per line")
      ->type_name("FILE");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Areal roughness of a scanned surface; prints one JSON object on stdout."};
  Settings settings;
  defineCommandLine(app, settings);
  CLI11_PARSE(app, argc, argv);

  try {
    return run(settings);
  } catch (const FileError& e) {
    std::cerr << "graniq: " << e.what() << '\n';
    return kExitFileError;
  } catch (const std::exception& e) {
    std::cerr << "graniq: " << e.what() << '\n';
    return kExitAnalysisFailed;
  }
}
