// The xoroshiro generators: xoroshiro64** (the state every draw and fill passes around) and a
// 128-bit xoroshiro with a jump function, plus the two global states and their seeders.
#pragma once

#include <cstdint>

#include "zazavid/util/veroz_runtime.hpp"

namespace zazavid {
namespace random {
namespace xoroshiro {

// Two 32-bit words and nothing else: arrays of states are copied to the device byte for byte.
struct xs64ss_state {
  uint32_t s0, s1;

  __host__ __device__ constexpr xs64ss_state() : s0(0u), s1(0u) {}
  // The second and third SplitMix32 outputs of a counter started at seed.
  __host__ __device__ explicit xs64ss_state(uint32_t seed);
  __host__ __device__ constexpr xs64ss_state(uint32_t a, uint32_t b) : s0(a), s1(b) {}
};
static_assert(sizeof(xs64ss_state) == 8, "xs64ss_state is copied byte for byte to the device");

// Two 64-bit words.
struct xs128pp_state {
  uint64_t s0, s1;

  __host__ __device__ constexpr xs128pp_state() : s0(0u), s1(0u) {}
  // The second and third SplitMix64 outputs of a counter started at seed.
  __host__ __device__ explicit xs128pp_state(uint64_t seed);
  __host__ __device__ constexpr xs128pp_state(uint64_t a, uint64_t b) : s0(a), s1(b) {}
};
static_assert(sizeof(xs128pp_state) == 16, "xs128pp_state is two 64-bit words");

// The jump polynomial of xs128pp_next's parameters (24, 16, 37): 2^64 steps.
static constexpr uint64_t JUMP[2] = {0xDF900294D8F554A5ull, 0x170865DF4B3201FCull};

// Host globals, zero until seeded; nothing else in the library reads them.
extern xs64ss_state xs64ss_globalstate;
extern xs128pp_state xs128pp_globalstate;

// xoroshiro64**: the output depends on the old s0 only.
__host__ __device__ inline uint32_t xs64ss_next(xs64ss_state* s) {
  const uint32_t s0 = s->s0;
  const uint32_t t = s->s1 ^ s0;
  const uint32_t m = s0 * 0x9E3779BBu;
  const uint32_t result = ((m << 5) | (m >> 27)) * 5u;
  s->s0 = ((s0 << 26) | (s0 >> 6)) ^ t ^ (t << 9);
  s->s1 = (t << 13) | (t >> 19);
  return result;
}

void xs64ss_seed(uint32_t seed);

// Left rotation; the library uses k = 24 and k = 37 only.
__host__ __device__ inline uint64_t xs128pp_rotl(uint64_t x, int k) {
  return (x << k) | (x >> (64 - k));
}

// xoroshiro128+ with a = 24, b = 16, c = 37: the output is the plain sum s0 + s1.
__host__ __device__ inline uint64_t xs128pp_next(xs128pp_state* s) {
  const uint64_t s0 = s->s0;
  const uint64_t s1 = s->s1;
  const uint64_t result = s0 + s1;
  const uint64_t t = s1 ^ s0;
  s->s0 = xs128pp_rotl(s0, 24) ^ t ^ (t << 16);
  s->s1 = xs128pp_rotl(t, 37);
  return result;
}

// Moves the state 2^64 steps ahead, so repeated jumps give non-overlapping subsequences.
__host__ __device__ void xs128pp_jump(xs128pp_state* s);

void xs128pp_seed(uint64_t seed);

}  // namespace xoroshiro
}  // namespace random
}  // namespace zazavid
