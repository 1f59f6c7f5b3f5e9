#include "api/explain_error.h"

#include "graniq_surface.h"

#include <pcl/exceptions.h>

#include <new>
#include <stdexcept>

namespace graniq {
namespace {

struct CodeText {
  std::int32_t code;
  const char* name;
  const char* sentence;
};

constexpr CodeText kCodes[] = {
    {GQS_OK, "GQS_OK", ""},
    {GQS_ERROR_ARGUMENT, "GQS_ERROR_ARGUMENT",
     "A call's argument is missing or malformed: prepare records with gqs_default_options and set each record's "
     "struct_size."},
    {GQS_ERROR_OPTION, "GQS_ERROR_OPTION",
     "An option is out of its range (the message names it): leave it out to derive it from the scan, or see "
     "gqs_option_info for its bounds."},
    {GQS_ERROR_CUTOFFS, "GQS_ERROR_CUTOFFS",
     "The lowpass (S-filter) cut-off must be shorter than the highpass (L-filter) one: give a shorter lowpass "
     "cut-off or a longer highpass cut-off (usually a tenth of it), or leave both out."},
    {GQS_ERROR_TOO_FEW_POINTS, "GQS_ERROR_TOO_FEW_POINTS",
     "The scan has too few measured points to analyse: analyse a larger part of the measurement."},
    {GQS_ERROR_INPUT, "GQS_ERROR_INPUT",
     "The scan holds a missing, infinite or out-of-range value: check the file's columns and units, or remove "
     "invalid points before the analysis."},
    {GQS_ERROR_NO_AREA, "GQS_ERROR_NO_AREA",
     "The scan's points lie on a line or at one place, or too few of them to fit the form: check that the file's "
     "columns are x, y and z, or choose a simpler form."},
    {GQS_ERROR_GRID, "GQS_ERROR_GRID",
     "The scan leaves no complete grid at this resolution: evaluate the measured area (--area measured), or give a "
     "finer resolution."},
    {GQS_ERROR_TOO_LARGE, "GQS_ERROR_TOO_LARGE",
     "The scan, the grid or the lags at these options do not fit into memory, or the grid would hold far more nodes "
     "than the scan has points: check the file's height scale and units, give a coarser resolution, fewer or "
     "narrower lags, or analyse a smaller part of the scan."},
    {GQS_ERROR_SURFACE, "GQS_ERROR_SURFACE",
     "No usable reference surface could be built from the scan: give a smaller mesh_leaf_size and "
     "remesh_edge_length (5 times the resolution is usual), or switch on remove_outliers."},
    {GQS_ERROR_FILTER, "GQS_ERROR_FILTER",
     "A cut-off does not suit the spacing: keep the cut-offs well above the resolution and below the scan's size."},
    {GQS_ERROR_FILE, "GQS_ERROR_FILE",
     "A file could not be written: check the path, its folder's permissions and the free disk space."},
    {GQS_ERROR_CANCELLED, "GQS_ERROR_CANCELLED", "The call was stopped by its progress callback."},
    {GQS_ERROR_INTERNAL, "GQS_ERROR_INTERNAL",
     "The library failed unexpectedly: please report it with the scan and the options."},
    {GQS_ERROR_READ, "GQS_ERROR_READ",
     "The scan file could not be read to its end: check that it is complete and of the format its name or "
     "signature says, and that it is not written to while it is read."},
};

const CodeText* find(std::int32_t code) {
  for (const CodeText& c : kCodes) {
    if (c.code == code) return &c;
  }
  return nullptr;
}

}  // namespace

static_assert(static_cast<std::int32_t>(ErrorCode::Argument) == GQS_ERROR_ARGUMENT &&
                  static_cast<std::int32_t>(ErrorCode::Option) == GQS_ERROR_OPTION &&
                  static_cast<std::int32_t>(ErrorCode::Cutoffs) == GQS_ERROR_CUTOFFS &&
                  static_cast<std::int32_t>(ErrorCode::TooFewPoints) == GQS_ERROR_TOO_FEW_POINTS &&
                  static_cast<std::int32_t>(ErrorCode::Input) == GQS_ERROR_INPUT &&
                  static_cast<std::int32_t>(ErrorCode::NoArea) == GQS_ERROR_NO_AREA &&
                  static_cast<std::int32_t>(ErrorCode::Grid) == GQS_ERROR_GRID &&
                  static_cast<std::int32_t>(ErrorCode::TooLarge) == GQS_ERROR_TOO_LARGE &&
                  static_cast<std::int32_t>(ErrorCode::Surface) == GQS_ERROR_SURFACE &&
                  static_cast<std::int32_t>(ErrorCode::Filter) == GQS_ERROR_FILTER &&
                  static_cast<std::int32_t>(ErrorCode::File) == GQS_ERROR_FILE &&
                  static_cast<std::int32_t>(ErrorCode::Cancelled) == GQS_ERROR_CANCELLED &&
                  static_cast<std::int32_t>(ErrorCode::Internal) == GQS_ERROR_INTERNAL &&
                  static_cast<std::int32_t>(ErrorCode::Read) == GQS_ERROR_READ,
              "the internal codes are the header's");

ErrorCode errorCodeOf(const std::exception& failure) {
  if (const auto* coded = dynamic_cast<const Coded*>(&failure)) return coded->code();
  if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) return ErrorCode::TooLarge;
  // PCL refuses to index a grid of a single row.
  if (dynamic_cast<const pcl::UnorganizedPointCloudException*>(&failure) != nullptr) return ErrorCode::Grid;
  if (dynamic_cast<const pcl::IOException*>(&failure) != nullptr) return ErrorCode::File;
  if (dynamic_cast<const std::length_error*>(&failure) != nullptr) return ErrorCode::TooLarge;
  return ErrorCode::Internal;
}

const char* errorName(std::int32_t code) {
  const CodeText* c = find(code);
  return c != nullptr ? c->name : "";
}

const char* explainError(std::int32_t code) {
  const CodeText* c = find(code);
  return c != nullptr ? c->sentence : "";
}

}  // namespace graniq
