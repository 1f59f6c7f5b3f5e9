// Tiny files in the layouts of the IBW, NID, Park TIFF, SDF, BCR, WSxM, GWY
// and NumPy readers, written by the tests with known heights.
#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace graniq::readers::fixtures {

// ---- Bytes in either order ----

template <typename T>
void put(std::string& out, T value, bool little = true) {
  unsigned char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  if (!little) {
    for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(raw[i], raw[sizeof(T) - 1 - i]);
  }
  out.append(reinterpret_cast<const char*>(raw), sizeof(T));
}

template <typename T>
void poke(std::string& out, std::size_t at, T value, bool little = true) {
  std::string field;
  put(field, value, little);
  if (out.size() < at + field.size()) out.resize(at + field.size(), '\0');
  out.replace(at, field.size(), field);
}

inline void pokeText(std::string& out, std::size_t at, const std::string& text) {
  if (out.size() < at + text.size()) out.resize(at + text.size(), '\0');
  out.replace(at, text.size(), text);
}

inline std::string utf16(const std::string& text, std::size_t chars = 0) {
  std::string out;
  for (const char c : text) {
    out += c;
    out += '\0';
  }
  if (chars > text.size()) out.append(2 * (chars - text.size()), '\0');
  return out;
}

// ---- Igor binary wave ----

struct Ibw5 {
  std::uint32_t columns = 3, rows = 2;
  std::vector<std::string> labels = {};  // one per layer; empty: a single 2-D wave
  std::int16_t type = 2;                 // float32
  bool little = true;
  std::string name = "wave0";
  std::string unit = "nm", x_unit = "m", y_unit = "m";
  double dx = 2e-6, dy = 3e-6;
  std::vector<double> values;  // x fastest, then y, then layer
  std::string note;
};

inline std::size_t ibwTypeBytes(std::int16_t type) {
  switch (type & ~0x40) {
    case 4: return 8;
    case 8: return 1;
    case 0x10: return 2;
    default: return 4;
  }
}

inline void putIbwValue(std::string& out, double v, std::int16_t type, bool little) {
  const bool u = (type & 0x40) != 0;
  switch (type & ~0x40) {
    case 2: put(out, static_cast<float>(v), little); break;
    case 4: put(out, v, little); break;
    case 8: u ? put(out, static_cast<std::uint8_t>(v), little) : put(out, static_cast<std::int8_t>(v), little); break;
    case 0x10: u ? put(out, static_cast<std::uint16_t>(v), little) : put(out, static_cast<std::int16_t>(v), little); break;
    default: u ? put(out, static_cast<std::uint32_t>(v), little) : put(out, static_cast<std::int32_t>(v), little); break;
  }
}

inline std::string ibw5(const Ibw5& w) {
  const std::size_t layers = w.labels.empty() ? 1 : w.labels.size();
  const std::size_t data_bytes = w.values.size() * ibwTypeBytes(w.type);
  const std::size_t label_bytes = w.labels.empty() ? 0 : 32 * (layers + 1);
  std::string out(64 + 320, '\0');
  poke<std::int16_t>(out, 0, 5, w.little);
  poke<std::int32_t>(out, 4, static_cast<std::int32_t>(320 + data_bytes), w.little);
  poke<std::int32_t>(out, 12, static_cast<std::int32_t>(w.note.size()), w.little);
  poke<std::int32_t>(out, 36 + 8, static_cast<std::int32_t>(label_bytes), w.little);
  poke<std::int32_t>(out, 64 + 12, static_cast<std::int32_t>(w.values.size()), w.little);
  poke<std::int16_t>(out, 64 + 16, w.type, w.little);
  poke<std::int16_t>(out, 64 + 26, 1, w.little);
  pokeText(out, 64 + 28, w.name);
  poke<std::int32_t>(out, 64 + 68, static_cast<std::int32_t>(w.columns), w.little);
  poke<std::int32_t>(out, 64 + 72, static_cast<std::int32_t>(w.rows), w.little);
  poke<std::int32_t>(out, 64 + 76, w.labels.empty() ? 0 : static_cast<std::int32_t>(layers), w.little);
  poke<double>(out, 64 + 84, w.dx, w.little);
  poke<double>(out, 64 + 92, w.dy, w.little);
  pokeText(out, 64 + 148, w.unit.substr(0, 3));
  pokeText(out, 64 + 152, w.x_unit.substr(0, 3));
  pokeText(out, 64 + 156, w.y_unit.substr(0, 3));
  for (const double v : w.values) putIbwValue(out, v, w.type, w.little);
  out += w.note;
  if (!w.labels.empty()) {
    out.append(32, '\0');
    for (const std::string& label : w.labels) {
      std::string field = label;
      field.resize(32, '\0');
      out += field;
    }
  }
  return out;
}

// Versions 1 to 3: a one-dimensional wave of float32 values.
inline std::string ibwProfile(int version, const std::vector<float>& values, const std::string& unit = "um",
                              const std::string& x_unit = "um", double dx = 0.5, bool little = true) {
  const std::size_t bin = version == 1 ? 8 : version == 2 ? 16 : 20;
  std::string out(bin + 110, '\0');
  poke<std::int16_t>(out, 0, static_cast<std::int16_t>(version), little);
  poke<std::int32_t>(out, 2, static_cast<std::int32_t>(110 + 4 * values.size()), little);
  poke<std::int16_t>(out, bin, 2, little);
  pokeText(out, bin + 6, "profile");
  pokeText(out, bin + 34, unit);
  pokeText(out, bin + 38, x_unit);
  poke<std::int32_t>(out, bin + 42, static_cast<std::int32_t>(values.size()), little);
  poke<double>(out, bin + 48, dx, little);
  for (const float v : values) put(out, v, little);
  out.append(16, '\0');
  return out;
}

// ---- Nanosurf NID ----

struct NidSet {
  std::string name;  // Dim2Name
  std::string unit;  // Dim2Unit
  double range = 1e-6, minimum = -5e-7;
  std::vector<std::int64_t> raw;
};

// Forward then backward groups of `columns` x `rows` data sets, 16 or 32 bits.
inline std::string nidFile(std::size_t columns, std::size_t rows, const std::vector<NidSet>& forward,
                           const std::vector<NidSet>& backward = {}, int bits = 16, const std::string& extent = "2e-05",
                           const std::string& extra = "") {
  std::ostringstream h;
  h.precision(17);
  h << "[DataSet]\r\nVersion=2\r\nGroupCount=" << (backward.empty() ? 1 : 2) << "\r\n";
  const std::vector<const std::vector<NidSet>*> groups = {&forward, &backward};
  for (std::size_t g = 0; g < (backward.empty() ? 1u : 2u); ++g) {
    h << "Gr" << g << "-Name=Scan " << (g == 0 ? "forward" : "backward") << "\r\nGr" << g << "-Count=" << 2 * groups[g]->size() << "\r\n";
    for (std::size_t c = 0; c < groups[g]->size(); ++c) h << "Gr" << g << "-Ch" << 2 * c << "=DataSet-" << g << ":" << 2 * c << "\r\n";
  }
  h << extra;
  for (std::size_t g = 0; g < (backward.empty() ? 1u : 2u); ++g) {
    for (std::size_t c = 0; c < groups[g]->size(); ++c) {
      const NidSet& s = (*groups[g])[c];
      h << "\r\n[DataSet-" << g << ":" << 2 * c << "]\r\nVersion=2\r\nPoints=" << columns << "\r\nLines=" << rows
        << "\r\nFrame=Scan " << (g == 0 ? "forward" : "backward") << "\r\nDim0Name=X*\r\nDim0Unit=m\r\nDim0Range=" << extent
        << "\r\nDim1Name=Y*\r\nDim1Unit=m\r\nDim1Range=1e-05\r\nDim2Name=" << s.name << "\r\nDim2Unit=" << s.unit
        << "\r\nDim2Range=" << s.range << "\r\nDim2Min=" << s.minimum << "\r\nSaveMode=Binary\r\nSaveBits=" << bits
        << "\r\nSaveSign=Signed\r\nSaveOrder=Intel\r\n";
    }
  }
  std::string out = h.str() + "\r\n#!";
  for (const auto* group : groups) {
    for (const NidSet& s : *group) {
      for (const std::int64_t v : s.raw) {
        if (bits == 16) put(out, static_cast<std::int16_t>(v));
        else put(out, static_cast<std::int32_t>(v));
      }
    }
  }
  return out;
}

// ---- Park Systems TIFF ----

struct Park {
  std::int32_t width = 3, height = 2;
  double scan_x_um = 6.0, scan_y_um = 2.0, gain = 0.5;
  std::string source = "Z Height", unit = "nm";
  std::int32_t data_type = 2;  // float32
  std::int32_t image_type = 0;
  double angle_deg = 0.0;      // the scan's rotation on the sample
  std::int32_t xy_swap = 0;    // nonzero: the fast scan ran along y
  std::vector<double> values;
};

inline std::string parkTiff(const Park& p) {
  std::string header(580, '\0');
  poke<std::int32_t>(header, 0, p.image_type);
  pokeText(header, 4, utf16(p.source));
  poke<std::int32_t>(header, 100, p.width);
  poke<std::int32_t>(header, 104, p.height);
  poke<double>(header, 108, p.angle_deg);
  poke<std::int32_t>(header, 136, p.xy_swap);
  poke<double>(header, 140, p.scan_x_um);
  poke<double>(header, 148, p.scan_y_um);
  poke<double>(header, 220, p.gain);
  pokeText(header, 244, utf16(p.unit));
  poke<std::int32_t>(header, 348, p.data_type);
  std::string data;
  for (const double v : p.values) {
    if (p.data_type == 0) put(data, static_cast<std::int16_t>(v));
    else if (p.data_type == 1) put(data, static_cast<std::int32_t>(v));
    else put(data, static_cast<float>(v));
  }
  const std::uint32_t entries = 3, ifd = 8, header_at = ifd + 2 + 12 * entries + 4;
  const auto data_at = static_cast<std::uint32_t>(header_at + header.size());
  std::string out = std::string("II*\0", 4);
  put<std::uint32_t>(out, ifd);
  put<std::uint16_t>(out, entries);
  const auto entry = [&out](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    put(out, tag);
    put(out, type);
    put(out, count);
    put(out, value);
  };
  entry(50432, 4, 1, 0x0E031301);
  entry(50434, 1, static_cast<std::uint32_t>(data.size()), data_at);
  entry(50435, 7, static_cast<std::uint32_t>(header.size()), header_at);
  put<std::uint32_t>(out, 0);
  return out + header + data;
}

// ---- ISO 25178-71 SDF ----

inline std::string sdfText(const std::string& values = "1 2 3\n4 BAD 6\n", const std::string& xscale = "2.0E-6",
                           const std::string& points = "3") {
  return "aISO-1.0\nManufacID = test\nCreateDate = 010120200000\nModDate = 010120200000\nNumPoints = " + points +
         "\nNumProfiles = 2\nXscale = " + xscale + "\nYscale = 3.0E-6\nZscale = 1.0E-6\nZresolution = -1\n"
         "Compression = 0\nDataType = 7\nCheckType = 0\n*\n" + values + "*\n*\n";
}

inline std::string sdfBinary(std::uint8_t data_type, const std::vector<double>& values, double xscale = 2e-6,
                             std::uint16_t points = 3, std::uint16_t profiles = 2, double yscale = 3e-6) {
  std::string out = "bISO-1.0";
  out += std::string("test\0\0\0\0\0\0", 10) + "010120200000" + "010120200000";
  put(out, points);
  put(out, profiles);
  put(out, xscale);
  put(out, yscale);
  put(out, 1e-6);
  put(out, -1.0);
  out += '\0';
  out += static_cast<char>(data_type);
  out += '\0';
  for (const double v : values) {
    switch (data_type) {
      case 3: put(out, static_cast<float>(v)); break;
      case 5: put(out, static_cast<std::int16_t>(v)); break;
      case 6: put(out, static_cast<std::int32_t>(v)); break;
      default: put(out, v); break;
    }
  }
  return out;
}

// ---- BCR-STM ----

inline std::string bcrFile(bool unicode, bool floats, const std::vector<double>& values,
                           const std::string& extra = "xlength = 6\nylength = 2\nxunit = um\nyunit = um\nzunit = nm\n") {
  std::string header = std::string("fileformat = ") + (floats ? "bcrf" : "bcrstm") + (unicode ? "_unicode" : "") +
                       "\nxpixels = 3\nypixels = 2\nbit2nm = 0.5\nvoidpixels = 1\n" + extra;
  header.resize(2048, ' ');
  std::string out = unicode ? utf16(header) : header;
  for (const double v : values) {
    if (floats) put(out, static_cast<float>(v));
    else put(out, static_cast<std::int16_t>(v));
  }
  return out;
}

// ---- WSxM ----

inline std::string wsxmFile(const std::string& type, const std::vector<double>& values,
                            const std::string& columns = "3", const std::string& z_amplitude = "10 nm",
                            const std::string& x_amplitude = "6 um") {
  const std::string body = "[Control]\r\n    X Amplitude: " + x_amplitude + "\r\n    Y Amplitude: 2 um\r\n"
                           "[General Info]\r\n    Acquisition channel: Topography\r\n    Image Data Type: " + type +
                           "\r\n    Number of columns: " + columns + "\r\n    Number of rows: 2\r\n    Z Amplitude: " +
                           z_amplitude + "\r\n[Header end]\r\n";
  const std::string pre = "WSxM file copyright UAM\r\nSxM Image file\r\nImage header size: ";
  std::size_t size = pre.size() + 6 + body.size();
  std::string out = pre + std::to_string(size) + "\r\n";
  out += body;
  out.resize(size, ' ');
  for (const double v : values) {
    if (type == "short") put(out, static_cast<std::int16_t>(v));
    else if (type == "integer") put(out, static_cast<std::int32_t>(v));
    else if (type == "float") put(out, static_cast<float>(v));
    else put(out, v);
  }
  return out;
}

// ---- GWY ----

inline std::string gwyObject(const std::string& type, const std::string& components) {
  std::string out = type + '\0';
  put(out, static_cast<std::uint32_t>(components.size()));
  return out + components;
}
inline std::string gwyItem(const std::string& name, char type, const std::string& value) {
  return name + '\0' + type + value;
}
template <typename T>
std::string gwyValue(T v) {
  std::string out;
  put(out, v);
  return out;
}
inline std::string gwyUnit(const std::string& unit) {
  return gwyObject("GwySIUnit", gwyItem("unitstr", 's', unit + '\0'));
}

struct GwyField {
  std::string title, z_unit = "m", xy_unit = "m";
  std::int32_t xres = 3, yres = 2;
  double xreal = 6e-6, yreal = 6e-6;
  std::vector<double> values;
  std::vector<std::pair<std::string, std::string>> meta;  // "/N/meta" texts, key and value; none: no container
};

inline std::string gwyFile(const std::vector<GwyField>& fields) {
  std::string items;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const GwyField& f = fields[i];
    std::string data;
    put(data, static_cast<std::uint32_t>(f.values.size()));
    for (const double v : f.values) put(data, v);
    const std::string field = gwyObject(
        "GwyDataField", gwyItem("xres", 'i', gwyValue(f.xres)) + gwyItem("yres", 'i', gwyValue(f.yres)) +
                            gwyItem("xreal", 'd', gwyValue(f.xreal)) + gwyItem("yreal", 'd', gwyValue(f.yreal)) +
                            gwyItem("si_unit_xy", 'o', gwyUnit(f.xy_unit)) + gwyItem("si_unit_z", 'o', gwyUnit(f.z_unit)) +
                            gwyItem("data", 'D', data));
    const std::string key = "/" + std::to_string(i) + "/data";
    items += gwyItem(key, 'o', field);
    if (!f.title.empty()) items += gwyItem(key + "/title", 's', f.title + '\0');
    items += gwyItem(key + "/visible", 'b', std::string(1, '\1'));
    if (!f.meta.empty()) {
      std::string texts;
      for (const auto& [name, text] : f.meta) texts += gwyItem(name, 's', text + '\0');
      items += gwyItem("/" + std::to_string(i) + "/meta", 'o', gwyObject("GwyContainer", texts));
    }
  }
  return "GWYP" + gwyObject("GwyContainer", items);
}

// ---- NumPy ----

inline std::string npyFile(const std::string& descr, const std::string& shape, bool fortran,
                           const std::vector<double>& values) {
  std::string header = "{'descr': '" + descr + "', 'fortran_order': " + (fortran ? "True" : "False") +
                       ", 'shape': " + shape + ", }";
  while ((10 + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  std::string out = std::string("\x93NUMPY\x01\x00", 8);
  put(out, static_cast<std::uint16_t>(header.size()));
  out += header;
  const bool little = descr[0] != '>';
  for (const double v : values) {
    const std::string t = descr.substr(1);
    if (t == "f8") put(out, v, little);
    else if (t == "f4") put(out, static_cast<float>(v), little);
    else if (t == "i2") put(out, static_cast<std::int16_t>(v), little);
    else if (t == "u1") put(out, static_cast<std::uint8_t>(v), little);
    else put(out, static_cast<std::int32_t>(v), little);
  }
  return out;
}

}  // namespace graniq::readers::fixtures
