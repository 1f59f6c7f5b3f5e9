#include "channels_command.h"

#include "file_error.h"
#include "result_output.h"

#include "graniq_scan.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Row {
  std::string index, name, unit, kind, note;
};

void printTable(const std::vector<Row>& rows) {
  std::size_t width[4] = {0, 0, 0, 0};
  for (const Row& r : rows) {
    width[0] = std::max(width[0], r.index.size());
    width[1] = std::max(width[1], r.name.size());
    width[2] = std::max(width[2], r.unit.size());
    width[3] = std::max(width[3], r.kind.size());
  }
  for (const Row& r : rows) {
    std::string line = r.index + std::string(width[0] - r.index.size() + 2, ' ') + r.name +
                       std::string(width[1] - r.name.size() + 2, ' ') + r.unit +
                       std::string(width[2] - r.unit.size() + 2, ' ') + r.kind;
    if (!r.note.empty()) line += std::string(width[3] - r.kind.size() + 2, ' ') + r.note;
    std::cout << line << '\n';
  }
}

}  // namespace

int runChannelsCommand(int argc, char** argv) {
  CLI::App app{"Lists the channels of a scan file: index, name, unit and kind (height: read by default when "
               "it is the topography; length: read when asked for; other: not a length, never read), the "
               "default marked. --channel NAME|INDEX reads another.",
               "graniq channels"};
  std::string path;
  bool json = false;
  app.add_option("scan", path, "The scan file")->required()->type_name("FILE");
  app.add_flag("--json", json, "Print one JSON object: the file, its channels and the default's index");
  try {
    app.parse(argc - 1, argv + 1);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }

  gqscan_read_options options;
  gqscan_default_read_options(&options);
  // Which channels a file has does not depend on its spacing; a placeholder
  // lets files that store none (text matrices, NumPy arrays) be listed.
  options.matrix_spacing_mm = 1.0;
  gqscan_scan scan{};
  scan.struct_size = sizeof scan;
  if (gqscan_read(path.c_str(), &options, &scan) != 0) {
    std::cerr << "graniq: " << gqscan_last_error() << '\n';
    return kExitFileError;
  }
  if (json) {
    Json j;
    j["input_file"] = path;
    j["format"] = scan.format;
    j["channel"] = scan.channel;
    j["channel_index"] = scan.channel_count > 0 ? Json(scan.channel_index) : Json(nullptr);
    j["channels"] = channelsJson(scan.channels, scan.channel_count);
    std::cout << dumpJson(j, -1) << std::endl;
  } else {
    std::vector<Row> rows{{"index", "name", "unit", "kind", ""}};
    for (uint64_t i = 0; i < scan.channel_count; ++i) {
      const gqscan_channel& c = scan.channels[i];
      rows.push_back({std::to_string(i), *c.name ? c.name : "(unnamed)", *c.unit ? c.unit : "-", c.kind,
                      i == scan.channel_index ? "default" : ""});
    }
    // Formats that list no channels hold one height channel.
    if (scan.channel_count == 0) {
      rows.push_back({"0", *scan.channel ? scan.channel : "(unnamed)", "-", "height", "default (the only channel)"});
    }
    printTable(rows);
  }
  gqscan_free(&scan);
  return 0;
}
