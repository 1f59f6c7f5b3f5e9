#include "command_line.h"

#include "graniq_scan.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Option name, GQS_GIVEN_* bit, field of the options record.
struct LengthOption {
  const char* flag;
  std::uint32_t bit;
  double gq_options::*field;
  const char* help;
};

const LengthOption kLengthOptions[] = {
    {"--resolution", GQS_GIVEN_RESOLUTION, &gq_options::resolution,
     "Lateral sampling distance, METRES: thinning voxel size, and the grid spacing on the grid path"},
    {"--mesh-leaf-size", GQS_GIVEN_MESH_LEAF_SIZE, &gq_options::mesh_leaf_size,
     "Variogram path: voxel size of the reference surface points, METRES"},
    {"--remesh-edge-length", GQS_GIVEN_REMESH_EDGE_LENGTH, &gq_options::remesh_edge_length,
     "Variogram path: target edge length of the remeshed reference surface, METRES"},
    {"--lag-width", GQS_GIVEN_LAG_WIDTH, &gq_options::lag_width, "Width of one lag, METRES"},
    {"--highpass-cutoff", GQS_GIVEN_HIGHPASS_CUTOFF, &gq_options::highpass_cutoff,
     "Grid path: L-filter cut-off wavelength, removing waviness, METRES"},
    {"--lowpass-cutoff", GQS_GIVEN_LOWPASS_CUTOFF, &gq_options::lowpass_cutoff,
     "Grid path: S-filter cut-off wavelength, removing the shortest waves, METRES"},
};

template <std::size_t N>
std::vector<std::string> switchNames(const SwitchName (&names)[N]) {
  std::vector<std::string> out;
  for (const SwitchName& n : names) out.emplace_back(n.name);
  return out;
}

// The value named `name`, which the option's check has already found in `names`.
template <std::size_t N>
std::int32_t switchValue(const SwitchName (&names)[N], const std::string& name) {
  for (const SwitchName& n : names) {
    if (name == n.name) return n.value;
  }
  return names[0].value;
}

}  // namespace

void defineAnalysisOptions(CLI::App& app, CommonSettings& s) {
  gq_options& o = s.analysis.options.base;
  for (const LengthOption& l : kLengthOptions) {
    app.add_option(l.flag, o.*l.field, std::string(l.help) + " (default: from the scan)");
  }
  app.add_option("--lag-count", o.lag_count, "Number of lags of the per-lag series (default: from the scan)");
  app.add_option("--spacing", s.spacingM,
                 "Node spacing of a text height matrix (a file with more than four numbers a line), METRES")
      ->check(CLI::PositiveNumber);
  app.add_flag("--remove-outliers", "Variogram path: remove statistical outliers first");
  app.add_flag("--measured-only",
               "Compute the parameters over measured grid nodes only (leave out the nodes the hole filling set)");

  app.add_option("--tiles", s.tiles,
                 "Grid path: reconstruct the surface tile by tile, in parallel and in bounded memory: off, auto "
                 "(above 262144 points) or on")
      ->check(CLI::IsMember(switchNames(kTileNames)))
      ->capture_default_str();
  app.add_option("--surface", s.surface,
                 "Grid path: the surface sampled onto the grid: advancing-front (a 3-D reconstruction; unmeasured "
                 "pits stay gaps) or height-field (a 2-D triangulation in the scan's plane, for height maps)")
      ->check(CLI::IsMember(switchNames(kSurfaceNames)))
      ->capture_default_str();

  auto* grid = app.add_flag("--grid", "Use the grid path (default)");
  auto* variogram = app.add_flag("--variogram", s.variogramPath, "Use the variogram path");
  grid->excludes(variogram);

  app.add_option("--trace", s.tracePath, "Write the library's trace lines to FILE (default: discarded)")
      ->type_name("FILE");
}

void finishAnalysisOptions(const CLI::App& app, CommonSettings& s) {
  AnalysisSettings& a = s.analysis;
  for (const LengthOption& l : kLengthOptions) {
    if (app.count(l.flag) > 0) a.given |= l.bit;
  }
  if (app.count("--lag-count") > 0) a.given |= GQS_GIVEN_LAG_COUNT;
  a.options.base.remove_outliers = app.count("--remove-outliers") > 0 ? 1 : 0;
  a.options.measured_only = app.count("--measured-only") > 0 ? 1 : 0;
  a.options.base.use_grid_path = s.variogramPath ? 0 : 1;
  a.matrixSpacingMm = s.spacingM * 1000.0;
  a.options.tiles = switchValue(kTileNames, s.tiles);
  a.options.surface = switchValue(kSurfaceNames, s.surface);
}

std::string supportedFormatsText() { return gqscan_supported_formats(); }

std::string optionRulesText() {
  return "Options you leave out are derived from each scan (the JSON's options.source says which):\n"
         "  --highpass-cutoff  the largest ISO preferred cut-off (8, 2.5, 0.8, 0.25, 0.08 ... mm) that fits\n"
         "                     twice into the scan's shorter side, at most 8 mm\n"
         "  --lowpass-cutoff   a tenth of the highpass cut-off (either one given: the other follows it)\n"
         "  --resolution       the scan's own spacing (pixel size, or the median point spacing), at least\n"
         "                     a quarter of the lowpass cut-off\n"
         "  --lag-width        the resolution; --lag-count 10, fewer when they would reach beyond a quarter\n"
         "                     of the shorter side\n"
         "  variogram path     --mesh-leaf-size and --remesh-edge-length 5 x the resolution\n"
         "A millimetre scan of 20 mm or more at 0.05 mm gets 0.2 mm, 0.8/8 mm and 10 lags of 0.2 mm.\n"
         "A cut-off longer than the scan, a resolution coarser than a tenth of it, or lags reaching beyond\n"
         "it give a warning.";
}
