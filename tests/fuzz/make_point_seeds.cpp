// Writes the seed corpora of the point readers' fuzz targets
// (corpus/fuzz_read_<format>/) from the reader tests' own file writers:
//
//   build/tests/make_point_seeds tests/fuzz/corpus
#include "readers/point_files.h"

#include <lzf.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace graniq_test;

void write(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
  std::cout << (dir / name).string() << " " << bytes.size() << "\n";
}

std::string textSeed(bool units) {
  std::string text = units ? "\xEF\xBB\xBF# exported\nX[um],Y[um],Z[um]\n" : "x y z intensity\n";
  const std::vector<gq_point> points = samplePoints(24);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const gq_point& p = points[i];
    const char* sep = units ? "," : " ";
    text += i == 5 ? std::string("nan") + sep + "0" + sep + "0" : std::to_string(p.x) + sep + std::to_string(p.y) + sep + std::to_string(p.z);
    text += units ? "\r\n" : " 7\n";
  }
  return text;
}

// A binary_compressed PCD of float x, y, z and a uint32 rgb, compressed with LZF.
std::string compressedPcd(const std::vector<gq_point>& points) {
  std::string unpacked;
  for (int field = 0; field < 4; ++field) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      const double v[3] = {points[i].x, points[i].y, points[i].z};
      if (field < 3) appendBytes(unpacked, static_cast<float>(v[field]));
      else appendBytes(unpacked, static_cast<uint32_t>(0xFF000000u + i));
    }
  }
  std::string packed(unpacked.size() + 64, '\0');
  const unsigned n = lzf_compress(unpacked.data(), static_cast<unsigned>(unpacked.size()), packed.data(),
                                  static_cast<unsigned>(packed.size()));
  packed.resize(n);
  const std::string count = std::to_string(points.size());
  std::string out = "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y z rgb\nSIZE 4 4 4 4\n"
                    "TYPE F F F U\nCOUNT 1 1 1 1\nWIDTH " + count + "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " +
                    count + "\nDATA binary_compressed\n";
  appendBytes(out, static_cast<uint32_t>(packed.size()));
  appendBytes(out, static_cast<uint32_t>(unpacked.size()));
  return out + packed;
}

std::vector<LasRecord> lasRecords(int n) {
  std::vector<LasRecord> records;
  for (int i = 0; i < n; ++i) records.push_back(LasRecord{i * 120 - 900, (i % 6) * 400, (i % 9) * 35 - 100, i % 13 == 4});
  return records;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_point_seeds CORPUS_DIR\n";
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::vector<gq_point> points = samplePoints(30);

  const auto text = root / "fuzz_read_text";
  write(text, "columns_intensity", textSeed(false));
  write(text, "units_bom_crlf", textSeed(true));
  write(text, "matrix", "# heights\n0 1 2 3 4 5\n6 7 nan 9 10 11\n12 13 14 15 16 17\n");
  write(text, "named_columns", "//Z;X;Y\n3;1;2\n6;4;5\n+9;-7;8.5e-1\n");
  write(text, "decimal_commas", "1,5 2,25 0,003\n");
  const std::string header = "# Channel: ZSensor\n# Width: 10 um\n# Height: 5 um\n# Value units: nm\n1 2 3 4 5\n6 7 8 9 10\n";
  write(text, "matrix_header", header);
  std::string utf16 = "\xFF\xFE";  // the same export as UTF-16, little-endian
  for (const char c : header) utf16 += std::string{c, '\0'};
  write(text, "matrix_header_utf16", utf16);

  const auto ply = root / "fuzz_read_ply";
  PlySpec spec;
  write(ply, "ascii", plyFile(points, spec));
  spec.extra_properties = spec.faces = spec.element_before = true;
  write(ply, "ascii_extras", plyFile(points, spec));
  spec.format = "binary_little_endian";
  write(ply, "little_extras", plyFile(points, spec));
  spec.format = "binary_big_endian";
  spec.coordinate = "double";
  write(ply, "big_double_extras", plyFile(points, spec));
  PlySpec fixed;
  fixed.format = "binary_little_endian";
  write(ply, "little_fixed", plyFile(points, fixed));

  const auto pcd = root / "fuzz_read_pcd";
  PcdSpec p;
  p.extra_fields = true;
  write(pcd, "ascii_extras", pcdFile(points, p));
  p.data = "binary";
  write(pcd, "binary_extras", pcdFile(points, p));
  p.extra_fields = false;
  p.is_double = true;
  write(pcd, "binary_double", pcdFile(points, p));
  write(pcd, "binary_compressed", compressedPcd(points));

  const auto las = root / "fuzz_read_las";
  LasSpec l;
  l.scale = {0.001, 0.0005, 0.0001};
  l.offset = {100, -20, 3};
  write(las, "v12_format0", lasFile(lasRecords(20), l));
  l.format = 3;
  l.vlrs.push_back(lasGeoKeys({{1024, 1}, {3076, 9002}, {4099, 9001}}));
  write(las, "v12_format3_geokeys", lasFile(lasRecords(20), l));
  l.minor = 3;
  l.format = 5;
  l.vlrs = {lasWkt("COMPD_CS[\"c\",PROJCS[\"p\",UNIT[\"US survey foot\",0.304800609601219]],VERT_CS[\"v\",UNIT[\"metre\",1]]]")};
  write(las, "v13_format5_wkt", lasFile(lasRecords(20), l));
  l.minor = 4;
  l.format = 10;
  l.record_bytes = 70;
  l.vlrs.clear();
  l.evlrs = {lasWkt("PROJCRS[\"p\",CS[Cartesian,2],AXIS[\"x\",east,LENGTHUNIT[\"foot\",0.3048]]]")};
  write(las, "v14_format10_evlr_wkt", lasFile(lasRecords(20), l));
  return 0;
}
