// Eight 32-bit lanes for output walks that take the execution layer's ISA tag
// (zazavid/util/veroz_exec.hpp). u32x8<Isa>, f32x8<Isa> and f64x8<Isa> (eight double lanes, for
// float sums taken in double precision) are values held in registers; every operation has an
// isa_generic form, plain code for any processor and the GPU, and an isa_avx2 form with AVX2
// intrinsics where the CPU back end has an AVX2 clone. Both forms give the same bits: integer
// operations are exact, and the float and double operations are single IEEE operations rounded
// to nearest, as their scalar counterparts.
//
// The isa_avx2 forms carry target("avx2"), so they can be inlined only into code compiled for
// AVX2 (the clone) and must be called only there, or after checking avx2_available(). Code that
// takes or returns their values must be inlined there too (__forceinline__ functions; a lambda
// is not): a call between code compiled with and without AVX passes those values in different
// registers.
#pragma once

#include <cstdint>
#include <cstring>

#include "zazavid/util/veroz_exec.hpp"
#include "zazavid/util/veroz_rounding.hpp"

#if ZAZAVID_EXEC_AVX2
#include <immintrin.h>
#endif

namespace zazavid {
namespace simd {

struct u32x8_lanes {
  uint32_t v[8];
};
struct f32x8_lanes {
  float v[8];
};
// Eight double lanes, for sums of float lanes taken in double precision.
struct f64x8_lanes {
  double v[8];
};

#if ZAZAVID_EXEC_AVX2
struct u32x8_avx2 {
  __m256i v;
};
struct f32x8_avx2 {
  __m256 v;
};
struct f64x8_avx2 {
  __m256d lo, hi;  // lanes 0 to 3, 4 to 7
};
#else
// No AVX2 clone in this build: the tag never reaches code here, and this keeps it well formed.
using u32x8_avx2 = u32x8_lanes;
using f32x8_avx2 = f32x8_lanes;
using f64x8_avx2 = f64x8_lanes;
#endif

template <typename Isa>
struct lanes_of;
template <>
struct lanes_of<exec::isa_generic> {
  using u32 = u32x8_lanes;
  using f32 = f32x8_lanes;
  using f64 = f64x8_lanes;
};
template <>
struct lanes_of<exec::isa_avx2> {
  using u32 = u32x8_avx2;
  using f32 = f32x8_avx2;
  using f64 = f64x8_avx2;
};

template <typename Isa>
using u32x8 = typename lanes_of<Isa>::u32;
template <typename Isa>
using f32x8 = typename lanes_of<Isa>::f32;
template <typename Isa>
using f64x8 = typename lanes_of<Isa>::f64;

// ---- plain forms ----

__host__ __device__ __forceinline__ u32x8_lanes splat(exec::isa_generic, uint32_t x) {
  u32x8_lanes r;
  for (int j = 0; j < 8; ++j) r.v[j] = x;
  return r;
}
// Lane j holds base + j (modulo 2^32).
__host__ __device__ __forceinline__ u32x8_lanes ramp(exec::isa_generic, uint32_t base) {
  u32x8_lanes r;
  for (int j = 0; j < 8; ++j) r.v[j] = base + static_cast<uint32_t>(j);
  return r;
}
__host__ __device__ __forceinline__ u32x8_lanes load(exec::isa_generic, const uint32_t* p) {
  u32x8_lanes r;
  for (int j = 0; j < 8; ++j) r.v[j] = p[j];
  return r;
}
__host__ __device__ __forceinline__ void store(exec::isa_generic, const u32x8_lanes& a,
                                               uint32_t* p) {
  for (int j = 0; j < 8; ++j) p[j] = a.v[j];
}
__host__ __device__ __forceinline__ void store(exec::isa_generic, const f32x8_lanes& a, float* p) {
  for (int j = 0; j < 8; ++j) p[j] = a.v[j];
}
__host__ __device__ __forceinline__ u32x8_lanes add(exec::isa_generic, const u32x8_lanes& a,
                                                    const u32x8_lanes& b) {
  u32x8_lanes r;
  for (int j = 0; j < 8; ++j) r.v[j] = a.v[j] + b.v[j];
  return r;
}
__host__ __device__ __forceinline__ u32x8_lanes bxor(exec::isa_generic, const u32x8_lanes& a,
                                                     const u32x8_lanes& b) {
  u32x8_lanes r;
  for (int j = 0; j < 8; ++j) r.v[j] = a.v[j] ^ b.v[j];
  return r;
}
__host__ __device__ __forceinline__ u32x8_lanes band(exec::isa_generic, const u32x8_lanes& a,
                                                     const u32x8_lanes& b) {
  u32x8_lanes r;
  for (int j = 0; j < 8; ++j) r.v[j] = a.v[j] & b.v[j];
  return r;
}
__host__ __device__ __forceinline__ u32x8_lanes bor(exec::isa_generic, const u32x8_lanes& a,
                                                    const u32x8_lanes& b) {
  u32x8_lanes r;
  for (int j = 0; j < 8; ++j) r.v[j] = a.v[j] | b.v[j];
  return r;
}
// Lanes shifted right by s (0 <= s < 32), zeros coming in.
__host__ __device__ __forceinline__ u32x8_lanes shr(exec::isa_generic, const u32x8_lanes& a,
                                                    int s) {
  u32x8_lanes r;
  for (int j = 0; j < 8; ++j) r.v[j] = a.v[j] >> s;
  return r;
}
// Lane j: 1 where a[j] < b[j] as unsigned numbers, else 0.
__host__ __device__ __forceinline__ u32x8_lanes below(exec::isa_generic, const u32x8_lanes& a,
                                                      const u32x8_lanes& b) {
  u32x8_lanes r;
  for (int j = 0; j < 8; ++j) r.v[j] = a.v[j] < b.v[j] ? 1u : 0u;
  return r;
}
// hi and lo become the high and low 32 bits of the 64-bit products a[j] * m.
__host__ __device__ __forceinline__ void mulhilo(exec::isa_generic, const u32x8_lanes& a,
                                                 uint32_t m, u32x8_lanes& hi, u32x8_lanes& lo) {
  for (int j = 0; j < 8; ++j) {
    const uint64_t p = static_cast<uint64_t>(a.v[j]) * m;
    hi.v[j] = static_cast<uint32_t>(p >> 32);
    lo.v[j] = static_cast<uint32_t>(p);
  }
}
// Lane j: the lane read as a signed 32-bit integer, converted to float (rounded to nearest) and
// multiplied by scale (rounded to nearest).
__host__ __device__ __forceinline__ f32x8_lanes to_float_scaled(exec::isa_generic,
                                                                const u32x8_lanes& a,
                                                                float scale) {
  f32x8_lanes r;
  for (int j = 0; j < 8; ++j) {
    r.v[j] = rn::mul(static_cast<float>(static_cast<int32_t>(a.v[j])), scale);
  }
  return r;
}
// From four rows of eight lanes (row k, lane j: word k of item j) to the items' words in order:
// row q becomes words 8q .. 8q + 7 of the sequence item 0 words 0..3, item 1 words 0..3, ...
__host__ __device__ __forceinline__ void transpose4x8(exec::isa_generic, u32x8_lanes (&x)[4]) {
  uint32_t flat[32];
  for (int j = 0; j < 8; ++j) {
    for (int k = 0; k < 4; ++k) flat[4 * j + k] = x[k].v[j];
  }
  for (int q = 0; q < 4; ++q) {
    for (int j = 0; j < 8; ++j) x[q].v[j] = flat[8 * q + j];
  }
}

// Float lanes: IEEE single operations rounded to nearest, lane by lane. Masks are u32x8 lanes of
// all ones (true) or zero.
__host__ __device__ __forceinline__ f32x8_lanes splat(exec::isa_generic, float x) {
  f32x8_lanes r;
  for (int j = 0; j < 8; ++j) r.v[j] = x;
  return r;
}
__host__ __device__ __forceinline__ f32x8_lanes load(exec::isa_generic, const float* p) {
  f32x8_lanes r;
  for (int j = 0; j < 8; ++j) r.v[j] = p[j];
  return r;
}
#define ZAZAVID_LANES_OP(name, expr)                                                         \
  __host__ __device__ __forceinline__ f32x8_lanes name(exec::isa_generic, const f32x8_lanes& a, \
                                                       const f32x8_lanes& b) {               \
    f32x8_lanes r;                                                                           \
    for (int j = 0; j < 8; ++j) r.v[j] = expr;                                               \
    return r;                                                                                \
  }
ZAZAVID_LANES_OP(add, rn::add(a.v[j], b.v[j]))
ZAZAVID_LANES_OP(sub, rn::sub(a.v[j], b.v[j]))
ZAZAVID_LANES_OP(mul, rn::mul(a.v[j], b.v[j]))
ZAZAVID_LANES_OP(div, rn::div(a.v[j], b.v[j]))
#undef ZAZAVID_LANES_OP
__host__ __device__ __forceinline__ f32x8_lanes square(exec::isa_generic, const f32x8_lanes& a) {
  return mul(exec::isa_generic{}, a, a);
}
__host__ __device__ __forceinline__ f32x8_lanes sqrt(exec::isa_generic, const f32x8_lanes& a) {
  f32x8_lanes r;
  for (int j = 0; j < 8; ++j) r.v[j] = rn::sqrt(a.v[j]);
  return r;
}
// Lane j: all ones where a[j] > b[j] (false when either is NaN).
__host__ __device__ __forceinline__ u32x8_lanes greater(exec::isa_generic, const f32x8_lanes& a,
                                                        const f32x8_lanes& b) {
  u32x8_lanes r;
  for (int j = 0; j < 8; ++j) r.v[j] = a.v[j] > b.v[j] ? 0xFFFFFFFFu : 0u;
  return r;
}
// Lane j: a[j] where mask[j] is set, else b[j].
__host__ __device__ __forceinline__ f32x8_lanes select(exec::isa_generic, const u32x8_lanes& mask,
                                                       const f32x8_lanes& a,
                                                       const f32x8_lanes& b) {
  f32x8_lanes r;
  for (int j = 0; j < 8; ++j) r.v[j] = mask.v[j] ? a.v[j] : b.v[j];
  return r;
}
__host__ __device__ __forceinline__ u32x8_lanes bnot(exec::isa_generic, const u32x8_lanes& a) {
  u32x8_lanes r;
  for (int j = 0; j < 8; ++j) r.v[j] = ~a.v[j];
  return r;
}
// The bits of float lanes as integer lanes, and back.
__host__ __device__ __forceinline__ u32x8_lanes bits(exec::isa_generic, const f32x8_lanes& a) {
  u32x8_lanes r;
  std::memcpy(r.v, a.v, sizeof r.v);
  return r;
}
__host__ __device__ __forceinline__ f32x8_lanes from_bits(exec::isa_generic, const u32x8_lanes& a) {
  f32x8_lanes r;
  std::memcpy(r.v, a.v, sizeof r.v);
  return r;
}
// Bit j set where lane j of the mask is set (mask lanes all ones or zero).
__host__ __device__ __forceinline__ unsigned mask_bits(exec::isa_generic, const u32x8_lanes& mask) {
  unsigned r = 0;
  for (int j = 0; j < 8; ++j) r |= (mask.v[j] >> 31) << j;
  return r;
}
__host__ __device__ __forceinline__ bool any(exec::isa_generic, const u32x8_lanes& mask) {
  uint32_t acc = 0;
  for (int j = 0; j < 8; ++j) acc |= mask.v[j];
  return acc != 0;
}

// Double lanes: float lanes widened exactly, IEEE double sums and products rounded to nearest,
// and narrowed back to float rounded to nearest, lane by lane.
__host__ __device__ __forceinline__ f64x8_lanes widen(exec::isa_generic, const f32x8_lanes& a) {
  f64x8_lanes r;
  for (int j = 0; j < 8; ++j) r.v[j] = static_cast<double>(a.v[j]);
  return r;
}
__host__ __device__ __forceinline__ f64x8_lanes add(exec::isa_generic, const f64x8_lanes& a,
                                                    const f64x8_lanes& b) {
  f64x8_lanes r;
  for (int j = 0; j < 8; ++j) r.v[j] = rn::add(a.v[j], b.v[j]);
  return r;
}
__host__ __device__ __forceinline__ f64x8_lanes mul(exec::isa_generic, const f64x8_lanes& a,
                                                    double b) {
  f64x8_lanes r;
  for (int j = 0; j < 8; ++j) r.v[j] = rn::mul(a.v[j], b);
  return r;
}
__host__ __device__ __forceinline__ f32x8_lanes narrow(exec::isa_generic, const f64x8_lanes& a) {
  f32x8_lanes r;
  for (int j = 0; j < 8; ++j) r.v[j] = static_cast<float>(a.v[j]);
  return r;
}

// ---- AVX2 forms ----

#if ZAZAVID_EXEC_AVX2
#define ZAZAVID_AVX2_FN __attribute__((target("avx2"))) inline

ZAZAVID_AVX2_FN u32x8_avx2 splat(exec::isa_avx2, uint32_t x) {
  return u32x8_avx2{_mm256_set1_epi32(static_cast<int>(x))};
}
ZAZAVID_AVX2_FN u32x8_avx2 ramp(exec::isa_avx2, uint32_t base) {
  return u32x8_avx2{_mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(base)),
                                     _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))};
}
ZAZAVID_AVX2_FN u32x8_avx2 load(exec::isa_avx2, const uint32_t* p) {
  return u32x8_avx2{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
}
ZAZAVID_AVX2_FN void store(exec::isa_avx2, const u32x8_avx2& a, uint32_t* p) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.v);
}
ZAZAVID_AVX2_FN void store(exec::isa_avx2, const f32x8_avx2& a, float* p) {
  _mm256_storeu_ps(p, a.v);
}
ZAZAVID_AVX2_FN u32x8_avx2 add(exec::isa_avx2, const u32x8_avx2& a, const u32x8_avx2& b) {
  return u32x8_avx2{_mm256_add_epi32(a.v, b.v)};
}
ZAZAVID_AVX2_FN u32x8_avx2 bxor(exec::isa_avx2, const u32x8_avx2& a, const u32x8_avx2& b) {
  return u32x8_avx2{_mm256_xor_si256(a.v, b.v)};
}
ZAZAVID_AVX2_FN u32x8_avx2 band(exec::isa_avx2, const u32x8_avx2& a, const u32x8_avx2& b) {
  return u32x8_avx2{_mm256_and_si256(a.v, b.v)};
}
ZAZAVID_AVX2_FN u32x8_avx2 bor(exec::isa_avx2, const u32x8_avx2& a, const u32x8_avx2& b) {
  return u32x8_avx2{_mm256_or_si256(a.v, b.v)};
}
ZAZAVID_AVX2_FN u32x8_avx2 shr(exec::isa_avx2, const u32x8_avx2& a, int s) {
  return u32x8_avx2{_mm256_srl_epi32(a.v, _mm_cvtsi32_si128(s))};
}
// AVX2 compares signed lanes only: flipping the top bit of both sides orders them as unsigned.
ZAZAVID_AVX2_FN u32x8_avx2 below(exec::isa_avx2, const u32x8_avx2& a, const u32x8_avx2& b) {
  const __m256i top = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  const __m256i lt = _mm256_cmpgt_epi32(_mm256_xor_si256(b.v, top), _mm256_xor_si256(a.v, top));
  return u32x8_avx2{_mm256_srli_epi32(lt, 31)};
}
// vpmuludq multiplies the even lanes; the odd lanes are shifted down and multiplied too, and the
// two sets of products are blended back into place, with no cross-lane shuffles.
ZAZAVID_AVX2_FN void mulhilo(exec::isa_avx2, const u32x8_avx2& a, uint32_t m, u32x8_avx2& hi,
                             u32x8_avx2& lo) {
  const __m256i mm = _mm256_set1_epi32(static_cast<int>(m));
  const __m256i even = _mm256_mul_epu32(a.v, mm);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(a.v, 32), mm);
  lo.v = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
  hi.v = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
}
ZAZAVID_AVX2_FN f32x8_avx2 to_float_scaled(exec::isa_avx2, const u32x8_avx2& a, float scale) {
  return f32x8_avx2{_mm256_mul_ps(_mm256_cvtepi32_ps(a.v), _mm256_set1_ps(scale))};
}
// Interleave words, then pairs of words, within each 128-bit half; the halves then hold items
// j and j + 4, and a last exchange of halves puts the items in order.
ZAZAVID_AVX2_FN void transpose4x8(exec::isa_avx2, u32x8_avx2 (&x)[4]) {
  const __m256i t0 = _mm256_unpacklo_epi32(x[0].v, x[1].v);
  const __m256i t1 = _mm256_unpackhi_epi32(x[0].v, x[1].v);
  const __m256i t2 = _mm256_unpacklo_epi32(x[2].v, x[3].v);
  const __m256i t3 = _mm256_unpackhi_epi32(x[2].v, x[3].v);
  const __m256i i0 = _mm256_unpacklo_epi64(t0, t2);  // items 0 and 4
  const __m256i i1 = _mm256_unpackhi_epi64(t0, t2);  // items 1 and 5
  const __m256i i2 = _mm256_unpacklo_epi64(t1, t3);  // items 2 and 6
  const __m256i i3 = _mm256_unpackhi_epi64(t1, t3);  // items 3 and 7
  x[0].v = _mm256_permute2x128_si256(i0, i1, 0x20);
  x[1].v = _mm256_permute2x128_si256(i2, i3, 0x20);
  x[2].v = _mm256_permute2x128_si256(i0, i1, 0x31);
  x[3].v = _mm256_permute2x128_si256(i2, i3, 0x31);
}
ZAZAVID_AVX2_FN f32x8_avx2 splat(exec::isa_avx2, float x) { return f32x8_avx2{_mm256_set1_ps(x)}; }
ZAZAVID_AVX2_FN f32x8_avx2 load(exec::isa_avx2, const float* p) {
  return f32x8_avx2{_mm256_loadu_ps(p)};
}
ZAZAVID_AVX2_FN f32x8_avx2 add(exec::isa_avx2, const f32x8_avx2& a, const f32x8_avx2& b) {
  return f32x8_avx2{_mm256_add_ps(a.v, b.v)};
}
ZAZAVID_AVX2_FN f32x8_avx2 sub(exec::isa_avx2, const f32x8_avx2& a, const f32x8_avx2& b) {
  return f32x8_avx2{_mm256_sub_ps(a.v, b.v)};
}
ZAZAVID_AVX2_FN f32x8_avx2 mul(exec::isa_avx2, const f32x8_avx2& a, const f32x8_avx2& b) {
  return f32x8_avx2{_mm256_mul_ps(a.v, b.v)};
}
ZAZAVID_AVX2_FN f32x8_avx2 div(exec::isa_avx2, const f32x8_avx2& a, const f32x8_avx2& b) {
  return f32x8_avx2{_mm256_div_ps(a.v, b.v)};
}
ZAZAVID_AVX2_FN f32x8_avx2 square(exec::isa_avx2, const f32x8_avx2& a) {
  return f32x8_avx2{_mm256_mul_ps(a.v, a.v)};
}
ZAZAVID_AVX2_FN f32x8_avx2 sqrt(exec::isa_avx2, const f32x8_avx2& a) {
  return f32x8_avx2{_mm256_sqrt_ps(a.v)};
}
ZAZAVID_AVX2_FN u32x8_avx2 greater(exec::isa_avx2, const f32x8_avx2& a, const f32x8_avx2& b) {
  return u32x8_avx2{_mm256_castps_si256(_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ))};
}
ZAZAVID_AVX2_FN f32x8_avx2 select(exec::isa_avx2, const u32x8_avx2& mask, const f32x8_avx2& a,
                                  const f32x8_avx2& b) {
  return f32x8_avx2{_mm256_blendv_ps(b.v, a.v, _mm256_castsi256_ps(mask.v))};
}
ZAZAVID_AVX2_FN u32x8_avx2 bnot(exec::isa_avx2, const u32x8_avx2& a) {
  return u32x8_avx2{_mm256_xor_si256(a.v, _mm256_set1_epi32(-1))};
}
ZAZAVID_AVX2_FN u32x8_avx2 bits(exec::isa_avx2, const f32x8_avx2& a) {
  return u32x8_avx2{_mm256_castps_si256(a.v)};
}
ZAZAVID_AVX2_FN f32x8_avx2 from_bits(exec::isa_avx2, const u32x8_avx2& a) {
  return f32x8_avx2{_mm256_castsi256_ps(a.v)};
}
ZAZAVID_AVX2_FN unsigned mask_bits(exec::isa_avx2, const u32x8_avx2& mask) {
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(mask.v)));
}
ZAZAVID_AVX2_FN bool any(exec::isa_avx2, const u32x8_avx2& mask) {
  return _mm256_testz_si256(mask.v, mask.v) == 0;
}
ZAZAVID_AVX2_FN f64x8_avx2 widen(exec::isa_avx2, const f32x8_avx2& a) {
  return f64x8_avx2{_mm256_cvtps_pd(_mm256_castps256_ps128(a.v)),
                    _mm256_cvtps_pd(_mm256_extractf128_ps(a.v, 1))};
}
ZAZAVID_AVX2_FN f64x8_avx2 add(exec::isa_avx2, const f64x8_avx2& a, const f64x8_avx2& b) {
  return f64x8_avx2{_mm256_add_pd(a.lo, b.lo), _mm256_add_pd(a.hi, b.hi)};
}
ZAZAVID_AVX2_FN f64x8_avx2 mul(exec::isa_avx2, const f64x8_avx2& a, double b) {
  const __m256d m = _mm256_set1_pd(b);
  return f64x8_avx2{_mm256_mul_pd(a.lo, m), _mm256_mul_pd(a.hi, m)};
}
ZAZAVID_AVX2_FN f32x8_avx2 narrow(exec::isa_avx2, const f64x8_avx2& a) {
  const __m256 lo = _mm256_castps128_ps256(_mm256_cvtpd_ps(a.lo));
  return f32x8_avx2{_mm256_insertf128_ps(lo, _mm256_cvtpd_ps(a.hi), 1)};
}
#undef ZAZAVID_AVX2_FN
#else
__host__ __device__ __forceinline__ u32x8_lanes splat(exec::isa_avx2, uint32_t x) {
  return splat(exec::isa_generic{}, x);
}
__host__ __device__ __forceinline__ u32x8_lanes ramp(exec::isa_avx2, uint32_t base) {
  return ramp(exec::isa_generic{}, base);
}
__host__ __device__ __forceinline__ u32x8_lanes load(exec::isa_avx2, const uint32_t* p) {
  return load(exec::isa_generic{}, p);
}
__host__ __device__ __forceinline__ void store(exec::isa_avx2, const u32x8_lanes& a, uint32_t* p) {
  store(exec::isa_generic{}, a, p);
}
__host__ __device__ __forceinline__ void store(exec::isa_avx2, const f32x8_lanes& a, float* p) {
  store(exec::isa_generic{}, a, p);
}
__host__ __device__ __forceinline__ u32x8_lanes add(exec::isa_avx2, const u32x8_lanes& a,
                                                    const u32x8_lanes& b) {
  return add(exec::isa_generic{}, a, b);
}
__host__ __device__ __forceinline__ u32x8_lanes bxor(exec::isa_avx2, const u32x8_lanes& a,
                                                     const u32x8_lanes& b) {
  return bxor(exec::isa_generic{}, a, b);
}
__host__ __device__ __forceinline__ u32x8_lanes band(exec::isa_avx2, const u32x8_lanes& a,
                                                     const u32x8_lanes& b) {
  return band(exec::isa_generic{}, a, b);
}
__host__ __device__ __forceinline__ u32x8_lanes bor(exec::isa_avx2, const u32x8_lanes& a,
                                                    const u32x8_lanes& b) {
  return bor(exec::isa_generic{}, a, b);
}
__host__ __device__ __forceinline__ u32x8_lanes shr(exec::isa_avx2, const u32x8_lanes& a, int s) {
  return shr(exec::isa_generic{}, a, s);
}
__host__ __device__ __forceinline__ u32x8_lanes below(exec::isa_avx2, const u32x8_lanes& a,
                                                      const u32x8_lanes& b) {
  return below(exec::isa_generic{}, a, b);
}
__host__ __device__ __forceinline__ void mulhilo(exec::isa_avx2, const u32x8_lanes& a, uint32_t m,
                                                 u32x8_lanes& hi, u32x8_lanes& lo) {
  mulhilo(exec::isa_generic{}, a, m, hi, lo);
}
__host__ __device__ __forceinline__ f32x8_lanes to_float_scaled(exec::isa_avx2,
                                                                const u32x8_lanes& a,
                                                                float scale) {
  return to_float_scaled(exec::isa_generic{}, a, scale);
}
__host__ __device__ __forceinline__ void transpose4x8(exec::isa_avx2, u32x8_lanes (&x)[4]) {
  transpose4x8(exec::isa_generic{}, x);
}
__host__ __device__ __forceinline__ f32x8_lanes splat(exec::isa_avx2, float x) {
  return splat(exec::isa_generic{}, x);
}
__host__ __device__ __forceinline__ f32x8_lanes load(exec::isa_avx2, const float* p) {
  return load(exec::isa_generic{}, p);
}
#define ZAZAVID_FORWARD2(name)                                                                \
  __host__ __device__ __forceinline__ f32x8_lanes name(exec::isa_avx2, const f32x8_lanes& a, \
                                                       const f32x8_lanes& b) {               \
    return name(exec::isa_generic{}, a, b);                                                  \
  }
ZAZAVID_FORWARD2(add)
ZAZAVID_FORWARD2(sub)
ZAZAVID_FORWARD2(mul)
ZAZAVID_FORWARD2(div)
#undef ZAZAVID_FORWARD2
__host__ __device__ __forceinline__ f32x8_lanes square(exec::isa_avx2, const f32x8_lanes& a) {
  return square(exec::isa_generic{}, a);
}
__host__ __device__ __forceinline__ f32x8_lanes sqrt(exec::isa_avx2, const f32x8_lanes& a) {
  return sqrt(exec::isa_generic{}, a);
}
__host__ __device__ __forceinline__ u32x8_lanes greater(exec::isa_avx2, const f32x8_lanes& a,
                                                        const f32x8_lanes& b) {
  return greater(exec::isa_generic{}, a, b);
}
__host__ __device__ __forceinline__ f32x8_lanes select(exec::isa_avx2, const u32x8_lanes& mask,
                                                       const f32x8_lanes& a,
                                                       const f32x8_lanes& b) {
  return select(exec::isa_generic{}, mask, a, b);
}
__host__ __device__ __forceinline__ u32x8_lanes bnot(exec::isa_avx2, const u32x8_lanes& a) {
  return bnot(exec::isa_generic{}, a);
}
__host__ __device__ __forceinline__ u32x8_lanes bits(exec::isa_avx2, const f32x8_lanes& a) {
  return bits(exec::isa_generic{}, a);
}
__host__ __device__ __forceinline__ f32x8_lanes from_bits(exec::isa_avx2, const u32x8_lanes& a) {
  return from_bits(exec::isa_generic{}, a);
}
__host__ __device__ __forceinline__ unsigned mask_bits(exec::isa_avx2, const u32x8_lanes& mask) {
  return mask_bits(exec::isa_generic{}, mask);
}
__host__ __device__ __forceinline__ bool any(exec::isa_avx2, const u32x8_lanes& mask) {
  return any(exec::isa_generic{}, mask);
}
__host__ __device__ __forceinline__ f64x8_lanes widen(exec::isa_avx2, const f32x8_lanes& a) {
  return widen(exec::isa_generic{}, a);
}
__host__ __device__ __forceinline__ f64x8_lanes add(exec::isa_avx2, const f64x8_lanes& a,
                                                    const f64x8_lanes& b) {
  return add(exec::isa_generic{}, a, b);
}
__host__ __device__ __forceinline__ f64x8_lanes mul(exec::isa_avx2, const f64x8_lanes& a,
                                                    double b) {
  return mul(exec::isa_generic{}, a, b);
}
__host__ __device__ __forceinline__ f32x8_lanes narrow(exec::isa_avx2, const f64x8_lanes& a) {
  return narrow(exec::isa_generic{}, a);
}
#endif

// Whether this build has the AVX2 forms and the processor runs them.
inline bool avx2_available() {
#if ZAZAVID_EXEC_AVX2
  return exec::detail::cpu_has_avx2();
#else
  return false;
#endif
}

}  // namespace simd
}  // namespace zazavid
