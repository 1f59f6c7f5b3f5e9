// Writes the committed seed corpus of the reader fuzz targets from the reader
// tests' own fixtures: a few tiny files of each binary format, in
// DIR/<target>/<name> (the target names of tests/fuzz/CMakeLists.txt).
// CTest checks that the committed corpus is what this writes.
//
//   write_reader_seeds DIR
#include "fuzz_x3p_input.h"
#include "readers/tiny_files.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace graniq::tiny;

using Seeds = std::vector<std::pair<std::string, std::string>>;  // name, bytes

std::string x3pLinked(const std::string& data_type, const std::string& data, bool masked) {
  X3pDescription d;
  d.data_type = data_type;
  d.z_increment = data_type == "I" || data_type == "L" ? "1e-09" : "";
  d.valid_link = masked;
  std::vector<ZipEntry> entries = {storedEntry("main.xml", x3pMainXml(d)), deflatedEntry("bindata/data.bin", data)};
  if (masked) entries.push_back(storedEntry("bindata/valid.bin", std::string(1, '\x2f')));
  return zipArchive(entries);
}

std::string values(const std::string& data_type) {
  std::string out;
  for (int i = 1; i <= 6; ++i) {
    if (data_type == "I") appendLe(out, static_cast<int16_t>(1000 * i));
    if (data_type == "L") appendLe(out, static_cast<int32_t>(1000 * i));
    if (data_type == "F") appendLe(out, 1e-6f * static_cast<float>(i));
  }
  return out;
}

const std::vector<std::pair<std::string, Seeds>>& corpus() {
  static const std::vector<std::pair<std::string, Seeds>> all = [] {
    std::vector<std::pair<std::string, Seeds>> c;
    c.push_back({"sur", {{"surface_32_bit", tinySur(32)}, {"surface_16_bit", tinySur(16)}}});
    c.push_back({"plu", {{"topography", tinyPlu()}}});
    c.push_back({"al3d", {{"depth", tinyAl3d()}}});
    MetroProHeader fine;
    fine.phase_res = 2;
    c.push_back({"metropro", {{"phase", metroProFile(3, 2, {0, 100, -200, 2147483640, 32768, 7})},
                              {"phase_res_2", metroProFile(2, 2, {1, 2, 3, 4}, fine)}}});
    std::vector<OpdBlock> mult = opdBlocks(3, 2, {0.0f, 0.5f, -1.0f, 2.0f, 1e38f, 0.25f});
    mult.push_back({"Mult", 6, bytesOf<int16_t>(4)});
    c.push_back({"opd", {{"waves", opdFile(opdBlocks(3, 2, {0.0f, 0.5f, -1.0f, 2.0f, 1e38f, 0.25f}))},
                         {"waves_mult", opdFile(mult)}}});
    c.push_back({"nanoscope_di",
                 {{"zsensor_2_byte",
                   diFile(3, 2, 2,
                          {{"S [Height] \"Height\"", "V [Sens. Zsens] (0.005 V/LSB) 330.0 V", {9, 9, 9, 9, 9, 9}},
                           {"S [ZSensor] \"Height Sensor\"", "V [Sens. ZsensSens] (0.000375 V/LSB) 24.576 V",
                            {0, 1, -2, 300, -32768, 32767}}})},
                  {"height_4_byte", diFile(2, 2, 4, {{"S [Height] \"Height\"", "V [Sens. Zsens] (0.005 V/LSB) 330.0 V",
                                                      {0, 65536, -70000, 2147483647}}}, "400 nm")}}});
    c.push_back({"frt", {{"topography", frtFile(3, 2, {1, 5, 100, 65529, 65530, 0})}}});
    X3pDescription list;
    list.datums = std::vector<std::string>{"1e-6", "2e-6", "", "4e-6", "5e-6", "6e-6"};
    c.push_back({"x3p",
                 {{"float64_deflated", tinyX3p()},
                  {"int16_masked", x3pLinked("I", values("I"), true)},
                  {"int32", x3pLinked("L", values("L"), false)},
                  {"float32", x3pLinked("F", values("F"), false)},
                  {"data_list", zipArchive({storedEntry("main.xml", x3pMainXml(list))})},
                  {"parts_float64", x3pParts(x3pMainXml({}), tinyX3pData())},
                  {"parts_data_list", x3pParts(x3pMainXml(list), "")}}});
    return c;
  }();
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  for (const auto& [target, seeds] : corpus()) {
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / target;
    std::filesystem::create_directories(folder);
    for (const auto& [name, bytes] : seeds) {
      std::ofstream out(folder / name, std::ios::binary);
      out << bytes;
      if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
        return 1;
      }
    }
  }
  return 0;
}
