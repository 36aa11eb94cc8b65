// cucomp64: the single-precision complex number, the float twin of cucomp128 with the same
// operations, formulas and edge behaviour evaluated in floats. There is no conversion and no
// mixed arithmetic between the two types.
//
// Inside zazavid::cmp an unqualified exp(x) on a float would convert x to a complex, so the real
// maths functions are always called qualified (::expf, ::logf, ::sinf ...).
#pragma once

#include <cfloat>
#include <cmath>
#include <type_traits>

#include "zazavid/math/veroz_common.hpp"
#include "zazavid/util/veroz_runtime.hpp"

namespace zazavid {
namespace cmp {

struct cucomp64 {
  float re, im;

  __host__ __device__ cucomp64() : re(0.0f), im(0.0f) {}
  __host__ __device__ cucomp64(const float& s) : re(s), im(0.0f) {}
  __host__ __device__ cucomp64(const float& s1, const float& s2) : re(s1), im(s2) {}
  cucomp64(const cucomp64&) = default;
  cucomp64& operator=(const cucomp64&) = default;
  ~cucomp64() = default;

  __host__ __device__ cucomp64& operator=(const float& s) {
    re = s;
    im = 0.0f;
    return *this;
  }

  // Index 0 reaches re, every other index (negative ones included) im. The mutable form takes a
  // modifiable int&, so a literal index always selects the const form.
  __host__ __device__ float& operator[](int& k) { return k == 0 ? re : im; }
  __host__ __device__ const float& operator[](const int& k) const { return k == 0 ? re : im; }

  __host__ __device__ cucomp64 operator+(const cucomp64& b) const {
    return cucomp64(re + b.re, im + b.im);
  }
  __host__ __device__ cucomp64 operator-(const cucomp64& b) const {
    return cucomp64(re - b.re, im - b.im);
  }
  __host__ __device__ cucomp64 operator*(const cucomp64& b) const {
    return cucomp64(re * b.re - im * b.im, im * b.re + b.im * re);
  }
  // No scaling: a zero divisor gives d = 0 and so infinities or NaN.
  __host__ __device__ cucomp64 operator/(const cucomp64& b) const {
    const float d = b.re * b.re + b.im * b.im;
    return cucomp64((b.re * re + b.im * im) / d, (im * b.re - b.im * re) / d);
  }

  // IEEE equality part by part: -0 equals +0 and NaN equals nothing.
  __host__ __device__ bool operator==(const cucomp64& b) const { return re == b.re && im == b.im; }
  __host__ __device__ bool operator!=(const cucomp64& b) const { return !(*this == b); }
  // Lexicographic order, real part first.
  __host__ __device__ bool operator>(const cucomp64& b) const {
    return re > b.re || (re == b.re && im > b.im);
  }
  __host__ __device__ bool operator<(const cucomp64& b) const {
    return re < b.re || (re == b.re && im < b.im);
  }
  __host__ __device__ bool operator>=(const cucomp64& b) const { return *this == b || *this > b; }
  __host__ __device__ bool operator<=(const cucomp64& b) const { return *this == b || *this < b; }

  __host__ __device__ bool isnan() const { return re != re || im != im; }
  __host__ __device__ bool isinf() const {
    return re > FLT_MAX || re < -FLT_MAX || im > FLT_MAX || im < -FLT_MAX;
  }
  // -0 counts as 0, so zero is both real and imaginary.
  __host__ __device__ bool isreal() const { return im == 0.0f; }
  __host__ __device__ bool isimag() const { return re == 0.0f; }
  __host__ __device__ bool iszero() const { return re == 0.0f && im == 0.0f; }

  __host__ __device__ float mag() const { return ::sqrtf(re * re + im * im); }
  __host__ __device__ float abs() const { return mag(); }
  // In [0, 2*pi), the cut along the positive real axis; 0 when the magnitude is 0 or NaN.
  // A negative angle is moved up in double (2*pi from the double pi) and rounded back to float.
  __host__ __device__ float arg() const {
    if (!(mag() > 0.0f)) return 0.0f;
    const float t = ::atan2f(im, re);
    return t < 0.0f ? static_cast<float>(static_cast<double>(t) + 2.0 * pi) : t;
  }
  __host__ __device__ cucomp64 conj() const { return cucomp64(re, -im); }

  // Each compound operator computes from the values both operands held before the call, so
  // a *= a and a /= a see a's old value throughout.
  __host__ __device__ cucomp64& operator+=(const cucomp64& b) {
    const float r = re + b.re, i = im + b.im;
    re = r;
    im = i;
    return *this;
  }
  __host__ __device__ cucomp64& operator-=(const cucomp64& b) {
    const float r = re - b.re, i = im - b.im;
    re = r;
    im = i;
    return *this;
  }
  __host__ __device__ cucomp64& operator*=(const cucomp64& b) {
    const float r = re * b.re - im * b.im, i = im * b.re + b.im * re;
    re = r;
    im = i;
    return *this;
  }
  __host__ __device__ cucomp64& operator/=(const cucomp64& b) {
    const float d = b.re * b.re + b.im * b.im;
    const float r = (b.re * re + b.im * im) / d, i = (im * b.re - b.im * re) / d;
    re = r;
    im = i;
    return *this;
  }
  // A real operand: += and -= touch re only; *= and /= scale both parts.
  __host__ __device__ cucomp64& operator+=(const float& s) {
    re += s;
    return *this;
  }
  __host__ __device__ cucomp64& operator-=(const float& s) {
    re -= s;
    return *this;
  }
  __host__ __device__ cucomp64& operator*=(const float& s) {
    re *= s;
    im *= s;
    return *this;
  }
  __host__ __device__ cucomp64& operator/=(const float& s) {
    re /= s;
    im /= s;
    return *this;
  }
};

static_assert(sizeof(cucomp64) == 8 && std::is_trivially_copyable<cucomp64>::value,
              "cucomp64 is two packed floats, copied byte for byte");

__host__ __device__ inline cucomp64 operator+(const cucomp64& z, const float& s) {
  return cucomp64(z.re + s, z.im);
}
__host__ __device__ inline cucomp64 operator-(const cucomp64& z, const float& s) {
  return cucomp64(z.re - s, z.im);
}
__host__ __device__ inline cucomp64 operator*(const cucomp64& z, const float& s) {
  return cucomp64(z.re * s, z.im * s);
}
__host__ __device__ inline cucomp64 operator/(const cucomp64& z, const float& s) {
  return cucomp64(z.re / s, z.im / s);
}
__host__ __device__ inline cucomp64 operator+(const float& s, const cucomp64& z) {
  return cucomp64(s + z.re, z.im);
}
__host__ __device__ inline cucomp64 operator-(const float& s, const cucomp64& z) {
  return cucomp64(s - z.re, -z.im);
}
__host__ __device__ inline cucomp64 operator*(const float& s, const cucomp64& z) {
  return cucomp64(s * z.re, s * z.im);
}
__host__ __device__ inline cucomp64 operator/(const float& s, const cucomp64& z) {
  const float d = z.re * z.re + z.im * z.im;
  return cucomp64((z.re * s) / d, ((-s) * z.im) / d);
}
__host__ __device__ inline cucomp64 operator-(const cucomp64& z) { return cucomp64(-z.re, -z.im); }

__host__ __device__ inline float arg(const cucomp64& z) { return z.arg(); }
__host__ __device__ inline float abs(const cucomp64& z) { return z.mag(); }
__host__ __device__ inline cucomp64 conj(const cucomp64& z) { return z.conj(); }
__host__ __device__ inline float real(const cucomp64& z) { return z.re; }
__host__ __device__ inline float imag(const cucomp64& z) { return z.im; }

// One real exponential serves both parts. exp((89, 0)) is (+inf, NaN): inf * sin(0).
__host__ __device__ inline cucomp64 exp(const cucomp64& z) {
  const float e = ::expf(z.re);
  return cucomp64(e * ::cosf(z.im), e * ::sinf(z.im));
}
// The real part from the float magnitude; the imaginary part is the double-precision argument of
// the widened parts, rounded to float. So it may differ from arg() in the last bit, and it is
// still computed when the float magnitude underflows to 0 (the real part is then -inf).
__host__ __device__ inline cucomp64 log(const cucomp64& z) {
  const double re = z.re, im = z.im;
  double a = 0.0;
  if (::sqrt(re * re + im * im) > 0.0) {
    const double t = ::atan2(im, re);
    a = t < 0.0 ? t + 2.0 * pi : t;
  }
  return cucomp64(::logf(z.mag()), static_cast<float>(a));
}
// exp(log(a) * b); (0, 0) whenever a's float magnitude is not above 0.
__host__ __device__ inline cucomp64 pow(const cucomp64& a, const cucomp64& b) {
  if (a.mag() > 0.0f) return exp(log(a) * b);
  return cucomp64(0.0f, 0.0f);
}

// sin z = (exp(jz) - exp(kz)) / 2j and cos z = (exp(jz) + exp(kz)) / 2 with j = (0, 1) and
// k = (-0, -1), all in complex arithmetic: an imaginary part beyond about 88.72 in magnitude
// overflows one exponential and gives NaN parts.
__host__ __device__ inline cucomp64 sin(const cucomp64& z) {
  const cucomp64 j(0.0f, 1.0f), k(-0.0f, -1.0f);
  return (exp(j * z) - exp(k * z)) / cucomp64(0.0f, 2.0f);
}
__host__ __device__ inline cucomp64 cos(const cucomp64& z) {
  const cucomp64 j(0.0f, 1.0f), k(-0.0f, -1.0f);
  return (exp(j * z) + exp(k * z)) / cucomp64(2.0f, 0.0f);
}
__host__ __device__ inline cucomp64 tan(const cucomp64& z) { return sin(z) / cos(z); }

// The halving is a complex division by (2, 0), not a multiplication by 0.5.
__host__ __device__ inline cucomp64 sinh(const cucomp64& z) {
  return (exp(z) - exp(-z)) / cucomp64(2.0f, 0.0f);
}
__host__ __device__ inline cucomp64 cosh(const cucomp64& z) {
  return (exp(z) + exp(-z)) / cucomp64(2.0f, 0.0f);
}
__host__ __device__ inline cucomp64 tanh(const cucomp64& z) { return sinh(z) / cosh(z); }

// z / |z|, both parts divided by the float magnitude; (0, 0) when it is not above 0.
__host__ __device__ inline cucomp64 csgn(const cucomp64& z) {
  const float m = z.mag();
  if (m > 0.0f) return z / m;
  return cucomp64(0.0f, 0.0f);
}

// Prints the type's sizes in bits and a few sums, products and quotients of (1, 1) and (1, -1).
void test_cucomp64_1();

}  // namespace cmp
}  // namespace zazavid
