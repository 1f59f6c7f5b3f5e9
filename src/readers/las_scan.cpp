// LAS point clouds (ASPRS LAS 1.0 to 1.4, uncompressed, point data record
// formats 0 to 10): x, y and z from each record's integers with the header's
// scale and offset, in the unit of the file's coordinate system (its WKT or
// GeoTIFF keys; metres when it has none), converted to millimetres. Points
// flagged withheld are left out and counted invalid.

#include "readers/plausible.h"
#include "readers/point_reader.h"

#include "readers/byte_reader.h"
#include "readers/length_units.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <sstream>

namespace graniq::readers {
namespace {

// The shortest header, and the part that all supported versions begin with: readHeader takes these
// bytes first and learns from them how many more follow.
constexpr std::size_t kHeader12Bytes = 227;  // LAS 1.0 to 1.2
constexpr std::size_t kHeader13Bytes = 235;
constexpr std::size_t kHeader14Bytes = 375;
constexpr std::size_t kVlrHeaderBytes = 54;
constexpr std::size_t kEvlrHeaderBytes = 60;
// A coordinate system WKT is a few kilobytes; more is not one.
constexpr uint64_t kMaxCrsRecordBytes = uint64_t{1} << 20;
// WktParser::node calls itself once per nested node, so this bounds the stack that a deeply nested
// text can use. The root has depth 0, so 64 levels below it still pass.
constexpr std::size_t kMaxWktDepth = 64;

// The smallest record of each point data record format.
constexpr uint16_t kMinimumRecordBytes[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

// Record IDs of the coordinate system records (user ID "LASF_Projection").
constexpr uint16_t kGeoKeyDirectoryRecord = 34735;
constexpr uint16_t kWktRecord = 2112;

// GeoTIFF keys that say what the coordinates are.
constexpr uint16_t kModelTypeKey = 1024;  // 1 projected, 2 geographic, 3 geocentric
constexpr uint16_t kModelTypeGeographic = 2;
constexpr uint16_t kProjLinearUnitsKey = 3076;
constexpr uint16_t kVerticalUnitsKey = 4099;

// Length units of surveying coordinate systems, by EPSG unit code.
struct SurveyUnit {
  uint16_t epsg;
  const char* name;
  double metres;
};
constexpr SurveyUnit kSurveyUnits[] = {
    {9001, "m", 1.0}, {9002, "ft", 0.3048}, {9003, "us-ft", 1200.0 / 3937.0}, {9036, "km", 1000.0},
};

// The unit of one axis group: metres per unit and the name it is reported under.
struct Unit {
  double metres = 1.0;
  std::string name = "m";
};

// Snaps a factor to the table within a relative 1e-9. That absorbs the rounding of a factor
// written in WKT (0.3048006096 becomes exactly 1200/3937) yet keeps ft and us-ft apart, which
// differ by about 2 parts in a million. Snapped factors can then be compared with != in
// checkEvlrsAfterPoints.
Unit unitOfFactor(double metres, std::string_view wkt_name) {
  for (const SurveyUnit& known : kSurveyUnits) {
    if (std::fabs(metres - known.metres) <= 1e-9 * known.metres) return Unit{known.metres, known.name};
  }
  std::string name = lengthUnitName(metres);
  // A factor without a known name is reported under the first 7 bytes of the file's own name for
  // it; the factor itself is used unchanged.
  if (name.empty()) name = printableExcerpt(wkt_name.substr(0, 7), 7);
  return Unit{metres, name};
}

// The coordinate system's units as the file gives them.
struct Crs {
  // Empty means the record states no unit: unitsOf then takes metres for the horizontal unit, and
  // the horizontal unit for the vertical one.
  std::optional<Unit> horizontal;
  std::optional<Unit> vertical;
  bool geographic = false;
  bool found = false;  // a coordinate system record was read
};

// --- WKT (1 and 2): a tree of KEYWORD[values and nodes] ---
struct WktNode {
  std::string keyword;               // upper case
  std::vector<std::string> values;   // quoted texts, numbers and bare words, in order
  std::vector<WktNode> children;
};

// Recursive descent over one text with a single cursor, at_, which each step leaves just behind
// what it consumed; errors report that position. The parser holds a view, so the text must outlive
// it. UNIT["metre",1] becomes keyword UNIT with the values metre and 1.
class WktParser {
 public:
  explicit WktParser(std::string_view text) : text_(text) {}

  WktNode parse() {
    WktNode root = node(0);
    skipBlanks();
    return root;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw ReadError("the coordinate system WKT cannot be read at byte " + std::to_string(at_) + ": " + what);
  }
  void skipBlanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n'))
      ++at_;
  }
  // Numbers pass through here too (-1.5E+3 is one word) and stay text until a caller parses them.
  // An empty word is an error, so an empty list such as UNIT[] or a trailing comma fails, and the
  // loop in node cannot stall.
  std::string word() {
    const std::size_t start = at_;
    while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_' ||
                                  text_[at_] == '.' || text_[at_] == '-' || text_[at_] == '+'))
      ++at_;
    if (at_ == start) fail("expected a keyword or a value");
    return std::string(text_.substr(start, at_ - start));
  }
  // Expects at_ on the opening quote and leaves it behind the closing one. A doubled quote stands
  // for one quote character, so "a""b" yields a"b: the branch steps onto the second quote and the
  // loop's own increment steps past it.
  std::string quoted() {
    std::string out;
    for (++at_;; ++at_) {
      if (at_ >= text_.size()) fail("a quoted text does not end");
      if (text_[at_] == '"') {
        if (at_ + 1 < text_.size() && text_[at_ + 1] == '"') {
          out += '"';
          ++at_;
          continue;
        }
        ++at_;
        return out;
      }
      out += text_[at_];
    }
  }
  WktNode node(std::size_t depth) {
    if (depth > kMaxWktDepth) fail("nested more than " + std::to_string(kMaxWktDepth) + " levels deep");
    skipBlanks();
    WktNode out;
    out.keyword = word();
    std::transform(out.keyword.begin(), out.keyword.end(), out.keyword.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    skipBlanks();
    if (at_ >= text_.size() || (text_[at_] != '[' && text_[at_] != '(')) fail("expected '[' after " + out.keyword);
    // Either bracket style may open a node, but the same style has to close it.
    const char close = text_[at_] == '[' ? ']' : ')';
    ++at_;
    for (;;) {
      skipBlanks();
      if (at_ >= text_.size()) fail(out.keyword + " does not end");
      if (text_[at_] == '"') {
        out.values.push_back(quoted());
      } else {
        // A bare word is a value or the keyword of a child, and only the next non-blank character
        // tells which. Before a bracket the cursor goes back to the start of the word, because the
        // recursive call reads the keyword itself.
        const std::size_t start = at_;
        std::string value = word();
        skipBlanks();
        if (at_ < text_.size() && (text_[at_] == '[' || text_[at_] == '(')) {
          at_ = start;
          out.children.push_back(node(depth + 1));
        } else {
          out.values.push_back(std::move(value));
        }
      }
      skipBlanks();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == close) {
        ++at_;
        return out;
      }
      fail("expected ',' or '" + std::string(1, close) + "' in " + out.keyword);
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

bool isOneOf(const std::string& keyword, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* name) { return keyword == name; });
}

// The length unit a CRS node states directly or on its axes.
std::optional<Unit> wktLengthUnit(const WktNode& crs) {
  // Values are the unit's name and its size in metres, in that order. Other nodes give nullopt so
  // that the search goes on, while a unit whose size is unreadable, zero or negative throws
  // instead of falling back to metres.
  const auto unitNode = [](const WktNode& node) -> std::optional<Unit> {
    if (!isOneOf(node.keyword, {"UNIT", "LENGTHUNIT"}) || node.values.size() < 2) return std::nullopt;
    double metres = 0;
    if (!parseNumberToken(node.values[1], metres) || !std::isfinite(metres) || metres <= 0) {
      throw ReadError("the coordinate system's unit \"" + printableExcerpt(node.values[0], 30) +
                      "\" has no positive size in metres");
    }
    return unitOfFactor(metres, node.values[0]);
  };
  // Direct children only: a PROJCS usually nests a GEOGCS whose UNIT is an angle (a degree is
  // about 0.01745), and a deeper search could take that for a length.
  for (const WktNode& child : crs.children) {
    if (auto unit = unitNode(child)) return unit;
  }
  // Reached when the node itself states no unit, as WKT 2 may put the unit inside the axes. The
  // first axis that has one decides for the whole node.
  for (const WktNode& child : crs.children) {
    if (child.keyword != "AXIS") continue;
    for (const WktNode& grandchild : child.children) {
      if (auto unit = unitNode(grandchild)) return unit;
    }
  }
  return std::nullopt;
}

bool isGeographic(const WktNode& crs) {
  if (isOneOf(crs.keyword, {"GEOGCS", "GEOGCRS", "GEOGRAPHICCRS"})) return true;
  if (!isOneOf(crs.keyword, {"GEODCRS", "GEODETICCRS"})) return false;
  // A geodetic CRS is geographic unless its coordinate system is Cartesian.
  for (const WktNode& child : crs.children) {
    if (child.keyword == "CS" && !child.values.empty()) {
      // Keywords were upper-cased by the parser, but values keep the case of the file, so the kind
      // is lower-cased before it is compared.
      std::string kind = child.values[0];
      std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return kind != "cartesian";
    }
  }
  // With no CS node to say Cartesian, the geodetic system counts as geographic, and setUnits will
  // refuse the file.
  return true;
}

void readWkt(std::string_view text, Crs& crs) {
  // The record's text may be NUL-terminated or padded. Without a NUL, find returns npos and the
  // whole text stays.
  text = text.substr(0, text.find('\0'));
  const WktNode root = WktParser(text).parse();
  std::vector<const WktNode*> parts;
  // A compound system holds its horizontal and vertical systems as children; a simple one is
  // treated as its own single part. The pointers refer into root, which outlives them.
  if (isOneOf(root.keyword, {"COMPD_CS", "COMPOUNDCRS"})) {
    for (const WktNode& child : root.children) parts.push_back(&child);
  } else {
    parts.push_back(&root);
  }
  for (const WktNode* part : parts) {
    // Tested first, so a GEODCRS that reaches the next branch is a Cartesian one with a length
    // unit. One geographic part marks the whole system geographic.
    if (isGeographic(*part)) {
      crs.geographic = true;
    } else if (isOneOf(part->keyword, {"PROJCS", "PROJCRS", "PROJECTEDCRS", "GEOCCS", "GEODCRS", "GEODETICCRS"})) {
      // The first unit found stays, also when a later record is read into the same Crs.
      if (!crs.horizontal) crs.horizontal = wktLengthUnit(*part);
    } else if (isOneOf(part->keyword, {"VERT_CS", "VERTCRS", "VERTICALCRS"})) {
      if (!crs.vertical) crs.vertical = wktLengthUnit(*part);
    }
  }
  // Set even when no unit was found: unitsOf then uses the defaults for this record and does not
  // consult lower-ranked ones.
  crs.found = true;
}

// --- GeoTIFF keys (GeoKeyDirectoryTag) ---
Unit geoTiffUnit(uint16_t code, const char* key) {
  // A code outside the table throws, since going on in metres would scale the coordinates wrongly
  // without a sign of it.
  for (const SurveyUnit& known : kSurveyUnits) {
    if (known.epsg == code) return Unit{known.metres, known.name};
  }
  std::string list;
  for (const SurveyUnit& known : kSurveyUnits) {
    list += (list.empty() ? "" : ", ") + std::to_string(known.epsg) + " (" + known.name + ")";
  }
  throw ReadError(std::string("the GeoTIFF key ") + key + " gives the unit code " + std::to_string(code) +
                  ", which is not supported; known: " + list);
}

void readGeoKeys(std::string_view body, Crs& crs) {
  ByteReader in(body);
  const auto fail = [](const std::string& what) { throw ReadError("the GeoTIFF key directory " + what); };
  if (body.size() < 8) fail("is shorter than its 8-byte header");
  // The directory header is four 16-bit numbers, of which the last, the number of keys, is needed
  // here.
  in.skip(6);
  const uint16_t keys = in.read<uint16_t>();
  // Each key takes 8 bytes after the 8-byte header: a 40-byte body has room for (40 - 8) / 8 = 4
  // keys. Bytes left over after the declared keys are ignored.
  if (keys > (body.size() - 8) / 8) {
    fail("declares " + std::to_string(keys) + " keys in " + std::to_string(body.size()) + " bytes");
  }
  for (uint16_t k = 0; k < keys; ++k) {
    const uint16_t id = in.read<uint16_t>();
    const uint16_t location = in.read<uint16_t>();
    // Skips the entry's value count. All 8 bytes of an entry are consumed before the continue
    // below, or the next key would be read out of step.
    in.skip(2);
    const uint16_t value = in.read<uint16_t>();
    if (location != 0) continue;  // values held elsewhere name no unit this reader knows
    if (id == kModelTypeKey && value == kModelTypeGeographic) crs.geographic = true;
    // Unlike the WKT units, a repeated key overwrites the earlier one.
    if (id == kProjLinearUnitsKey) crs.horizontal = geoTiffUnit(value, "ProjLinearUnitsGeoKey");
    if (id == kVerticalUnitsKey) crs.vertical = geoTiffUnit(value, "VerticalUnitsGeoKey");
  }
  crs.found = true;
}

// A record's user ID: 16 bytes, NUL-padded.
std::string_view userId(std::string_view header, std::size_t at) {
  const std::string_view id = header.substr(at, 16);
  return id.substr(0, id.find('\0'));
}

// Chooses the records whose bodies are loaded; others are stepped over. The laszip record is
// wanted just so that readRecord can refuse the file.
bool wantsBody(std::string_view user, uint16_t record) {
  return user == "laszip encoded" || (user == "LASF_Projection" && (record == kWktRecord || record == kGeoKeyDirectoryRecord));
}

// The constructor walks the front of the file in order: readHeader sets the offsets and counts,
// readVlrs uses them and leaves the stream at the first point, and setUnits fixes the scale from
// the coordinate systems found. Then readPoints delivers chunks. Extended records lie behind the
// points, so a seekable source has them read before setUnits, while a source read front to back
// has them compared with the chosen units after the last point.
class LasReader final : public PointReader {
 public:
  LasReader(const std::string& name, ByteSource& source) : PointReader(name, source, "las") {
    readHeader();
    readVlrs();
    if (evlr_count_ > 0) {
      // Saturating: a count past any file leaves the end past any start.
      const uint64_t count = info_.declared_count;
      const uint64_t records = count > UINT64_MAX / record_bytes_ ? UINT64_MAX : count * record_bytes_;
      const uint64_t points_end = records > UINT64_MAX - point_offset_ ? UINT64_MAX : point_offset_ + records;
      // For example, 1000 records of 20 bytes from byte 227 end at byte 20227, so a start of 20000
      // is refused. The division above cannot be by zero, as readHeader requires at least 20 bytes
      // per record.
      if (evlr_start_ < points_end) {
        fail("Start of First Extended Variable Length Record " + std::to_string(evlr_start_) +
             " lies before the end of the point records at byte " + std::to_string(points_end));
      }
      if (stream_.source().seekable()) readEvlrs();
    }
    setUnits();
  }

 private:
  std::string position() const override {
    return "point " + std::to_string(point_ + 1) + " of " + std::to_string(info_.declared_count);
  }

  // 1. The public header block, checked against itself and the input.
  void readHeader() {
    const std::string_view fixed = stream_.take(kHeader12Bytes);
    // The signature is cut to the length of the input, so a file holding just "LA" passes here and
    // is reported below as ending within the header, not as some other format.
    if (fixed.substr(0, 4) != std::string_view("LASF").substr(0, fixed.size())) {
      fail("not a LAS file: it does not start with \"LASF\"");
    }
    if (fixed.size() < kHeader12Bytes) {
      fail("the file ends within the public header block (" + std::to_string(fixed.size()) + " of " +
           std::to_string(kHeader12Bytes) + " bytes)");
    }
    // A copy of its own, because the bytes of a longer header are appended to it below and read at
    // offsets from the start of the file.
    std::string header(fixed);
    ByteReader in(header);
    const int major = static_cast<unsigned char>(header[24]);
    const int minor = static_cast<unsigned char>(header[25]);
    if (major != 1 || minor > 4) {
      fail("LAS version " + std::to_string(major) + "." + std::to_string(minor) + " is not supported (1.0 to 1.4)");
    }
    header_bytes_ = in.readAt<uint16_t>(94);
    const std::size_t minimum = minor <= 2 ? kHeader12Bytes : minor == 3 ? kHeader13Bytes : kHeader14Bytes;
    if (header_bytes_ < minimum) {
      fail("Header Size " + std::to_string(header_bytes_) + " is smaller than the " + std::to_string(minimum) +
           " bytes of a LAS 1." + std::to_string(minor) + " header");
    }
    point_offset_ = in.readAt<uint32_t>(96);
    vlr_count_ = in.readAt<uint32_t>(100);
    const unsigned format_byte = static_cast<unsigned char>(header[104]);
    record_bytes_ = in.readAt<uint16_t>(105);
    // LAZ marks the format with its high bits.
    if (format_byte & 0xC0u) refuseLaz(name_);
    // The LAZ test has to come first: a compressed format 3 stored as 0x83 (131) would otherwise
    // be reported as an unknown format. The limit also keeps format_ a valid index into
    // kMinimumRecordBytes.
    if (format_byte > 10) fail("Point Data Record Format " + std::to_string(format_byte) + " is not one of 0 to 10");
    format_ = format_byte;
    // Longer records are accepted: they carry extra bytes after the standard fields, and reading
    // advances by the declared length.
    if (record_bytes_ < kMinimumRecordBytes[format_]) {
      fail("Point Data Record Length " + std::to_string(record_bytes_) + " is shorter than the " +
           std::to_string(kMinimumRecordBytes[format_]) + " bytes of point data record format " + std::to_string(format_));
    }
    // Also keeps the subtraction in readVlrs from wrapping around.
    if (point_offset_ < header_bytes_) {
      fail("Offset to Point Data " + std::to_string(point_offset_) + " lies inside the " +
           std::to_string(header_bytes_) + "-byte header");
    }
    uint64_t count = in.readAt<uint32_t>(107);
    static const char* const kAxis[] = {"X", "Y", "Z"};
    // Scales and offsets are stored as X, Y, Z triples, but the bounds alternate max and min per
    // axis: X max at 179, X min at 187, Y max at 195. Hence the step of 16.
    for (int axis = 0; axis < 3; ++axis) {
      try {
        scale_[axis] = positiveHeaderNumber(in.readAt<double>(131 + 8 * axis), std::string(kAxis[axis]) + " Scale Factor");
      } catch (const ReadError& e) {
        fail(e.what());
      }
      offset_[axis] = in.readAt<double>(155 + 8 * axis);
      max_[axis] = in.readAt<double>(179 + 16 * axis);
      min_[axis] = in.readAt<double>(187 + 16 * axis);
      if (!std::isfinite(offset_[axis])) fail(std::string(kAxis[axis]) + " Offset is not finite");
    }

    // The rest of a longer header: the 64-bit count and the extended records.
    if (header_bytes_ > kHeader12Bytes) {
      const std::size_t more = header_bytes_ - kHeader12Bytes;
      // Takes the whole declared header so that the stream stands at the first variable length
      // record, but keeps just the fields up to 375 bytes. With a Header Size of 400, 173 bytes
      // are taken and 148 appended.
      const std::string_view rest = stream_.take(more);
      if (rest.size() < more) fail("the file ends within the " + std::to_string(header_bytes_) + "-byte header");
      header.append(rest.substr(0, std::min<std::size_t>(more, kHeader14Bytes - kHeader12Bytes)));
      ByteReader longer(header);
      // The minimum size checked above guarantees 375 bytes here, so these offsets lie within the
      // copy.
      if (minor >= 4) {
        evlr_start_ = longer.readAt<uint64_t>(235);
        evlr_count_ = longer.readAt<uint32_t>(243);
        const uint64_t count64 = longer.readAt<uint64_t>(247);
        // A legacy count of 0 defers to the 64-bit one, as for 5,000,000,000 points that 32 bits
        // cannot hold. Any other legacy value has to agree: 100 against 120 is refused.
        if (count != 0 && count != count64) {
          fail("Legacy Number of Point Records " + std::to_string(count) + " differs from Number of Point Records " +
               std::to_string(count64));
        }
        count = count64;
      }
    }
    info_.has_declared_count = true;
    info_.declared_count = count;
    // Bounds are not checked for a file without points, where they describe nothing. The finite
    // tests are needed besides the order test because a comparison with NaN is false.
    if (count > 0) {
      for (int axis = 0; axis < 3; ++axis) {
        if (!std::isfinite(min_[axis]) || !std::isfinite(max_[axis]) || min_[axis] > max_[axis]) {
          std::ostringstream text;
          text << "Min " << kAxis[axis] << " " << min_[axis] << " and Max " << kAxis[axis] << " " << max_[axis]
               << " are not finite bounds in order";
          fail(text.str());
        }
      }
    }
  }

  // 2. The variable length records between the header and the points.
  void readVlrs() {
    const uint64_t room = point_offset_ - header_bytes_;
    // Dividing the room by the bare header size bounds the loop before it starts: 100 bytes before
    // the points have room for at most one record.
    if (vlr_count_ > room / kVlrHeaderBytes) {
      fail("Number of Variable Length Records " + std::to_string(vlr_count_) + " do not fit the " +
           std::to_string(room) + " bytes before the Offset to Point Data " + std::to_string(point_offset_));
    }
    for (uint32_t v = 0; v < vlr_count_; ++v) {
      const uint64_t at = stream_.offset();
      const std::string_view head = stream_.take(kVlrHeaderBytes);
      if (head.size() < kVlrHeaderBytes) fail("the file ends in variable length record " + std::to_string(v + 1));
      const std::string user(userId(head, 2));
      const uint16_t record = ByteReader(head).readAt<uint16_t>(18);
      const uint16_t length = ByteReader(head).readAt<uint16_t>(20);
      // The sum is 64-bit and cannot wrap. A record may end exactly at the point data; with this
      // check, the gap computed after the loop cannot go below zero.
      if (at + kVlrHeaderBytes + length > point_offset_) {
        fail("variable length record " + std::to_string(v + 1) + " at byte " + std::to_string(at) + " (" +
             std::to_string(length) + " bytes after its header) runs past the Offset to Point Data " +
             std::to_string(point_offset_));
      }
      if (wantsBody(user, record)) {
        const std::string body(stream_.take(length));
        if (body.size() < length) fail("the file ends in variable length record " + std::to_string(v + 1));
        readRecord(user, record, body, wkt_, geokeys_);
      } else if (stream_.skip(length) < length) {
        fail("the file ends in variable length record " + std::to_string(v + 1));
      }
    }
    // Bytes between the last record and the points belong to neither and are skipped. This leaves
    // the stream at the first point record, where readPoints starts.
    const uint64_t gap = point_offset_ - stream_.offset();
    if (stream_.skip(gap) < gap) fail("the file ends before the Offset to Point Data " + std::to_string(point_offset_));
    checkDeclared(info_.declared_count, record_bytes_, "point records");
  }

  // One variable length record (VLR or EVLR) read for what it says; a
  // coordinate system's errors name the file.
  void readRecord(std::string_view user, uint16_t record, std::string_view body, Crs& wkt, Crs& geokeys) const {
    // Outside the try block, since refuseLaz already names the file and fail need not wrap its
    // message. Past this line the user ID is "LASF_Projection", as wantsBody let nothing else
    // through, so the record ID alone decides.
    if (user == "laszip encoded") refuseLaz(name_);
    try {
      if (record == kWktRecord) readWkt(body, wkt);
      if (record == kGeoKeyDirectoryRecord) readGeoKeys(body, geokeys);
    } catch (const ReadError& e) {
      fail(e.what());
    }
  }

  // 3. The extended records of LAS 1.4, where a coordinate system may stand.
  // `fetch(offset, n)` returns the bytes there (fewer at the end of the input).
  template <typename Fetch>
  void walkEvlrs(Fetch fetch) {
    // The position only moves forward, which lets a front-to-back input serve the same walk as a
    // seekable one. A record at byte 1000 with a 40-byte body puts the next at 1000 + 60 + 40 =
    // 1100.
    uint64_t at = evlr_start_;
    for (uint32_t e = 0; e < evlr_count_; ++e) {
      const std::string head = fetch(at, kEvlrHeaderBytes);
      if (head.size() < kEvlrHeaderBytes) {
        fail("extended variable length record " + std::to_string(e + 1) + " of " + std::to_string(evlr_count_) +
             " at byte " + std::to_string(at) + " lies beyond the end of the file");
      }
      const std::string user(userId(head, 2));
      const uint16_t record = ByteReader(head).readAt<uint16_t>(18);
      const uint64_t length = ByteReader(head).readAt<uint64_t>(20);
      if (wantsBody(user, record)) {
        // The length is a 64-bit number from the file, so it is limited before it is cast to
        // size_t and memory is allocated for it.
        if (length > kMaxCrsRecordBytes) {
          fail("extended variable length record " + std::to_string(e + 1) + " holds " + std::to_string(length) +
               " bytes, more than a coordinate system takes");
        }
        const std::string body = fetch(at + kEvlrHeaderBytes, static_cast<std::size_t>(length));
        if (body.size() < length) fail("the file ends in extended variable length record " + std::to_string(e + 1));
        readRecord(user, record, body, evlr_wkt_, evlr_geokeys_);
      }
      // Checked by subtraction, because the sum below could wrap and send the walk back to an
      // earlier byte.
      if (length > UINT64_MAX - kEvlrHeaderBytes - at) fail("extended variable length record " + std::to_string(e + 1) + " is too long");
      at += kEvlrHeaderBytes + length;
    }
  }

  void readEvlrs() {
    // The size of the whole input, from which the declared count is bounded before the walk: each
    // record needs at least its 60-byte header.
    const uint64_t size = stream_.offset() + stream_.remaining();
    if (evlr_start_ > size || evlr_count_ > (size - evlr_start_) / kEvlrHeaderBytes) {
      fail("Number of Extended Variable Length Records " + std::to_string(evlr_count_) + " from byte " +
           std::to_string(evlr_start_) + " do not fit the " + std::to_string(size) + "-byte file");
    }
    ByteSource& source = stream_.source();
    // Reads by absolute offset instead of taking from stream_, which has to stay at the first
    // point. The resize to the bytes actually read lets walkEvlrs notice the end of the file.
    walkEvlrs([&](uint64_t offset, std::size_t n) {
      std::string bytes(n, '\0');
      bytes.resize(source.readAt(offset, bytes.data(), n));
      return bytes;
    });
    evlrs_read_ = true;
  }

  // After the points of an input read front to back: the extended records
  // may name a unit the points were not read in.
  void checkEvlrsAfterPoints() {
    walkEvlrs([&](uint64_t offset, std::size_t n) {
      // The stream cannot go back, and without this check the unsigned subtraction below would
      // wrap to a huge skip.
      if (offset < stream_.offset()) fail("the extended variable length records start inside the point records");
      stream_.skip(offset - stream_.offset());
      return std::string(stream_.take(n));
    });
    Unit horizontal, vertical;
    bool geographic = false;
    // Compares sizes, not names. If a variable length record already gave a system, unitsOf picks
    // that one again and the test passes; it fails when the extended records are the first to name
    // a system and that one differs, such as us-ft after points read in the default metres.
    if (unitsOf(horizontal, vertical, geographic) &&
        (geographic || horizontal.metres != horizontal_.metres || vertical.metres != vertical_.metres)) {
      fail("the coordinate system in the extended variable length records after the points gives " +
           (geographic ? std::string("geographic coordinates") : "the unit " + horizontal.name + "/" + vertical.name) +
           ", but the points were read in " + info_.source_unit +
           "; read the file from a regular file, not a pipe, so that its unit is known first");
    }
  }

  // The units of the coordinate system records read so far: WKT before
  // GeoTIFF keys, VLRs before EVLRs. False when there is none.
  bool unitsOf(Unit& horizontal, Unit& vertical, bool& geographic) const {
    for (const Crs* crs : {&wkt_, &geokeys_, &evlr_wkt_, &evlr_geokeys_}) {
      // The first record type found decides alone; its missing units are not filled from the next.
      // If WKT states us-ft without a vertical unit, heights are in us-ft even when the GeoTIFF
      // keys name another.
      if (!crs->found) continue;
      geographic = crs->geographic;
      horizontal = crs->horizontal.value_or(Unit{});
      // Without a vertical unit, heights are taken in the horizontal one.
      vertical = crs->vertical.value_or(horizontal);
      return true;
    }
    return false;
  }

  void setUnits() {
    bool geographic = false;
    // The result can be ignored: with no coordinate system the members keep their default, metres.
    unitsOf(horizontal_, vertical_, geographic);
    if (geographic) {
      fail("the coordinate system is geographic (longitude and latitude in degrees); roughness needs "
           "coordinates in a length unit (a projected coordinate system)");
    }
    // Millimetres per file unit: 1000 for metres, about 304.8006 for us-ft. Heights have their own
    // factor because a compound system may mix units.
    const double h = horizontal_.metres * 1000.0, v = vertical_.metres * 1000.0;
    setScale({h, h, v}, horizontal_.name == vertical_.name ? horizontal_.name : "mixed");
  }

  bool readPoints(std::vector<gq_point>& chunk, std::size_t max_points) override {
    const uint64_t count = info_.declared_count;
    // Byte 15 holds the withheld flag in both layouts: the top bit of the classification byte in
    // formats 0 to 5, bit 2 of the flags byte from format 6 on.
    const unsigned withheld = format_ < 6 ? 0x80u : 0x04u;
    readRecords(point_, count, record_bytes_, chunk, max_points, [&](const char* record) {
      if (static_cast<unsigned char>(record[15]) & withheld) {
        ++info_.invalid_count;
        return;
      }
      double xyz[3];
      for (int axis = 0; axis < 3; ++axis) {
        int32_t stored;
        // Copied because a record can start at an address that is not aligned for a 32-bit
        // integer.
        std::memcpy(&stored, record + 4 * axis, 4);
        // With scale 0.001 and offset 1000, a stored 123456 becomes 1123.456. The bounds are in
        // this same unit, so the check comes before any conversion, and one scale step of slack
        // lets through bounds that were rounded when written.
        xyz[axis] = stored * scale_[axis] + offset_[axis];
        if (xyz[axis] < min_[axis] - scale_[axis] || xyz[axis] > max_[axis] + scale_[axis]) outOfBounds(axis, xyz[axis]);
      }
      keep(xyz[0], xyz[1], xyz[2], chunk);
    });
    if (point_ < count) return true;
    if (evlr_count_ > 0 && !evlrs_read_) {
      // Set before the check, so that another call after the last point does not walk the records
      // again. A failure here comes after the points have been handed out.
      evlrs_read_ = true;
      checkEvlrsAfterPoints();
    }
    return false;
  }

  [[noreturn]] void outOfBounds(int axis, double value) const {
    static const char* const kAxis[] = {"X", "Y", "Z"};
    std::ostringstream text;
    // 17 significant digits tell any two doubles apart, so a value barely past its bound does not
    // print the same as the bound.
    text.precision(17);
    text << position() << ": " << kAxis[axis] << " " << value << " lies outside the header's Min " << kAxis[axis]
         << " " << min_[axis] << " and Max " << kAxis[axis] << " " << max_[axis] << " by more than a scale step";
    fail(text.str());
  }

  uint16_t header_bytes_ = 0;
  uint32_t point_offset_ = 0;
  uint32_t vlr_count_ = 0;
  unsigned format_ = 0;
  uint16_t record_bytes_ = 0;
  uint64_t evlr_start_ = 0;
  uint32_t evlr_count_ = 0;
  bool evlrs_read_ = false;
  double scale_[3] = {1, 1, 1};
  double offset_[3] = {0, 0, 0};
  double min_[3] = {0, 0, 0};
  double max_[3] = {0, 0, 0};
  // Kept apart by source so that unitsOf can rank them whatever order the file stores them in.
  Crs wkt_, geokeys_, evlr_wkt_, evlr_geokeys_;
  Unit horizontal_, vertical_;
  // Progress through the point records, kept between calls of readPoints so that each chunk
  // resumes where the last one stopped.
  uint64_t point_ = 0;
};

}  // namespace

// Fewer than four bytes compare unequal, so a short head is not taken for LAS.
bool looksLikeLas(std::string_view head) { return head.substr(0, 4) == "LASF"; }

void refuseLaz(const std::string& name) {
  throw ReadError("'" + name + "': LAZ (compressed LAS) is not supported: decompress it to LAS first (e.g. with laszip)");
}

// The constructor reads the header and records at once, so a file it refuses throws here. Points
// are read later from the same source, which therefore has to outlive the reader.
std::unique_ptr<PointReader> openLasReader(const std::string& name, ByteSource& source) {
  return std::make_unique<LasReader>(name, source);
}

}  // namespace graniq::readers
