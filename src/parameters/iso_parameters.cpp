#include "parameters/iso_parameters.h"

#include "common/error.h"
#include "common/units.h"
#include "parameters/parameter_families.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace graniq {
namespace {

const ParameterInfo kTable[] = {
    {"Sa", "height", "um", kMicrometresPerMetre, &IsoParameters::Sa},
    {"Sq", "height", "um", kMicrometresPerMetre, &IsoParameters::Sq},
    {"Sp", "height", "um", kMicrometresPerMetre, &IsoParameters::Sp},
    {"Sv", "height", "um", kMicrometresPerMetre, &IsoParameters::Sv},
    {"Sz", "height", "um", kMicrometresPerMetre, &IsoParameters::Sz},
    {"Ssk", "height", "1", 1.0, &IsoParameters::Ssk},
    {"Sku", "height", "1", 1.0, &IsoParameters::Sku},
    {"Sdq", "hybrid", "1", 1.0, &IsoParameters::Sdq},
    {"Sdr", "hybrid", "%", kPercentsPerFraction, &IsoParameters::Sdr},
    {"Sal", "spatial", "mm", kMillimetresPerMetre, &IsoParameters::Sal},
    {"Str", "spatial", "1", 1.0, &IsoParameters::Str},
    {"Std", "spatial", "deg", 1.0, &IsoParameters::Std},
    {"Smr", "functional", "%", kPercentsPerFraction, &IsoParameters::Smr},
    {"Smc", "functional", "um", kMicrometresPerMetre, &IsoParameters::Smc},
    {"Sxp", "functional", "um", kMicrometresPerMetre, &IsoParameters::Sxp},
    {"Vm", "functional", "ml/m2", kMillilitresPerCubicMetre, &IsoParameters::Vm},
    {"Vv", "functional", "ml/m2", kMillilitresPerCubicMetre, &IsoParameters::Vv},
    {"Vmp", "functional", "ml/m2", kMillilitresPerCubicMetre, &IsoParameters::Vmp},
    {"Vmc", "functional", "ml/m2", kMillilitresPerCubicMetre, &IsoParameters::Vmc},
    {"Vvc", "functional", "ml/m2", kMillilitresPerCubicMetre, &IsoParameters::Vvc},
    {"Vvv", "functional", "ml/m2", kMillilitresPerCubicMetre, &IsoParameters::Vvv},
    {"Sk", "functional", "um", kMicrometresPerMetre, &IsoParameters::Sk},
    {"Spk", "functional", "um", kMicrometresPerMetre, &IsoParameters::Spk},
    {"Svk", "functional", "um", kMicrometresPerMetre, &IsoParameters::Svk},
    {"Smr1", "functional", "%", kPercentsPerFraction, &IsoParameters::Smr1},
    {"Smr2", "functional", "%", kPercentsPerFraction, &IsoParameters::Smr2},
};

[[noreturn]] void reject(const std::string& what) {
  fail(ErrorCode::Input, "computeIsoParameters: " + what);
}

std::string show(double value) {
  std::ostringstream s;
  s.precision(17);
  s << value;
  return s.str();
}

void requireRatio(const char* name, double value) {
  if (!(value >= 0.0 && value <= 1.0)) {
    reject(std::string("settings.") + name + " must be a material ratio within [0, 1], got " + show(value));
  }
}

void requireOrdered(const char* p_name, double p, const char* q_name, double q) {
  if (p > q) {
    reject(std::string("settings.") + p_name + " (" + show(p) + ") must not exceed settings." + q_name + " (" +
           show(q) + ")");
  }
}

void checkSettings(const ParameterSettings& s) {
  if (!std::isfinite(s.smr_c)) reject("settings.smr_c must be a finite height, got " + show(s.smr_c));
  requireRatio("smc_mr", s.smc_mr);
  requireRatio("sxp_p", s.sxp_p);
  requireRatio("sxp_q", s.sxp_q);
  requireOrdered("sxp_p", s.sxp_p, "sxp_q", s.sxp_q);
  requireRatio("vm_mr", s.vm_mr);
  requireRatio("vv_mr", s.vv_mr);
  requireRatio("vmp_p", s.vmp_p);
  requireRatio("vmc_p", s.vmc_p);
  requireRatio("vmc_q", s.vmc_q);
  requireOrdered("vmc_p", s.vmc_p, "vmc_q", s.vmc_q);
  requireRatio("vvc_p", s.vvc_p);
  requireRatio("vvc_q", s.vvc_q);
  requireOrdered("vvc_p", s.vvc_p, "vvc_q", s.vvc_q);
  requireRatio("vvv_q", s.vvv_q);
  const double t = s.autocorrelation_threshold;
  if (!(t >= 0.0 && t < 1.0)) {
    reject("settings.autocorrelation_threshold must be within [0, 1), got " + show(t));
  }
}

void checkMap(const HeightMapView& map) {
  if (map.rows == 0 || map.columns == 0) {
    reject("map is empty (" + std::to_string(map.rows) + " rows x " + std::to_string(map.columns) + " columns)");
  }
  if (map.rows > std::numeric_limits<std::size_t>::max() / 4 / map.columns) {
    reject("map of " + std::to_string(map.rows) + " rows x " + std::to_string(map.columns) +
           " columns is too large to address");
  }
  if (map.heights == nullptr) reject("map.heights is null");
  if (!(std::isfinite(map.dx) && map.dx > 0.0)) reject("map.dx must be positive and finite, got " + show(map.dx));
  if (!(std::isfinite(map.dy) && map.dy > 0.0)) reject("map.dy must be positive and finite, got " + show(map.dy));
  bool any_valid = false;
  for (std::size_t i = 0, n = map.rows * map.columns; i < n; ++i) {
    if (!isValidNode(map, i)) continue;
    any_valid = true;
    if (!std::isfinite(map.heights[i])) {
      reject("map.heights at row " + std::to_string(i / map.columns) + ", column " +
             std::to_string(i % map.columns) + " is " + show(map.heights[i]) + " at a valid node");
    }
  }
  if (!any_valid) reject("map.valid marks no node as valid");
}

}  // namespace

IsoParameters computeIsoParameters(const HeightMapView& map, const ParameterSettings& settings) {
  // 1. Arguments.
  checkMap(map);
  checkSettings(settings);

  // 2. The families, each over the valid nodes only.
  IsoParameters out{};
  heightParameters(map, out);
  hybridParameters(map, out);
  spatialParameters(map, settings.autocorrelation_threshold, out);
  functionalParameters(map, settings, out);

  // 3. Heights and spacings near the ends of the double range can overflow a
  //    gradient or a volume; such a map is refused rather than reported with
  //    infinities.
  std::size_t count = 0;
  const ParameterInfo* table = isoParameterTable(&count);
  for (std::size_t k = 0; k < count; ++k) {
    if (!std::isfinite(out.*(table[k].member))) {
      reject(std::string("map heights and spacing overflow ") + table[k].name + " (heights up to " +
             show(out.Sz) + " m, spacing " + show(map.dx) + " x " + show(map.dy) + " m)");
    }
  }
  return out;
}

const ParameterInfo* isoParameterTable(std::size_t* count) {
  if (count != nullptr) *count = sizeof(kTable) / sizeof(kTable[0]);
  return kTable;
}

}  // namespace graniq
