#include "zazavid/random/zolcurandom1.hpp"

namespace zazavid {
namespace random {

// Constant-initialised, so it holds the seed-0 state before any other initialiser runs.
xs64ss_state global_randstate(0xD9C0799Cu, 0xAF362E10u);

void rand_seed(uint32_t seed) { global_randstate = xs64ss_state(seed); }

}  // namespace random
}  // namespace zazavid
