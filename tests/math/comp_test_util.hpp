// What the complex suites share: one traits type per complex type, so each table runs on both,
// and a normwise closeness check against a double-precision std::complex reference.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <iomanip>
#include <limits>

#include "zazavid/math/veroz_comp128.hpp"
#include "zazavid/math/veroz_comp64.hpp"

namespace comp_test {

struct c128 {
  using C = zazavid::cmp::cucomp128;
  using R = double;
  // Just below and just above the largest argument whose real exponential is finite.
  static constexpr double exp_finite = 709.78, exp_overflows = 709.79;
};
struct c64 {
  using C = zazavid::cmp::cucomp64;
  using R = float;
  static constexpr double exp_finite = 88.72, exp_overflows = 88.73;
};

template <class C>
std::complex<double> ref(const C& z) {
  return std::complex<double>(z.re, z.im);
}

// |got - want| <= ulps * eps(R) * |want|, measured on the whole complex value.
template <class C>
::testing::AssertionResult near(const C& got, const std::complex<double>& want, double ulps) {
  using R = decltype(got.re);
  const double err = std::abs(ref(got) - want);
  const double tol = ulps * std::numeric_limits<R>::epsilon() * std::abs(want);
  if (err <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << std::setprecision(17) << "got (" << got.re << ", " << got.im << ") want " << want
         << ": error " << err / (std::numeric_limits<R>::epsilon() * std::abs(want))
         << " ulp, allowed " << ulps;
}

}  // namespace comp_test
