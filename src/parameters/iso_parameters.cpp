#include "parameters/iso_parameters.h"

#include "common/error.h"
#include "parameters/parameter_families.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace graniq {
namespace {

const ParameterInfo kTable[] = {
    {"Sa", "height", "um", 1e6, &IsoParameters::Sa},
    {"Sq", "height", "um", 1e6, &IsoParameters::Sq},
    {"Sp", "height", "um", 1e6, &IsoParameters::Sp},
    {"Sv", "height", "um", 1e6, &IsoParameters::Sv},
    {"Sz", "height", "um", 1e6, &IsoParameters::Sz},
    {"Ssk", "height", "1", 1.0, &IsoParameters::Ssk},
    {"Sku", "height", "1", 1.0, &IsoParameters::Sku},
    {"Sdq", "hybrid", "1", 1.0, &IsoParameters::Sdq},
    {"Sdr", "hybrid", "%", 100.0, &IsoParameters::Sdr},
    {"Sal", "spatial", "mm", 1e3, &IsoParameters::Sal},
    {"Str", "spatial", "1", 1.0, &IsoParameters::Str},
    {"Std", "spatial", "deg", 1.0, &IsoParameters::Std},
    {"Smr", "functional", "%", 100.0, &IsoParameters::Smr},
    {"Smc", "functional", "um", 1e6, &IsoParameters::Smc},
    {"Sxp", "functional", "um", 1e6, &IsoParameters::Sxp},
    {"Vm", "functional", "ml/m2", 1e6, &IsoParameters::Vm},
    {"Vv", "functional", "ml/m2", 1e6, &IsoParameters::Vv},
    {"Vmp", "functional", "ml/m2", 1e6, &IsoParameters::Vmp},
    {"Vmc", "functional", "ml/m2", 1e6, &IsoParameters::Vmc},
    {"Vvc", "functional", "ml/m2", 1e6, &IsoParameters::Vvc},
    {"Vvv", "functional", "ml/m2", 1e6, &IsoParameters::Vvv},
    {"Sk", "functional", "um", 1e6, &IsoParameters::Sk},
    {"Spk", "functional", "um", 1e6, &IsoParameters::Spk},
    {"Svk", "functional", "um", 1e6, &IsoParameters::Svk},
    {"Smr1", "functional", "%", 100.0, &IsoParameters::Smr1},
    {"Smr2", "functional", "%", 100.0, &IsoParameters::Smr2},
};

[[noreturn]] void reject(const std::string& what) {
  fail(ErrorCode::Input, "computeIsoParameters: " + what);
}

void requireRatio(const char* name, double value) {
  if (!(value >= 0.0 && value <= 1.0)) {
    reject(std::string("settings.") + name + " must be a material ratio within [0, 1], got " + fullPrecision(value));
  }
}

void requireOrdered(const char* p_name, double p, const char* q_name, double q) {
  if (p > q) {
    reject(std::string("settings.") + p_name + " (" + fullPrecision(p) + ") must not exceed settings." + q_name + " (" +
           fullPrecision(q) + ")");
  }
}

void checkSettings(const ParameterSettings& s) {
  if (!std::isfinite(s.smr_c)) reject("settings.smr_c must be a finite height, got " + fullPrecision(s.smr_c));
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
    reject("settings.autocorrelation_threshold must be within [0, 1), got " + fullPrecision(t));
  }
}

}  // namespace

IsoParameters computeIsoParameters(const HeightMapView& map, const ParameterSettings& settings) {
  // 1. Arguments.
  checkHeightMap(map, "computeIsoParameters");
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
             fullPrecision(out.Sz) + " m, spacing " + fullPrecision(map.dx) + " x " + fullPrecision(map.dy) + " m)");
    }
  }
  return out;
}

const ParameterInfo* isoParameterTable(std::size_t* count) {
  if (count != nullptr) *count = sizeof(kTable) / sizeof(kTable[0]);
  return kTable;
}

}  // namespace graniq
