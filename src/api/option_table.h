// The option table: every option of gqs_options once, with its name,
// command-line flag, unit, kind, bounds, default, derivation bit and help.
// The C functions that describe, set and read options, the checks of a record,
// and through them the command line, the Python package and the README all
// follow this one table.
#pragma once

#include "graniq_surface.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace graniq {

// Where an option lives in gqs_options.
enum class OptionStorage { Double, Int32, Text, Range };  // Range: two adjacent doubles, LOW and HIGH

struct OptionRow {
  gqs_option_info info;   // what the C interface hands out
  OptionStorage storage;
  std::size_t offset;     // of the field in gqs_options
  bool truth;             // an int32 read as a C truth value: any nonzero is 1
};

// The rows, in the order the C interface numbers them.
const OptionRow* optionRows(std::size_t* count);

// The row named `name` ('-' and '_' alike), or null.
const OptionRow* findOption(std::string_view name);

// The option's value in `options` as a number (a switch: its value's number; a
// flag: 0 or 1; a path: 0 when unset, else 1; a range: its low end).
double optionValue(const gqs_options& options, const OptionRow& row);

// A range option's two ends.
struct OptionRange {
  double low = 0.0, high = 0.0;
};
OptionRange optionRange(const gqs_options& options, const OptionRow& row);

// The name of a switch's value, or "" for a value it does not list.
const char* switchValueName(const OptionRow& row, double value);

// Checks `value` against the row's bounds (a range: both ends, and low below high).
// @throws the coded Option error "Invalid option <name>: <value> (must be ...)"
void checkOptionValue(const OptionRow& row, double value);
void checkOptionRange(const OptionRow& row, const OptionRange& range);

// Checks the option's value as `options` holds it.
void checkOption(const gqs_options& options, const OptionRow& row);

// Sets the option from its text (a number, "none" for a length that takes it, a
// switch's value name, a flag's 0/1/true/false, a range's "LOW:HIGH", a path
// kept by pointer: `text` must outlive the record's use).
// @throws the coded Option error naming the option and the text; `options` is
//         then unchanged
void setOptionText(gqs_options& options, const OptionRow& row, const char* text);

}  // namespace graniq
