// The text headers of instrument files: "key = value" or "key: value" lines,
// grouped under "[section]" lines, holding numbers with their units.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace graniq::readers {

// `text` without leading and trailing blanks, tabs, line ends, NULs and
// end-of-file marks (0x1a).
std::string_view trimBlanks(std::string_view text);

// UTF-16 text (`bytes` two per character) as Latin-1: characters beyond
// Latin-1 become '?'; the text ends at the first NUL character.
std::string latin1FromUtf16(std::string_view bytes, bool little_endian);

// ASCII case-insensitive comparison and search.
bool sameTextIgnoringCase(std::string_view a, std::string_view b);
bool containsIgnoringCase(std::string_view text, std::string_view word);

// A number for a message: "%g" with 6 significant digits.
std::string shortNumber(double value);

// The finite number that fills `text` (blanks around it allowed, a leading
// '+' too); false for anything else, "nan" and "inf" included.
bool parseNumber(std::string_view text, double& value);

// The number in a header field, else ReadError "<what> holds '<text>' where a
// number belongs".
double headerNumber(std::string_view text, const std::string& what);

// A whole number from 0 to `max` in a header field, else ReadError naming `what`.
std::size_t headerCount(std::string_view text, const std::string& what, std::size_t max = std::size_t{1} << 31);

// A number followed by its unit: "600 nm", "20µm", "1.5e-06 m" (the unit may
// be empty); ReadError naming `what` when the text does not start with a
// finite number.
struct Quantity {
  double value = 0.0;
  std::string unit;
};
Quantity headerQuantity(std::string_view text, const std::string& what);

// A length in metres from "<number> <length unit>", else ReadError naming `what`.
double headerLength(std::string_view text, const std::string& what);

// One "[name]" group of a header and its fields in file order.
struct HeaderSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;  // key, value, both trimmed
};

// The header's "[name]" sections, each with its "key<separator>value" lines
// (split at the first separator; lines end at CR, LF or both); fields before the first section belong to a
// section named "". Lines of neither form are skipped.
std::vector<HeaderSection> parseSections(std::string_view text, char separator);

// The first section of that name, the first field of that key (case ignored),
// or nullptr.
const HeaderSection* findSection(const std::vector<HeaderSection>& sections, std::string_view name);
const std::string* findField(const HeaderSection& section, std::string_view key);

}  // namespace graniq::readers

namespace graniq::readers {

// The sections by name and the fields of a whole header by key (case ignored;
// the first of each), so that a header of many fields is searched in constant
// time a lookup.
class HeaderIndex {
 public:
  explicit HeaderIndex(const std::vector<HeaderSection>& sections);
  const HeaderSection* section(std::string_view name) const;
  const std::string* field(std::string_view key) const;

 private:
  std::unordered_map<std::string, const HeaderSection*> sections_;
  std::unordered_map<std::string, const std::string*> fields_;
};

}  // namespace graniq::readers
