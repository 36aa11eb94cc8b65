// Device buffer fills: one derived xoroshiro64** stream per GPU thread. Element k holds draw
// number k / nstates of stream k mod nstates, where stream j starts from the caller's state with
// j added to s0 and one step taken; the caller's state then advances as stream nstates would.
// Launch shape: 128 threads per block, n / 131072 + 1 blocks (about 1024 elements per thread).
#pragma once

#include "zazavid/random/zolcurandom1.hpp"
#include "zazavid/util/veroz_runtime.hpp"

namespace zazavid {
namespace random {

// Kernels: each thread walks the buffer with a grid-stride loop on a private copy of its state.
__global__ void dbuff_randf_kf(float* buf, int n, xs64ss_state* states);
__global__ void dbuff_rand_kf(double* buf, int n, xs64ss_state* states);
__global__ void dbuff_randnf_kf(float* buf, int n, xs64ss_state* states);
__global__ void dbuff_randn_kf(double* buf, int n, xs64ss_state* states);
__global__ void dbuff_randint_kf(int* buf, int n, int low, int high, xs64ss_state* states);

// buf is a device buffer of n elements; a null state selects global_randstate. Each waits for
// its kernel and returns veroz_success, or veroz_failure after printing
// "dbuff_randf: cuda error ..." when the runtime reports an error (a negative n is refused so).
int dbuff_randf(float* buf, int n, xs64ss_state* state);
int dbuff_rand(double* buf, int n, xs64ss_state* state);
int dbuff_randnf(float* buf, int n, xs64ss_state* state);
int dbuff_randn(double* buf, int n, xs64ss_state* state);
int dbuff_randint(int* buf, int n, int low, int high, xs64ss_state* state);

// Number of blocks of 128 threads a fill of n elements launches; 0 for a negative n.
int dbuff_rand_nblocks(int n);

}  // namespace random
}  // namespace zazavid
