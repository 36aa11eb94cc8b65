// 8-lane integer helpers for output walks that take the execution layer's ISA tag
// (zazavid/util/veroz_exec.hpp): each has an isa_generic form, plain code for any processor and
// the GPU, and an isa_avx2 form with AVX2 intrinsics where the CPU back end has an AVX2 clone.
// Both forms give the same bits.
//
// The isa_avx2 forms carry target("avx2"), so they can be inlined only into code compiled for
// AVX2 (the clone) and must be called only there, or after checking avx2_available().
#pragma once

#include <cstdint>

#include "zazavid/util/veroz_exec.hpp"

#if ZAZAVID_EXEC_AVX2
#include <immintrin.h>
#endif

namespace zazavid {
namespace simd {

// hi[j] and lo[j] become the high and low 32 bits of the 64-bit product a[j] * m, j = 0..7.
// hi and lo must not overlap a.
__host__ __device__ __forceinline__ void mulhilo32x8(exec::isa_generic, const uint32_t* a,
                                                     uint32_t m, uint32_t* hi, uint32_t* lo) {
  for (int j = 0; j < 8; ++j) {
    const uint64_t p = static_cast<uint64_t>(a[j]) * m;
    hi[j] = static_cast<uint32_t>(p >> 32);
    lo[j] = static_cast<uint32_t>(p);
  }
}

// The same products with the high halves xored with x[j] ^ k: hx[j] = hi(a[j] * m) ^ x[j] ^ k
// and lo[j] = lo(a[j] * m), the multiply-and-mix step of multiply-with-xor generators. hx and lo
// must not overlap a or x.
__host__ __device__ __forceinline__ void mulhilo_xor32x8(exec::isa_generic, const uint32_t* a,
                                                         uint32_t m, const uint32_t* x, uint32_t k,
                                                         uint32_t* hx, uint32_t* lo) {
  for (int j = 0; j < 8; ++j) {
    const uint64_t p = static_cast<uint64_t>(a[j]) * m;
    hx[j] = static_cast<uint32_t>(p >> 32) ^ x[j] ^ k;
    lo[j] = static_cast<uint32_t>(p);
  }
}

#if ZAZAVID_EXEC_AVX2
// vpmuludq multiplies the even lanes; the odd lanes are shifted down and multiplied too, and the
// two sets of products are blended back into place, with no cross-lane shuffles.
__attribute__((target("avx2"))) inline void mulhilo32x8(exec::isa_avx2, const uint32_t* a,
                                                        uint32_t m, uint32_t* hi, uint32_t* lo) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  const __m256i mm = _mm256_set1_epi32(static_cast<int>(m));
  const __m256i even = _mm256_mul_epu32(x, mm);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(x, 32), mm);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lo),
                      _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(hi),
                      _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA));
}

__attribute__((target("avx2"))) inline void mulhilo_xor32x8(exec::isa_avx2, const uint32_t* a,
                                                            uint32_t m, const uint32_t* x,
                                                            uint32_t k, uint32_t* hx,
                                                            uint32_t* lo) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  const __m256i mm = _mm256_set1_epi32(static_cast<int>(m));
  const __m256i even = _mm256_mul_epu32(v, mm);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(v, 32), mm);
  const __m256i hi = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
  const __m256i mix = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x)),
                                       _mm256_set1_epi32(static_cast<int>(k)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lo),
                      _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(hx), _mm256_xor_si256(hi, mix));
}
#else
// No AVX2 clone in this build: the tag never reaches code here, and this keeps it well formed.
__host__ __device__ __forceinline__ void mulhilo32x8(exec::isa_avx2, const uint32_t* a, uint32_t m,
                                                     uint32_t* hi, uint32_t* lo) {
  mulhilo32x8(exec::isa_generic{}, a, m, hi, lo);
}
__host__ __device__ __forceinline__ void mulhilo_xor32x8(exec::isa_avx2, const uint32_t* a,
                                                         uint32_t m, const uint32_t* x, uint32_t k,
                                                         uint32_t* hx, uint32_t* lo) {
  mulhilo_xor32x8(exec::isa_generic{}, a, m, x, k, hx, lo);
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
