#include "api/point_file.h"

#include "common/call_context.h"
#include "common/checks.h"
#include "common/error.h"
#include "common/trace.h"
#include "common/units.h"
#include "conditioning/center_and_adjust_units.h"
#include "conditioning/voxel_grid_downsample.h"

#include <pcl/common/centroid.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace graniq {
namespace {

// Shares of an evaluation's progress: reading and thinning the file, then the analysis.
constexpr double kThinningShare = 0.4;

// Runs `body`, giving the readers' failures the read code.
template <typename Body>
auto reading(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const readers::ReadError& e) {
    throw CodedError<std::runtime_error>(ErrorCode::Read, e.what());
  }
}

}  // namespace

PointFile::PointFile(const std::string& path, const readers::ReadOptions& options) : path_(path), options_(options) {
  reading([&] {
    input_ = std::make_unique<readers::ScanInput>(path);
    reader_ = readers::openPointReader(*input_, options_);
  });
  if (!reader_) {
    fail(ErrorCode::Argument, "'" + input_->name() +
                                  "' is a height map, not a point file: read it whole (gqscan_read) and evaluate "
                                  "it as a map (gqs_evaluate_map)");
  }
  bytes_ = input_->size();
  info_ = reader_->info();
}

PointFile::~PointFile() {
  if (spool_ != nullptr) std::fclose(spool_);
}

void PointFile::reopen() {
  reading([&] {
    input_ = std::make_unique<readers::ScanInput>(path_);
    reader_ = readers::openPointReader(*input_, options_);
  });
  if (!reader_ || input_->size() != bytes_) {
    fail(ErrorCode::Read, "'" + input_->name() + "': the file changed while it was read");
  }
}

// Hands each chunk of points, in file order, to `each(chunk, index of its first point)`.
// Reports the pass's progress as the share of the input's bytes read.
template <typename Each>
void PointFile::pass(Each each) {
  const bool first = passes_++ == 0;
  std::vector<gq_point> chunk;
  std::uint64_t done = 0;
  if (!first && spool_ != nullptr) {
    std::rewind(spool_);
    chunk.resize(readers::kPointChunk);
    for (;;) {
      const std::size_t got = std::fread(chunk.data(), sizeof(gq_point), chunk.size(), spool_);
      if (got == 0) break;
      chunk.resize(got);
      each(chunk, done);
      done += got;
      reportProgress(static_cast<double>(done) / static_cast<double>(std::max<std::uint64_t>(count_, 1)));
      chunk.resize(readers::kPointChunk);
    }
    if (std::ferror(spool_)) fail(ErrorCode::File, "'" + input_->name() + "': the scratch copy could not be read");
  } else {
    if (!first) reopen();
    if (first && bytes_ == UINT64_MAX) {
      spool_ = std::tmpfile();
      if (spool_ == nullptr) fail(ErrorCode::File, "'" + input_->name() + "': no scratch file for its points");
    }
    for (;;) {
      const std::size_t got = reading([&] { return reader_->read(chunk, readers::kPointChunk); });
      if (got == 0) break;
      if (first && spool_ != nullptr && std::fwrite(chunk.data(), sizeof(gq_point), got, spool_) != got) {
        fail(ErrorCode::File, "'" + input_->name() + "': the scratch copy of its points could not be written");
      }
      each(chunk, done);
      done += got;
      if (bytes_ != UINT64_MAX && bytes_ > 0) {
        reportProgress(1.0 - static_cast<double>(input_->remaining()) / static_cast<double>(bytes_));
      }
    }
    info_ = reader_->info();
    if (first && spool_ != nullptr && std::fflush(spool_) != 0) {
      fail(ErrorCode::File, "'" + input_->name() + "': the scratch copy of its points could not be written");
    }
  }
  if (!first && done != count_) fail(ErrorCode::Read, "'" + input_->name() + "': the file changed while it was read");
  reportProgress(1.0);
}

void PointFile::scan() {
  if (scanned_) return;
  const double dinf = std::numeric_limits<double>::infinity();
  bounds_ = {dinf, -dinf, dinf, -dinf};
  zmin_ = dinf;
  zmax_ = -dinf;
  pcl::CentroidPoint<pcl::PointXYZRGBA> centroid;
  Cloud part;
  {
    const ProgressStage stage("reading", 1.0);
    pass([&](const std::vector<gq_point>& chunk, std::uint64_t first) {
      part.clear();
      appendWorkingPoints(chunk.data(), chunk.size(), first, part);
      for (const auto& p : part.points) {
        centroid.add(p);
      }
      for (const gq_point& p : chunk) {
        moments_.add(p);
        bounds_.xmin = std::min(bounds_.xmin, p.x);
        bounds_.xmax = std::max(bounds_.xmax, p.x);
        bounds_.ymin = std::min(bounds_.ymin, p.y);
        bounds_.ymax = std::max(bounds_.ymax, p.y);
        zmin_ = std::min(zmin_, p.z);
        zmax_ = std::max(zmax_, p.z);
      }
      count_ += chunk.size();
    });
  }
  centroid.get(centroid_);
  scanned_ = true;
}

OptionDerivation PointFile::derive(std::uint32_t given, gqs_options& options) {
  scan();
  requireMinimumPoints(count_);
  // A scattered cloud is measured in its principal-axis frame, as the file
  // read whole would be: its bounds there take one more pass, which also
  // keeps the points when the resolution is to come from their spacing.
  const bool raster = info_.dx_mm != 0.0 || info_.dy_mm != 0.0;
  const bool principal = !raster && derivesInPrincipalFrame(options);
  const bool keepPoints = (given & GQS_GIVEN_RESOLUTION) == 0;
  std::vector<gq_point> points;
  PlaneBounds bounds = bounds_;
  const auto collect = [&](const PlaneFrame* frame) {
    if (keepPoints) {
      requireMemory("nearest-neighbour search over " + std::to_string(count_) + " points",
                    static_cast<double>(count_), sizeof(gq_point));
      points.reserve(static_cast<std::size_t>(count_));
    }
    const double dinf = std::numeric_limits<double>::infinity();
    PlaneBounds b{dinf, -dinf, dinf, -dinf};
    const ProgressStage stage("reading", 1.0);
    pass([&](const std::vector<gq_point>& chunk, std::uint64_t) {
      for (const gq_point& p : chunk) {
        const gq_point q = frame != nullptr ? frame->project(p) : p;
        b.xmin = std::min(b.xmin, q.x);
        b.xmax = std::max(b.xmax, q.x);
        b.ymin = std::min(b.ymin, q.y);
        b.ymax = std::max(b.ymax, q.y);
        if (keepPoints) points.push_back(q);
      }
    });
    return b;
  };
  if (principal) {
    const PlaneFrame frame = moments_.frame();
    bounds = collect(&frame);
  }
  // A scattered cloud's resolution follows its neighbours' spacing, which the
  // derivation measures on the points themselves.
  const auto spacing = [&] {
    if (!principal) collect(nullptr);
    return medianNeighbourSpacing(points.data(), points.size());
  };
  return deriveOptionsFromBounds(bounds, info_.dx_mm, info_.dy_mm, spacing, given, options);
}

void PointFile::evaluate(const gq_options& options, gq_result& result, EvaluatedSurface* surface,
                         const EvaluationSettings* settings) {
  validateOptions(options, settings != nullptr);
  if (options.use_grid_path == 0) {
    // The variogram path's reference surface follows the thinned points more
    // closely than the rounding of the voxels' means can be kept from it: it
    // takes the points whole, as the file read whole gives them.
    std::vector<gq_point> points;
    {
      const ProgressStage stage("reading", kThinningShare);
      const double firstShare = scanned_ ? 0.0 : 0.5;
      {
        const ProgressStage first(firstShare);
        scan();
      }
      requireMinimumPoints(count_);
      requireMemory("conditioning of " + std::to_string(count_) + " input points", static_cast<double>(count_),
                    sizeof(gq_point));
      points.reserve(static_cast<std::size_t>(count_));
      const ProgressStage second(1.0 - firstShare);
      pass([&](const std::vector<gq_point>& chunk, std::uint64_t) { points.insert(points.end(), chunk.begin(), chunk.end()); });
    }
    const ProgressStage rest(1.0 - kThinningShare);
    analyzePoints(points.data(), points.size(), options, result, surface, settings);
    return;
  }
  CloudPtr cloud;
  pcl::PointXYZRGBA centre;
  {
    const ProgressStage stage("conditioning", kThinningShare);
    const double firstShare = scanned_ ? 0.0 : 0.5;
    {
      const ProgressStage first(firstShare);
      scan();
    }
    requireMinimumPoints(count_);
    // The conditioning of analyzePoints, point by point: the same centroid,
    // shift and scale, and the voxels laid from the bounds of the moved cloud.
    trace("CenterPointCloudAndAdjustUnits start ");
    Cloud corners;
    // The working cloud's single-precision bounds: rounding to float keeps
    // the order, so they are the double bounds rounded.
    corners.push_back(makePoint(static_cast<float>(bounds_.xmin), static_cast<float>(bounds_.ymin),
                                static_cast<float>(zmin_)));
    corners.push_back(makePoint(static_cast<float>(bounds_.xmax), static_cast<float>(bounds_.ymax),
                                static_cast<float>(zmax_)));
    shiftAndScale(corners, centroid_, kMetresPerMillimetre);
    requireFiniteAfterCentring(corners);
    StreamedVoxelGrid grid(corners[0].getVector4fMap(), corners[1].getVector4fMap(), options.resolution);
    pcl::CentroidPoint<pcl::PointXYZRGBA> moved;
    {
      const ProgressStage second("conditioning", 1.0 - firstShare);
      // Reading a part and thinning the one before it take about the same
      // time, so they overlap: a part is thinned by a task while this thread
      // reads the next into the other buffer. The parts are thinned one at a
      // time and in file order, as the sums of the means require.
      Cloud parts[2];
      int filling = 0;
      tbb::task_group thinning;  // declared last: on an error it waits for its task before the rest goes
      pass([&](const std::vector<gq_point>& chunk, std::uint64_t first) {
        Cloud& part = parts[filling];
        part.clear();
        appendWorkingPoints(chunk.data(), chunk.size(), first, part);
        shiftAndScale(part, centroid_, kMetresPerMillimetre);
        requireFiniteAfterCentring(part);
        thinning.wait();  // the other buffer's part is thinned; its errors surface here
        thinning.run([&grid, &moved, &part] {
          for (const auto& p : part.points) moved.add(p);
          grid.add(part);
        });
        filling = 1 - filling;
      });
      thinning.wait();
    }
    moved.get(centre);
    trace("CenterPointCloudAndAdjustUnits end ");
    trace("VoxelGridDownsample start cloud->size(): ", count_);
    cloud = grid.finish();
    trace("VoxelGridDownsample end cloud->size(): ", static_cast<std::uint64_t>(cloud->size()));
  }
  const ProgressStage rest(1.0 - kThinningShare);
  analyzeConditioned(cloud, centre, count_, options, result, surface, settings);
  rest.report(1.0);
}

}  // namespace graniq
