// The X3P fuzz target's input: an archive as it stands (it starts with the zip
// signature "PK"), or main.xml and a data block separated by the first NUL
// byte, which the target packs into a sound archive, so that mutations reach
// the description rather than break the zip's checksums.
#pragma once

#include "readers/tiny_files.h"

#include <string>
#include <string_view>

// The second form of the input.
inline std::string x3pParts(const std::string& main_xml, const std::string& data) {
  return main_xml + std::string(1, '\0') + data;
}

// The archive an input stands for; in the second form the data block also
// serves as the validity mask.
inline std::string x3pFromInput(std::string_view input) {
  if (input.substr(0, 2) == "PK") return std::string(input);
  const std::size_t nul = input.find('\0');
  const std::string data(nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1));
  using graniq::tiny::storedEntry;
  return graniq::tiny::zipArchive({storedEntry("main.xml", std::string(input.substr(0, nul))),
                                   storedEntry("bindata/data.bin", data), storedEntry("bindata/valid.bin", data)});
}
