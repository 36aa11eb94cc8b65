// Natural logarithm and the sine and cosine of 2 pi u in single and double precision, written
// once with zazavid::rn operations, so the host and a GPU compute the same bits (no library
// call, no contraction into fused multiply-adds). Branch-free apart from selects, so loops over
// them vectorise. Largest errors measured against references in extended precision (glibc's
// long double logl, sinl, cosl) over every float of the range, or over 10^8 doubles (a third
// uniform in [0, 1), a third uniform over the bit patterns of (0, 1), a third within 2^-29 of 1):
//   log(float)        0.86 ulp over every positive finite float
//   log(double)       0.87 ulp on (0, 1]
//   sincos2pi(float)  1.74 ulp (sine and cosine) over every float of [0, 1]
//   sincos2pi(double) 1.63 ulp (sine and cosine) on [0, 1)
#pragma once

#include <cstdint>
#include <cstring>

#include "zazavid/util/veroz_rounding.hpp"
#include "zazavid/util/veroz_runtime.hpp"

namespace zazavid {
namespace portable {

namespace detail {

__host__ __device__ __forceinline__ uint32_t bits(float x) {
  uint32_t b;
  memcpy(&b, &x, sizeof b);
  return b;
}
__host__ __device__ __forceinline__ float float_from_bits(uint32_t b) {
  float x;
  memcpy(&x, &b, sizeof x);
  return x;
}
__host__ __device__ __forceinline__ uint64_t bits(double x) {
  uint64_t b;
  memcpy(&b, &x, sizeof b);
  return b;
}
__host__ __device__ __forceinline__ double double_from_bits(uint64_t b) {
  double x;
  memcpy(&x, &b, sizeof x);
  return x;
}

// c + z * acc, rounded after the product and after the sum: one Horner step.
__host__ __device__ __forceinline__ float horner(float acc, float z, float c) {
  return rn::add(c, rn::mul(z, acc));
}
__host__ __device__ __forceinline__ double horner(double acc, double z, double c) {
  return rn::add(c, rn::mul(z, acc));
}

// log(x) = e ln2 + log(m), m in [sqrt(1/2), sqrt(2)), and log(m) = log(1 + f) = 2 atanh(s)
// with s = f / (2 + f): the odd series 2s + 2s^3/3 + ..., |s| <= 0.1716 (the arrangement of
// fdlibm's log). ln 2 is split so that e * ln2_hi is exact.
constexpr float ln2_hi_f = 0x1.62e4p-1f;      // 16 significant bits
constexpr float ln2_lo_f = 0x1.7f7d1cp-20f;   // ln 2 - ln2_hi_f
constexpr double ln2_hi_d = 0x1.62e42feep-1;  // 32 significant bits
constexpr double ln2_lo_d = 0x1.a39ef35793c76p-33;

}  // namespace detail

// Natural logarithm of a positive finite x (subnormals included). Zero, negative, infinite and
// NaN arguments give unspecified values.
__host__ __device__ __forceinline__ float log(float x) {
  // Subnormals are scaled up by 2^23 first, exactly. The scale comes from integer arithmetic:
  // a select between x * 2^23 and x would be a conditional, possibly trapping, operation, and
  // would keep loops over log from vectorising.
  const uint32_t sub = detail::bits(x) < 0x00800000u ? 1u : 0u;
  const float xs = rn::mul(x, detail::float_from_bits(0x3F800000u + sub * (23u << 23)));
  const uint32_t b = detail::bits(xs);
  const uint32_t mant = b & 0x007FFFFFu;
  const uint32_t big = mant > 0x003504F3u ? 1u : 0u;  // m >= sqrt(2): halve it
  const int e =
      static_cast<int>(b >> 23) - 127 + static_cast<int>(big) - 23 * static_cast<int>(sub);
  const float m = detail::float_from_bits(mant | (big != 0u ? 0x3F000000u : 0x3F800000u));
  const float f = rn::sub(m, 1.0f);  // exact
  const float s = rn::div(f, rn::add(2.0f, f));
  const float z = rn::mul(s, s);
  float p = 2.0f / 9.0f;
  p = detail::horner(p, z, 2.0f / 7.0f);
  p = detail::horner(p, z, 2.0f / 5.0f);
  p = detail::horner(p, z, 2.0f / 3.0f);
  const float r = rn::mul(z, p);
  const float hfsq = rn::mul(rn::mul(0.5f, f), f);
  const float ef = static_cast<float>(e);
  const float tail = rn::add(rn::mul(s, rn::add(hfsq, r)), rn::mul(ef, detail::ln2_lo_f));
  return rn::sub(rn::mul(ef, detail::ln2_hi_f), rn::sub(rn::sub(hfsq, tail), f));
}

__host__ __device__ __forceinline__ double log(double x) {
  const uint64_t sub = detail::bits(x) < 0x0010000000000000ull ? 1u : 0u;  // scale by 2^54
  const double xs =
      rn::mul(x, detail::double_from_bits(0x3FF0000000000000ull + sub * (54ull << 52)));
  const uint64_t b = detail::bits(xs);
  const uint64_t mant = b & 0x000FFFFFFFFFFFFFull;
  const bool big = mant > 0x0006A09E667F3BCDull;  // m >= sqrt(2): halve it
  const int e = static_cast<int>(b >> 52) - 1023 + (big ? 1 : 0) - 54 * static_cast<int>(sub);
  const double m =
      detail::double_from_bits(mant | (big ? 0x3FE0000000000000ull : 0x3FF0000000000000ull));
  const double f = rn::sub(m, 1.0);  // exact
  const double s = rn::div(f, rn::add(2.0, f));
  const double z = rn::mul(s, s);
  double p = 2.0 / 21.0;
  p = detail::horner(p, z, 2.0 / 19.0);
  p = detail::horner(p, z, 2.0 / 17.0);
  p = detail::horner(p, z, 2.0 / 15.0);
  p = detail::horner(p, z, 2.0 / 13.0);
  p = detail::horner(p, z, 2.0 / 11.0);
  p = detail::horner(p, z, 2.0 / 9.0);
  p = detail::horner(p, z, 2.0 / 7.0);
  p = detail::horner(p, z, 2.0 / 5.0);
  p = detail::horner(p, z, 2.0 / 3.0);
  const double r = rn::mul(z, p);
  const double hfsq = rn::mul(rn::mul(0.5, f), f);
  const double ed = static_cast<double>(e);
  const double tail = rn::add(rn::mul(s, rn::add(hfsq, r)), rn::mul(ed, detail::ln2_lo_d));
  return rn::sub(rn::mul(ed, detail::ln2_hi_d), rn::sub(rn::sub(hfsq, tail), f));
}

// *s = sin(2 pi u), *c = cos(2 pi u) for |u| <= 2^20 (u in turns). The reduction is exact:
// q = nearest integer to 4u, t = u - q/4 in [-1/8, 1/8]; polynomials in t give sin and cos of
// 2 pi t, and the quadrant q mod 4 swaps and negates them. Multiples of 1/4 give exact zeros
// and ones (signed: sin(2 pi * 0.5) is -0).
__host__ __device__ __forceinline__ void sincos2pi(float u, float* s, float* c) {
  constexpr float shifter = 0x1.8p23f;  // adding and subtracting it rounds to an integer
  const float qf = rn::sub(rn::add(rn::mul(u, 4.0f), shifter), shifter);
  const float t = rn::sub(u, rn::mul(qf, 0.25f));
  const float z = rn::mul(t, t);
  // Taylor series of sin(2 pi t) / t and cos(2 pi t) in z = t^2, coefficients
  // (-1)^k (2 pi)^n / n! rounded; over |t| <= 1/8 the first omitted terms are below 3e-9.
  float ps = 0x1.507834p+5f;
  ps = detail::horner(ps, z, -0x1.32d2ccp+6f);
  ps = detail::horner(ps, z, 0x1.466bc6p+6f);
  ps = detail::horner(ps, z, -0x1.4abbcep+5f);
  ps = detail::horner(ps, z, 0x1.921fb6p+2f);
  float pc = -0x1.a6d1f2p+4f;
  pc = detail::horner(pc, z, 0x1.e1f506p+5f);
  pc = detail::horner(pc, z, -0x1.55d3c8p+6f);
  pc = detail::horner(pc, z, 0x1.03c1f0p+6f);
  pc = detail::horner(pc, z, -0x1.3bd3ccp+4f);
  const float st = rn::mul(t, ps);
  const float ct = rn::add(1.0f, rn::mul(z, pc));
  const int q = static_cast<int>(qf);
  const float sv = (q & 1) != 0 ? ct : st;
  const float cv = (q & 1) != 0 ? st : ct;
  *s = (q & 2) != 0 ? -sv : sv;
  *c = ((q + 1) & 2) != 0 ? -cv : cv;
}

__host__ __device__ __forceinline__ void sincos2pi(double u, double* s, double* c) {
  constexpr double shifter = 0x1.8p52;
  const double qf = rn::sub(rn::add(rn::mul(u, 4.0), shifter), shifter);
  const double t = rn::sub(u, rn::mul(qf, 0.25));
  const double z = rn::mul(t, t);
  // The same series to (2 pi t)^17 and (2 pi t)^16: first omitted terms below 3e-18.
  double ps = 0x1.aaec32af93359p-4;
  ps = detail::horner(ps, z, -0x1.6fadb9f155744p-1);
  ps = detail::horner(ps, z, 0x1.e8f434d018d63p+1);
  ps = detail::horner(ps, z, -0x1.e3074fde8871fp+3);
  ps = detail::horner(ps, z, 0x1.50783487ee782p+5);
  ps = detail::horner(ps, z, -0x1.32d2cce62bd86p+6);
  ps = detail::horner(ps, z, 0x1.466bc6775aae2p+6);
  ps = detail::horner(ps, z, -0x1.4abbce625be53p+5);
  ps = detail::horner(ps, z, 0x1.921fb54442d18p+2);
  double pc = 0x1.20c62c2f2d7f5p-2;
  pc = detail::horner(pc, z, -0x1.b6e24f44b128fp+0);
  pc = detail::horner(pc, z, 0x1.f9d38a3763cc3p+2);
  pc = detail::horner(pc, z, -0x1.a6d1f2a204a8cp+4);
  pc = detail::horner(pc, z, 0x1.e1f506891babbp+5);
  pc = detail::horner(pc, z, -0x1.55d3c7e3cbffap+6);
  pc = detail::horner(pc, z, 0x1.03c1f081b5ac4p+6);
  pc = detail::horner(pc, z, -0x1.3bd3cc9be45dep+4);
  const double st = rn::mul(t, ps);
  const double ct = rn::add(1.0, rn::mul(z, pc));
  const int q = static_cast<int>(qf);
  const double sv = (q & 1) != 0 ? ct : st;
  const double cv = (q & 1) != 0 ? st : ct;
  *s = (q & 2) != 0 ? -sv : sv;
  *c = ((q + 1) & 2) != 0 ? -cv : cv;
}

}  // namespace portable
}  // namespace zazavid
