// SplitMix counters with an output mixer: they expand one seed into a generator state.
#pragma once

#include <cstdint>

#include "zazavid/util/veroz_runtime.hpp"

namespace zazavid {
namespace random {
namespace xoroshiro {

// Advances the 32-bit counter by 0x9E3779B9 and returns the mixed counter.
__host__ __device__ uint32_t splitmix32_next(uint32_t* t);
// Advances the 64-bit counter by 0x9E3779B97F4A7C15 only; no output is computed.
__host__ __device__ void splitmix64_next(uint64_t* t);
// SplitMix64 with its published constants: advances the counter and returns the mixed value.
__host__ __device__ uint64_t splitmix64_nextint(uint64_t* t);

}  // namespace xoroshiro
}  // namespace random
}  // namespace zazavid
