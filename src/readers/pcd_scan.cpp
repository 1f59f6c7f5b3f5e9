// PCD point clouds: the x, y and z fields (float32 or float64) of ascii,
// binary and binary_compressed files; other fields are skipped.
//
// binary_compressed stores each field for all points before the next field,
// LZF-compressed as one block, so its points cannot be handed out before the
// whole block is in memory: that format is held whole (at most the 4 GiB its
// size fields allow), the others are streamed.

#include "readers/plausible.h"
#include "readers/point_reader.h"

#include <lzf.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace graniq::readers {
namespace {

constexpr std::size_t kMaxHeaderLineBytes = std::size_t{1} << 16;
constexpr uint64_t kMaxHeaderBytes = uint64_t{1} << 20;
constexpr std::size_t kMaxDataLineBytes = std::size_t{1} << 20;
constexpr uint64_t kMaxPointBytes = uint64_t{1} << 20;
// An LZF back reference of 3 bytes writes at most 264: no block expands more.
constexpr uint64_t kMaxLzfExpansion = 88;

enum class Encoding { Ascii, Binary, Compressed };

struct Field {
  std::string name;
  std::size_t size = 0;
  char type = 'F';
  uint64_t count = 1;
};

bool parseCount(std::string_view token, uint64_t& value) {
  const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  return !token.empty() && ec == std::errc() && ptr == token.data() + token.size();
}

double decodeFloat(const char* bytes, std::size_t size) {
  if (size == 4) {
    float f;
    std::memcpy(&f, bytes, 4);
    return f;
  }
  double d;
  std::memcpy(&d, bytes, 8);
  return d;
}

class PcdReader final : public PointReader {
 public:
  PcdReader(const std::string& name, ByteSource& source) : PointReader(name, source, "pcd") {
    readHeader();
    locateCoordinates();
    if (encoding_ == Encoding::Compressed) readCompressedBlock();
  }

 private:
  std::string position() const override {
    return "point " + std::to_string(point_ + 1) + " of " + std::to_string(info_.declared_count);
  }

  // 1. The header, up to its DATA line.
  void readHeader() {
    uint64_t width = 0, height = 0, points = 0;
    bool has_width = false, has_height = false, has_points = false;
    std::vector<std::string> keep_sizes, keep_types, keep_counts;
    std::string_view line;
    for (;;) {
      ++line_number_;
      if (stream_.offset() > kMaxHeaderBytes) fail("the header is longer than " + std::to_string(kMaxHeaderBytes) + " bytes");
      if (!stream_.line(line, kMaxHeaderLineBytes, "a header line")) fail("the header ends without a DATA line");
      const std::vector<std::string_view> t = blankSeparated(line);
      const auto headerError = [&](const std::string& what) {
        fail("header line " + std::to_string(line_number_) + ": " + what + ", got \"" + printableExcerpt(line, 60) + "\"");
      };
      if (t.empty() || t[0][0] == '#') continue;
      const std::string_view key = t[0];
      const auto count = [&](uint64_t& value) {
        if (t.size() != 2 || !parseCount(t[1], value)) headerError(std::string(key) + " must be one whole number");
      };
      if (key == "VERSION" || key == "VIEWPOINT") {
        continue;
      } else if (key == "FIELDS" || key == "COLUMNS") {
        fields_.clear();
        for (std::size_t i = 1; i < t.size(); ++i) fields_.push_back(Field{std::string(t[i])});
      } else if (key == "SIZE" || key == "TYPE" || key == "COUNT") {
        std::vector<std::string>& values = key == "SIZE" ? keep_sizes : key == "TYPE" ? keep_types : keep_counts;
        values.assign(t.begin() + 1, t.end());
      } else if (key == "WIDTH") {
        count(width);
        has_width = true;
      } else if (key == "HEIGHT") {
        count(height);
        has_height = true;
      } else if (key == "POINTS") {
        count(points);
        has_points = true;
      } else if (key == "DATA") {
        if (t.size() != 2) headerError("expected \"DATA ascii\", \"DATA binary\" or \"DATA binary_compressed\"");
        if (t[1] == "ascii") encoding_ = Encoding::Ascii;
        else if (t[1] == "binary") encoding_ = Encoding::Binary;
        else if (t[1] == "binary_compressed") encoding_ = Encoding::Compressed;
        else headerError("unknown DATA encoding");
        break;
      } else {
        headerError("unknown header keyword");
      }
    }
    data_line_ = line_number_;

    // The per-field lists agree with FIELDS; each entry is a valid size, type and count.
    if (fields_.empty()) fail("the header has no FIELDS");
    const auto listLength = [&](const std::vector<std::string>& values, const char* key, bool optional) {
      if (values.empty() && optional) return;
      if (values.size() != fields_.size()) {
        fail(std::string("the header's ") + key + " lists " + std::to_string(values.size()) + " entries for " +
             std::to_string(fields_.size()) + " FIELDS");
      }
    };
    listLength(keep_sizes, "SIZE", false);
    listLength(keep_types, "TYPE", false);
    listLength(keep_counts, "COUNT", true);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      Field& field = fields_[i];
      const std::string what = "field '" + printableExcerpt(field.name, 30) + "'";
      uint64_t size = 0;
      if (!parseCount(keep_sizes[i], size) || (size != 1 && size != 2 && size != 4 && size != 8))
        fail(what + ": SIZE \"" + printableExcerpt(keep_sizes[i], 20) + "\" is not 1, 2, 4 or 8");
      field.size = static_cast<std::size_t>(size);
      if (keep_types[i].size() != 1 || std::strchr("IUF", keep_types[i][0]) == nullptr)
        fail(what + ": TYPE \"" + printableExcerpt(keep_types[i], 20) + "\" is not I, U or F");
      field.type = keep_types[i][0];
      if (field.type == 'F' && size != 4 && size != 8) fail(what + ": TYPE F needs SIZE 4 or 8, got " + std::to_string(size));
      if (!keep_counts.empty() && (!parseCount(keep_counts[i], field.count) || field.count == 0 || field.count > (1u << 20)))
        fail(what + ": COUNT \"" + printableExcerpt(keep_counts[i], 20) + "\" is not a count from 1 to 1048576");
      point_bytes_ += field.size * field.count;
      values_per_point_ += field.count;
    }
    if (point_bytes_ > kMaxPointBytes) {
      fail("a point of " + std::to_string(point_bytes_) + " bytes (the fields' SIZE x COUNT) is larger than " +
           std::to_string(kMaxPointBytes) + " bytes");
    }

    // How many points: POINTS, else WIDTH x HEIGHT; both must agree when given.
    if (has_width && has_height) {
      const uint64_t grid = checkedProduct(width, height, "'" + name_ + "': WIDTH x HEIGHT");
      if (has_points && points != grid) {
        fail("POINTS " + std::to_string(points) + " differs from WIDTH x HEIGHT " + std::to_string(width) + " x " +
             std::to_string(height));
      }
      if (!has_points) points = grid;
    } else if (!has_points) {
      fail("the header gives neither POINTS nor WIDTH and HEIGHT");
    }
    info_.has_declared_count = true;
    info_.declared_count = points;
  }

  // 2. Where x, y and z sit in a point; the declared count against the input.
  void locateCoordinates() {
    uint64_t offset = 0, value = 0;
    for (const Field& field : fields_) {
      if (field.name.size() == 1 && field.name[0] >= 'x' && field.name[0] <= 'z') {
        const int axis = field.name[0] - 'x';
        if (field.type != 'F' || field.count != 1) {
          fail("field '" + field.name + "' is " + (field.count != 1 ? "a list of " + std::to_string(field.count) + " values"
                                                                       : std::string("TYPE ") + field.type + " SIZE " +
                                                                             std::to_string(field.size)) +
               "; only single float32 and float64 coordinates are supported");
        }
        offsets_[axis] = static_cast<std::size_t>(offset);
        columns_[axis] = static_cast<std::size_t>(value);
        sizes_[axis] = field.size;
        found_[axis] = true;
      }
      offset += field.size * field.count;
      value += field.count;
    }
    for (int axis = 0; axis < 3; ++axis) {
      if (!found_[axis]) fail(std::string("has no '") + static_cast<char>('x' + axis) + "' field");
    }
    if (encoding_ == Encoding::Binary) checkDeclared(info_.declared_count, point_bytes_, "points");
    if (encoding_ == Encoding::Ascii) checkDeclared(info_.declared_count, 2 * values_per_point_, "points");
  }

  // binary_compressed: the sizes, then the block, checked before anything of
  // the sizes' size is allocated.
  void readCompressedBlock() {
    const std::string_view sizes = stream_.take(8);
    if (sizes.size() < 8) fail("the file ends before the compressed block's sizes");
    uint32_t compressed = 0, uncompressed = 0;
    std::memcpy(&compressed, sizes.data(), 4);
    std::memcpy(&uncompressed, sizes.data() + 4, 4);
    const uint64_t expected = checkedProduct(info_.declared_count, point_bytes_, "'" + name_ + "': the points' size");
    if (uncompressed != expected) {
      fail("the compressed block unpacks to " + std::to_string(uncompressed) + " bytes; " +
           std::to_string(info_.declared_count) + " points of " + std::to_string(point_bytes_) + " bytes need " +
           std::to_string(expected));
    }
    if (uncompressed > uint64_t{compressed} * kMaxLzfExpansion) {
      fail("a compressed block of " + std::to_string(compressed) + " bytes cannot unpack to " +
           std::to_string(uncompressed) + " bytes");
    }
    if (const uint64_t left = stream_.remaining(); left != UINT64_MAX && compressed > left) {
      fail("the compressed block of " + std::to_string(compressed) + " bytes is longer than the " +
           std::to_string(left) + " bytes that follow its sizes");
    }
    // A pipe's block grows with the bytes that actually arrive.
    std::string block;
    while (block.size() < compressed) {
      const std::string_view part =
          stream_.take(static_cast<std::size_t>(std::min<uint64_t>(compressed - block.size(), ByteStream::kBufferBytes)));
      if (part.empty()) {
        fail("the file ends after " + std::to_string(block.size()) + " of the compressed block's " +
             std::to_string(compressed) + " bytes");
      }
      block.append(part);
    }
    unpacked_.resize(uncompressed);
    if (uncompressed > 0 &&
        lzf_decompress(block.data(), compressed, unpacked_.data(), uncompressed) != uncompressed) {
      fail("the compressed block is damaged: it does not unpack to " + std::to_string(uncompressed) + " bytes");
    }
    // Field by field, each for all points: where each coordinate's run starts.
    uint64_t start = 0;
    for (const Field& field : fields_) {
      for (int axis = 0; axis < 3; ++axis) {
        if (found_[axis] && field.name.size() == 1 && field.name[0] == 'x' + axis) runs_[axis] = static_cast<std::size_t>(start);
      }
      start += field.size * field.count * info_.declared_count;
    }
  }

  bool readPoints(std::vector<gq_point>& chunk, std::size_t max_points) override {
    const uint64_t count = info_.declared_count;
    switch (encoding_) {
      case Encoding::Compressed:
        for (; point_ < count && chunk.size() < max_points; ++point_) {
          const char* base = unpacked_.data();
          keep(decodeFloat(base + runs_[0] + point_ * sizes_[0], sizes_[0]),
               decodeFloat(base + runs_[1] + point_ * sizes_[1], sizes_[1]),
               decodeFloat(base + runs_[2] + point_ * sizes_[2], sizes_[2]), chunk);
        }
        if (point_ == count) std::string().swap(unpacked_);
        break;
      case Encoding::Binary:
        readRecords(point_, count, point_bytes_, chunk, max_points, [&](const char* record) {
          keep(decodeFloat(record + offsets_[0], sizes_[0]), decodeFloat(record + offsets_[1], sizes_[1]),
               decodeFloat(record + offsets_[2], sizes_[2]), chunk);
        });
        break;
      case Encoding::Ascii:
        while (point_ < count && chunk.size() < max_points) {
          readAsciiPoint(chunk);
          ++point_;
        }
        break;
    }
    return point_ < count;
  }

  void readAsciiPoint(std::vector<gq_point>& chunk) {
    std::string_view line;
    std::vector<std::string_view>& t = line_tokens_;
    do {
      if (!stream_.line(line, kMaxDataLineBytes, "a data line")) fail("the file ends in " + position());
      ++data_line_;
      t = blankSeparated(line);
    } while (t.empty());
    double xyz[3];
    for (int axis = 0; axis < 3; ++axis) {
      if (t.size() != values_per_point_ || !parseCoordinate(t[columns_[axis]], sizes_[axis] == 4, xyz[axis])) {
        fail("line " + std::to_string(data_line_) + " (" + position() + "): expected " +
             std::to_string(values_per_point_) + " numbers, got \"" + printableExcerpt(line, 60) + "\"");
      }
    }
    keep(xyz[0], xyz[1], xyz[2], chunk);
  }

  Encoding encoding_ = Encoding::Ascii;
  std::vector<Field> fields_;
  uint64_t point_bytes_ = 0;
  uint64_t values_per_point_ = 0;
  std::size_t offsets_[3] = {0, 0, 0};  // byte offsets of x, y, z in a binary point
  std::size_t columns_[3] = {0, 0, 0};  // value positions of x, y, z on an ascii line
  std::size_t sizes_[3] = {4, 4, 4};
  bool found_[3] = {false, false, false};
  std::size_t runs_[3] = {0, 0, 0};  // binary_compressed: where each coordinate's run starts
  std::string unpacked_;
  std::vector<std::string_view> line_tokens_;
  std::size_t line_number_ = 0;
  std::size_t data_line_ = 0;
  uint64_t point_ = 0;
};

}  // namespace

// PCD headers start with comment lines ("# .PCD v0.7") or VERSION/FIELDS.
bool looksLikePcd(std::string_view head) {
  std::size_t at = 0;
  while (at < head.size() && head[at] == '#') {
    if (head.substr(at, 6) == "# .PCD") return true;
    const std::size_t eol = head.find('\n', at);
    if (eol == std::string_view::npos) return false;
    at = eol + 1;
  }
  const std::string_view rest = head.substr(at);
  return rest.substr(0, 8) == "VERSION " || rest.substr(0, 7) == "FIELDS ";
}

std::unique_ptr<PointReader> openPcdReader(const std::string& name, ByteSource& source) {
  return std::make_unique<PcdReader>(name, source);
}

}  // namespace graniq::readers
