#include "variogram/distance_file.h"

#include <pcl/io/pcd_io.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace graniq {
namespace {

// Significant digits of the file's coordinates and distances.
constexpr int kDistancePrecision = 8;

// A name no other call, thread or process picks: process id, a per-process
// counter and random bits.
std::string temporaryNameFor(const std::string& path) {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t salt = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  std::ostringstream name;
  name << path << ".tmp-" << ::getpid() << '-' << counter.fetch_add(1) << '-' << std::hex << salt;
  return name.str();
}

// Lines of an ASCII PCD file before its first point: nine header fields, the
// comment line and "DATA ascii".
constexpr std::size_t kPcdHeaderLines = 11;

std::size_t countLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(std::size_t{1} << 20);
  std::size_t lines = 0;
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    lines += static_cast<std::size_t>(std::count(buffer.data(), buffer.data() + in.gcount(), '\n'));
  }
  return lines;
}

// The file exactly as pcl::PCDWriter::writeASCII writes it: PCL's header, then
// per point x, y and z as a stream of that precision prints a float ("nan" for
// NaN) and rgba as an unsigned integer. The rows are formatted with
// std::to_chars, which prints what the stream does (printf's %.*g) at a
// fraction of the writer's time.
void writeAsciiPcd(const std::string& file, const Cloud& cloud, int precision) {
  std::ofstream out(file, std::ios::binary);
  if (!out.is_open() || out.fail()) {
    throw DistanceFileError<pcl::IOException>("[pcl::PCDWriter::writeASCII] Could not open file for writing!");
  }
  out << pcl::PCDWriter::generateHeader(cloud) << "DATA ascii\n";
  constexpr std::size_t kFlushAt = std::size_t{1} << 20;
  std::string rows;
  rows.reserve(kFlushAt + 256);
  char field[64];
  auto put = [&](float value) {
    if (std::isnan(value)) {
      rows += "nan";
      return;
    }
    const auto end = std::to_chars(field, field + sizeof field, static_cast<double>(value),
                                   std::chars_format::general, precision).ptr;
    rows.append(field, end);
  };
  for (const auto& p : cloud) {
    put(p.x);
    rows += ' ';
    put(p.y);
    rows += ' ';
    put(p.z);
    rows += ' ';
    rows.append(field, std::to_chars(field, field + sizeof field, p.rgba).ptr);
    rows += '\n';
    if (rows.size() >= kFlushAt) {
      out.write(rows.data(), static_cast<std::streamsize>(rows.size()));
      rows.clear();
    }
  }
  out.write(rows.data(), static_cast<std::streamsize>(rows.size()));
}

}  // namespace

void writeDistanceFile(const std::string& path, const Cloud& projected, const std::vector<double>& dist) {
  Cloud dump(projected);
  for (std::size_t i = 0; i < dump.size(); ++i) dump[i].z = static_cast<float>(dist[i]);
  writeASCIIAtomically(path, dump, kDistancePrecision);
}

void writeASCIIAtomically(const std::string& path, const Cloud& cloud, int precision) {
  const std::string temporary = temporaryNameFor(path);
  try {
    writeAsciiPcd(temporary, cloud, precision);
    // The writer reports only a file it cannot open; a full disk or a quota
    // would cut the file short unnoticed, so its lines are counted.
    const std::size_t expected = kPcdHeaderLines + cloud.size();
    const std::size_t written = countLines(temporary);
    if (written != expected) {
      std::ostringstream msg;
      msg << "Could not write the distance file " << path << ": " << written << " of " << expected
          << " lines reached the disk";
      throw DistanceFileError<std::runtime_error>(msg.str());
    }
  } catch (...) {
    std::remove(temporary.c_str());
    throw;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    std::remove(temporary.c_str());
    throw DistanceFileError<std::runtime_error>("Could not replace the distance file " + path + ": " +
                                                std::strerror(error));
  }
}

}  // namespace graniq
