#include "parameters/material_ratio.h"

#include "common/large_buffer.h"
#include "parameters/parameter_families.h"

#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace graniq {
namespace {

// Width of the secant that spans the core, as a material ratio.
constexpr double kSecantWidth = 0.4;

}  // namespace

MaterialRatioCurve::MaterialRatioCurve(std::vector<double> heights) : descending_(std::move(heights)) {
  // -0 and +0 compare equal; making every zero +0 keeps the sorted curve the
  // same bit for bit whatever order the parallel sort leaves equal keys in.
  for (double& h : descending_) h += 0.0;
  tbb::parallel_sort(descending_.begin(), descending_.end(), std::greater<double>());
  const std::size_t N = descending_.size();
  const double step = 1.0 / static_cast<double>(N);
  reserveLarge(cumulative_, N);
  cumulative_.resize(N);
  double sum = descending_[0] * 0.5 * step;
  cumulative_[0] = sum;
  for (std::size_t i = 1; i < N; ++i) {
    sum += (descending_[i - 1] + descending_[i]) * 0.5 * step;
    cumulative_[i] = sum;
  }
}

double MaterialRatioCurve::heightAt(double mr) const {
  const std::size_t N = descending_.size();
  const double p = mr * static_cast<double>(N) - 0.5;
  if (p <= 0.0) return descending_.front();
  if (p >= static_cast<double>(N - 1)) return descending_.back();
  const std::size_t i = static_cast<std::size_t>(p);
  const double t = p - static_cast<double>(i);
  return descending_[i] + t * (descending_[i + 1] - descending_[i]);
}

double MaterialRatioCurve::ratioAtOrAbove(double c) const {
  const std::size_t N = descending_.size();
  if (c > descending_.front()) return 0.0;
  if (c <= descending_.back()) return 1.0;
  // j: the last node at or above c; the next one lies below c.
  const auto below = std::partition_point(descending_.begin(), descending_.end(), [c](double h) { return h >= c; });
  const std::size_t j = static_cast<std::size_t>(below - descending_.begin()) - 1;
  const double t = (descending_[j] - c) / (descending_[j] - descending_[j + 1]);
  return (static_cast<double>(j) + 0.5 + t) / static_cast<double>(N);
}

double MaterialRatioCurve::ratioAbove(double c) const {
  const std::size_t N = descending_.size();
  if (c >= descending_.front()) return 0.0;
  if (c < descending_.back()) return 1.0;
  // k: the first node at or below c; the one before lies above c.
  const auto at_or_below =
      std::partition_point(descending_.begin(), descending_.end(), [c](double h) { return h > c; });
  const std::size_t k = static_cast<std::size_t>(at_or_below - descending_.begin());
  const double t = (descending_[k - 1] - c) / (descending_[k - 1] - descending_[k]);
  return (static_cast<double>(k) - 0.5 + t) / static_cast<double>(N);
}

double MaterialRatioCurve::integral(double mr) const {
  const std::size_t N = descending_.size();
  const double step = 1.0 / static_cast<double>(N);
  const double p = mr * static_cast<double>(N) - 0.5;
  if (p <= 0.0) return mr * descending_.front();
  if (p >= static_cast<double>(N - 1)) {
    return cumulative_.back() + (mr - (static_cast<double>(N) - 0.5) * step) * descending_.back();
  }
  const std::size_t i = static_cast<std::size_t>(p);
  const double t = p - static_cast<double>(i);
  const double h = descending_[i] + t * (descending_[i + 1] - descending_[i]);
  return cumulative_[i] + t * step * 0.5 * (descending_[i] + h);
}

double MaterialRatioCurve::materialVolume(double mr) const { return integral(mr) - mr * heightAt(mr); }

double MaterialRatioCurve::voidVolume(double mr) const {
  return (1.0 - mr) * heightAt(mr) - (integral(1.0) - integral(mr));
}

MaterialRatioCurve::Secant MaterialRatioCurve::leastGradientSecant() const {
  // The drop h(s) - h(s + 0.4) is piecewise linear in the start s, bending only
  // where s or s + 0.4 meets a node: its least value lies at one of those starts
  // or at an end of [0, 0.6].
  const std::size_t N = descending_.size();
  const double last_start = 1.0 - kSecantWidth;
  Secant best{0.0, heightAt(0.0) - heightAt(kSecantWidth)};
  auto consider = [&](double s) {
    if (s < 0.0 || s > last_start) return;
    const double drop = heightAt(s) - heightAt(s + kSecantWidth);
    if (drop < best.drop || (drop == best.drop && s < best.start)) best = {s, drop};
  };
  consider(last_start);
  for (std::size_t i = 0; i < N; ++i) {
    const double node = (static_cast<double>(i) + 0.5) / static_cast<double>(N);
    consider(node);
    consider(node - kSecantWidth);
  }
  return best;
}

void materialRatioParameters(const MaterialRatioCurve& curve, const ParameterSettings& settings,
                             IsoParameters& out) {
  out.Smr = curve.ratioAtOrAbove(settings.smr_c);
  out.Smc = curve.heightAt(settings.smc_mr);
  out.Sxp = curve.heightAt(settings.sxp_p) - curve.heightAt(settings.sxp_q);
  out.Vm = curve.materialVolume(settings.vm_mr);
  out.Vv = curve.voidVolume(settings.vv_mr);
  out.Vmp = curve.materialVolume(settings.vmp_p);
  out.Vmc = curve.materialVolume(settings.vmc_q) - curve.materialVolume(settings.vmc_p);
  out.Vvc = curve.voidVolume(settings.vvc_p) - curve.voidVolume(settings.vvc_q);
  out.Vvv = curve.voidVolume(settings.vvv_q);

  // The equivalence line through the secant, read at ratios 0 and 1, bounds the core.
  const MaterialRatioCurve::Secant secant = curve.leastGradientSecant();
  const double slope = secant.drop / kSecantWidth;  // height lost per unit ratio
  const double top = curve.heightAt(secant.start) + slope * secant.start;
  const double bottom = top - slope;
  out.Sk = top - bottom;
  out.Smr1 = curve.ratioAbove(top);
  out.Smr2 = curve.ratioAtOrAbove(bottom);
  // Spk, Svk: heights of the triangles with the areas of the peaks above and the
  // valleys below the core, over the same ratio widths.
  const double peak_area = curve.integral(out.Smr1) - out.Smr1 * top;
  const double valley_area = (1.0 - out.Smr2) * bottom - (curve.integral(1.0) - curve.integral(out.Smr2));
  out.Spk = out.Smr1 > 0.0 ? 2.0 * peak_area / out.Smr1 : 0.0;
  out.Svk = out.Smr2 < 1.0 ? 2.0 * valley_area / (1.0 - out.Smr2) : 0.0;
}

void functionalParameters(const HeightMapView& map, const ParameterSettings& settings, IsoParameters& out) {
  const std::size_t n = map.rows * map.columns;
  std::vector<double> heights;
  if (map.valid == nullptr) {
    heights.assign(map.heights, map.heights + n);
  } else {
    heights.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (map.valid[i] != 0) heights.push_back(map.heights[i]);
    }
  }
  materialRatioParameters(MaterialRatioCurve(std::move(heights)), settings, out);
}

}  // namespace graniq
