// A point file analysed as it is read: the points pass in chunks through the
// conditioning, and only the cloud thinned at the resolution is held whole.
// The file is read more than once: a first pass for what the conditioning and
// the derivation need before the first point can be placed (the count, the
// bounds, the single-precision centroid), and one for the thinning. A regular
// file is opened again for each pass; any other input (a pipe) is read once,
// and its points are kept in an unnamed scratch file for the passes after the
// first.
#pragma once

#include "api/analysis_driver.h"
#include "api/derive_options.h"
#include "readers/point_reader.h"
#include "readers/scan_input.h"
#include "readers/scan_reader.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace graniq {

class PointFile {
 public:
  // Opens `path` ("-": standard input) and reads its header.
  // @throws Read for an input that cannot be read; Argument for a height map
  //         format (not a point file)
  PointFile(const std::string& path, const readers::ReadOptions& options);
  ~PointFile();
  PointFile(const PointFile&) = delete;
  PointFile& operator=(const PointFile&) = delete;

  // The header's facts; the counts are complete once scanned().
  const readers::PointFileInfo& info() const { return info_; }
  // The input's length in bytes, UINT64_MAX when it is not a regular file.
  std::uint64_t bytes() const { return bytes_; }
  bool scanned() const { return scanned_; }
  // After the first pass: the points read, and their bounds in millimetres.
  std::uint64_t count() const { return count_; }
  const PlaneBounds& bounds() const { return bounds_; }
  double zmin() const { return zmin_; }
  double zmax() const { return zmax_; }

  // The first pass, unless it ran; its progress fills the calling thread's stage.
  void scan();

  // deriveOptions for the file's points, with the same results.
  OptionDerivation derive(std::uint32_t given, gqs_options& options);

  // analyzePoints for the file's points, with the same results up to the
  // rounding of the voxels' means (see StreamedVoxelGrid).
  void evaluate(const gq_options& options, gq_result& result, EvaluatedSurface* surface,
                const EvaluationSettings* settings);

 private:
  template <typename Each>
  void pass(Each each);
  void reopen();

  std::string path_;
  readers::ReadOptions options_;
  std::unique_ptr<readers::ScanInput> input_;
  std::unique_ptr<readers::PointReader> reader_;
  readers::PointFileInfo info_;
  std::uint64_t bytes_ = UINT64_MAX;
  std::FILE* spool_ = nullptr;  // the points of an input read once, after the first pass
  int passes_ = 0;

  bool scanned_ = false;
  std::uint64_t count_ = 0;
  PlaneBounds bounds_;
  double zmin_ = 0.0, zmax_ = 0.0;
  pcl::PointXYZRGBA centroid_;        // of the working cloud, summed as the in-memory path sums it
  PointMoments moments_;              // of the points, for the derivation's principal-axis frame
};

}  // namespace graniq
