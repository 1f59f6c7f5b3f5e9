#pragma once

#include "common/cloud.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace graniq {

// Thins the cloud in place to one point per occupied cubic voxel, each the mean
// of the points in it (colour included).
// @param cloud    modified in place; the result is unorganised (height 1)
// @param leafSize voxel edge length, in the cloud's unit
void VoxelGridDownsample(CloudPtr& cloud, double leafSize);

// Refuses a leaf that the voxel filter cannot count voxels with: not positive,
// 1/leaf not finite, or more than 4e18 voxels along an axis (the filter's own
// 64-bit conversion would overflow). Smaller counts are left to the filter.
// @param stage names the caller in the message
// @throws std::invalid_argument "<stage>: leaf size L is too small for the cloud's extent E"
void requireCountableVoxels(const Cloud& cloud, float leaf, const char* stage);

// The same for a cloud known by its bounds.
void requireCountableVoxels(const Eigen::Vector4f& min_pt, const Eigen::Vector4f& max_pt, float leaf,
                            const char* stage);

// VoxelGridDownsample for a cloud that arrives in parts: the cloud's bounds
// are known ahead, the points are added as they come and only the occupied
// voxels are held. The voxels, their order in the result and the points kept
// are VoxelGridDownsample's; a voxel's mean is summed in double precision
// (the filter sums in single precision, in an order of its own), so the two
// agree to the rounding of single precision. Where the filter would keep the
// whole cloud (more voxels than it can index) every point is kept here too.
class StreamedVoxelGrid {
 public:
  // @param min_pt, max_pt bounds of every point that will be added
  // @param leafSize       voxel edge length, in the cloud's unit
  // @throws as requireCountableVoxels
  StreamedVoxelGrid(const Eigen::Vector4f& min_pt, const Eigen::Vector4f& max_pt, double leafSize);
  StreamedVoxelGrid(const StreamedVoxelGrid&) = delete;
  StreamedVoxelGrid& operator=(const StreamedVoxelGrid&) = delete;

  // Adds the points of `part`, which lie within the bounds given.
  void add(const Cloud& part);
  // The thinned cloud, in VoxelGridDownsample's order; the grid is empty afterwards.
  CloudPtr finish();
  // The occupied voxels so far (the points, when the whole cloud is kept).
  std::size_t size() const { return keepAll_ ? kept_.size() : used_; }

 private:
  struct Voxel {
    std::uint32_t key = kEmpty;
    std::uint32_t count = 0;
    double x = 0.0, y = 0.0, z = 0.0;
  };
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

  static void resizeEmpty(std::vector<Voxel>& table, std::size_t slots);
  Voxel& slot(std::uint32_t key);
  void grow();

  float inverse_ = 0.0f;
  Eigen::Array4i minBin_ = Eigen::Array4i::Zero();
  Eigen::Array4i multiplier_ = Eigen::Array4i::Zero();
  bool keepAll_ = false;
  Cloud kept_;                  // keepAll_: every point as it came
  std::vector<Voxel> table_;    // open addressing, a power of two long
  std::size_t used_ = 0;
};

}  // namespace graniq
