// Writers of small point files in each layout the point readers take (PLY,
// PCD, LAS), for the reader tests, the fuzz seeds and the benchmarks. Each
// writes exactly what its options say, damaged headers included.
#pragma once

#include "graniq_native.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace graniq_test {

template <typename T>
void putBytes(std::string& out, std::size_t at, T value) {
  if (out.size() < at + sizeof value) out.resize(at + sizeof value, '\0');
  std::memcpy(out.data() + at, &value, sizeof value);
}

template <typename T>
void appendBytes(std::string& out, T value, bool big_endian = false) {
  char raw[sizeof value];
  std::memcpy(raw, &value, sizeof value);
  if (big_endian) {
    for (std::size_t i = 0; i < sizeof value / 2; ++i) std::swap(raw[i], raw[sizeof value - 1 - i]);
  }
  out.append(raw, sizeof value);
}

// A few points with distinct coordinates, some negative, exact in float.
inline std::vector<gq_point> samplePoints(std::size_t n) {
  std::vector<gq_point> points;
  for (std::size_t i = 0; i < n; ++i) {
    const double k = static_cast<double>(i);
    points.push_back(gq_point{0.25 * k - 1.0, 0.5 * static_cast<double>(i % 7), 0.125 * static_cast<double>(i % 5) - 0.25});
  }
  return points;
}

// ---- PLY ----
struct PlySpec {
  std::string format = "ascii";  // "ascii", "binary_little_endian", "binary_big_endian"
  std::string coordinate = "float";
  bool extra_properties = false;  // an int and a uchar between the coordinates, a list at the end
  bool faces = false;             // an element face after the vertices
  bool element_before = false;    // an element with a list before the vertices
  std::string declared;           // the vertex count written; empty: the points' number
};

inline std::string plyFile(const std::vector<gq_point>& points, const PlySpec& spec = {}) {
  std::ostringstream header;
  header << "ply\nformat " << spec.format << " 1.0\ncomment written by the tests\n";
  if (spec.element_before) header << "element camera 2\nproperty uchar id\nproperty list uchar int pixels\n";
  header << "element vertex " << (spec.declared.empty() ? std::to_string(points.size()) : spec.declared) << "\n";
  header << "property " << spec.coordinate << " x\n";
  if (spec.extra_properties) header << "property int intensity\n";
  header << "property " << spec.coordinate << " y\n";
  if (spec.extra_properties) header << "property uchar red\n";
  header << "property " << spec.coordinate << " z\n";
  if (spec.extra_properties) header << "property list uchar float normals\n";
  if (spec.faces) header << "element face 1\nproperty list uchar int vertex_indices\n";
  header << "end_header\n";
  std::string out = header.str();
  const bool ascii = spec.format == "ascii";
  const bool big = spec.format == "binary_big_endian";
  const bool is_double = spec.coordinate == "double" || spec.coordinate == "float64";
  const auto coordinate = [&](double v) {
    if (is_double) appendBytes(out, v, big);
    else appendBytes(out, static_cast<float>(v), big);
  };
  if (spec.element_before) {
    for (int camera = 0; camera < 2; ++camera) {
      if (ascii) {
        out += std::to_string(camera) + " 3 1 2 3\n";
      } else {
        appendBytes(out, static_cast<uint8_t>(camera), big);
        appendBytes(out, static_cast<uint8_t>(3), big);
        for (int32_t p = 1; p <= 3; ++p) appendBytes(out, p, big);
      }
    }
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    const gq_point& p = points[i];
    if (ascii) {
      std::ostringstream line;
      line.precision(17);
      line << p.x;
      if (spec.extra_properties) line << " " << i * 3;
      line << " " << p.y;
      if (spec.extra_properties) line << " " << i % 256;
      line << " " << p.z;
      if (spec.extra_properties) line << " 2 0.5 -0.5";
      out += line.str() + "\n";
      continue;
    }
    coordinate(p.x);
    if (spec.extra_properties) appendBytes(out, static_cast<int32_t>(i * 3), big);
    coordinate(p.y);
    if (spec.extra_properties) appendBytes(out, static_cast<uint8_t>(i % 256), big);
    coordinate(p.z);
    if (spec.extra_properties) {
      appendBytes(out, static_cast<uint8_t>(2), big);
      appendBytes(out, 0.5f, big);
      appendBytes(out, -0.5f, big);
    }
  }
  if (spec.faces) {
    if (ascii) {
      out += "3 0 1 2\n";
    } else {
      appendBytes(out, static_cast<uint8_t>(3), big);
      for (int32_t v = 0; v < 3; ++v) appendBytes(out, v, big);
    }
  }
  return out;
}

// ---- PCD ----
struct PcdSpec {
  std::string data = "ascii";  // "ascii" or "binary" (binary_compressed comes from PCL's writer in the tests)
  bool extra_fields = false;   // rgb and a 3-value normal after z
  bool is_double = false;
  std::string declared;        // POINTS written; empty: the points' number
};

inline std::string pcdFile(const std::vector<gq_point>& points, const PcdSpec& spec = {}) {
  const std::string n = spec.declared.empty() ? std::to_string(points.size()) : spec.declared;
  const char* size = spec.is_double ? "8" : "4";
  std::ostringstream header;
  header << "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\n";
  header << "FIELDS x y z" << (spec.extra_fields ? " rgb normal" : "") << "\n";
  header << "SIZE " << size << " " << size << " " << size << (spec.extra_fields ? " 4 4" : "") << "\n";
  header << "TYPE F F F" << (spec.extra_fields ? " U F" : "") << "\n";
  header << "COUNT 1 1 1" << (spec.extra_fields ? " 1 3" : "") << "\n";
  header << "WIDTH " << n << "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " << n << "\nDATA " << spec.data << "\n";
  std::string out = header.str();
  for (std::size_t i = 0; i < points.size(); ++i) {
    const gq_point& p = points[i];
    if (spec.data == "ascii") {
      std::ostringstream line;
      line.precision(17);
      line << p.x << " " << p.y << " " << p.z;
      if (spec.extra_fields) line << " " << 4278190080u + i << " 0 0 1";
      out += line.str() + "\n";
      continue;
    }
    for (const double v : {p.x, p.y, p.z}) {
      if (spec.is_double) appendBytes(out, v);
      else appendBytes(out, static_cast<float>(v));
    }
    if (spec.extra_fields) {
      appendBytes(out, static_cast<uint32_t>(4278190080u + i));
      for (const float v : {0.0f, 0.0f, 1.0f}) appendBytes(out, v);
    }
  }
  return out;
}

// ---- LAS ----
struct LasVlr {
  std::string user;
  uint16_t record = 0;
  std::string body;
};

struct LasSpec {
  int minor = 2;                   // LAS 1.minor
  int format = 0;                  // point data record format 0 to 10 (bits 6 and 7: LAZ)
  int record_bytes = 0;            // 0: the format's smallest record
  std::array<double, 3> scale{0.001, 0.001, 0.001};
  std::array<double, 3> offset{0, 0, 0};
  bool bounds_from_records = true;
  std::array<double, 3> min{0, 0, 0}, max{0, 0, 0};  // used when not from the records
  std::vector<LasVlr> vlrs;
  std::vector<LasVlr> evlrs;       // LAS 1.4: after the points
  int64_t legacy_count = -1;       // -1: the records' number (0 for formats 6 to 10)
  int64_t count = -1;              // the 64-bit count of LAS 1.4; -1: the records' number
  int header_bytes = 0;            // 0: the version's size
  int gap_bytes = 0;               // bytes between the VLRs and the points
};

inline int lasMinimumRecordBytes(int format) {
  static const int kBytes[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
  return kBytes[format & 0x3F];
}

// One LAS point: the stored integers and whether it is flagged withheld.
struct LasRecord {
  int32_t x, y, z;
  bool withheld = false;
};

// The header and VLRs of a file holding `records` (bounds from them unless
// `spec` sets them itself); the records follow with appendLasRecord().
inline std::string lasHeader(const LasSpec& spec, uint64_t records, const std::array<double, 3>& min,
                             const std::array<double, 3>& max) {
  const int header_bytes = spec.header_bytes ? spec.header_bytes : spec.minor <= 2 ? 227 : spec.minor == 3 ? 235 : 375;
  std::string vlrs;
  for (const LasVlr& v : spec.vlrs) {
    std::string head(54, '\0');
    std::memcpy(head.data() + 2, v.user.data(), std::min<std::size_t>(16, v.user.size()));
    putBytes<uint16_t>(head, 18, v.record);
    putBytes<uint16_t>(head, 20, static_cast<uint16_t>(v.body.size()));
    vlrs += head + v.body;
  }
  std::string h(static_cast<std::size_t>(header_bytes), '\0');
  std::memcpy(h.data(), "LASF", 4);
  h[24] = 1;
  h[25] = static_cast<char>(spec.minor);
  std::memcpy(h.data() + 26, "graniq tests", 12);
  putBytes<uint16_t>(h, 94, static_cast<uint16_t>(header_bytes));
  putBytes<uint32_t>(h, 96, static_cast<uint32_t>(header_bytes + vlrs.size() + spec.gap_bytes));
  putBytes<uint32_t>(h, 100, static_cast<uint32_t>(spec.vlrs.size()));
  h[104] = static_cast<char>(spec.format);
  putBytes<uint16_t>(h, 105, static_cast<uint16_t>(spec.record_bytes ? spec.record_bytes : lasMinimumRecordBytes(spec.format)));
  const uint64_t legacy = spec.legacy_count >= 0 ? static_cast<uint64_t>(spec.legacy_count)
                          : (spec.format & 0x3F) >= 6 ? 0 : records;
  putBytes<uint32_t>(h, 107, static_cast<uint32_t>(legacy));
  for (int axis = 0; axis < 3; ++axis) {
    putBytes<double>(h, 131 + 8 * axis, spec.scale[axis]);
    putBytes<double>(h, 155 + 8 * axis, spec.offset[axis]);
    putBytes<double>(h, 179 + 16 * axis, max[axis]);
    putBytes<double>(h, 187 + 16 * axis, min[axis]);
  }
  if (spec.minor >= 4 && header_bytes >= 375) {
    putBytes<uint32_t>(h, 243, static_cast<uint32_t>(spec.evlrs.size()));
    putBytes<uint64_t>(h, 247, spec.count >= 0 ? static_cast<uint64_t>(spec.count) : records);
  }
  return h + vlrs + std::string(static_cast<std::size_t>(spec.gap_bytes), '\0');
}

inline void appendLasRecord(std::string& out, const LasSpec& spec, const LasRecord& r) {
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(spec.record_bytes ? spec.record_bytes : lasMinimumRecordBytes(spec.format)),
             '\0');
  putBytes(out, start, r.x);
  putBytes(out, start + 4, r.y);
  putBytes(out, start + 8, r.z);
  if (r.withheld) out[start + 15] = static_cast<char>((spec.format & 0x3F) < 6 ? 0x80 : 0x04);
}

inline std::string lasFile(const std::vector<LasRecord>& records, const LasSpec& spec = {}) {
  std::array<double, 3> min = spec.min, max = spec.max;
  if (spec.bounds_from_records && !records.empty()) {
    for (int axis = 0; axis < 3; ++axis) {
      min[axis] = 1e300;
      max[axis] = -1e300;
    }
    for (const LasRecord& r : records) {
      const int32_t stored[3] = {r.x, r.y, r.z};
      for (int axis = 0; axis < 3; ++axis) {
        const double v = stored[axis] * spec.scale[axis] + spec.offset[axis];
        min[axis] = std::min(min[axis], v);
        max[axis] = std::max(max[axis], v);
      }
    }
  }
  std::string out = lasHeader(spec, records.size(), min, max);
  for (const LasRecord& r : records) appendLasRecord(out, spec, r);
  if (!spec.evlrs.empty()) {
    putBytes<uint64_t>(out, 235, out.size());
    for (const LasVlr& v : spec.evlrs) {
      std::string head(60, '\0');
      std::memcpy(head.data() + 2, v.user.data(), std::min<std::size_t>(16, v.user.size()));
      putBytes<uint16_t>(head, 18, v.record);
      putBytes<uint64_t>(head, 20, v.body.size());
      out += head + v.body;
    }
  }
  return out;
}

// A LAS coordinate system record: WKT (record 2112), NUL-terminated.
inline LasVlr lasWkt(const std::string& wkt) { return LasVlr{"LASF_Projection", 2112, wkt + std::string(1, '\0')}; }

// A GeoTIFF key directory (record 34735) of (key, value) pairs held in place.
inline LasVlr lasGeoKeys(const std::vector<std::pair<uint16_t, uint16_t>>& keys) {
  std::string body;
  for (const uint16_t v : {uint16_t{1}, uint16_t{1}, uint16_t{0}, static_cast<uint16_t>(keys.size())}) appendBytes(body, v);
  for (const auto& [key, value] : keys) {
    for (const uint16_t v : {key, uint16_t{0}, uint16_t{1}, value}) appendBytes(body, v);
  }
  return LasVlr{"LASF_Projection", 34735, body};
}

}  // namespace graniq_test
