// Point files read in chunks: text, PLY, PCD and LAS. Each reader takes its
// header when it is opened, checks every count and size the header claims
// against the input before it allocates anything of that size, and then hands
// out the points chunk by chunk, so that memory stays bounded by the chunk
// (and one input buffer) whatever the file declares.
#pragma once

#include "graniq_native.h"
#include "readers/byte_stream.h"
#include "readers/scan_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace graniq::readers {

// Points a whole read asks for at a time.
constexpr std::size_t kPointChunk = std::size_t{1} << 16;

// What a point file says about itself, and what its reader has met so far.
struct PointFileInfo {
  std::string format;               // "text", "ply", "pcd", "las"
  bool has_declared_count = false;  // the header declares how many points follow
  uint64_t declared_count = 0;      // PLY vertices, PCD POINTS, LAS number of point records
                                    // (invalid points included)
  std::string source_unit = "mm";   // unit of the file's coordinates, converted to millimetres:
                                    // "mm" when the file names none; "m", "um", "nm", ...,
                                    // "ft", "us-ft"; "mixed" when the axes differ
  std::string channel;              // the channel a text export names ("# Channel: ZSensor"), escaped;
                                    // empty when the file names none
  uint64_t invalid_count = 0;       // points left out so far: a NaN coordinate, a LAS point
                                    // flagged withheld, a NaN node of a height matrix
  // Text height matrices only (0 otherwise): nodes per row, rows read so far
  // and the node spacing, millimetres.
  uint64_t columns = 0;
  uint64_t rows = 0;
  double dx_mm = 0.0;
  double dy_mm = 0.0;
};

class PointReader {
 public:
  virtual ~PointReader() = default;
  PointReader(const PointReader&) = delete;
  PointReader& operator=(const PointReader&) = delete;

  // Replaces the contents of `chunk` by the next points of the file, at most
  // `max_points` (> 0), in millimetres and in file order, and returns how
  // many; 0 once the file is read to its end, and only then (a chunk may hold
  // fewer than max_points before the end). ReadError, naming the file and the
  // line, point or field, on anything the input holds that cannot be used,
  // including an input that ends before the points its header declares.
  std::size_t read(std::vector<gq_point>& chunk, std::size_t max_points);

  // The header's facts and the counts so far; complete once read() returned 0.
  const PointFileInfo& info() const { return info_; }

 protected:
  // `name` names the input in messages; `source` must outlive the reader.
  PointReader(std::string name, ByteSource& source, std::string format);

  // Appends points to `chunk` until it holds `max_points` or the file ends;
  // returns false once nothing is left to read.
  virtual bool readPoints(std::vector<gq_point>& chunk, std::size_t max_points) = 0;

  // Where the reader stands, for messages ("line 12", "vertex 7", "point 3").
  virtual std::string position() const = 0;

  // Millimetres per unit of each axis; 1 unless the file names its unit.
  void setScale(const std::array<double, 3>& mm_per_unit, const std::string& unit);

  // Appends (x, y, z), in the file's units, to `chunk` in millimetres; a NaN
  // coordinate counts the point invalid instead. A coordinate that is not a
  // finite length in millimetres is a ReadError at position().
  void keep(double x, double y, double z, std::vector<gq_point>& chunk) {
    keepMillimetres(gq_point{x * mm_per_unit_[0], y * mm_per_unit_[1], z * mm_per_unit_[2]}, chunk);
  }
  void keepMillimetres(const gq_point& p, std::vector<gq_point>& chunk) {
    if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) {
      chunk.push_back(p);
    } else if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) {
      ++info_.invalid_count;
    } else {
      refuseInfinite(p);
    }
  }

  // Reads fixed-size records of `record_bytes` bytes, handing each to
  // `each(const char* record)`, while `done` (counting them) is below `count`
  // and `chunk` holds fewer than `max_points`; ReadError at position() when
  // the input ends first.
  template <typename Each>
  void readRecords(uint64_t& done, uint64_t count, uint64_t record_bytes, const std::vector<gq_point>& chunk,
                   std::size_t max_points, Each each) {
    while (done < count && chunk.size() < max_points) {
      const uint64_t want = std::min<uint64_t>(
          {count - done, max_points - chunk.size(), std::max<uint64_t>(1, ByteStream::kBufferBytes / record_bytes)});
      const std::string_view run = stream_.take(static_cast<std::size_t>(want * record_bytes));
      const uint64_t whole = run.size() / record_bytes;
      for (uint64_t i = 0; i < whole; ++i, ++done) each(run.data() + i * record_bytes);
      if (whole < want) fail("the file ends in " + position());
    }
  }

  // ReadError unless `count` records of at least `bytes_each` bytes can
  // follow in what the input has left; where the input does not know its
  // length (a pipe) the records are checked as they are read instead.
  void checkDeclared(uint64_t count, uint64_t bytes_each, const std::string& what) const;

  // ReadError "'<name>': <what>".
  [[noreturn]] void fail(const std::string& what) const;

  std::string name_;
  ByteStream stream_;
  PointFileInfo info_;
  uint64_t delivered_ = 0;  // points handed out by read() before the current chunk

 private:
  [[noreturn]] void refuseInfinite(const gq_point& p) const;

  std::array<double, 3> mm_per_unit_{1.0, 1.0, 1.0};
  bool done_ = false;
};

// The readers of each format. `name` names the input in messages; `source`
// (positioned at the file's first byte) must outlive the reader. Each reads
// the header at once and throws ReadError when it cannot be used.
std::unique_ptr<PointReader> openTextReader(const std::string& name, ByteSource& source, const ReadOptions& options);
// True when `head` starts with a UTF-16 byte order mark (either order), which
// the text reader converts.
bool looksLikeUtf16Text(std::string_view head);
std::unique_ptr<PointReader> openPlyReader(const std::string& name, ByteSource& source);
std::unique_ptr<PointReader> openPcdReader(const std::string& name, ByteSource& source);
std::unique_ptr<PointReader> openLasReader(const std::string& name, ByteSource& source);

// Every point of `reader` in one scan (format, invalid count, matrix facts
// and source unit from its info()). `expected_points` reserves room ahead
// when the caller has checked the header's count against the input's size.
Scan readAllPoints(PointReader& reader, uint64_t expected_points);

// ReadError: `name` is LAZ, which this library cannot read.
[[noreturn]] void refuseLaz(const std::string& name);

// Whether the first bytes carry the format's signature.
bool looksLikePly(std::string_view head);
bool looksLikePcd(std::string_view head);
bool looksLikeLas(std::string_view head);

// The blank-separated words of a header or data line ('\r' counts as blank).
std::vector<std::string_view> blankSeparated(std::string_view line);

// A number written as text: from_chars, and a leading '+' as some exporters
// write it; false unless the whole token is one number.
bool parseNumberToken(std::string_view token, double& value);

// The same for a coordinate the file declares as float32 or float64: the
// text rounded once, to that type, as the file's writer meant it.
bool parseCoordinate(std::string_view token, bool is_float32, double& value);

// `a * b`, or ReadError naming `what` when the product passes UINT64_MAX.
uint64_t checkedProduct(uint64_t a, uint64_t b, const std::string& what);

}  // namespace graniq::readers
