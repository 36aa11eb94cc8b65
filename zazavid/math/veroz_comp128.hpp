// cucomp128: the double-precision complex number, a plain value type for host and device code.
// The elementary functions are built from the real exponential, logarithm, sine, cosine, atan2
// and square root by textbook identities; nothing guards against overflow or a zero divisor.
//
// Inside zazavid::cmp an unqualified exp(x) on a double would convert x to a complex, so the
// real maths functions are always called qualified (::exp, ::log, ::sin ...).
#pragma once

#include <cfloat>
#include <cmath>
#include <type_traits>

#include "zazavid/math/veroz_common.hpp"
#include "zazavid/util/veroz_runtime.hpp"

namespace zazavid {
namespace cmp {

struct cucomp128 {
  double re, im;

  __host__ __device__ cucomp128() : re(0.0), im(0.0) {}
  __host__ __device__ cucomp128(const double& s) : re(s), im(0.0) {}
  __host__ __device__ cucomp128(const double& s1, const double& s2) : re(s1), im(s2) {}
  cucomp128(const cucomp128&) = default;
  cucomp128& operator=(const cucomp128&) = default;
  ~cucomp128() = default;

  __host__ __device__ cucomp128& operator=(const double& s) {
    re = s;
    im = 0.0;
    return *this;
  }

  // Index 0 reaches re, every other index (negative ones included) im. The mutable form takes a
  // modifiable int&, so a literal index always selects the const form.
  __host__ __device__ double& operator[](int& k) { return k == 0 ? re : im; }
  __host__ __device__ const double& operator[](const int& k) const { return k == 0 ? re : im; }

  __host__ __device__ cucomp128 operator+(const cucomp128& b) const {
    return cucomp128(re + b.re, im + b.im);
  }
  __host__ __device__ cucomp128 operator-(const cucomp128& b) const {
    return cucomp128(re - b.re, im - b.im);
  }
  __host__ __device__ cucomp128 operator*(const cucomp128& b) const {
    return cucomp128(re * b.re - im * b.im, im * b.re + b.im * re);
  }
  // No scaling: a zero divisor gives d = 0 and so infinities or NaN.
  __host__ __device__ cucomp128 operator/(const cucomp128& b) const {
    const double d = b.re * b.re + b.im * b.im;
    return cucomp128((b.re * re + b.im * im) / d, (im * b.re - b.im * re) / d);
  }

  // IEEE equality part by part: -0 equals +0 and NaN equals nothing.
  __host__ __device__ bool operator==(const cucomp128& b) const { return re == b.re && im == b.im; }
  __host__ __device__ bool operator!=(const cucomp128& b) const { return !(*this == b); }
  // Lexicographic order, real part first.
  __host__ __device__ bool operator>(const cucomp128& b) const {
    return re > b.re || (re == b.re && im > b.im);
  }
  __host__ __device__ bool operator<(const cucomp128& b) const {
    return re < b.re || (re == b.re && im < b.im);
  }
  __host__ __device__ bool operator>=(const cucomp128& b) const { return *this == b || *this > b; }
  __host__ __device__ bool operator<=(const cucomp128& b) const { return *this == b || *this < b; }

  __host__ __device__ bool isnan() const { return re != re || im != im; }
  __host__ __device__ bool isinf() const {
    return re > DBL_MAX || re < -DBL_MAX || im > DBL_MAX || im < -DBL_MAX;
  }
  // -0 counts as 0, so zero is both real and imaginary.
  __host__ __device__ bool isreal() const { return im == 0.0; }
  __host__ __device__ bool isimag() const { return re == 0.0; }
  __host__ __device__ bool iszero() const { return re == 0.0 && im == 0.0; }

  __host__ __device__ double mag() const { return ::sqrt(re * re + im * im); }
  __host__ __device__ double abs() const { return mag(); }
  // In [0, 2*pi), the cut along the positive real axis; 0 when the magnitude is 0 or NaN.
  // (1, -0) gives -0, as atan2 returns it.
  __host__ __device__ double arg() const {
    if (!(mag() > 0.0)) return 0.0;
    const double t = ::atan2(im, re);
    return t < 0.0 ? t + 2.0 * pi : t;
  }
  __host__ __device__ cucomp128 conj() const { return cucomp128(re, -im); }

  // Each compound operator computes from the values both operands held before the call, so
  // a *= a and a /= a see a's old value throughout.
  __host__ __device__ cucomp128& operator+=(const cucomp128& b) {
    const double r = re + b.re, i = im + b.im;
    re = r;
    im = i;
    return *this;
  }
  __host__ __device__ cucomp128& operator-=(const cucomp128& b) {
    const double r = re - b.re, i = im - b.im;
    re = r;
    im = i;
    return *this;
  }
  __host__ __device__ cucomp128& operator*=(const cucomp128& b) {
    const double r = re * b.re - im * b.im, i = im * b.re + b.im * re;
    re = r;
    im = i;
    return *this;
  }
  __host__ __device__ cucomp128& operator/=(const cucomp128& b) {
    const double d = b.re * b.re + b.im * b.im;
    const double r = (b.re * re + b.im * im) / d, i = (im * b.re - b.im * re) / d;
    re = r;
    im = i;
    return *this;
  }
  // A real operand: += and -= touch re only; *= and /= scale both parts.
  __host__ __device__ cucomp128& operator+=(const double& s) {
    re += s;
    return *this;
  }
  __host__ __device__ cucomp128& operator-=(const double& s) {
    re -= s;
    return *this;
  }
  __host__ __device__ cucomp128& operator*=(const double& s) {
    re *= s;
    im *= s;
    return *this;
  }
  __host__ __device__ cucomp128& operator/=(const double& s) {
    re /= s;
    im /= s;
    return *this;
  }
};

static_assert(sizeof(cucomp128) == 16 && std::is_trivially_copyable<cucomp128>::value,
              "cucomp128 is two packed doubles, copied byte for byte");

__host__ __device__ inline cucomp128 operator+(const cucomp128& z, const double& s) {
  return cucomp128(z.re + s, z.im);
}
__host__ __device__ inline cucomp128 operator-(const cucomp128& z, const double& s) {
  return cucomp128(z.re - s, z.im);
}
__host__ __device__ inline cucomp128 operator*(const cucomp128& z, const double& s) {
  return cucomp128(z.re * s, z.im * s);
}
__host__ __device__ inline cucomp128 operator/(const cucomp128& z, const double& s) {
  return cucomp128(z.re / s, z.im / s);
}
__host__ __device__ inline cucomp128 operator+(const double& s, const cucomp128& z) {
  return cucomp128(s + z.re, z.im);
}
__host__ __device__ inline cucomp128 operator-(const double& s, const cucomp128& z) {
  return cucomp128(s - z.re, -z.im);
}
__host__ __device__ inline cucomp128 operator*(const double& s, const cucomp128& z) {
  return cucomp128(s * z.re, s * z.im);
}
__host__ __device__ inline cucomp128 operator/(const double& s, const cucomp128& z) {
  const double d = z.re * z.re + z.im * z.im;
  return cucomp128((z.re * s) / d, ((-s) * z.im) / d);
}
__host__ __device__ inline cucomp128 operator-(const cucomp128& z) {
  return cucomp128(-z.re, -z.im);
}

__host__ __device__ inline double arg(const cucomp128& z) { return z.arg(); }
__host__ __device__ inline double abs(const cucomp128& z) { return z.mag(); }
__host__ __device__ inline cucomp128 conj(const cucomp128& z) { return z.conj(); }
__host__ __device__ inline double real(const cucomp128& z) { return z.re; }
__host__ __device__ inline double imag(const cucomp128& z) { return z.im; }

// One real exponential serves both parts. exp((710, 0)) is (+inf, NaN): inf * sin(0).
__host__ __device__ inline cucomp128 exp(const cucomp128& z) {
  const double e = ::exp(z.re);
  return cucomp128(e * ::cos(z.im), e * ::sin(z.im));
}
// (log|z|, arg z): the imaginary part lies in [0, 2*pi); log((0, 0)) is (-inf, 0).
__host__ __device__ inline cucomp128 log(const cucomp128& z) {
  return cucomp128(::log(z.mag()), z.arg());
}
// exp(log(a) * b); (0, 0) whenever a's magnitude is not above 0, pow((0, 0), (0, 0)) included.
__host__ __device__ inline cucomp128 pow(const cucomp128& a, const cucomp128& b) {
  if (a.mag() > 0.0) return exp(log(a) * b);
  return cucomp128(0.0, 0.0);
}

// sin z = (exp(jz) - exp(kz)) / 2j and cos z = (exp(jz) + exp(kz)) / 2 with j = (0, 1) and
// k = (-0, -1), all in complex arithmetic: an imaginary part beyond about 709.78 in magnitude
// overflows one exponential and gives NaN in both parts.
__host__ __device__ inline cucomp128 sin(const cucomp128& z) {
  const cucomp128 j(0.0, 1.0), k(-0.0, -1.0);
  return (exp(j * z) - exp(k * z)) / cucomp128(0.0, 2.0);
}
__host__ __device__ inline cucomp128 cos(const cucomp128& z) {
  const cucomp128 j(0.0, 1.0), k(-0.0, -1.0);
  return (exp(j * z) + exp(k * z)) / cucomp128(2.0, 0.0);
}
__host__ __device__ inline cucomp128 tan(const cucomp128& z) { return sin(z) / cos(z); }

// The halving is a complex division by (2, 0), not a multiplication by 0.5.
__host__ __device__ inline cucomp128 sinh(const cucomp128& z) {
  return (exp(z) - exp(-z)) / cucomp128(2.0, 0.0);
}
__host__ __device__ inline cucomp128 cosh(const cucomp128& z) {
  return (exp(z) + exp(-z)) / cucomp128(2.0, 0.0);
}
__host__ __device__ inline cucomp128 tanh(const cucomp128& z) { return sinh(z) / cosh(z); }

// z / |z|, both parts divided by the magnitude; (0, 0) when the magnitude is not above 0.
__host__ __device__ inline cucomp128 csgn(const cucomp128& z) {
  const double m = z.mag();
  if (m > 0.0) return z / m;
  return cucomp128(0.0, 0.0);
}

// Prints the type's sizes in bits and a few sums, products and quotients of (1, 1) and (1, -1).
void test_cucomp128_1();

}  // namespace cmp
}  // namespace zazavid
