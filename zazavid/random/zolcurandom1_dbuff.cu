#include <cstdint>
#include <cstdio>
#include <cstring>


#include "zazavid/array/zolcuarray.hpp"
#include "zazavid/random/zolcurandom1_dbuff.hpp"
#include "zazavid/util/veroz_exec.hpp"

namespace zazavid {

template struct cuarray<random::xoroshiro::xs64ss_state>;
static_assert(sizeof(cuarray<random::xoroshiro::xs64ss_state>) == 16,
              "cuarray is an int count and a pointer");

namespace random {

namespace {

constexpr int dbuff_threads = 128;
constexpr int dbuff_per_block = 131072;  // 128 threads * about 1024 elements each

// The draws as function objects, usable from kernels.
struct draw_randf {
  __host__ __device__ float operator()(xs64ss_state* s) const { return randf(s); }
};
struct draw_rand {
  __host__ __device__ double operator()(xs64ss_state* s) const { return rand(s); }
};
struct draw_randnf {
  __host__ __device__ float operator()(xs64ss_state* s) const { return randnf(s); }
};
struct draw_randn {
  __host__ __device__ double operator()(xs64ss_state* s) const { return randn(s); }
};
struct draw_randint {
  int low, high;
  __host__ __device__ int operator()(xs64ss_state* s) const { return randint(low, high, s); }
};

// One fill: thread t draws from a private copy of states[t] and stores draw k of its walk at
// element t + k * stride. The kernels below and the wrappers run this same descriptor.
template <typename T, typename D>
struct fill_walk {
  using state_type = xs64ss_state;
  using value_type = T;
  T* out;
  int n;
  const xs64ss_state* states;
  D draw;
  __host__ __device__ unsigned long long size() const { return n > 0 ? n : 0; }
  __host__ __device__ xs64ss_state init(unsigned long long t) const { return states[t]; }
  __host__ __device__ T value(xs64ss_state& s, unsigned long long) const { return draw(&s); }
};

template <typename T, typename D>
__host__ __device__ fill_walk<T, D> make_fill(T* buf, int n, const xs64ss_state* states, D draw) {
  return fill_walk<T, D>{buf, n, states, draw};
}

}  // namespace

__global__ void dbuff_randf_kf(float* buf, int n, xs64ss_state* states) {
  exec::walk_thread(make_fill(buf, n, states, draw_randf{}));
}
__global__ void dbuff_rand_kf(double* buf, int n, xs64ss_state* states) {
  exec::walk_thread(make_fill(buf, n, states, draw_rand{}));
}
__global__ void dbuff_randnf_kf(float* buf, int n, xs64ss_state* states) {
  exec::walk_thread(make_fill(buf, n, states, draw_randnf{}));
}
__global__ void dbuff_randn_kf(double* buf, int n, xs64ss_state* states) {
  exec::walk_thread(make_fill(buf, n, states, draw_randn{}));
}
__global__ void dbuff_randint_kf(int* buf, int n, int low, int high, xs64ss_state* states) {
  exec::walk_thread(make_fill(buf, n, states, draw_randint{low, high}));
}

int dbuff_rand_nblocks(int n) { return n < 0 ? 0 : n / dbuff_per_block + 1; }

namespace {

// Derives the thread states, advances the caller's state, runs the fill's walk and waits.
template <typename T, typename D>
int dbuff_run(T* buf, int n, xs64ss_state* state, D draw) {
  const int nblocks = dbuff_rand_nblocks(n);
  const int nstates = dbuff_threads * nblocks;
  state = rand_state_or_global(state);

  cuarray<xs64ss_state> states;
  states.resize(nstates);
  xs64ss_state* dstates = nullptr;
  const bool allocated =
      nstates <= 0 ||
      cudaMalloc(&dstates, sizeof(xs64ss_state) * static_cast<size_t>(nstates)) == cudaSuccess;
  for (int j = 0; j < nstates; ++j) {
    states.data[j] = *state;
    rand_state_increment(j, &states.data[j]);
  }
  rand_state_increment(nstates, state);
  // Without device states there is nothing to run the walks from.
  if (allocated && nstates > 0) {
    cudaMemcpy(dstates, states.data, sizeof(xs64ss_state) * static_cast<size_t>(nstates),
               cudaMemcpyHostToDevice);
  }
  if (allocated) {
    exec::walk(exec::shape{static_cast<unsigned>(nblocks), dbuff_threads},
               make_fill(buf, n, static_cast<const xs64ss_state*>(dstates), draw));
    cudaDeviceSynchronize();
  }
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) std::printf("dbuff_randf: cuda error %s\n", cudaGetErrorString(err));

  cudaFree(dstates);
  return err == cudaSuccess && allocated ? veroz_success : veroz_failure;
}

}  // namespace

int dbuff_randf(float* buf, int n, xs64ss_state* state) {
  return dbuff_run(buf, n, state, draw_randf{});
}
int dbuff_rand(double* buf, int n, xs64ss_state* state) {
  return dbuff_run(buf, n, state, draw_rand{});
}
int dbuff_randnf(float* buf, int n, xs64ss_state* state) {
  return dbuff_run(buf, n, state, draw_randnf{});
}
int dbuff_randn(double* buf, int n, xs64ss_state* state) {
  return dbuff_run(buf, n, state, draw_randn{});
}
int dbuff_randint(int* buf, int n, int low, int high, xs64ss_state* state) {
  return dbuff_run(buf, n, state, draw_randint{low, high});
}

}  // namespace random
}  // namespace zazavid
