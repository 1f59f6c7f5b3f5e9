// libFuzzer target for one point reader (GRANIQ_FUZZ_POINT_FORMAT: 0 text,
// 1 PLY, 2 PCD, 3 LAS): any bytes must give chunks of finite points in millimetres, never
// more than asked for and never more than the header declares, or a
// ReadError. Any other exception, crash, sanitizer report or hang is a finding.
#include "readers/point_reader.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

// The reader under test; text height matrices are read too.
std::unique_ptr<graniq::readers::PointReader> open(graniq::readers::ByteSource& source) {
  graniq::readers::ReadOptions options;
  options.matrix_spacing_mm = 0.5;
  switch (GRANIQ_FUZZ_POINT_FORMAT) {
    case 0: return graniq::readers::openTextReader("fuzz", source, options);
    case 1: return graniq::readers::openPlyReader("fuzz", source);
    case 2: return graniq::readers::openPcdReader("fuzz", source);
    default: return graniq::readers::openLasReader("fuzz", source);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)graniq::readers::looksLikePly(bytes.substr(0, 4096));
  (void)graniq::readers::looksLikePcd(bytes.substr(0, 4096));
  (void)graniq::readers::looksLikeLas(bytes.substr(0, 4096));
  // Small chunks, so that rows and records are cut at chunk ends.
  constexpr std::size_t kChunk = 5;
  try {
    graniq::readers::MemorySource source(bytes);
    const std::unique_ptr<graniq::readers::PointReader> reader = open(source);
    std::vector<gq_point> chunk;
    uint64_t points = 0;
    while (const std::size_t n = reader->read(chunk, kChunk)) {
      if (n != chunk.size() || n > kChunk) std::abort();
      for (const gq_point& p : chunk) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) std::abort();
      }
      points += n;
    }
    const graniq::readers::PointFileInfo& info = reader->info();
    if (info.has_declared_count && points + info.invalid_count > info.declared_count) std::abort();
  } catch (const graniq::readers::ReadError&) {
  }
  return 0;
}
