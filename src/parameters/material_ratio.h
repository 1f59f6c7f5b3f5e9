// The areal material ratio curve of a height map and the parameters read from it.
#pragma once

#include <cstddef>
#include <vector>

namespace graniq {

// Piecewise-linear material ratio curve: the N heights sorted from the highest
// down, the i-th (0-based) at material ratio (i + 0.5) / N, the curve flat from
// ratio 0 to the first node and from the last node to ratio 1. Ratios are
// fractions; heights keep the unit they were given in.
class MaterialRatioCurve {
 public:
  // @param heights the valid heights, any order; at least one, all finite
  explicit MaterialRatioCurve(std::vector<double> heights);

  // Height of the curve at material ratio mr in [0, 1] (Smc(mr)).
  double heightAt(double mr) const;
  // Largest material ratio at which the curve is at or above height c (Smr(c)).
  double ratioAtOrAbove(double c) const;
  // Smallest material ratio at which the curve is at or below height c: the
  // share of the material strictly above c.
  double ratioAbove(double c) const;
  // Integral of the height over material ratios 0 to mr, mr in [0, 1].
  double integral(double mr) const;
  // Material volume above the curve's height at mr, per unit area (Vm(mr)).
  double materialVolume(double mr) const;
  // Void volume below the curve's height at mr, per unit area (Vv(mr)).
  double voidVolume(double mr) const;

  // Start and height drop of the 40 % secant of least gradient, the smallest
  // start among equals.
  struct Secant {
    double start, drop;
  };
  Secant leastGradientSecant() const;

  std::size_t size() const { return descending_.size(); }

 private:
  std::vector<double> descending_;
  std::vector<double> cumulative_;  // cumulative_[i] = integral up to node i's ratio
};

struct IsoParameters;
struct ParameterSettings;

// Smr, Smc, Sxp, Vm, Vv, Vmp, Vmc, Vvc, Vvv and Sk, Spk, Svk, Smr1, Smr2 of a curve.
void materialRatioParameters(const MaterialRatioCurve& curve, const ParameterSettings& settings,
                             IsoParameters& out);

}  // namespace graniq
