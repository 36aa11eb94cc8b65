// Draws over one xoroshiro64** state: integers, uniform and normal floats and doubles.
// On the host a null state pointer selects global_randstate; device callers always pass a state.
#pragma once

#include <cmath>
#include <cstdint>

#include "zazavid/math/veroz_common.hpp"
#include "zazavid/random/zolxoroshiro.hpp"
#include "zazavid/util/veroz_runtime.hpp"

namespace zazavid {
namespace random {

using xoroshiro::xs64ss_state;

// The library-wide default state; it holds the seed-0 state before main runs.
extern xs64ss_state global_randstate;

// global_randstate becomes the state constructed from seed (host only).
void rand_seed(uint32_t seed);

__host__ __device__ inline xs64ss_state* rand_state_or_global(xs64ss_state* state) {
#if !defined(__CUDA_ARCH__)
  if (state == nullptr) return &global_randstate;
#endif
  return state;
}

// Derives stream inc from a copy of a state: inc added to s0 (modulo 2^32), then one step.
__host__ __device__ inline void rand_state_increment(int inc, xs64ss_state* state) {
  state = rand_state_or_global(state);
  state->s0 += static_cast<uint32_t>(inc);
  xoroshiro::xs64ss_next(state);
}

__host__ __device__ inline void rand_next(xs64ss_state* state) {
  xoroshiro::xs64ss_next(rand_state_or_global(state));
}

__host__ __device__ inline uint32_t randui32(xs64ss_state* state) {
  return xoroshiro::xs64ss_next(rand_state_or_global(state));
}

// low + (bits 1 to 16 of a draw) rem (high - low), no rejection. A zero width returns low.
// Width and sum wrap in 32 bits as two's complement.
__host__ __device__ inline int randint(int low, int high, xs64ss_state* state) {
  const int v = static_cast<int>((randui32(state) >> 1) & 0xFFFFu);
  const int w = static_cast<int>(static_cast<uint32_t>(high) - static_cast<uint32_t>(low));
  if (w == 0) return low;
  return static_cast<int>(static_cast<uint32_t>(low) + static_cast<uint32_t>(v % w));
}

// [0, 1]: exactly 1 for the 128 largest outputs, where the float rounding reaches 2^32.
__host__ __device__ inline float randf(xs64ss_state* state) {
  return static_cast<float>(randui32(state)) * 0x1p-32f;
}

// [0, 1 - 2^-32], never 1.
__host__ __device__ inline double rand(xs64ss_state* state) {
  return static_cast<double>(randui32(state)) * 0x1p-32;
}

// Cosine branch of Box-Muller over two randf draws; 6.2831855f is 2 * pif (bits 0x40C90FDB).
// Infinite when the first draw is 0, zero when it is 1.
__host__ __device__ inline float randnf(xs64ss_state* state) {
  const float u1 = randf(state);
  const float u2 = randf(state);
  return ::sqrtf(-2.0f * ::logf(u1)) * ::cosf(u2 * (2.0f * pif));
}

// The same in double precision; its 2 pi is twice the library's pi (bits 0x401921FB54442D19).
__host__ __device__ inline double randn(xs64ss_state* state) {
  const double u1 = rand(state);
  const double u2 = rand(state);
  return ::sqrt(-2.0 * ::log(u1)) * ::cos(u2 * (2.0 * pi));
}

}  // namespace random
}  // namespace zazavid
