// The variogram path's distance file: every measured point's signed distance to
// the reference surface, as an ASCII PCD file that replaces its predecessor in
// one step.
#pragma once

#include "common/cloud.h"
#include "common/error.h"

#include <string>
#include <vector>

namespace graniq {

// Marks the failures of the distance file, whatever standard type carries them,
// so that a host can tell them from the analysis's own.
class DistanceFileFailure : public Coded {
 public:
  DistanceFileFailure() : Coded(ErrorCode::File) {}
};

// An exception of type Base (its constructors, its text) that is a distance file failure.
template <typename Base>
class DistanceFileError : public Base, public DistanceFileFailure {
 public:
  using Base::Base;
};

// Writes the distance file: point i of `projected` (the nearest surface point
// of measured point i) with its z replaced by dist[i] narrowed to single
// precision, colours as they are, at eight significant digits.
// @param path      the file, replaced atomically (see writeASCIIAtomically)
// @param projected one point per distance, metres
// @param dist      signed distances or rim marks, metres
// @throws as writeASCIIAtomically
void writeDistanceFile(const std::string& path, const Cloud& projected, const std::vector<double>& dist);

// Replaces `path` by an ASCII PCD file of the cloud: written under a unique
// temporary name in the same directory and renamed onto `path`, so readers and
// concurrent writers never see a partial file. The written file's lines are
// counted, so a short write (full disk, quota) fails too. Nothing is left
// behind on failure.
// @throws DistanceFileError<pcl::IOException> (the text of PCL's writer) when the
//         file cannot be opened, DistanceFileError<std::runtime_error> on a short
//         write or a failed rename
void writeASCIIAtomically(const std::string& path, const Cloud& cloud, int precision);

}  // namespace graniq
