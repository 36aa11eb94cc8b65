// Linear congruential generators whose whole state is one caller-held integer: a 32-bit one
// (modulus 2^29) and a 64-bit one (modulus 2^32 - 1), with GPU fills on the 32-bit one. A null
// seed pointer makes the generator functions start from 1 (32-bit) or 0 (64-bit) every call.
#pragma once

#include <cmath>
#include <cstdint>

#include "zazavid/util/veroz_runtime.hpp"

namespace zazavid {
namespace random {
namespace lcg {

static constexpr int dpr32_mult = 25137;
static constexpr int dpr32_mod = 536870912;  // 2^29
static constexpr int64_t random_dpr64_mult = 1201633;
static constexpr int64_t random_dpr64_mod = 4294967295;  // 2^32 - 1

// s <- (25137 s + 1) mod 2^29 in [0, 2^29): the product wraps in 32 bits, and 2^29 divides 2^32,
// so the non-negative residue is the low 29 bits. Full period 2^29.
__host__ __device__ inline void dpr32_nextseed(int* seed) {
  if (seed == nullptr) return;
  const uint32_t v = static_cast<uint32_t>(*seed) * static_cast<uint32_t>(dpr32_mult) + 1u;
  *seed = static_cast<int>(v & static_cast<uint32_t>(dpr32_mod - 1));
}

// [0, 1]; exactly 1 for states from 536870896 up, where the float rounding reaches 2^29.
__host__ __device__ inline float dpr32_randf(int* seed) {
  int v = seed != nullptr ? *seed : 1;
  dpr32_nextseed(&v);
  if (seed != nullptr) *seed = v;
  return static_cast<float>(v) * 0x1p-29f;
}

// Cosine branch of Box-Muller over two dpr32_randf draws; 2 pi is the float 0x40C90FDB.
__host__ __device__ inline float dpr32_randnf(int* seed) {
  int v = seed != nullptr ? *seed : 1;
  const float u1 = dpr32_randf(&v);
  const float u2 = dpr32_randf(&v);
  if (seed != nullptr) *seed = v;
  return ::sqrtf(-2.0f * ::logf(u1)) * ::cosf(u2 * 0x1.921fb6p+2f);
}

// s <- (1201633 s + 1) mod (2^32 - 1) in [0, 2^32 - 2]; the product wraps in 64 bits.
__host__ __device__ inline void dpr64_nextseed(int64_t* seed) {
  if (seed == nullptr) return;
  const int64_t v = static_cast<int64_t>(
      static_cast<uint64_t>(*seed) * static_cast<uint64_t>(random_dpr64_mult) + 1u);
  int64_t r = v % random_dpr64_mod;
  if (r < 0) r += random_dpr64_mod;
  *seed = r;
}

// [0, 1]; 1 exactly when the new state is 4294967294.
__host__ __device__ inline double dpr64_randd(int64_t* seed) {
  int64_t v = seed != nullptr ? *seed : 0;
  dpr64_nextseed(&v);
  if (seed != nullptr) *seed = v;
  return static_cast<double>(v) / 4294967294.0;
}

// [0, 1]; exactly 1 for states from 4294967168 up.
__host__ __device__ inline float dpr64_randf(int64_t* seed) {
  int64_t v = seed != nullptr ? *seed : 0;
  dpr64_nextseed(&v);
  if (seed != nullptr) *seed = v;
  return static_cast<float>(v) * 0x1p-32f;
}

// Placeholders that do nothing.
void test_dprg32();
void test_dprg64();

}  // namespace lcg
}  // namespace random

// Kernels: thread i takes states[i] and walks the buffer with a grid-stride loop.
__global__ void dbuff_rand_dpr32_kf(float* buf, int n, int* states);
__global__ void dbuff_rand_dpr32n_kf(float* buf, int n, int* states);

// Fill the device buffer with dpr32_randf (dpr32n: dpr32_randnf) draws on nblocks * nthreads
// thread seeds chained from *seed (1 when seed is null), which ends at the last thread seed.
// A null buffer, n <= 0, or a non-positive launch size does nothing and leaves the seed.
// A launch or kernel error prints "veroz::dbuff_rand_dpr32 error: ...".
void dbuff_rand_dpr32(float* buf, int n, int* seed, int nblocks, int nthreads);
void dbuff_rand_dpr32n(float* buf, int n, int* seed, int nblocks, int nthreads);
// Does nothing at all: the buffer and the seed are left untouched.
void dbuff_rand_dpr64(float* buf, int n, int64_t* seed, int nblocks, int nthreads);

// Times both fills on 5000 x 5000 floats from seed 15 and writes the two arrays to
// "./test_scripts/test_dbuff_rand_dpr32.bin".
void test_dbuff_rand_dpr32();

}  // namespace zazavid
