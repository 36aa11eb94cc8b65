// Philox4x32-10, the counter-based generator of Salmon, Moraes, Dror and Shaw ("Parallel random
// numbers: as easy as 1, 2, 3", SC11): a pure function of a 128-bit counter and a 64-bit key,
// written once for host and device. Ten rounds; each multiplies words 0 and 2 by the constants
// below (32 x 32 -> 64 bits) and bumps the key between rounds by the Weyl increments.
#pragma once

#include <cstdint>

#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/util/veroz_simd.hpp"

namespace zazavid {
namespace random {

// Four 32-bit words: a counter going in, or a block of output coming out.
struct philox4x32_ctr {
  uint32_t w[4];
};
// Two 32-bit words: the key.
struct philox4x32_key {
  uint32_t w[2];
};
static_assert(sizeof(philox4x32_ctr) == 16, "philox4x32_ctr is four 32-bit words");
static_assert(sizeof(philox4x32_key) == 8, "philox4x32_key is two 32-bit words");

static constexpr uint32_t philox_m0 = 0xD2511F53u;  // multiplier of counter word 0
static constexpr uint32_t philox_m1 = 0xCD9E8D57u;  // multiplier of counter word 2
static constexpr uint32_t philox_w0 = 0x9E3779B9u;  // key word 0 increment (golden ratio)
static constexpr uint32_t philox_w1 = 0xBB67AE85u;  // key word 1 increment (sqrt(3) - 1)

namespace detail {

__host__ __device__ __forceinline__ void philox_round(uint32_t& x0, uint32_t& x1, uint32_t& x2,
                                                      uint32_t& x3, uint32_t k0, uint32_t k1) {
  const uint64_t p0 = static_cast<uint64_t>(philox_m0) * x0;
  const uint64_t p1 = static_cast<uint64_t>(philox_m1) * x2;
  const uint32_t hi0 = static_cast<uint32_t>(p0 >> 32), lo0 = static_cast<uint32_t>(p0);
  const uint32_t hi1 = static_cast<uint32_t>(p1 >> 32), lo1 = static_cast<uint32_t>(p1);
  x0 = hi1 ^ x1 ^ k0;
  x1 = lo1;
  x2 = hi0 ^ x3 ^ k1;
  x3 = lo0;
}

}  // namespace detail

// The output block for counter c under key k.
__host__ __device__ __forceinline__ philox4x32_ctr philox4x32_10(philox4x32_ctr c,
                                                                 philox4x32_key k) {
  uint32_t x0 = c.w[0], x1 = c.w[1], x2 = c.w[2], x3 = c.w[3];
  uint32_t k0 = k.w[0], k1 = k.w[1];
  detail::philox_round(x0, x1, x2, x3, k0, k1);
  for (int r = 1; r < 10; ++r) {
    k0 += philox_w0;
    k1 += philox_w1;
    detail::philox_round(x0, x1, x2, x3, k0, k1);
  }
  return philox4x32_ctr{{x0, x1, x2, x3}};
}

// Eight blocks under one key: lane j of x[0..3] holds words 0..3 of counter j going in and of
// its output block coming out, exactly as philox4x32_10 gives them. Isa is the execution layer's
// tag (exec::isa_generic or exec::isa_avx2); it picks the form of the 8-lane operations and never
// changes the result.
template <typename Isa>
__host__ __device__ __forceinline__ void philox4x32_10_x8(Isa isa, simd::u32x8<Isa> (&x)[4],
                                                          philox4x32_key k) {
  uint32_t k0 = k.w[0], k1 = k.w[1];
  for (int r = 0; r < 10; ++r) {
    simd::u32x8<Isa> hi0, lo0, hi1, lo1;
    simd::mulhilo(isa, x[0], philox_m0, hi0, lo0);
    simd::mulhilo(isa, x[2], philox_m1, hi1, lo1);
    x[0] = simd::bxor(isa, simd::bxor(isa, hi1, x[1]), simd::splat(isa, k0));
    x[1] = lo1;
    x[2] = simd::bxor(isa, simd::bxor(isa, hi0, x[3]), simd::splat(isa, k1));
    x[3] = lo0;
    k0 += philox_w0;
    k1 += philox_w1;
  }
}

}  // namespace random
}  // namespace zazavid
