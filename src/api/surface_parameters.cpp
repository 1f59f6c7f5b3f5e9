#include "api/surface_parameters.h"

#include "api/surface_options.h"
#include "parameters/iso_parameters.h"

#include <cstddef>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

namespace graniq {
namespace {

// gqs_parameters mirrors IsoParameters field for field, so that the table's
// rows, which follow IsoParameters, fill the record in order.
// The record's doubles start after its struct_size.
constexpr std::size_t kFirstValue = offsetof(gqs_parameters, sa);
#define GQS_SAME_OFFSET(c_name, name) \
  static_assert(offsetof(gqs_parameters, c_name) == kFirstValue + offsetof(IsoParameters, name), #c_name " out of order")
GQS_SAME_OFFSET(sa, Sa);
GQS_SAME_OFFSET(sq, Sq);
GQS_SAME_OFFSET(sp, Sp);
GQS_SAME_OFFSET(sv, Sv);
GQS_SAME_OFFSET(sz, Sz);
GQS_SAME_OFFSET(ssk, Ssk);
GQS_SAME_OFFSET(sku, Sku);
GQS_SAME_OFFSET(sdq, Sdq);
GQS_SAME_OFFSET(sdr, Sdr);
GQS_SAME_OFFSET(sal, Sal);
GQS_SAME_OFFSET(str, Str);
GQS_SAME_OFFSET(std, Std);
GQS_SAME_OFFSET(smr, Smr);
GQS_SAME_OFFSET(smc, Smc);
GQS_SAME_OFFSET(sxp, Sxp);
GQS_SAME_OFFSET(vm, Vm);
GQS_SAME_OFFSET(vv, Vv);
GQS_SAME_OFFSET(vmp, Vmp);
GQS_SAME_OFFSET(vmc, Vmc);
GQS_SAME_OFFSET(vvc, Vvc);
GQS_SAME_OFFSET(vvv, Vvv);
GQS_SAME_OFFSET(sk, Sk);
GQS_SAME_OFFSET(spk, Spk);
GQS_SAME_OFFSET(svk, Svk);
GQS_SAME_OFFSET(smr1, Smr1);
GQS_SAME_OFFSET(smr2, Smr2);
#undef GQS_SAME_OFFSET
static_assert(sizeof(gqs_parameters) == kFirstValue + sizeof(IsoParameters),
              "gqs_parameters and IsoParameters differ in size");

constexpr double kPercent = 0.01;
constexpr double kMicrometre = 1e-6;

ParameterSettings settingsOf(const gqs_options& o) {
  ParameterSettings s;
  s.smr_c = o.smr_c_um * kMicrometre;
  for (const PercentSetting& p : kPercentSettings) s.*p.fraction = o.*p.percent * kPercent;
  s.autocorrelation_threshold = o.autocorrelation_threshold;
  return s;
}

// Why Sal, Str or Std say less than their numbers suggest, one line each.
std::string spatialWarnings(const IsoParameters& iso, const SpatialNotes& notes, double threshold) {
  std::ostringstream w;
  if (notes.sal_undefined) {
    w << "Sal and Str are not defined: the autocorrelation does not fall to s = " << threshold
      << " in any direction within the evaluated area (a texture longer than the area, or a flat one); both are "
         "reported as 0\n";
  } else if (notes.str_undefined) {
    w << "Str is not defined: the autocorrelation does not fall to s = " << threshold
      << " within the evaluated area in some direction (a lay longer than the area); it is reported as 0\n";
  }
  if (iso.Str > kIsotropicStr) {
    w << "Std names no lay: the texture is isotropic (Str " << iso.Str << " > " << kIsotropicStr << ")\n";
  }
  return w.str();
}

}  // namespace

gqs_parameters mapParameters(const double* heights_m, const std::uint8_t* valid, std::size_t rows,
                             std::size_t columns, double dx_m, double dy_m, const gqs_options& options,
                             std::string* warnings) {
  HeightMapView map;
  map.heights = heights_m;
  map.valid = valid;
  map.rows = rows;
  map.columns = columns;
  map.dx = dx_m;
  map.dy = dy_m;
  SpatialNotes notes;
  const IsoParameters iso = computeIsoParameters(map, settingsOf(options), &notes);
  if (warnings != nullptr) *warnings = spatialWarnings(iso, notes, options.autocorrelation_threshold);

  std::size_t count = 0;
  const ParameterInfo* table = isoParameterTable(&count);
  if (kFirstValue + count * sizeof(double) != sizeof(gqs_parameters)) {
    throw std::logic_error("mapParameters: the parameter table does not match gqs_parameters");
  }
  gqs_parameters out{};
  out.struct_size = sizeof(gqs_parameters);
  for (std::size_t i = 0; i < count; ++i) {
    // The row's member must be the i-th field, as the record's order promises.
    const std::size_t offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&(iso.*table[i].member)) -
                                                        reinterpret_cast<const char*>(&iso));
    if (offset != i * sizeof(double)) {
      throw std::logic_error(std::string("mapParameters: the parameter table is out of order at ") + table[i].name);
    }
    const double value = iso.*table[i].member * table[i].scale;
    std::memcpy(reinterpret_cast<unsigned char*>(&out) + kFirstValue + offset, &value, sizeof value);
  }
  return out;
}

std::int32_t parameterCount() {
  std::size_t count = 0;
  isoParameterTable(&count);
  return static_cast<std::int32_t>(count);
}

const ParameterInfo* parameterInfo(std::int32_t index) {
  std::size_t count = 0;
  const ParameterInfo* table = isoParameterTable(&count);
  if (index < 0 || static_cast<std::size_t>(index) >= count || count != GQS_PARAMETER_COUNT) return nullptr;
  return &table[index];
}

}  // namespace graniq
