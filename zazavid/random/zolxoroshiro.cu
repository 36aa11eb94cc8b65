#include "zazavid/random/zolcusplitmix.hpp"
#include "zazavid/random/zolxoroshiro.hpp"

namespace zazavid {
namespace random {
namespace xoroshiro {

xs64ss_state xs64ss_globalstate;
xs128pp_state xs128pp_globalstate;

__host__ __device__ xs64ss_state::xs64ss_state(uint32_t seed) {
  uint32_t t = seed;
  splitmix32_next(&t);
  s0 = splitmix32_next(&t);
  s1 = splitmix32_next(&t);
}

__host__ __device__ xs128pp_state::xs128pp_state(uint64_t seed) {
  uint64_t t = seed;
  splitmix64_next(&t);
  s0 = splitmix64_nextint(&t);
  s1 = splitmix64_nextint(&t);
}

void xs64ss_seed(uint32_t seed) { xs64ss_globalstate = xs64ss_state(seed); }

__host__ __device__ void xs128pp_jump(xs128pp_state* s) {
  // A local copy of JUMP: device code cannot read a host table.
  const uint64_t jump[2] = {0xDF900294D8F554A5ull, 0x170865DF4B3201FCull};
  static_assert(JUMP[0] == 0xDF900294D8F554A5ull && JUMP[1] == 0x170865DF4B3201FCull,
                "the local copy must match JUMP");
  uint64_t a0 = 0, a1 = 0;
  for (int w = 0; w < 2; ++w) {
    for (int b = 0; b < 64; ++b) {
      if (jump[w] & (uint64_t{1} << b)) {
        a0 ^= s->s0;
        a1 ^= s->s1;
      }
      xs128pp_next(s);
    }
  }
  s->s0 = a0;
  s->s1 = a1;
}

void xs128pp_seed(uint64_t seed) { xs128pp_globalstate = xs128pp_state(seed); }

}  // namespace xoroshiro
}  // namespace random
}  // namespace zazavid
