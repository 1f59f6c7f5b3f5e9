// libgraniq_scan: the scan readers behind the C interface of graniq_scan.h.
// Every entry point catches everything: nothing but a status and a text
// crosses the C boundary.

#include "graniq_scan.h"

#include "common/error_text.h"
#include "common/fixed_text.h"
#include "common/large_buffer.h"
#include "readers/channels.h"
#include "readers/plausible.h"
#include "readers/scan_reader.h"
#include "readers/x3p_write.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace {
using graniq::copyText;

thread_local std::string lastError;

// Whether the host's record, `size` bytes, holds the field at `offset` of `bytes` bytes.
constexpr bool holds(uint64_t size, std::size_t offset, std::size_t bytes) { return size >= offset + bytes; }

// The scan record's sizes a host may pass: from the first layout with a
// struct_size, which ended with source_unit, to a limit far beyond any later
// one, the same for every record that grows (a larger value is a field the
// host forgot to set).
constexpr uint64_t kScanMinimumSize = offsetof(gqscan_scan, heights_mm) + sizeof(gqscan_scan::heights_mm);
constexpr uint64_t kRecordMaximumSize = 65536;
static_assert(sizeof(gqscan_scan::calibration_date) == graniq::readers::kMaxX3pDateTimeChars + 1,
              "the scan record's calibration date holds the longest X3P date");

static_assert(static_cast<int32_t>(graniq::readers::FastAxis::unknown) == GQSCAN_FAST_AXIS_UNKNOWN &&
                  static_cast<int32_t>(graniq::readers::FastAxis::x) == GQSCAN_FAST_AXIS_X &&
                  static_cast<int32_t>(graniq::readers::FastAxis::y) == GQSCAN_FAST_AXIS_Y,
              "the record's fast-axis codes are the readers' own");

bool acceptedSize(const gqscan_scan* scan) {
  return scan->struct_size >= kScanMinimumSize && scan->struct_size <= kRecordMaximumSize;
}

// Zeroes the host's whole record but struct_size, fields of a later layout included.
void clearRecord(gqscan_scan* scan) {
  std::memset(reinterpret_cast<unsigned char*>(scan) + sizeof scan->struct_size, 0,
              static_cast<std::size_t>(scan->struct_size - sizeof scan->struct_size));
}

void fail(const char* what) noexcept { graniq::setErrorText(lastError, what); }


// The entries of the file's channels, in the layout of the host's record.
gqscan_channel* copyChannels(const graniq::readers::Scan& read) {
  if (read.channels.empty()) return nullptr;
  auto* out = static_cast<gqscan_channel*>(std::calloc(read.channels.size(), sizeof(gqscan_channel)));
  if (!out) throw std::bad_alloc();
  for (std::size_t i = 0; i < read.channels.size(); ++i) {
    out[i].struct_size = sizeof(gqscan_channel);
    copyText(out[i].name, read.channels[i].name);
    copyText(out[i].unit, read.channels[i].unit);
    copyText(out[i].kind, graniq::readers::channelKindName(graniq::readers::channelKind(read.channels, i)));
  }
  return out;
}

bool holdsChannels(const gqscan_scan* scan) {
  return holds(scan->struct_size, offsetof(gqscan_scan, channel_index), sizeof scan->channel_index);
}

// Frees what the library allocated into the record; every pointer is NULL
// or its own allocation.
void releaseArrays(gqscan_scan* scan) {
  std::free(scan->points);
  std::free(scan->heights_mm);
  if (holdsChannels(scan)) std::free(scan->channels);
}

}  // namespace

GQSCAN_API void gqscan_default_read_options(gqscan_read_options* options) {
  if (!options) return;
  std::memset(options, 0, sizeof *options);
  options->struct_size = sizeof *options;
}

GQSCAN_API int32_t gqscan_read(const char* path, const gqscan_read_options* options, gqscan_scan* scan) {
  if (!scan) {
    fail("Invalid scan reader arguments: scan is NULL");
    return 1;
  }
  if (!acceptedSize(scan)) {
    try {
      fail(("Invalid gqscan_scan struct_size: " + std::to_string(scan->struct_size) + " (at least " +
            std::to_string(kScanMinimumSize) + " and at most " + std::to_string(kRecordMaximumSize) +
            "; set it to sizeof(gqscan_scan) before the call)")
               .c_str());
    } catch (...) {
      fail("Invalid gqscan_scan struct_size");
    }
    return 1;
  }
  clearRecord(scan);
  if (!path) {
    fail("Invalid scan reader arguments: path is NULL");
    return 1;
  }
  try {
    const graniq::readers::Scan read = graniq::readers::readScan(path, graniq::readers::readOptionsOf(options));
    // One spare entry: the array is never NULL, even without points.
    auto* copy = static_cast<gq_point*>(std::malloc(sizeof(gq_point) * (read.points.size() + 1)));
    if (copy != nullptr) graniq::adviseHugePages(copy, sizeof(gq_point) * read.points.size());
    if (!copy) throw std::bad_alloc();
    if (!read.points.empty()) std::memcpy(copy, read.points.data(), sizeof(gq_point) * read.points.size());
    scan->points = copy;
    if (!read.heights_mm.empty()) {
      scan->heights_mm = static_cast<double*>(std::malloc(sizeof(double) * read.heights_mm.size()));
      if (scan->heights_mm != nullptr) graniq::adviseHugePages(scan->heights_mm, sizeof(double) * read.heights_mm.size());
      if (!scan->heights_mm) throw std::bad_alloc();  // the failure path frees the points
      std::memcpy(scan->heights_mm, read.heights_mm.data(), sizeof(double) * read.heights_mm.size());
    }
    if (holdsChannels(scan)) {
      scan->channels = copyChannels(read);
      scan->channel_count = read.channels.size();
      scan->channel_index = read.channels.empty() ? 0 : read.channel_index;
    }
    scan->count = read.points.size();
    scan->invalid_count = read.invalid_count;
    scan->columns = read.columns;
    scan->rows = read.rows;
    scan->dx_mm = read.dx_mm;
    scan->dy_mm = read.dy_mm;
    copyText(scan->format, read.format);
    copyText(scan->channel, read.channel);
    copyText(scan->source_unit, read.source_unit);
    if (holds(scan->struct_size, offsetof(gqscan_scan, calibration_date), sizeof scan->calibration_date))
      copyText(scan->calibration_date, read.calibration_date);
    if (holds(scan->struct_size, offsetof(gqscan_scan, fast_axis), sizeof scan->fast_axis))
      scan->fast_axis = static_cast<int32_t>(read.fast_axis);
    return 0;
  } catch (const std::bad_alloc&) {
    fail("out of memory while reading the scan");
  } catch (const std::exception& e) {
    // The readers escape what they quote from a file; this catches any text
    // that slipped through, and bytes of the path that could drive a terminal.
    fail(graniq::readers::printableExcerpt(e.what(), SIZE_MAX).c_str());
  } catch (...) {
    fail("unknown error while reading the scan");
  }
  releaseArrays(scan);
  clearRecord(scan);
  return 1;
}

GQSCAN_API void gqscan_free(gqscan_scan* scan) {
  if (!scan || !acceptedSize(scan)) return;
  releaseArrays(scan);
  clearRecord(scan);
}

GQSCAN_API const char* gqscan_last_error(void) { return lastError.c_str(); }

GQSCAN_API const char* gqscan_supported_formats(void) {
  try {
    return graniq::readers::supportedFormats().c_str();
  } catch (...) {
    return "";  // the list could not be built (out of memory)
  }
}

GQSCAN_API int32_t gqscan_is_scan_file_name(const char* path) {
  if (!path) return 0;
  try {
    return graniq::readers::isScanFileName(path) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

namespace {

int32_t writeX3p(const char* path, const double* heights_mm, uint64_t rows, uint64_t columns, double dx_mm,
                 double dy_mm, const gqscan_x3p_metadata* metadata) {
  if (!path) {
    fail("Invalid X3P writer arguments: path is NULL");
    return 1;
  }
  constexpr uint64_t kMetadataNeed = offsetof(gqscan_x3p_metadata, comment) + sizeof(const char*);
  if (metadata != nullptr && (metadata->struct_size < kMetadataNeed || metadata->struct_size > kRecordMaximumSize)) {
    fail(("Invalid gqscan_x3p_metadata struct_size: " + std::to_string(metadata->struct_size) + " (at least " +
          std::to_string(kMetadataNeed) + ", at most " + std::to_string(kRecordMaximumSize) + ")").c_str());
    return 1;
  }
  try {
    graniq::readers::X3pMetadata described;
    if (metadata != nullptr) {
      described.source_file = metadata->source_file ? metadata->source_file : "";
      described.calibration_date = metadata->calibration_date ? metadata->calibration_date : "";
      described.comment = metadata->comment ? metadata->comment : "";
    }
    graniq::readers::writeX3p(path, heights_mm, rows, columns, dx_mm, dy_mm, described);
    return 0;
  } catch (const std::bad_alloc&) {
    fail("out of memory while writing the X3P file");
  } catch (const std::exception& e) {
    fail((std::string("'") + path + "': " + e.what()).c_str());
  } catch (...) {
    fail("unknown error while writing the X3P file");
  }
  return 1;
}

}  // namespace

GQSCAN_API int32_t gqscan_write_x3p(const char* path, const double* heights_mm, uint64_t rows, uint64_t columns,
                                    double dx_mm, double dy_mm) {
  return writeX3p(path, heights_mm, rows, columns, dx_mm, dy_mm, nullptr);
}

GQSCAN_API int32_t gqscan_write_x3p_with_metadata(const char* path, const double* heights_mm, uint64_t rows,
                                                  uint64_t columns, double dx_mm, double dy_mm,
                                                  const gqscan_x3p_metadata* metadata) {
  return writeX3p(path, heights_mm, rows, columns, dx_mm, dy_mm, metadata);
}
