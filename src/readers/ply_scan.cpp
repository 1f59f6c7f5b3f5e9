// PLY point clouds: the vertices' x, y and z (float or double) of ascii,
// binary little-endian and binary big-endian files. Other vertex properties
// are skipped, elements before the vertices are stepped over, and the faces
// and anything else after them are not read.

#include "readers/plausible.h"
#include "readers/point_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace graniq::readers {
namespace {

constexpr std::size_t kMaxHeaderLineBytes = std::size_t{1} << 16;
constexpr uint64_t kMaxHeaderBytes = uint64_t{1} << 20;
constexpr std::size_t kMaxDataLineBytes = std::size_t{1} << 20;

enum class Encoding { Ascii, BinaryLittle, BinaryBig };

struct ScalarType {
  const char* name;   // the PLY 1.0 name
  const char* alias;  // the sized name some writers use
  std::size_t size;
  bool is_float;
  bool is_signed;
};

constexpr ScalarType kTypes[] = {
    {"char", "int8", 1, false, true},     {"uchar", "uint8", 1, false, false},
    {"short", "int16", 2, false, true},   {"ushort", "uint16", 2, false, false},
    {"int", "int32", 4, false, true},     {"uint", "uint32", 4, false, false},
    {"float", "float32", 4, true, true},  {"double", "float64", 8, true, true},
};

const ScalarType* typeNamed(std::string_view name) {
  for (const ScalarType& type : kTypes) {
    if (name == type.name || name == type.alias) return &type;
  }
  return nullptr;
}

struct Property {
  std::string name;
  const ScalarType* type = nullptr;        // of the value, or of a list's items
  const ScalarType* count_type = nullptr;  // of a list's length; nullptr for a scalar
  int axis = -1;                           // 0, 1, 2 for the vertex's x, y, z
};

struct Element {
  std::string name;
  uint64_t count = 0;
  std::vector<Property> properties;

  bool hasLists() const {
    return std::any_of(properties.begin(), properties.end(), [](const Property& p) { return p.count_type; });
  }
  // The fewest bytes one instance takes: binary, or ascii (a digit and a blank per value).
  uint64_t minimumBytes(Encoding encoding) const {
    uint64_t bytes = 0;
    for (const Property& p : properties) {
      bytes += encoding == Encoding::Ascii ? 2 : (p.count_type ? p.count_type->size : p.type->size);
    }
    return bytes;
  }
};

// A value of `type` at `bytes`, in the file's byte order.
double decode(const ScalarType& type, const char* bytes, bool swap) {
  unsigned char raw[8];
  std::memcpy(raw, bytes, type.size);
  if (swap) std::reverse(raw, raw + type.size);
  switch (type.size) {
    case 1: return type.is_signed ? static_cast<double>(static_cast<int8_t>(raw[0])) : raw[0];
    case 2: {
      uint16_t v;
      std::memcpy(&v, raw, 2);
      return type.is_signed ? static_cast<double>(static_cast<int16_t>(v)) : v;
    }
    case 4: {
      if (type.is_float) {
        float f;
        std::memcpy(&f, raw, 4);
        return f;
      }
      uint32_t v;
      std::memcpy(&v, raw, 4);
      return type.is_signed ? static_cast<double>(static_cast<int32_t>(v)) : v;
    }
    default: {
      double d;
      std::memcpy(&d, raw, 8);
      return d;
    }
  }
}

class PlyReader final : public PointReader {
 public:
  PlyReader(const std::string& name, ByteSource& source) : PointReader(name, source, "ply") {
    readHeader();
    checkCounts();
    skipElementsBeforeVertices();
  }

 private:
  std::string position() const override {
    return "vertex " + std::to_string(vertex_ + 1) + " of " + std::to_string(vertices().count);
  }

  const Element& vertices() const { return elements_[vertex_element_]; }

  // 1. The header, up to end_header.
  void readHeader() {
    std::string_view line;
    if (!stream_.line(line, kMaxHeaderLineBytes, "a header line") || blankSeparated(line) != std::vector<std::string_view>{"ply"})
      fail("not a PLY file: it does not start with the line \"ply\"");
    bool has_format = false;
    for (;;) {
      ++line_number_;
      if (stream_.offset() > kMaxHeaderBytes) fail("the header is longer than " + std::to_string(kMaxHeaderBytes) + " bytes");
      if (!stream_.line(line, kMaxHeaderLineBytes, "a header line")) fail("the header ends without end_header");
      const std::vector<std::string_view> t = blankSeparated(line);
      const auto headerError = [&](const std::string& what) {
        fail("header line " + std::to_string(line_number_) + ": " + what + ", got \"" +
             printableExcerpt(line, 60) + "\"");
      };
      if (t.empty() || t[0] == "comment" || t[0] == "obj_info") continue;
      if (t[0] == "end_header") break;
      if (t[0] == "format") {
        if (t.size() != 3) headerError("expected \"format <ascii|binary_little_endian|binary_big_endian> 1.0\"");
        if (t[1] == "ascii") encoding_ = Encoding::Ascii;
        else if (t[1] == "binary_little_endian") encoding_ = Encoding::BinaryLittle;
        else if (t[1] == "binary_big_endian") encoding_ = Encoding::BinaryBig;
        else headerError("unknown format \"" + printableExcerpt(t[1], 30) + "\"");
        has_format = true;
      } else if (t[0] == "element") {
        Element element;
        if (t.size() != 3) headerError("expected \"element <name> <count>\"");
        const auto [ptr, ec] = std::from_chars(t[2].data(), t[2].data() + t[2].size(), element.count);
        if (ec != std::errc() || ptr != t[2].data() + t[2].size()) headerError("the element count is not a whole number");
        element.name = std::string(t[1]);
        elements_.push_back(std::move(element));
      } else if (t[0] == "property") {
        if (elements_.empty()) headerError("a property before any element");
        Property property;
        const bool list = t.size() == 5 && t[1] == "list";
        if (!(list || t.size() == 3)) headerError("expected \"property <type> <name>\" or \"property list <type> <type> <name>\"");
        property.type = typeNamed(t[list ? 3 : 1]);
        if (list) property.count_type = typeNamed(t[2]);
        if (!property.type || (list && (!property.count_type || property.count_type->is_float)))
          headerError("unknown property type");
        property.name = std::string(t.back());
        elements_.back().properties.push_back(std::move(property));
      } else {
        headerError("unknown header keyword");
      }
    }
    if (!has_format) fail("the header has no format line");
    data_line_ = line_number_;
  }

  // 2. The vertices' x, y and z; every count the header claims against the input.
  void checkCounts() {
    const auto vertex = std::find_if(elements_.begin(), elements_.end(), [](const Element& e) { return e.name == "vertex"; });
    if (vertex == elements_.end()) fail("the header declares no vertex element");
    vertex_element_ = static_cast<std::size_t>(vertex - elements_.begin());
    for (int axis = 0; axis < 3; ++axis) {
      const std::string axis_name(1, static_cast<char>('x' + axis));
      auto& properties = vertex->properties;
      const auto found = std::find_if(properties.begin(), properties.end(),
                                      [&](const Property& p) { return p.name == axis_name; });
      if (found == properties.end()) fail("the vertex element has no '" + axis_name + "' property");
      if (found->count_type || !found->type->is_float) {
        fail("vertex property '" + axis_name + "' is " + (found->count_type ? "a list" : found->type->name) +
             "; only float and double coordinates are supported");
      }
      found->axis = axis;
    }
    info_.has_declared_count = true;
    info_.declared_count = vertex->count;
    for (std::size_t e = 0; e <= vertex_element_; ++e) {
      const Element& element = elements_[e];
      checkDeclared(element.count, element.minimumBytes(encoding_), "'" + printableExcerpt(element.name, 30) + "' elements");
    }
    // Fixed-size vertices are read record by record from the buffer.
    if (encoding_ != Encoding::Ascii && !vertex->hasLists()) {
      for (const Property& p : vertex->properties) {
        if (p.axis >= 0) {
          offsets_[p.axis] = record_bytes_;
          types_[p.axis] = p.type;
        }
        record_bytes_ += p.type->size;
      }
    }
  }

  // 3. Elements that come before the vertices are stepped over.
  void skipElementsBeforeVertices() {
    for (std::size_t e = 0; e < vertex_element_; ++e) {
      if (elements_[e].properties.empty()) continue;  // nothing of it is written
      for (uint64_t i = 0; i < elements_[e].count; ++i) {
        if (!readInstance(elements_[e], nullptr)) {
          fail("the file ends in '" + printableExcerpt(elements_[e].name, 30) + "' element " + std::to_string(i + 1) +
               " of " + std::to_string(elements_[e].count));
        }
      }
    }
  }

  bool readPoints(std::vector<gq_point>& chunk, std::size_t max_points) override {
    const uint64_t count = vertices().count;
    if (record_bytes_ > 0) {
      // Fixed records: as many as fit the buffer at once.
      const bool swap = encoding_ == Encoding::BinaryBig;
      readRecords(vertex_, count, record_bytes_, chunk, max_points, [&](const char* record) {
        keep(decode(*types_[0], record + offsets_[0], swap), decode(*types_[1], record + offsets_[1], swap),
             decode(*types_[2], record + offsets_[2], swap), chunk);
      });
      return vertex_ < count;
    }
    double xyz[3] = {0, 0, 0};
    while (vertex_ < count && chunk.size() < max_points) {
      if (!readInstance(vertices(), xyz)) fail("the file ends in " + position());
      keep(xyz[0], xyz[1], xyz[2], chunk);
      ++vertex_;
    }
    return vertex_ < count;
  }

  // One instance of `element`; its x, y and z into `xyz` when not null. False
  // when the input ends first.
  bool readInstance(const Element& element, double* xyz) {
    return encoding_ == Encoding::Ascii ? readAsciiInstance(element, xyz) : readBinaryInstance(element, xyz);
  }

  bool readAsciiInstance(const Element& element, double* xyz) {
    std::string_view line;
    std::vector<std::string_view> t;
    do {
      if (!stream_.line(line, kMaxDataLineBytes, "a data line")) return false;
      ++data_line_;
      t = blankSeparated(line);
    } while (t.empty());
    std::size_t at = 0;
    const auto lineError = [&](const std::string& what) {
      fail("line " + std::to_string(data_line_) + " ('" + printableExcerpt(element.name, 30) + "' element): " + what +
           ", got \"" + printableExcerpt(line, 60) + "\"");
    };
    for (const Property& p : element.properties) {
      uint64_t items = 1;
      if (p.count_type) {
        double n = 0;
        if (at >= t.size() || !parseNumberToken(t[at], n) || !(n >= 0) || n != std::floor(n) || n > 1e9)
          lineError("the length of list '" + printableExcerpt(p.name, 30) + "' is not a count");
        items = static_cast<uint64_t>(n);
        ++at;
      }
      if (items > t.size() - at) lineError("too few values");
      if (p.axis >= 0 && xyz && !parseCoordinate(t[at], p.type->size == 4, xyz[p.axis]))
        lineError("property '" + p.name + "' is not a number");
      at += static_cast<std::size_t>(items);
    }
    return true;
  }

  bool readBinaryInstance(const Element& element, double* xyz) {
    const bool swap = encoding_ == Encoding::BinaryBig;
    for (const Property& p : element.properties) {
      uint64_t items = 1;
      if (p.count_type) {
        const std::string_view n = stream_.take(p.count_type->size);
        if (n.size() < p.count_type->size) return false;
        const double length = decode(*p.count_type, n.data(), swap);
        if (length < 0) fail("'" + printableExcerpt(element.name, 30) + "' element: list '" + printableExcerpt(p.name, 30) +
                             "' has a negative length");
        items = static_cast<uint64_t>(length);
      }
      if (p.axis >= 0 && xyz) {
        const std::string_view value = stream_.take(p.type->size);
        if (value.size() < p.type->size) return false;
        xyz[p.axis] = decode(*p.type, value.data(), swap);
      } else {
        const uint64_t bytes = checkedProduct(items, p.type->size, "a list's size");
        if (stream_.skip(bytes) < bytes) return false;
      }
    }
    return true;
  }

  Encoding encoding_ = Encoding::Ascii;
  std::vector<Element> elements_;
  std::size_t vertex_element_ = 0;
  std::size_t line_number_ = 1;  // header lines read
  std::size_t data_line_ = 0;    // the line of the last ascii instance read
  uint64_t vertex_ = 0;          // vertices read
  uint64_t record_bytes_ = 0;    // a fixed binary vertex record; 0 when it varies or is text
  std::size_t offsets_[3] = {0, 0, 0};
  const ScalarType* types_[3] = {nullptr, nullptr, nullptr};
};

}  // namespace

bool looksLikePly(std::string_view head) { return head.substr(0, 4) == "ply\n" || head.substr(0, 5) == "ply\r\n"; }

std::unique_ptr<PointReader> openPlyReader(const std::string& name, ByteSource& source) {
  return std::make_unique<PlyReader>(name, source);
}

}  // namespace graniq::readers
