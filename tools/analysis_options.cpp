#include "analysis_options.h"

#include <cstring>

gq_options makeOptions(const AnalysisSettings& s) {
  gq_options o;
  // Padding and reserved bytes must be zero; the library may start reading them.
  std::memset(&o, 0, sizeof o);
  o.resolution = s.resolution;
  o.mesh_leaf_size = s.meshLeafSize;
  o.remesh_edge_length = s.remeshEdgeLength;
  o.lag_count = static_cast<int32_t>(s.lagCount);
  o.lag_width = s.lagWidth;
  o.highpass_cutoff = s.highpassCutoff;
  o.lowpass_cutoff = s.lowpassCutoff;
  o.remove_outliers = s.removeOutliers ? 1 : 0;
  o.use_grid_path = s.variogramPath ? 0 : 1;
  return o;
}
