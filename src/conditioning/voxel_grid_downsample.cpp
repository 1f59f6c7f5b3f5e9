#include "conditioning/voxel_grid_downsample.h"

#include "common/error.h"
#include "common/large_buffer.h"
#include "common/trace.h"

#include <pcl/common/common.h>
#include <pcl/filters/voxel_grid.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <sstream>
#include <stdexcept>

namespace graniq {

// The voxel filter converts the number of voxels along each axis to a 64-bit
// integer before it checks anything; beyond that range the conversion itself
// is undefined, so such a leaf is refused here. Below it the filter's own
// rule applies (it warns and keeps the cloud when the voxels overflow int).
void requireCountableVoxels(const Cloud& cloud, float leaf, const char* stage) {
  if (cloud.empty()) return;
  Eigen::Vector4f min_pt, max_pt;
  pcl::getMinMax3D(cloud, min_pt, max_pt);
  requireCountableVoxels(min_pt, max_pt, leaf, stage);
}

void requireCountableVoxels(const Eigen::Vector4f& min_pt, const Eigen::Vector4f& max_pt, float leaf,
                            const char* stage) {
  const double limit = 4e18;
  for (int axis = 0; axis < 3; ++axis) {
    const double voxels = static_cast<double>(max_pt[axis] - min_pt[axis]) / static_cast<double>(leaf);
    if (!(leaf > 0.0f) || !std::isfinite(1.0f / leaf) || !(voxels < limit)) {
      std::ostringstream msg;
      msg << stage << ": leaf size " << leaf << " is too small for the cloud's extent "
          << (max_pt[axis] - min_pt[axis]);
      fail(ErrorCode::Option, msg.str());
    }
  }
}

void VoxelGridDownsample(CloudPtr& cloud, double leafSize) {
  trace("VoxelGridDownsample start cloud->size(): ", static_cast<std::uint64_t>(cloud->size()));
  const float leaf = static_cast<float>(leafSize);
  requireCountableVoxels(*cloud, leaf, "VoxelGridDownsample");
  pcl::VoxelGrid<pcl::PointXYZRGBA> grid;
  grid.setInputCloud(cloud);
  grid.setLeafSize(leaf, leaf, leaf);
  Cloud thinned;
  grid.filter(thinned);
  pcl::copyPointCloud(thinned, *cloud);
  trace("VoxelGridDownsample end cloud->size(): ", static_cast<std::uint64_t>(cloud->size()));
}

StreamedVoxelGrid::StreamedVoxelGrid(const Eigen::Vector4f& min_pt, const Eigen::Vector4f& max_pt,
                                     double leafSize) {
  const float leaf = static_cast<float>(leafSize);
  requireCountableVoxels(min_pt, max_pt, leaf, "VoxelGridDownsample");
  // The filter's own arithmetic, step by step: the reciprocal in single
  // precision, the bins of the bounds, the check that the voxels fit an int.
  inverse_ = 1.0f / leaf;
  std::int64_t divisions = 1;
  for (int axis = 0; axis < 3; ++axis) {
    divisions *= static_cast<std::int64_t>((max_pt[axis] - min_pt[axis]) * inverse_) + 1;
  }
  keepAll_ = divisions > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max());
  Eigen::Array4i maxBin = Eigen::Array4i::Zero();
  for (int axis = 0; axis < 3; ++axis) {
    minBin_[axis] = static_cast<int>(std::floor(min_pt[axis] * inverse_));
    maxBin[axis] = static_cast<int>(std::floor(max_pt[axis] * inverse_));
  }
  const Eigen::Array4i bins = maxBin - minBin_ + Eigen::Array4i::Ones();
  if (!keepAll_) multiplier_ = Eigen::Array4i(1, bins[0], bins[0] * bins[1], 0);
  resizeEmpty(table_, std::size_t{1} << 16);
}

// A table of `slots` empty voxels. A scan of 10^8 points grows it to hundreds
// of megabytes, visited a row of voxels at a time in hashed order: on 4 KiB
// pages nearly every visit missed the TLB and every first touch faulted.
void StreamedVoxelGrid::resizeEmpty(std::vector<Voxel>& table, std::size_t slots) {
  std::vector<Voxel> fresh;
  reserveLarge(fresh, slots);
  fresh.resize(slots);
  table.swap(fresh);
}

StreamedVoxelGrid::Voxel& StreamedVoxelGrid::slot(std::uint32_t key) {
  const std::size_t mask = table_.size() - 1;
  // Fibonacci hashing spreads the neighbouring keys of a row over the table.
  std::size_t i = static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 20) & mask;
  while (table_[i].key != key && table_[i].key != kEmpty) i = (i + 1) & mask;
  return table_[i];
}

void StreamedVoxelGrid::grow() {
  std::vector<Voxel> old;
  resizeEmpty(old, table_.size() * 2);
  old.swap(table_);
  for (const Voxel& v : old) {
    if (v.key != kEmpty) slot(v.key) = v;
  }
}

void StreamedVoxelGrid::add(const Cloud& part) {
  if (keepAll_) {
    kept_.insert(kept_.end(), part.begin(), part.end());
    return;
  }
  // Scans arrive line by line, so a point mostly falls into its predecessor's
  // voxel; that voxel is kept at hand (the table does not move until it grows).
  std::uint32_t lastKey = kEmpty;
  Voxel* last = nullptr;
  for (const auto& p : part.points) {
    const int i = static_cast<int>(std::floor(p.x * inverse_) - static_cast<float>(minBin_[0]));
    const int j = static_cast<int>(std::floor(p.y * inverse_) - static_cast<float>(minBin_[1]));
    const int k = static_cast<int>(std::floor(p.z * inverse_) - static_cast<float>(minBin_[2]));
    const auto key = static_cast<std::uint32_t>(i * multiplier_[0] + j * multiplier_[1] + k * multiplier_[2]);
    Voxel* v = key == lastKey ? last : &slot(key);
    if (v->key == kEmpty) {
      // At most half full, so that probes stay short.
      if (2 * (used_ + 1) > table_.size()) {
        grow();
        v = &slot(key);
      }
      v->key = key;
      ++used_;
    }
    ++v->count;
    v->x += p.x;
    v->y += p.y;
    v->z += p.z;
    lastKey = key;
    last = v;
  }
}

CloudPtr StreamedVoxelGrid::finish() {
  CloudPtr out(new Cloud);
  if (keepAll_) {
    out->swap(kept_);
    return out;
  }
  // Sorted by key as (key, slot) pairs: a quarter of the bytes a voxel moves.
  std::vector<std::uint64_t> order;
  reserveLarge(order, used_);
  for (std::size_t s = 0; s < table_.size(); ++s) {
    if (table_[s].key != kEmpty) order.push_back(static_cast<std::uint64_t>(table_[s].key) << 32 | s);
  }
  std::sort(order.begin(), order.end());
  out->reserve(order.size());
  for (const std::uint64_t entry : order) {
    const Voxel& v = table_[entry & 0xFFFFFFFFu];
    const double n = static_cast<double>(v.count);
    out->push_back(makePoint(static_cast<float>(v.x / n), static_cast<float>(v.y / n), static_cast<float>(v.z / n)));
  }
  std::vector<Voxel>().swap(table_);
  used_ = 0;
  return out;
}

}  // namespace graniq
