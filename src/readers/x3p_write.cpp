// Writes ISO 25178-72 X3P files: main.xml describing an areal surface on a
// regular grid, the heights as little-endian float64 metres in
// bindata/data.bin (NaN marks an invalid node), the data file's md5 in
// main.xml and main.xml's own md5 in main.checksum.

#include "readers/x3p_write.h"

#include "common/replace_file.h"
#include "common/units.h"
#include "readers/plausible.h"

#include <openssl/evp.h>
#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>

namespace graniq::readers {
namespace {

// The whole data set is built in memory before the target is touched. writeX3p checks its
// arguments, converts the heights into one byte string and hashes it; mainXml embeds that hash,
// and the finished XML is hashed in turn for main.checksum. This order is fixed, because each
// checksum covers bytes that must not change afterwards. The archive is then assembled at the
// temporary path replaceFile supplies. libzip reads the strings only in zip_close, so they must
// outlive it. Rejected arguments and libzip errors are thrown as ReadError.
constexpr uint64_t kMaxNodes = uint64_t{1} << 36;

// Takes the length from the string, so NUL bytes in the height data are hashed too. Each digest
// byte gives two lower-case digits, high half first: 0x3f becomes "3f", and the 16 bytes of an md5
// become 32 characters.
std::string md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
    throw ReadError("cannot compute an md5 checksum");
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// Seventeen significant digits let any finite double be read back unchanged; 0.1 becomes
// 0.10000000000000001. The longest result, such as -1.7976931348623157e+308, has 24 characters and
// fits the buffer.
std::string exact(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// An increment of 0 marks an axis without a regular step and leaves out both Increment and Offset.
void addAxis(pugi::xml_node axes, const char* name, const char* type, double increment) {
  pugi::xml_node axis = axes.append_child(name);
  axis.append_child("AxisType").text().set(type);
  axis.append_child("DataType").text().set("D");
  if (increment > 0) {
    axis.append_child("Increment").text().set(exact(increment).c_str());
    axis.append_child("Offset").text().set("0");
  }
}

// Text for main.xml: bytes that could drive a terminal escaped, line ends and tabs kept.
std::string printableLines(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  // Runs one step past the last character so that the final piece is flushed as well: for "a\nb",
  // i = 1 emits "a" and the line end, and i = 3 emits "b".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\n' && text[i] != '\t') continue;
    out += printableExcerpt(std::string_view(text).substr(start, i - start), SIZE_MAX);
    if (i < text.size()) out += text[i];
    start = i + 1;
  }
  return out;
}

std::string mainXml(uint64_t rows, uint64_t columns, double dx_m, double dy_m, const std::string& data_md5,
                    const X3pMetadata& metadata) {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = doc.append_child("p:ISO5436_2");
  root.append_attribute("xmlns:p") = "http://www.opengps.eu/2008/ISO5436_2";
  root.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
  root.append_attribute("xsi:schemaLocation") =
      "http://www.opengps.eu/2008/ISO5436_2 http://www.opengps.eu/2008/ISO5436_2/ISO5436_2.xsd";
  pugi::xml_node record1 = root.append_child("Record1");
  record1.append_child("Revision").text().set("ISO5436 - 2000");
  record1.append_child("FeatureType").text().set("SUR");
  pugi::xml_node axes = record1.append_child("Axes");
  addAxis(axes, "CX", "I", dx_m);
  addAxis(axes, "CY", "I", dy_m);
  addAxis(axes, "CZ", "A", 0.0);

  char date[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // UTC is needed here because the format below ends in a literal +00:00.
  gmtime_r(&now, &utc);
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
  pugi::xml_node record2 = root.append_child("Record2");
  record2.append_child("Date").text().set(date);
  record2.append_child("Creator").text().set("GraniqNative");
  pugi::xml_node instrument = record2.append_child("Instrument");
  instrument.append_child("Manufacturer").text().set("GraniqNative");
  instrument.append_child("Model").text().set("evaluated surface");
  instrument.append_child("Serial").text().set("not available");
  instrument.append_child("Version").text().set("0.1.0");
  // The heights are as well calibrated as their source, and a date that is not the source's would claim more.
  if (!metadata.calibration_date.empty())
    record2.append_child("CalibrationDate").text().set(metadata.calibration_date.c_str());
  pugi::xml_node probing = record2.append_child("ProbingSystem");
  probing.append_child("Type").text().set("Software");
  probing.append_child("Identification").text().set("GraniqNative");
  std::string comment = "Heights of the evaluated surface";
  if (!metadata.source_file.empty()) comment += "\nsource: " + metadata.source_file;
  if (!metadata.comment.empty()) comment += "\n" + metadata.comment;
  // Escaping follows the joining, so the source name and the caller's comment both pass through it
  // while the line ends between them survive.
  record2.append_child("Comment").text().set(printableLines(comment).c_str());

  pugi::xml_node record3 = root.append_child("Record3");
  pugi::xml_node size = record3.append_child("MatrixDimension");
  // SizeX counts the nodes along a row, hence columns; swapping the two would misread the
  // row-major data of any grid that is not square.
  size.append_child("SizeX").text().set(std::to_string(columns).c_str());
  size.append_child("SizeY").text().set(std::to_string(rows).c_str());
  size.append_child("SizeZ").text().set("1");
  pugi::xml_node link = record3.append_child("DataLink");
  link.append_child("PointDataLink").text().set("bindata/data.bin");
  link.append_child("MD5ChecksumPointData").text().set(data_md5.c_str());

  root.append_child("Record4").append_child("ChecksumFile").text().set("main.checksum");

  std::ostringstream out;
  // The indentation and line ends produced here are part of what main.checksum covers, so the
  // returned string must be stored byte for byte.
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

// Adds `bytes` (kept alive by the caller until zip_close) as entry `name`.
void addEntry(zip_t* zip, const char* name, const std::string& bytes) {
  zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
  if (!source || zip_file_add(zip, name, source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
    // zip_file_add takes over the source only when it succeeds; after a failure it still belongs
    // to this function.
    if (source) zip_source_free(source);
    throw ReadError(std::string("cannot add ") + name + ": " + zip_strerror(zip));
  }
}

}  // namespace

// Tests the shape and not the calendar: a month of 13 passes. With an offset such as +01:00, the
// length limit leaves room for 13 decimals of the second.
bool isX3pDateTime(std::string_view t) {
  const auto digits = [&](std::size_t at, std::size_t n) {
    if (at + n > t.size()) return false;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
    }
    return true;
  };
  // digits checks its own bounds but the plain indexing does not, so the minimum of 19 characters
  // has to be tested before t[4].
  if (t.size() > kMaxX3pDateTimeChars || !digits(0, 4) || t.size() < 19 || t[4] != '-' || !digits(5, 2) || t[7] != '-' ||
      !digits(8, 2) || t[10] != 'T' || !digits(11, 2) || t[13] != ':' || !digits(14, 2) || t[16] != ':' ||
      !digits(17, 2))
    return false;
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    const std::size_t first = ++at;
    while (digits(at, 1)) ++at;
    // A point needs at least one digit after it, so "09:30:00." is refused.
    if (at == first) return false;
  }
  if (at == t.size()) return true;
  if (t[at] == 'Z') return at + 1 == t.size();
  // The exact length is compared before t[at + 3] is read, which keeps that index inside the text.
  return (t[at] == '+' || t[at] == '-') && at + 6 == t.size() && digits(at + 1, 2) && t[at + 3] == ':' &&
         digits(at + 4, 2);
}

void writeX3p(const std::string& path, const double* heights_mm, uint64_t rows, uint64_t columns, double dx_mm,
              double dy_mm, const X3pMetadata& metadata) {
  // 1. Arguments.
  if (rows == 0 || columns == 0 || columns > kMaxNodes / rows) {
    // Dividing the limit by rows avoids a product that could wrap around, and the zero test before
    // it keeps the division valid. For 2^20 rows, up to 2^16 columns pass.
    throw ReadError("Invalid X3P grid: " + std::to_string(columns) + " x " + std::to_string(rows) +
                    " nodes (each at least 1, together at most 2^36)");
  }
  if (!heights_mm) throw ReadError("Invalid X3P heights: NULL");
  if (!(std::isfinite(dx_mm) && dx_mm > 0)) throw ReadError("Invalid X3P dx_mm: " + exact(dx_mm) + " (finite, > 0)");
  if (!(std::isfinite(dy_mm) && dy_mm > 0)) throw ReadError("Invalid X3P dy_mm: " + exact(dy_mm) + " (finite, > 0)");
  if (!metadata.calibration_date.empty() && !isX3pDateTime(metadata.calibration_date)) {
    throw ReadError("Invalid X3P calibration_date: \"" + printableExcerpt(metadata.calibration_date, 60) +
                    "\" (an ISO 8601 date and time, 2024-03-01T09:30:00+01:00)");
  }
  const std::size_t count = static_cast<std::size_t>(rows * columns);
  std::string data(count * sizeof(double), '\0');
  for (std::size_t i = 0; i < count; ++i) {
    const double h = heights_mm[i];
    // The index is row-major: in a grid of 100 columns, height 205 is row 2, column 5, counted
    // from 0.
    if (std::isinf(h)) throw ReadError("Invalid X3P height " + std::to_string(i) + ": " + exact(h));
    // NaN goes through untouched as the mark of an invalid node; 1.5 mm is stored as 0.0015.
    const double m = std::isnan(h) ? h : h * kMetresPerMillimetre;
    std::memcpy(data.data() + i * sizeof(double), &m, sizeof m);  // little-endian hosts only
  }

  // 2. The description and the checksums.
  const std::string xml = mainXml(rows, columns, dx_mm * kMetresPerMillimetre, dy_mm * kMetresPerMillimetre,
                                  md5Hex(data), metadata);
  // The layout of an md5sum line in binary mode; the name must match the archive entry added
  // below.
  const std::string checksum = md5Hex(xml) + " *main.xml\n";

  // 3. The archive, written beside the target and renamed over it.
  replaceFile(path, [&](const std::string& temporary) {
    int code = 0;
    zip_t* zip = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip) {
      // Without an archive handle there is nothing for zip_strerror to ask, so the message is
      // built from the code, and copied before zip_error_fini releases it.
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      const std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw ReadError("cannot create '" + path + "': " + text);
    }
    try {
      addEntry(zip, "main.xml", xml);
      addEntry(zip, "main.checksum", checksum);
      if (zip_dir_add(zip, "bindata", ZIP_FL_ENC_UTF_8) < 0) throw ReadError(std::string("cannot add bindata/: ") + zip_strerror(zip));
      addEntry(zip, "bindata/data.bin", data);
    } catch (...) {
      // Releases the handle without writing the entries added so far.
      zip_discard(zip);
      throw;
    }
    // Entries are compressed and written only now, so a full disk shows up here. A failed close
    // leaves the archive open, so the message is copied first and the handle then discarded.
    if (zip_close(zip) != 0) {
      const std::string text = zip_strerror(zip);
      zip_discard(zip);
      throw ReadError("cannot write '" + path + "': " + text);
    }
  });
}

}  // namespace graniq::readers
