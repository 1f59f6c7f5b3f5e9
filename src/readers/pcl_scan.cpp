// PCD and PLY scans, read through PCL.

#include "readers/scan_reader.h"

#include <pcl/io/pcd_io.h>
#include <pcl/io/ply_io.h>
#include <pcl/PCLPointCloud2.h>
#include <pcl/PCLPointField.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace graniq::readers {
namespace {

// Checks the header before PCL loads the body. PCL 1.13.0 crashes on a PCD
// header without fields (an empty or truncated file), and for a cloud whose
// x/y/z are missing or not float32 it only logs a warning and returns all-zero
// points, which would then be analysed as a perfectly flat surface.
template <typename Reader>
void checkXyzFields(const std::string& path, const char* format) {
  Reader reader;
  pcl::PCLPointCloud2 header;
  Eigen::Vector4f origin;
  Eigen::Quaternionf orientation;
  int version = 0;
  int dataType = 0;
  unsigned int dataIndex = 0;
  if (reader.readHeader(path, header, origin, orientation, version, dataType, dataIndex) < 0) {
    throw ReadError("cannot read '" + path + "' as " + format);
  }
  for (const char* name : {"x", "y", "z"}) {
    const auto field = std::find_if(header.fields.begin(), header.fields.end(),
                                    [name](const pcl::PCLPointField& f) { return f.name == name; });
    if (field == header.fields.end()) {
      throw ReadError("'" + path + "' has no '" + name + "' field");
    }
    if (field->datatype != pcl::PCLPointField::FLOAT32) {
      throw ReadError("'" + path + "': field '" + name + "' is not float32 (not supported)");
    }
  }
}

}  // namespace

Scan readPclScan(const std::string& path, bool pcd) {
  const char* format = pcd ? "PCD" : "PLY";

  // PCL reports an unreadable file only through its console log; check first
  // so the message names the actual cause.
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
  } else {
    throw ReadError("cannot open '" + path + "': " + std::strerror(errno));
  }

  pcl::PointCloud<pcl::PointXYZ> cloud;
  int rc = -1;
  try {
    if (pcd) {
      checkXyzFields<pcl::PCDReader>(path, format);
      rc = pcl::io::loadPCDFile(path, cloud);
    } else {
      checkXyzFields<pcl::PLYReader>(path, format);
      rc = pcl::io::loadPLYFile(path, cloud);
    }
  } catch (const ReadError&) {
    throw;
  } catch (const std::exception& e) {
    throw ReadError("cannot read '" + path + "': " + e.what());
  }
  if (rc < 0) throw ReadError("cannot read '" + path + "' as " + format);

  Scan scan;
  scan.format = pcd ? "pcd" : "ply";
  scan.points.reserve(cloud.size());
  // Non-finite coordinates are passed on untouched: the library reports them
  // with the index of the offending point, which is more useful than a silent drop.
  for (const auto& p : cloud.points) scan.points.push_back(gq_point{p.x, p.y, p.z});
  return scan;
}

}  // namespace graniq::readers
