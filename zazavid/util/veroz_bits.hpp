// Bit counts of 32- and 64-bit words, the same on the host and the device: the GPU's population
// count and find-first-set, and on the host GCC's builtins, which become single instructions in
// code compiled for the execution layer's AVX2 clone (it also enables POPCNT and BMI).
#pragma once

#include <cstdint>

#include "zazavid/util/veroz_runtime.hpp"

namespace zazavid {
namespace bits {

__host__ __device__ __forceinline__ unsigned popcount32(uint32_t v) {
#if defined(__CUDA_ARCH__)
  return static_cast<unsigned>(__popc(v));
#else
  return static_cast<unsigned>(__builtin_popcount(v));
#endif
}

__host__ __device__ __forceinline__ unsigned popcount64(uint64_t v) {
#if defined(__CUDA_ARCH__)
  return static_cast<unsigned>(__popcll(static_cast<unsigned long long>(v)));
#else
  return static_cast<unsigned>(__builtin_popcountll(v));
#endif
}

// Index of the lowest set bit of v (v not 0).
__host__ __device__ __forceinline__ int lowest_set(uint64_t v) {
#if defined(__CUDA_ARCH__)
  return __ffsll(static_cast<long long>(v)) - 1;
#else
  return __builtin_ctzll(v);
#endif
}

}  // namespace bits
}  // namespace zazavid
