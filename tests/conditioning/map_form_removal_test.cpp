#include "conditioning/map_form_removal.h"

#include "core_test_common.h"
#include "map_test_common.h"

#include <Eigen/Dense>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using graniq::ErrorCode;
using graniq::MapForm;
using graniq_test::expectMapNear;
using Map = graniq_test::TestMap;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPattern = 1e-8;  // amplitude of the known residual, metres

using Mask = std::function<bool(int r, int c)>;

// The known residual: a short, oblique wave of kPattern, far from any form of
// low degree over the map.
double pattern(int r, int c) { return kPattern * std::sin(2.1 * c + 0.3) * std::cos(1.7 * r - 0.2); }

// The form of total degree n in x = c dx, y = r dy (metres), coefficients
// drawn once: each term of degree 1 and more reaches about a hundredth of the
// map's extent (a tilt near 1e-2), a hundred times the pattern.
double formAt(int n, const std::vector<double>& coefficients, double x, double y, double extent) {
  double f = 0.0;
  std::size_t k = 0;
  for (int d = 0; d <= n; ++d) {
    for (int j = 0; j <= d; ++j, ++k) {
      f += coefficients[k] * std::pow(x / extent, d - j) * std::pow(y / extent, j) * (d == 0 ? 1.0 : extent * 1e-2);
    }
  }
  return f;
}

struct FormCase {
  const char* name;
  MapForm form;
  int degree;
  int rows, columns;
  double dx, dy;
  Mask mask;
  double share;  // how far the residual may stray from the pattern, in kPattern: its share in the form's span
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

int degreeOf(const FormCase& c) { return c.form == MapForm::plane ? 1 : c.form == MapForm::none ? 0 : c.degree; }

// The case's form plus the known pattern; `form_part` receives the form alone.
Map formedMap(const FormCase& c, double offset, std::vector<double>* form_part = nullptr) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
  const int n = degreeOf(c);
  std::vector<double> coefficients((n + 1) * (n + 2) / 2);
  for (double& a : coefficients) a = coefficient(rng);
  const double extent = std::max(c.rows * c.dy, c.columns * c.dx);
  auto form = [&](int r, int col) { return offset + formAt(n, coefficients, col * c.dx, r * c.dy, extent); };
  if (form_part != nullptr) {
    for (int r = 0; r < c.rows; ++r) {
      for (int col = 0; col < c.columns; ++col) form_part->push_back(form(r, col));
    }
  }
  return graniq_test::makeTestMap(
      c.rows, c.columns, c.dx, c.dy, [&](int r, int col) { return form(r, col) + pattern(r, col); }, c.mask);
}

// Least squares as written: every monomial x^i y^j, i + j <= n, in node units
// about the map's centre, solved by column-pivoting QR; the heights minus the fit.
std::vector<double> plainResidual(const Map& m, int n) {
  std::vector<std::size_t> nodes;
  for (std::size_t i = 0; i < m.z.size(); ++i) {
    if (m.ok(i)) nodes.push_back(i);
  }
  const int terms = (n + 1) * (n + 2) / 2;
  auto row = [&](std::size_t i) {
    const double x = (double(i % m.columns) - 0.5 * (m.columns - 1)) / m.columns;
    const double y = (double(i / m.columns) - 0.5 * (m.rows - 1)) / m.rows;
    Eigen::RowVectorXd a(terms);
    int k = 0;
    for (int d = 0; d <= n; ++d) {
      for (int j = 0; j <= d; ++j) a(k++) = std::pow(x, d - j) * std::pow(y, j);
    }
    return a;
  };
  Eigen::MatrixXd A(nodes.size(), terms);
  Eigen::VectorXd z(nodes.size());
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    A.row(k) = row(nodes[k]);
    z(k) = m.z[nodes[k]];
  }
  const Eigen::VectorXd coefficients = A.colPivHouseholderQr().solve(z);
  std::vector<double> residual(m.z.size(), kNaN);
  for (std::size_t i : nodes) residual[i] = m.z[i] - row(i).dot(coefficients);
  return residual;
}

std::vector<double> removeForm(const Map& m, MapForm form, int degree, graniq::RemovedForm* removed = nullptr) {
  std::vector<double> residual;
  graniq::RemovedForm r;
  graniq::mapFormRemoval(m.view(), form, degree, residual, r);
  if (removed != nullptr) *removed = r;
  return residual;
}

bool band(int r, int) { return r < 14 || r > 19; }
bool holes(int r, int c) { return std::hypot(r - 30, c - 40) > 6 && std::hypot(r - 12, c - 70) > 4; }
bool bandAndHoles(int r, int c) { return band(r, c) && holes(r, c) && (r * 31 + c * 17) % 23 != 0; }

const FormCase kForms[] = {
    {"None", MapForm::none, 0, 40, 50, 1e-6, 1e-6, bandAndHoles, 0.0},
    {"Plane", MapForm::plane, 0, 48, 90, 1e-6, 1e-6, nullptr, 0.001},
    {"PlaneWithBandAndHoles", MapForm::plane, 0, 48, 90, 1e-6, 1e-6, bandAndHoles, 0.02},
    {"PlaneUnequalSpacing", MapForm::plane, 0, 60, 40, 0.5e-6, 3.7e-6, bandAndHoles, 0.02},
    {"Degree2", MapForm::polynomial, 2, 50, 80, 1e-6, 1e-6, bandAndHoles, 0.02},
    {"Degree3UnequalSpacing", MapForm::polynomial, 3, 70, 45, 2e-6, 0.8e-6, holes, 0.02},
    {"Degree4", MapForm::polynomial, 4, 64, 96, 1e-6, 1e-6, band, 0.02},
    {"Degree6WithBandAndHoles", MapForm::polynomial, 6, 80, 100, 1e-6, 1e-6, bandAndHoles, 0.06},
    // Seven rows carry a degree-6 form exactly: the pattern's rows share most.
    {"Degree6SevenRows", MapForm::polynomial, 6, 7, 120, 1e-6, 1e-6, nullptr, 0.2},
};

class FormRemoval : public ::testing::TestWithParam<FormCase> {};

// The residual is the plain least-squares residual, and that is the pattern
// up to its small share in the form's span.
TEST_P(FormRemoval, LeavesTheLeastSquaresResidualAndThePattern) {
  const FormCase& c = GetParam();
  std::vector<double> form_part;
  const Map m = formedMap(c, 0.0, &form_part);
  graniq::RemovedForm removed;
  const std::vector<double> residual = removeForm(m, c.form, c.degree, &removed);
  if (c.form == MapForm::none) {
    EXPECT_EQ(graniq_test::bitsOf(residual), graniq_test::bitsOf(m.z));
    EXPECT_EQ(removed.terms, 0u);
    return;
  }
  expectMapNear(m, residual, plainResidual(m, degreeOf(c)), 1e-6 * kPattern);
  std::vector<double> known(m.z.size());
  for (int r = 0; r < c.rows; ++r) {
    for (int col = 0; col < c.columns; ++col) known[r * c.columns + col] = pattern(r, col);
  }
  expectMapNear(m, residual, known, c.share * kPattern);

  // What was removed: the form, up to the pattern's share.
  double sum = 0.0, square = 0.0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < form_part.size(); ++i) {
    if (!m.ok(i)) continue;
    sum += form_part[i];
    ++n;
  }
  const double mean = sum / n;
  for (std::size_t i = 0; i < form_part.size(); ++i) {
    if (m.ok(i)) square += (form_part[i] - mean) * (form_part[i] - mean);
  }
  EXPECT_EQ(removed.terms, static_cast<std::size_t>((degreeOf(c) + 1) * (degreeOf(c) + 2) / 2));
  EXPECT_NEAR(removed.mean, mean, c.share * kPattern);
  EXPECT_NEAR(removed.rms, std::sqrt(square / n), c.share * kPattern);
}

// Heights in millimetres and spacing in millimetres: the residual in millimetres.
TEST_P(FormRemoval, GivesTheSameResultInAnyUnit) {
  const FormCase& c = GetParam();
  const Map m = formedMap(c, 0.0);
  Map mm = m;
  mm.dx *= 1000;
  mm.dy *= 1000;
  for (double& z : mm.z) z *= 1000;
  std::vector<double> scaled = removeForm(mm, c.form, c.degree);
  for (double& v : scaled) v /= 1000;
  expectMapNear(m, scaled, removeForm(m, c.form, c.degree), 1e-6 * kPattern);
}

INSTANTIATE_TEST_SUITE_P(Forms, FormRemoval, ::testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<FormCase>& info) { return info.param.name; });

// A stage position near 76 mm under nanometre roughness: the same residual as
// at zero height, to the rounding of the heights themselves (0.0762 * 2^-53).
TEST(FormRemoval, HeightsFarFromZeroKeepTheirPrecision) {
  for (const FormCase& c : kForms) {
    if (c.form == MapForm::none) continue;
    SCOPED_TRACE(c.name);
    const Map low = formedMap(c, 0.0), high = formedMap(c, 0.0762);
    expectMapNear(low, removeForm(high, c.form, c.degree), removeForm(low, c.form, c.degree), 4e-17);
  }
}

TEST(FormRemoval, IsBitIdenticalWhateverTheThreadCount) {
  const FormCase c{"", MapForm::polynomial, 6, 300, 200, 1e-6, 1e-6, bandAndHoles, 0.0};
  const Map m = formedMap(c, 3e-3);
  const auto runs = graniq_test::underThreadCounts([&] {
    graniq::RemovedForm removed;
    std::vector<double> residual = removeForm(m, c.form, c.degree, &removed);
    residual.push_back(removed.mean);
    residual.push_back(removed.rms);
    return graniq_test::bitsOf(residual);
  });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

TEST(FormRemoval, MayWriteOverTheHeightsItReads) {
  const Map m = formedMap(kForms[7], 1e-3);
  std::vector<double> in_place = m.z;
  graniq::HeightMapView v = m.view();
  v.heights = in_place.data();
  graniq::RemovedForm removed;
  graniq::mapFormRemoval(v, MapForm::polynomial, 6, in_place, removed);
  EXPECT_EQ(graniq_test::bitsOf(in_place), graniq_test::bitsOf(removeForm(m, MapForm::polynomial, 6)));
}

struct RefusalCase {
  const char* name;
  MapForm form;
  int degree;
  Mask mask;
  std::function<void(Map&, graniq::HeightMapView&)> spoil;
  graniq::ErrorCode code;
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class FormRemovalRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(FormRemovalRefuses, WithTheSettingAndTheCount) {
  const RefusalCase& c = GetParam();
  Map m = formedMap({"", MapForm::plane, 0, 20, 24, 1e-6, 1e-6, c.mask, 0.0}, 0.0);
  graniq::HeightMapView v = m.view();
  if (c.spoil) c.spoil(m, v);
  std::vector<double> residual;
  graniq::RemovedForm removed;
  const graniq_test::Failure f =
      graniq_test::failureOf([&] { graniq::mapFormRemoval(v, c.form, c.degree, residual, removed); });
  EXPECT_EQ(f.code, static_cast<int>(c.code)) << f.text;
  EXPECT_THAT(f.text, ::testing::HasSubstr(c.message));
  EXPECT_TRUE(residual.empty()) << "refused before writing";
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FormRemovalRefuses,
    ::testing::Values(
        RefusalCase{"DegreeOne", MapForm::polynomial, 1, nullptr, nullptr, ErrorCode::Option,
                    "mapFormRemoval: degree of a polynomial form must be 2 to 6, got 1"},
        RefusalCase{"DegreeSeven", MapForm::polynomial, 7, nullptr, nullptr, ErrorCode::Option, "got 7"},
        RefusalCase{"UnknownForm", static_cast<MapForm>(9), 0, nullptr, nullptr, ErrorCode::Option,
                    "form must be none, plane or polynomial, got 9"},
        RefusalCase{"TwoNodesForAPlane", MapForm::plane, 0, [](int r, int c) { return r == 3 && c < 2; }, nullptr,
                    ErrorCode::NoArea, "a plane form (3 terms) needs at least as many valid nodes, the map has 2"},
        RefusalCase{"FourteenNodesForDegreeFour", MapForm::polynomial, 4,
                    [](int r, int c) { return r < 2 && c < 7; }, nullptr, ErrorCode::NoArea,
                    "a polynomial form of degree 4 (15 terms) needs at least as many valid nodes, the map has 14"},
        RefusalCase{"PlaneOnOneRow", MapForm::plane, 0, [](int r, int) { return r == 5; }, nullptr,
                    ErrorCode::NoArea, "the 24 valid nodes do not determine a plane form (3 terms): they lie in one row"},
        RefusalCase{"PlaneInOneColumn", MapForm::plane, 0, [](int, int c) { return c == 5; }, nullptr,
                    ErrorCode::NoArea, "the 20 valid nodes do not determine a plane form (3 terms): they lie in one column"},
        RefusalCase{"PlaneOnADiagonal", MapForm::plane, 0, [](int r, int c) { return r == c; }, nullptr,
                    ErrorCode::NoArea, "the 20 valid nodes do not determine a plane form (3 terms) (too few distinct rows"},
        RefusalCase{"DegreeSixOnFourRows", MapForm::polynomial, 6, [](int r, int) { return r % 5 == 0; }, nullptr,
                    ErrorCode::NoArea, "do not determine a polynomial form of degree 6 (28 terms)"},
        RefusalCase{"NaNAtAValidNode", MapForm::plane, 0, nullptr,
                    [](Map& m, graniq::HeightMapView&) { m.z[30] = kNaN; }, ErrorCode::Input,
                    "mapFormRemoval: map.heights at row 1, column 6 is nan at a valid node"},
        RefusalCase{"EmptyMap", MapForm::none, 0, nullptr, [](Map&, graniq::HeightMapView& v) { v.columns = 0; },
                    ErrorCode::Input, "mapFormRemoval: map is empty"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
