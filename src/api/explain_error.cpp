#include "api/explain_error.h"

#include <cstring>

namespace graniq {
namespace {

struct Advice {
  const char* fragment;  // a piece of the error text that only this error has
  const char* sentence;
};

// First match wins, so the more specific fragments come first.
constexpr Advice kAdvice[] = {
    {"cropPointCloud: missing nodes connected to the border",
     "The scan leaves no complete grid at this resolution: give a finer resolution, at most a tenth of the scan's "
     "shorter side."},
    {"fillHolesInGrid:",
     "Some gaps in the scan are too narrow to fill from four measured nodes in a row: give a finer resolution, so "
     "that more grid nodes lie between the gaps."},
    {"Can't use 2D indexing with an unorganized point cloud",
     "The scan leaves a grid of a single row or column at this resolution: give a finer resolution."},
    {"Graniq native core requires at least 20 points",
     "The scan has fewer than 20 points: analyse a larger part of the measurement."},
    {"Invalid option resolution:",
     "The resolution must be a positive length in metres: leave it out to derive it from the scan."},
    {"Invalid option lag_width:",
     "The lag width must be a positive length in metres: leave it out to use the resolution."},
    {"Invalid option lag_count:", "The number of lags must be from 0 to 100000: 10 is usual."},
    {"vector too long", "The number of lags must be from 0 to 100000: 10 is usual."},
    {"Invalid option lowpass_cutoff:",
     "The lowpass (S-filter) cut-off must be a positive length in metres: leave it out to derive it from the scan."},
    {"Invalid option highpass_cutoff:",
     "The highpass (L-filter) cut-off must be a positive length in metres: leave it out to derive it from the "
     "scan."},
    {"Invalid options lowpass_cutoff",
     "The lowpass (S-filter) cut-off must be shorter than the highpass (L-filter) one: give a shorter lowpass "
     "cut-off or a longer highpass cut-off (usually a tenth of it)."},
    {"Invalid option mesh_leaf_size:",
     "The mesh leaf size must be a positive length in metres: leave it out to derive it from the scan."},
    {"Invalid option remesh_edge_length:",
     "The remeshing edge length must be a positive length in metres: leave it out to derive it from the scan."},
    {"Invalid input point ",
     "The scan holds a point with a missing, infinite or out-of-range coordinate: remove invalid points before the "
     "analysis."},
    {"coordinates are too large to be centred",
     "The scan's coordinates are too large: move the scan nearer to the origin."},
    {"the scan spans no area in the plane",
     "The scan's points lie on a line or at one place: check that the file's columns are x, y and z."},
    {"is too small for the cloud's extent",
     "The resolution is too fine for the size of the scan: give a coarser resolution."},
    {"Height grid too large for the cloud",
     "The grid over the scan would hold far more nodes than the scan has points, because its relief is far larger "
     "than its width or the resolution far finer than its points: check the file's height scale and units, or give "
     "a coarser resolution."},
    {"Height grid", "The grid at this resolution would be too large: give a coarser resolution."},
    {"more than this machine's memory",
     "The scan or the grid at this resolution does not fit into memory: give a coarser resolution or analyse a "
     "smaller part of the scan."},
    {"GRANIQ_MAX_PAIRS",
     "The lags reach over too many point pairs: lower lag_count or lag_width, or give a coarser resolution."},
    {"StatOutlierRemoval:",
     "Too few points remain for the outlier removal: switch off remove_outliers or give a finer resolution."},
    {"the reference surface has no triangle",
     "No reference surface could be built from the scan: give a smaller mesh_leaf_size and remesh_edge_length (5 "
     "times the resolution is usual)."},
    {"measured point(s) was kept",
     "Every point lies beyond the rim of the reference surface: give a smaller mesh_leaf_size and "
     "remesh_edge_length."},
    {"estimateNormalsCGAL:",
     "An isolated point above the surface spoils the orientation of the surface: switch on remove_outliers."},
    {"raise remesh_edge_length or lower mesh_leaf_size",
     "The remeshing edge length is too fine for the reference surface: raise remesh_edge_length or lower "
     "mesh_leaf_size."},
    {"the distance file",
     "The variogram path could not write its distance file: run it in a writable working directory with free disk "
     "space."},
    {"Could not open file for writing",
     "The variogram path could not write its distance file: run it in a writable working directory."},
    {"Gaussian kernel for cut-off",
     "A cut-off does not suit the resolution: keep the cut-offs well above the resolution and below the scan's "
     "size."},
    {"Invalid gqs_options struct_size",
     "The options record was not prepared by gqs_default_options: call it before setting any option."},
    {"_percent",
     "Material ratio percentages must lie from 0 to 100, and no p above its q: leave them at their defaults "
     "unless a standard asks otherwise."},
    {"Invalid option smr_c_um:", "The height c of Smr(c) must be a finite number of micrometres."},
    {"Invalid option autocorrelation_threshold:",
     "The autocorrelation threshold s must be at least 0 and below 1: 0.2 is usual."},
    {"Out of memory",
     "The analysis ran out of memory: give a coarser resolution or analyse a smaller part of the scan."},
    {"Invalid raster spacing",
     "The raster's pixel spacing must be positive in both directions, or 0 in both for a scattered cloud."},
};

}  // namespace

const char* explainError(const char* library_error) {
  if (library_error == nullptr) return "";
  for (const Advice& advice : kAdvice) {
    if (std::strstr(library_error, advice.fragment) != nullptr) return advice.sentence;
  }
  return "";
}

}  // namespace graniq
