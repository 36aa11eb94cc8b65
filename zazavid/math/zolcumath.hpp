// Scalar helpers for host and device code: absolute values, floored remainder, integer division,
// NaN-avoiding minimum and maximum, polar angle and azimuth/elevation.
//
// Note for code inside namespace zazavid: `fabs`, `mod`, `min`, `max` and `arg` name the
// functions below, so the C library's functions of those names must be called qualified
// (::fabs, ::fmod).
#pragma once

#include <climits>
#include <cmath>
#include <type_traits>

#include "zazavid/math/veroz_common.hpp"

namespace zazavid {

// -x when x < 0, else x: -0 stays -0 and NaN comes back unchanged, sign bit included.
__host__ __device__ inline double dabs(const double& x) { return x < 0 ? -x : x; }
__host__ __device__ inline float fabs(const float& x) { return x < 0 ? -x : x; }

// Floored remainder: the truncated remainder r of x by n, plus n when r < 0. For n > 0 the
// result lies in [0, n), except that n itself can come out of a tiny negative floating r.
// Floating n = 0 gives NaN.
__host__ __device__ inline double mod(const double& x, const double& n) {
  const double r = ::fmod(x, n);
  return r < 0 ? r + n : r;
}
__host__ __device__ inline float mod(const float& x, const float& n) {
  const float r = ::fmodf(x, n);
  return r < 0 ? r + n : r;
}

namespace detail {
// The integer forms are defined for every operand pair, so that no input can trap:
// - a zero divisor gives a itself, keeping a == truediv(a, n) * n + mod(a, n);
// - the most negative value divided by -1 has remainder 0 and quotient wrapped to itself;
// - the correction r + n of a negative divisor is taken modulo 2^bits (two's complement).
template <typename I>
__host__ __device__ inline I int_mod(I a, I n) {
  using U = std::make_unsigned_t<I>;
  if (n == 0) return a;
  if (n == -1) return 0;  // exact; avoids the trapping minimum / -1
  const I r = a % n;
  return r < 0 ? static_cast<I>(static_cast<U>(r) + static_cast<U>(n)) : r;
}

// Floor of a / b; 0 when b = 0; the most negative value divided by -1 wraps to itself.
template <typename I>
__host__ __device__ inline I int_truediv(I a, I b) {
  using U = std::make_unsigned_t<I>;
  if (b == 0) return 0;
  if (b == -1) return static_cast<I>(U(0) - static_cast<U>(a));
  const I q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
}  // namespace detail

__host__ __device__ inline int mod(const int& a, const int& n) { return detail::int_mod(a, n); }
__host__ __device__ inline long mod(const long& a, const long& n) {
  return detail::int_mod(a, n);
}

// Integer division rounded toward minus infinity (the floor of a / b); 0 for b = 0.
__host__ __device__ inline int truediv(const int& a, const int& b) {
  return detail::int_truediv(a, b);
}
__host__ __device__ inline long truediv(const long& a, const long& b) {
  return detail::int_truediv(a, b);
}

// Minimum and maximum that skip a NaN operand. On a tie min returns its first operand and max
// its second (visible only for zeros of opposite sign).
template <typename T>
__host__ __device__ inline T min(const T& a, const T& b) {
  static_assert(std::is_same<T, double>::value || std::is_same<T, float>::value,
                "zazavid::min is defined for double and float");
  if (a != a) return b;
  if (b != b) return a;
  return b < a ? b : a;
}
template <typename T>
__host__ __device__ inline T max(const T& a, const T& b) {
  static_assert(std::is_same<T, double>::value || std::is_same<T, float>::value,
                "zazavid::max is defined for double and float");
  if (a != a) return b;
  if (b != b) return a;
  return a > b ? a : b;
}

// Angle of the point (b, a) in [0, 2*pi): atan2(a, b) moved into range, measured from the
// direction of b towards a. 0 when the length is 0 (including underflow) or NaN.
__host__ __device__ inline double arg(const double& a, const double& b) {
  const double r = ::sqrt(a * a + b * b);
  if (!(r > 0)) return 0.0;
  const double t = ::atan2(a, b);
  return t < 0 ? t + 2.0 * pi : t;
}
// The same in single precision; the angle is widened to double before 2*pi is added.
__host__ __device__ inline double argf(const float& a, const float& b) {
  const float r = ::sqrtf(a * a + b * b);
  if (!(r > 0)) return 0.0;
  const double t = static_cast<double>(::atan2f(a, b));
  return t < 0 ? t + 2.0 * pi : t;
}

// Azimuth (from +y towards +x, in [0, 2*pi)) and elevation of the direction (x, y, z). The zero
// vector gives 0 and 0; a vertical direction gives azimuth 0 and elevation +-pi/2.
__host__ __device__ inline void get_azel(const double& x, const double& y, const double& z,
                                         double& az, double& el) {
  const double h2 = x * x + y * y;
  const double r = ::sqrt(z * z + h2);
  if (!(r > 0)) {
    az = 0.0;
    el = 0.0;
    return;
  }
  const double h = ::sqrt(h2);
  if (h > 0) {
    az = arg(x, y);
    el = ::atan(z / h);
  } else {
    az = 0.0;
    el = z > 0 ? pi / 2.0 : -pi / 2.0;
  }
}
// Pointer form: a null output is not written.
__host__ __device__ inline void get_azel(const double& x, const double& y, const double& z,
                                         double* az, double* el) {
  double a = 0.0, e = 0.0;
  get_azel(x, y, z, a, e);
  if (az != nullptr) *az = a;
  if (el != nullptr) *el = e;
}
__host__ __device__ inline void get_azelf(const float& x, const float& y, const float& z,
                                          float& az, float& el) {
  const float h2 = x * x + y * y;
  const float r = ::sqrtf(z * z + h2);
  if (!(r > 0)) {
    az = 0.0f;
    el = 0.0f;
    return;
  }
  const float h = ::sqrtf(h2);
  if (h > 0) {
    az = static_cast<float>(argf(x, y));
    el = ::atanf(z / h);
  } else {
    az = 0.0f;
    el = z > 0 ? pif / 2.0f : -pif / 2.0f;
  }
}

// Prints "pi = 3.1415926535897936".
void test_zolcumath1();

}  // namespace zazavid
