#include "zazavid/random/zolcusplitmix.hpp"

namespace zazavid {
namespace random {
namespace xoroshiro {

__host__ __device__ uint32_t splitmix32_next(uint32_t* t) {
  *t += 0x9E3779B9u;
  uint32_t z = *t;
  z ^= z >> 16;
  z *= 0x21F0AAADu;
  z ^= z >> 15;
  z *= 0x735A2D97u;
  z ^= z >> 15;
  return z;
}

__host__ __device__ void splitmix64_next(uint64_t* t) { *t += 0x9E3779B97F4A7C15ull; }

__host__ __device__ uint64_t splitmix64_nextint(uint64_t* t) {
  *t += 0x9E3779B97F4A7C15ull;
  uint64_t z = *t;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace xoroshiro
}  // namespace random
}  // namespace zazavid
