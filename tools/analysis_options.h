// The analysis settings of the host programs, with the library's recommended
// defaults, and an owner for the result record.
#pragma once

#include "graniq_native.h"

struct AnalysisSettings {
  double resolution = 0.0002;       // m
  double meshLeafSize = 0.001;      // m
  double remeshEdgeLength = 0.001;  // m
  int lagCount = 10;
  double lagWidth = 0.0002;         // m
  double highpassCutoff = 0.008;    // m
  double lowpassCutoff = 0.0008;    // m
  bool removeOutliers = false;
  bool variogramPath = false;
};

// The options record for `s`, padding and reserved bytes zero.
gq_options makeOptions(const AnalysisSettings& s);

// Owns a result record; the library allows freeing a zeroed record, so this is
// safe whether or not the call succeeded.
struct ResultHolder {
  gq_result r{};
  ResultHolder() = default;
  ResultHolder(const ResultHolder&) = delete;
  ResultHolder& operator=(const ResultHolder&) = delete;
  ~ResultHolder() { gq_free_result(&r); }
};
