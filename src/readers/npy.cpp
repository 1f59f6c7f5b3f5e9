// NumPy arrays (.npy): "\x93NUMPY", the format version (two bytes), the
// header's length (16 bits in version 1, 32 bits after), a header that is a
// Python dictionary literal with the keys 'descr' (the element type, e.g.
// '<f8'), 'fortran_order' and 'shape', then the elements. A height map is a
// two-dimensional array, rows first. The file stores no spacing and no unit:
// the heights are millimetres, as in text height matrices, and the spacing
// comes from the caller (the raster's spacing is left 0).

#include "common/units.h"
#include "readers/byte_reader.h"
#include "readers/channels.h"
#include "readers/header_text.h"
#include "readers/plausible.h"
#include "readers/raster.h"
#include "readers/raster_checks.h"

#include <cstdint>
#include <string>
#include <vector>

namespace graniq::readers {
namespace {

constexpr std::string_view kMagic = "\x93NUMPY";
constexpr std::size_t kMaxHeaderBytes = 1u << 20;

struct Element {
  char kind = 'f';  // f, i or u
  std::size_t bytes = 8;
  bool little = true;
};

// The value of `key` in the header dictionary: the text after "'key':" up to
// the next top-level comma or the closing brace.
std::string_view dictValue(std::string_view header, std::string_view key) {
  const std::string quoted_key = "'" + std::string(key) + "'";
  std::size_t at = header.find(quoted_key);
  if (at == std::string_view::npos) throw ReadError("the NumPy header has no '" + std::string(key) + "' entry");
  at = header.find(':', at + quoted_key.size());
  if (at == std::string_view::npos) throw ReadError("the NumPy header's '" + std::string(key) + "' entry has no value");
  std::string_view rest = header.substr(at + 1);
  int depth = 0;
  std::size_t end = 0;
  for (; end < rest.size(); ++end) {
    const char c = rest[end];
    if (c == '(' || c == '[') ++depth;
    else if (c == ')' || c == ']') --depth;
    else if ((c == ',' || c == '}') && depth == 0) break;
  }
  return trimBlanks(rest.substr(0, end));
}

Element parseDescr(std::string_view text) {
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') && text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  Element e;
  if (text.size() == 3 && (text[0] == '<' || text[0] == '>' || text[0] == '|' || text[0] == '=')) {
    e.little = text[0] != '>';
    e.kind = text[1];
    e.bytes = static_cast<std::size_t>(text[2] - '0');
    const bool known = (e.kind == 'f' && (e.bytes == 4 || e.bytes == 8)) ||
                       ((e.kind == 'i' || e.kind == 'u') && (e.bytes == 1 || e.bytes == 2 || e.bytes == 4 || e.bytes == 8));
    if (known) return e;
  }
  throw ReadError("NumPy element type '" + printableExcerpt(text, 20) +
                  "' is not a float (f4, f8) or an integer (i1 to i8, u1 to u8)");
}

// "(600, 800)" -> {600, 800}.
std::vector<std::size_t> parseShape(std::string_view text) {
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
    throw ReadError("NumPy shape '" + printableExcerpt(text, 40) + "' is not a tuple");
  }
  text = text.substr(1, text.size() - 2);
  std::vector<std::size_t> shape;
  while (!trimBlanks(text).empty()) {
    const std::size_t comma = std::min(text.find(','), text.size());
    shape.push_back(headerCount(text.substr(0, comma), "NumPy shape", std::size_t{1} << 40));
    text.remove_prefix(std::min(comma + 1, text.size()));
  }
  return shape;
}

double readElement(ByteReader& in, const Element& e) {
  if (e.kind == 'f') return finiteOrNaN(e.bytes == 4 ? in.read<float>() : in.read<double>());
  const bool s = e.kind == 'i';
  switch (e.bytes) {
    case 1: return s ? in.read<std::int8_t>() : in.read<std::uint8_t>();
    case 2: return s ? in.read<std::int16_t>() : in.read<std::uint16_t>();
    case 4: return s ? in.read<std::int32_t>() : in.read<std::uint32_t>();
    default: return s ? static_cast<double>(in.read<std::int64_t>()) : static_cast<double>(in.read<std::uint64_t>());
  }
}

}  // namespace

bool looksLikeNpy(std::string_view head) { return head.substr(0, kMagic.size()) == kMagic; }

Raster readNpy(std::string_view bytes, const ChannelRequest& request) {
  // 1. Version and header.
  if (!looksLikeNpy(bytes)) throw ReadError("not a NumPy array: it does not start with '\\x93NUMPY'");
  ByteReader in(bytes);
  in.seek(kMagic.size());
  const std::uint8_t major = in.read<std::uint8_t>();
  in.skip(1);  // minor version
  if (major < 1 || major > 3) throw ReadError("NumPy format version " + std::to_string(major) + " is not 1, 2 or 3");
  const std::size_t header_bytes = major == 1 ? in.read<std::uint16_t>() : in.read<std::uint32_t>();
  if (header_bytes > kMaxHeaderBytes) throw ReadError("the NumPy header claims " + std::to_string(header_bytes) + " bytes");
  const std::string_view header = in.bytes(header_bytes);

  // 2. Element type, order and shape.
  const Element element = parseDescr(dictValue(header, "descr"));
  const std::string_view order = dictValue(header, "fortran_order");
  if (order != "True" && order != "False") {
    throw ReadError("NumPy fortran_order '" + printableExcerpt(order, 20) + "' is neither True nor False");
  }
  const std::vector<std::size_t> shape = parseShape(dictValue(header, "shape"));
  if (shape.size() != 2) {
    throw ReadError("a NumPy height map must be a two-dimensional array, this one has " + std::to_string(shape.size()) +
                    " dimensions");
  }
  const ChannelInfo channel = describeChannel("", "mm");
  checkSoleChannel(channel, request);

  // 3. The elements: row by row, or column by column in Fortran order.
  Raster raster;
  raster.rows = shape[0];
  raster.columns = shape[1];
  checkedPixelBytes(raster.rows, raster.columns, element.bytes, in.remaining());
  in.setLittleEndian(element.little);
  raster.heights_m.resize(raster.rows * raster.columns);
  const bool fortran = order == "True";
  for (std::size_t i = 0; i < raster.heights_m.size(); ++i) {
    const std::size_t at = fortran ? (i % raster.rows) * raster.columns + i / raster.rows : i;
    raster.heights_m[at] = readElement(in, element) * kMetresPerMillimetre;
  }
  raster.channels = {channel};
  return raster;  // dx_m = dy_m = 0: the caller supplies the spacing
}

}  // namespace graniq::readers
