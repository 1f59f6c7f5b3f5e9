#include "conditioning/statistical_outlier_removal.h"

#include "common/trace.h"

#include <pcl/filters/statistical_outlier_removal.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>

namespace graniq {
namespace {

constexpr int kOutlierNeighbours = 6;
constexpr double kOutlierStddevMultiplier = 3.0;

}  // namespace

void StatOutlierRemoval(CloudPtr cloud) {
  trace("StatOutlierRemoval Start cloud: ", static_cast<std::uint64_t>(cloud->size()));
  // The filter reads kOutlierNeighbours distances per point whether or not
  // the search found that many.
  if (cloud->size() < kOutlierNeighbours + 1) {
    std::ostringstream msg;
    msg << "StatOutlierRemoval: outlier removal needs at least " << kOutlierNeighbours + 1
        << " points after thinning, the cloud has " << cloud->size();
    throw std::invalid_argument(msg.str());
  }
  pcl::StatisticalOutlierRemoval<pcl::PointXYZRGBA> filter;
  filter.setInputCloud(cloud);
  filter.setMeanK(kOutlierNeighbours);
  filter.setStddevMulThresh(kOutlierStddevMultiplier);
  filter.filter(*cloud);
  trace("StatOutlierRemoval End cloud: ", static_cast<std::uint64_t>(cloud->size()));
}

}  // namespace graniq
