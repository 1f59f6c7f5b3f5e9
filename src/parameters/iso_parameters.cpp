#include "parameters/iso_parameters.h"

#include "common/error.h"
#include "common/units.h"
#include "parameters/parameter_families.h"

#include <cmath>
#include <cstddef>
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

void requireRatio(const char* name, double value) {
  if (!(value >= 0.0 && value <= 1.0)) {
    reject(std::string("settings.") + name + " must be a material ratio within [0, 1], got " + showValue(value));
  }
}

void requireOrdered(const char* p_name, double p, const char* q_name, double q) {
  if (p > q) {
    reject(std::string("settings.") + p_name + " (" + showValue(p) + ") must not exceed settings." + q_name + " (" +
           showValue(q) + ")");
  }
}

void checkSettings(const ParameterSettings& s) {
  if (!std::isfinite(s.smr_c)) reject("settings.smr_c must be a finite height, got " + showValue(s.smr_c));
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
    reject("settings.autocorrelation_threshold must be within [0, 1), got " + showValue(t));
  }
}

void checkMap(const HeightMapView& map) {
  checkHeightMapLayout(map, "computeIsoParameters");
  checkHeightMapValues(map, "computeIsoParameters");
}

}  // namespace

IsoParameters computeIsoParameters(const HeightMapView& map, const ParameterSettings& settings, SpatialNotes* notes) {
  // 1. Arguments.
  checkMap(map);
  checkSettings(settings);

  // 2. The families, each over the valid nodes only.
  IsoParameters out{};
  heightParameters(map, out);
  hybridParameters(map, out);
  SpatialNotes spatial;
  spatialParameters(map, settings.autocorrelation_threshold, out, spatial);
  if (notes != nullptr) *notes = spatial;
  functionalParameters(map, settings, out);

  // 3. Heights and spacings near the ends of the double range can overflow a
  //    gradient or a volume; such a map is refused rather than reported with
  //    infinities.
  std::size_t count = 0;
  const ParameterInfo* table = isoParameterTable(&count);
  for (std::size_t k = 0; k < count; ++k) {
    if (!std::isfinite(out.*(table[k].member))) {
      reject(std::string("map heights and spacing overflow ") + table[k].name + " (heights up to " +
             showValue(out.Sz) + " m, spacing " + showValue(map.dx) + " x " + showValue(map.dy) + " m)");
    }
  }
  return out;
}

const ParameterInfo* isoParameterTable(std::size_t* count) {
  if (count != nullptr) *count = sizeof(kTable) / sizeof(kTable[0]);
  return kTable;
}

}  // namespace graniq
