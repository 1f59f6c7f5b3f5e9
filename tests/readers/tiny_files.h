// Writers of tiny instrument files in each binary layout, and of X3P zip
// archives whose directory may lie, for the reader tests and the fuzzers' seed
// corpus (tests/fuzz/write_reader_seeds.cpp). Every file holds a few pixels
// with known heights; the tests damage copies of them.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace graniq::tiny {

// ---- Bytes ----

// `value` in the host's (little-endian) byte order at `at`, growing `out` as needed.
template <typename T>
void putAt(std::string& out, std::size_t at, T value) {
  char raw[sizeof value];
  std::memcpy(raw, &value, sizeof value);
  if (out.size() < at + sizeof value) out.resize(at + sizeof value, '\0');
  out.replace(at, sizeof value, raw, sizeof value);
}

// A fixed-width text field at `at`, padded with `pad`.
inline void putText(std::string& out, std::size_t at, const std::string& text, std::size_t width, char pad = '\0') {
  if (out.size() < at + width) out.resize(at + width, '\0');
  for (std::size_t i = 0; i < width; ++i) out[at + i] = i < text.size() ? text[i] : pad;
}

// `value` appended in the given byte order.
template <typename T>
void append(std::string& out, T value, bool little_endian) {
  unsigned char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  if (!little_endian) {
    for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(raw[i], raw[sizeof(T) - 1 - i]);
  }
  out.append(reinterpret_cast<const char*>(raw), sizeof(T));
}
template <typename T>
void appendLe(std::string& out, T value) { append(out, value, true); }

// `value` written over the bytes at `at` in the given byte order.
template <typename T>
void poke(std::string& out, std::size_t at, T value, bool little_endian) {
  std::string field;
  append(field, value, little_endian);
  out.replace(at, field.size(), field);
}

template <typename T>
std::string bytesOf(T value) {
  std::string out;
  appendLe(out, value);
  return out;
}

// ---- Digital Surf SUR ----

// 3 x 2 heights of 32-bit raw values at 0.5 um (z unit um), dx 2 um, dy 3 um
// (units mm), the fifth point not measured.
inline std::string tinySur(int16_t bits = 32) {
  std::string f(512, '\0');
  putText(f, 0, "DIGITAL SURF", 12);
  putAt<int16_t>(f, 12, 0);
  putAt<int16_t>(f, 14, 1);
  putAt<int16_t>(f, 18, 2);
  putAt<int16_t>(f, 86, 1);
  putAt<int16_t>(f, 98, bits);
  putAt<int32_t>(f, 100, 10);  // minimum
  putAt<int32_t>(f, 104, 60);
  putAt<int32_t>(f, 108, 3);
  putAt<int32_t>(f, 112, 2);
  putAt<int32_t>(f, 116, 6);
  putAt<float>(f, 120, 0.002f);
  putAt<float>(f, 124, 0.003f);
  putAt<float>(f, 128, 0.5f);
  putText(f, 180, "mm", 16, ' ');
  putText(f, 196, "mm", 16, ' ');
  putText(f, 212, "\xB5m", 16, ' ');
  putAt<int16_t>(f, 334, 3);  // comment zone
  f += "abc";
  const int32_t raw[] = {10, 20, 30, 40, 8, 60};
  for (const int32_t v : raw) {
    if (bits == 16) {
      appendLe(f, static_cast<int16_t>(v));
    } else {
      appendLe(f, v);
    }
  }
  return f;
}

// ---- Sensofar PLU ----

// 3 x 2 heights in um, 1.5 um pixels, the fifth not measured.
inline std::string tinyPlu() {
  std::string f(508, '\0');
  putText(f, 0, "Fri Mar 10 16:35:59 2023", 128);
  putAt<uint32_t>(f, 388, 2);
  putAt<uint32_t>(f, 392, 3);
  putAt<float>(f, 404, 1.5f);
  putAt<float>(f, 408, 1.5f);
  putAt<uint32_t>(f, 500, 2);
  putAt<uint32_t>(f, 504, 3);
  for (const float h : {1.0f, 2.0f, 3.0f, 4.0f, 1000001.0f, 6.0f}) appendLe(f, h);
  f.append(16, '\x7f');  // a camera image follows
  return f;
}

// ---- Alicona AL3D ----

inline std::string al3dTag(const std::string& key, const std::string& value) {
  std::string t;
  putText(t, 0, key, 20);
  putText(t, 20, value, 30);
  return t + "\r\n";
}

struct Al3dHeader {
  std::string rows = "2", cols = "3";
  std::string offset;  // DepthImageOffset; empty: where the depths start
  std::string pixel_x = "2e-06", pixel_y = "2e-06";
};

// 3 x 2 heights in metres near 76 mm, 2 um pixels, the fifth invalid.
inline std::string tinyAl3d(const Al3dHeader& h = {}) {
  std::string header = std::string("AliconaImaging\0\r\n", 17) + al3dTag("Version", "1") + al3dTag("TagCount", "6");
  const std::size_t depth_at = header.size() + 6 * 52 + 8;
  header += al3dTag("Cols", h.cols) + al3dTag("Rows", h.rows) + al3dTag("PixelSizeXMeter", h.pixel_x) +
            al3dTag("PixelSizeYMeter", h.pixel_y) + al3dTag("InvalidPixelValue", "3.0e+15") +
            al3dTag("DepthImageOffset", h.offset.empty() ? std::to_string(depth_at) : h.offset);
  header.resize(depth_at, '\0');
  for (const float v : {0.076f, 0.0761f, 0.0762f, 0.0763f, 3.0e15f, 0.0765f}) appendLe(header, v);
  return header;
}

// ---- Zygo MetroPro DAT: big-endian header of 834 bytes, intensity, phase ----

struct MetroProHeader {
  double wavelength_m = 632.8e-9;
  double scale_factor = 0.5;
  double obliquity = 1.0;
  double lateral_m = 2e-6;
  std::int16_t phase_res = 1;  // 32768 counts a wave
  int intensity_pixels = 2;    // a token intensity frame before the phase
};

inline std::string metroProFile(int columns, int rows, const std::vector<std::int32_t>& phase,
                                const MetroProHeader& h = {}) {
  std::string out(834, '\0');
  poke<std::uint32_t>(out, 0, 0x881B036F, false);
  poke<std::int16_t>(out, 4, 1, false);
  poke<std::int32_t>(out, 6, 834, false);
  poke<std::int32_t>(out, 60, h.intensity_pixels * 2, false);
  poke<std::int16_t>(out, 68, static_cast<std::int16_t>(columns), false);
  poke<std::int16_t>(out, 70, static_cast<std::int16_t>(rows), false);
  poke<std::int32_t>(out, 72, columns * rows * 4, false);
  poke<float>(out, 164, static_cast<float>(h.scale_factor), false);
  poke<float>(out, 168, static_cast<float>(h.wavelength_m), false);
  poke<float>(out, 176, static_cast<float>(h.obliquity), false);
  poke<float>(out, 184, static_cast<float>(h.lateral_m), false);
  poke<std::int16_t>(out, 218, h.phase_res, false);
  out.append(static_cast<std::size_t>(h.intensity_pixels) * 2, '\x07');
  for (std::int32_t p : phase) append(out, p, false);
  return out;
}

// ---- Wyko OPD: a directory of 24-byte entries, then each block's data ----

struct OpdBlock {
  std::string name;
  std::int16_t type;
  std::string data;
};

inline std::string opdFile(const std::vector<OpdBlock>& blocks, int spare_entries = 2) {
  const int entries = static_cast<int>(blocks.size()) + 1 + spare_entries;
  std::string out;
  appendLe<std::int16_t>(out, 1);
  const auto entry = [&out](std::string name, std::int16_t type, std::int32_t length) {
    name.resize(16, '\0');
    out += name;
    appendLe(out, type);
    appendLe(out, length);
    appendLe<std::uint16_t>(out, 0xffff);
  };
  entry("Directory", 1, entries * 24);
  for (const OpdBlock& b : blocks) entry(b.name, b.type, static_cast<std::int32_t>(b.data.size()));
  for (int i = 0; i < spare_entries; ++i) entry("", 0, 0);
  for (const OpdBlock& b : blocks) out += b.data;
  return out;
}

// Heights in waves, given row by row; the file stores them column by column.
inline std::string opdArray(int columns, int rows, const std::vector<float>& waves_by_row) {
  std::string out;
  appendLe<std::int16_t>(out, static_cast<std::int16_t>(columns));
  appendLe<std::int16_t>(out, static_cast<std::int16_t>(rows));
  appendLe<std::int16_t>(out, 4);
  for (int c = 0; c < columns; ++c) {
    for (int r = 0; r < rows; ++r) appendLe(out, waves_by_row[static_cast<std::size_t>(r * columns + c)]);
  }
  return out;
}

// The blocks in the order the tests index them: [1] Wavelength, [2] Aspect,
// [3] Pixel_size, [4] Raw.
inline std::vector<OpdBlock> opdBlocks(int columns, int rows, const std::vector<float>& waves,
                                       float wavelength_nm = 600.0f, float pixel_mm = 0.002f, float aspect = 1.0f) {
  return {{"PrimaryData2D", 15, std::string("\x12\x01\x03Raw", 6)},
          {"Wavelength", 7, bytesOf(wavelength_nm)},
          {"Aspect", 7, bytesOf(aspect)},
          {"Pixel_size", 7, bytesOf(pixel_mm)},
          {"Raw", 3, opdArray(columns, rows, waves)},
          {"Image", 3, opdArray(1, 1, {0.0f})}};
}

// ---- Bruker Nanoscope DI: text header padded to its stated length, then the channels ----

struct DiChannel {
  std::string image_data;  // e.g. S [ZSensor] "Height Sensor"
  std::string z_scale;     // e.g. V [Sens. ZsensSens] (0.000375 V/LSB) 24.576 V
  std::vector<std::int64_t> raw;
  std::string line_direction = "";  // "Trace" or "Retrace"; empty: no such line
};

inline std::string diFile(int columns, int rows, int bytes_per_pixel, const std::vector<DiChannel>& channels,
                          const std::string& scan_size = "5 2.5 ~m", const std::string& extra_line = "") {
  const std::size_t header_bytes = 4096;
  const std::size_t channel_bytes = static_cast<std::size_t>(columns * rows * bytes_per_pixel);
  std::ostringstream h;
  h << "\\*File list\r\n\\Version: 0x09010201\r\n\\Data length: " << header_bytes << "\r\n";
  h << "\\*Ciao scan list\r\n\\Scan Size: 5000 nm\r\n\\@Sens. ZsensSens: V 800.0000 nm/V\r\n"
    << "\\@Sens. Zsens: V 20.00000 nm/V\r\n" << extra_line;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    h << "\\*Ciao image list\r\n\\Data offset: " << header_bytes + i * channel_bytes << "\r\n\\Data length: "
      << channel_bytes << "\r\n\\Bytes/pixel: " << bytes_per_pixel << "\r\n\\Samps/line: " << columns
      << "\r\n\\Number of lines: " << rows << "\r\n\\Scan Size: " << scan_size << "\r\n\\@2:Image Data: "
      << channels[i].image_data << "\r\n\\@2:Z scale: " << channels[i].z_scale << "\r\n";
    if (!channels[i].line_direction.empty()) h << "\\Line Direction: " << channels[i].line_direction << "\r\n";
  }
  h << "\\*File list end\r\n\x1a";
  std::string out = h.str();
  if (out.size() > header_bytes) throw std::invalid_argument("diFile: the header outgrows its 4096 bytes");
  out.resize(header_bytes, '\0');
  for (const DiChannel& channel : channels) {
    for (std::int64_t v : channel.raw) {
      if (bytes_per_pixel == 2) appendLe(out, static_cast<std::int16_t>(v));
      else appendLe(out, static_cast<std::int32_t>(v));
    }
  }
  return out;
}

// ---- MicroProf FRT: signature, a 2-byte field, then (type, length, data) blocks ----

inline std::string frtBlock(std::uint16_t type, const std::string& data) {
  std::string out;
  appendLe(out, type);
  appendLe(out, static_cast<std::uint32_t>(data.size()));
  return out + data;
}

struct FrtHeader {
  double extent_x_m = 4e-4;
  double extent_y_m = 2e-4;
  double metres_per_unit = 1e-8;
  std::uint32_t lowest = 5;
  std::uint32_t highest = 65529;
};

inline std::string frtFile(std::uint32_t width, std::uint32_t height, const std::vector<std::uint16_t>& raw,
                           const FrtHeader& h = {}) {
  std::string out = "FRTM_GLIDERV1.00";
  appendLe<std::uint16_t>(out, 58);
  std::string size, extent, scale, range, data;
  appendLe(size, width);
  appendLe(size, height);
  appendLe<std::uint32_t>(size, 16);
  appendLe(extent, h.extent_x_m);
  appendLe(extent, h.extent_y_m);
  for (double v : {0.0, 0.0, 1.0}) appendLe(extent, v);
  appendLe<std::int32_t>(extent, 1);
  appendLe<std::int32_t>(scale, 5);
  appendLe(scale, h.metres_per_unit);
  appendLe(range, h.lowest);
  appendLe(range, h.highest);
  for (std::uint16_t v : raw) appendLe(data, v);
  out += frtBlock(0x65, std::string(1, '\0')) + frtBlock(0x66, size) + frtBlock(0x67, extent) +
         frtBlock(0x6c, scale) + frtBlock(0x0b, data) + frtBlock(0x70, range) + frtBlock(0xa5, std::string(4, '\0'));
  return out;
}

// ---- Zip archives (X3P), written here so that their directory can lie ----

struct ZipEntry {
  std::string name;
  std::string data;         // as stored: raw, or a raw deflate stream when `deflated`
  bool deflated = false;
  std::uint64_t size = 0;   // the uncompressed size the directory gives
  std::uint32_t crc = 0;    // of the uncompressed bytes
  bool zip64 = false;       // sizes in a zip64 extra field
};

inline std::uint32_t crcOf(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// An entry stored as it is, its true size in the directory.
inline ZipEntry storedEntry(const std::string& name, const std::string& data) {
  return {name, data, false, data.size(), crcOf(data), false};
}

// A raw deflate stream of `data`, flushed so that it ends on a byte boundary
// and can be followed by more of the same stream.
inline std::string deflateChunk(z_stream& z, const std::string& data, int flush) {
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  char buffer[1 << 16];
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    if (deflate(&z, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
    out.append(buffer, sizeof buffer - z.avail_out);
  } while (z.avail_out == 0);
  return out;
}

// `data` deflated; with `repeat` > 1, the deflate stream of `repeat` copies of
// `data` one after another, built from one compressed copy (a full flush
// resets the compressor, so each copy compresses to the same bytes): 3 GB of
// zeros in a few megabytes, in milliseconds.
inline ZipEntry deflatedEntry(const std::string& name, const std::string& data, std::size_t repeat = 1) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  const std::string one = deflateChunk(z, data, Z_FULL_FLUSH);
  const std::string tail = deflateChunk(z, std::string(), Z_FINISH);
  deflateEnd(&z);
  std::string stream;
  stream.reserve(one.size() * repeat + tail.size());
  const std::uint32_t crc_one = crcOf(data);
  uLong crc = crc_one;
  stream += one;
  for (std::size_t i = 1; i < repeat; ++i) {
    stream += one;
    crc = crc32_combine(crc, crc_one, static_cast<z_off_t>(data.size()));
  }
  return {name, stream + tail, true, static_cast<std::uint64_t>(data.size()) * repeat,
          static_cast<std::uint32_t>(crc), false};
}

// A zip archive of `entries`, each described by its own fields (true or not).
inline std::string zipArchive(const std::vector<ZipEntry>& entries) {
  std::string out, directory;
  for (const ZipEntry& e : entries) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t packed = e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.data.size());
    const std::uint32_t size = e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.size);
    std::string extra;
    if (e.zip64) {
      appendLe<std::uint16_t>(extra, 1);
      appendLe<std::uint16_t>(extra, 16);
      appendLe<std::uint64_t>(extra, e.size);
      appendLe<std::uint64_t>(extra, e.data.size());
    }
    const auto header = [&](bool central) {
      std::string h;
      appendLe<std::uint32_t>(h, central ? 0x02014b50u : 0x04034b50u);
      if (central) appendLe<std::uint16_t>(h, 45);
      appendLe<std::uint16_t>(h, e.zip64 ? 45 : 20);
      appendLe<std::uint16_t>(h, 0);
      appendLe<std::uint16_t>(h, e.deflated ? 8 : 0);
      appendLe<std::uint32_t>(h, 0);  // time and date
      appendLe(h, e.crc);
      appendLe(h, packed);
      appendLe(h, size);
      appendLe(h, static_cast<std::uint16_t>(e.name.size()));
      appendLe(h, static_cast<std::uint16_t>(extra.size()));
      if (central) {
        for (int i = 0; i < 3; ++i) appendLe<std::uint16_t>(h, 0);  // comment length, disk, internal attributes
        appendLe<std::uint32_t>(h, 0);                               // external attributes
        appendLe(h, offset);
      }
      return h + e.name + extra;
    };
    out += header(false) + e.data;
    directory += header(true);
  }
  const auto directory_at = static_cast<std::uint32_t>(out.size());
  out += directory;
  appendLe<std::uint32_t>(out, 0x06054b50u);
  appendLe<std::uint32_t>(out, 0);
  appendLe(out, static_cast<std::uint16_t>(entries.size()));
  appendLe(out, static_cast<std::uint16_t>(entries.size()));
  appendLe(out, static_cast<std::uint32_t>(directory.size()));
  appendLe(out, directory_at);
  appendLe<std::uint16_t>(out, 0);
  return out;
}

// ---- X3P ----

struct X3pDescription {
  std::size_t size_x = 3, size_y = 2;
  std::string data_type = "D";
  std::string feature = "SUR";
  std::string dx = "2e-06", dy = "3e-06";
  std::string z_increment;  // empty: none (1)
  std::string z_offset;     // empty: none (0)
  bool valid_link = false;
  std::optional<std::vector<std::string>> datums;  // a DataList of these instead of a DataLink
};

inline std::string x3pMainXml(const X3pDescription& d) {
  std::ostringstream x;
  x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<p:ISO5436_2 xmlns:p=\"http://www.opengps.eu/2008/ISO5436_2\">"
    << "<Record1><Revision>ISO5436 - 2000</Revision><FeatureType>" << d.feature << "</FeatureType><Axes>"
    << "<CX><AxisType>I</AxisType><DataType>D</DataType><Increment>" << d.dx << "</Increment><Offset>0</Offset></CX>"
    << "<CY><AxisType>I</AxisType><DataType>D</DataType><Increment>" << d.dy << "</Increment><Offset>0</Offset></CY>"
    << "<CZ><AxisType>A</AxisType><DataType>" << d.data_type << "</DataType>";
  if (!d.z_increment.empty()) x << "<Increment>" << d.z_increment << "</Increment>";
  if (!d.z_offset.empty()) x << "<Offset>" << d.z_offset << "</Offset>";
  x << "</CZ></Axes></Record1><Record3><MatrixDimension><SizeX>" << d.size_x << "</SizeX><SizeY>" << d.size_y
    << "</SizeY><SizeZ>1</SizeZ></MatrixDimension>";
  if (d.datums) {
    x << "<DataList>";
    for (const std::string& datum : *d.datums) x << "<Datum>" << datum << "</Datum>";
    x << "</DataList>";
  } else {
    x << "<DataLink><PointDataLink>bindata/data.bin</PointDataLink>";
    if (d.valid_link) x << "<ValidPointsLink>bindata/valid.bin</ValidPointsLink>";
    x << "</DataLink>";
  }
  x << "</Record3></p:ISO5436_2>";
  return x.str();
}

// 3 x 2 float64 heights in metres, the fifth NaN: {1, 2, 3, 4, NaN, 6} um.
inline std::string tinyX3pData() {
  std::string data;
  for (const double h : {1e-6, 2e-6, 3e-6, 4e-6, std::numeric_limits<double>::quiet_NaN(), 6e-6}) appendLe(data, h);
  return data;
}

// An X3P archive of main.xml (stored) and bindata/data.bin as given.
inline std::string x3pArchive(const X3pDescription& d, const ZipEntry& data) {
  return zipArchive({storedEntry("main.xml", x3pMainXml(d)), data});
}

inline std::string tinyX3p() { return x3pArchive({}, deflatedEntry("bindata/data.bin", tinyX3pData())); }

}  // namespace graniq::tiny
