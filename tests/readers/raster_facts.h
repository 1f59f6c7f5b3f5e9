// The facts of a raster that the real instrument files of tests/data/scans are checked against:
// invalid pixels, RMS of the valid heights and their RMS after a plane.
#pragma once

#include "readers/raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

namespace graniq::readers {

// A real instrument file of tests/data/scans (the build names the folder).
inline std::string realScanPath(const std::string& file) { return std::string(GRANIQ_REAL_SCANS_DIR) + "/" + file; }

// The whole file, or "" when it cannot be read.
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Invalid count, RMS about the mean and RMS after the least-squares plane z = a + b x + c y.
struct Facts {
  std::size_t invalid = 0;
  double rms = 0.0;
  double plane_sq = 0.0;
};

inline Facts factsOf(const Raster& r) {
  Facts f;
  double n = 0, sx = 0, sy = 0, sz = 0;
  for (std::size_t i = 0; i < r.heights_m.size(); ++i) {
    const double z = r.heights_m[i];
    if (std::isnan(z)) { ++f.invalid; continue; }
    n += 1; sx += (i % r.columns) * r.dx_m; sy += (i / r.columns) * r.dy_m; sz += z;
  }
  const double mx = sx / n, my = sy / n, mz = sz / n;
  double xx = 0, xy = 0, yy = 0, xz = 0, yz = 0, zz = 0;
  for (std::size_t i = 0; i < r.heights_m.size(); ++i) {
    const double z = r.heights_m[i] - mz;
    if (std::isnan(z)) continue;
    const double x = (i % r.columns) * r.dx_m - mx, y = (i / r.columns) * r.dy_m - my;
    xx += x * x; xy += x * y; yy += y * y; xz += x * z; yz += y * z; zz += z * z;
  }
  const double det = xx * yy - xy * xy;
  const double b = (xz * yy - yz * xy) / det, c = (yz * xx - xz * xy) / det;
  f.rms = std::sqrt(zz / n);
  f.plane_sq = std::sqrt(std::max(0.0, (zz - b * xz - c * yz) / n));
  return f;
}


// The published facts carry six significant figures: agreement within half a
// unit of the sixth.
inline void expectSixFigures(double actual, double published, const char* what) {
  EXPECT_NEAR(actual, published, 5e-6 * std::fabs(published)) << what << ": read " << actual << ", published " << published;
}


}  // namespace graniq::readers
