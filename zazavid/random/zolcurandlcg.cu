// The LCG device fills live here rather than beside the array operations, so that includes run
// one way (the array layer never includes the random subsystem).
#include <cstdio>
#include <ctime>
#include <new>

#include "zazavid/array/fwrite_ndarray.hpp"
#include "zazavid/array/zolcuarray.hpp"
#include "zazavid/random/zolcurandlcg.hpp"
#include "zazavid/util/veroz_exec.hpp"

namespace zazavid {
namespace random {
namespace lcg {

void test_dprg32() {}
void test_dprg64() {}

}  // namespace lcg
}  // namespace random

namespace {

// Thread t runs the LCG from its own seed states[t] and stores draw k at element t + k * stride.
template <bool normal>
struct dpr32_walk {
  using state_type = int;
  using value_type = float;
  float* out;
  int n;
  const int* states;
  __host__ __device__ unsigned long long size() const { return n > 0 ? n : 0; }
  __host__ __device__ int init(unsigned long long t) const { return states[t]; }
  __host__ __device__ float value(int& s, unsigned long long) const {
    return normal ? random::lcg::dpr32_randnf(&s) : random::lcg::dpr32_randf(&s);
  }
};

}  // namespace

__global__ void dbuff_rand_dpr32_kf(float* buf, int n, int* states) {
  exec::walk_thread(dpr32_walk<false>{buf, n, states});
}

__global__ void dbuff_rand_dpr32n_kf(float* buf, int n, int* states) {
  exec::walk_thread(dpr32_walk<true>{buf, n, states});
}

namespace {

template <bool normal>
void dpr32_fill(float* buf, int n, int* seed, int nblocks, int nthreads) {
  if (buf == nullptr || n <= 0) return;
  if (nblocks <= 0 || nthreads <= 0) return;
  // A launch the runtime would refuse is refused before deriving up to 2^31 seeds, and the
  // caller's seed stays as it was.
  const exec::shape sh{static_cast<unsigned>(nblocks), static_cast<unsigned>(nthreads)};
  if (!exec::detail::valid_shape(sh)) {
    std::printf("veroz::dbuff_rand_dpr32 error: %s\n",
                cudaGetErrorString(cudaErrorInvalidConfiguration));
    return;
  }
  const long long nstates = static_cast<long long>(nblocks) * nthreads;
  // More thread seeds than an int counts cannot be launched; leave everything untouched.
  if (nstates > 0x7FFFFFFFLL) return;
  const int nn = static_cast<int>(nstates);
  int* states = new (std::nothrow) int[nn];
  if (states == nullptr) return;
  int* dstates = nullptr;
  if (cudaMalloc(&dstates, sizeof(int) * static_cast<size_t>(nn)) != cudaSuccess) {
    std::printf("veroz::dbuff_rand_dpr32 error: %s\n", cudaGetErrorString(cudaGetLastError()));
    delete[] states;
    return;
  }

  uint32_t s = static_cast<uint32_t>(seed != nullptr ? *seed : 1);
  for (int j = 0; j < nn; ++j) {
    int v = static_cast<int>(s + static_cast<uint32_t>(j) + 1u);
    random::lcg::dpr32_nextseed(&v);
    states[j] = v;
    s = static_cast<uint32_t>(v);
  }
  cudaMemcpy(dstates, states, sizeof(int) * static_cast<size_t>(nn), cudaMemcpyHostToDevice);
  if (seed != nullptr) *seed = static_cast<int>(s);

  exec::walk(sh, dpr32_walk<normal>{buf, n, dstates});
  cudaDeviceSynchronize();
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) {
    std::printf("veroz::dbuff_rand_dpr32 error: %s\n", cudaGetErrorString(err));
  }
  cudaFree(dstates);
  delete[] states;
}

}  // namespace

void dbuff_rand_dpr32(float* buf, int n, int* seed, int nblocks, int nthreads) {
  dpr32_fill<false>(buf, n, seed, nblocks, nthreads);
}

void dbuff_rand_dpr32n(float* buf, int n, int* seed, int nblocks, int nthreads) {
  dpr32_fill<true>(buf, n, seed, nblocks, nthreads);
}

void dbuff_rand_dpr64(float*, int, int64_t*, int, int) {}

void test_dbuff_rand_dpr32() {
  std::printf("Tests of dbuff_rand_dpr32...\n");
  const char* path = "./test_scripts/test_dbuff_rand_dpr32.bin";
  FILE* fp = std::fopen(path, "w+");
  if (fp == nullptr) {
    std::printf("Error: Could not open %s for writing.\n", path);
    return;
  }
  const int side = 5000;
  const int n = side * side;
  int seed = 15;
  cuarray<float> data;
  data.resize(n);
  cuarray<int> shape;
  shape.resize(2);
  shape.data[0] = side;
  shape.data[1] = side;
  float* dbuf = nullptr;
  cudaMalloc(&dbuf, sizeof(float) * static_cast<size_t>(n));

  struct pass {
    void (*fill)(float*, int, int*, int, int);
    const char* message;
  };
  const pass passes[2] = {{dbuff_rand_dpr32, "dbuff_rand_dpr32 exec time: %1.3f msec\n"},
                          {dbuff_rand_dpr32n, "dbuff_rand_dpr32n exec time: %1.3f msec\n"}};
  for (const pass& p : passes) {
    const clock_t t0 = std::clock();
    p.fill(dbuf, n, &seed, veroz_defnblocks, veroz_defnthreads);
    const clock_t t1 = std::clock();
    cudaMemcpy(data.data, dbuf, sizeof(float) * static_cast<size_t>(n), cudaMemcpyDeviceToHost);
    const clock_t t2 = std::clock();
    std::printf(p.message, static_cast<double>(t1 - t0) / 1000000.0 * 1000.0);
    std::printf("copy (%d,%d) to host time: %1.3f msec\n", side, side,
                static_cast<double>(t2 - t1) / 1000000.0 * 1000.0);
    fwrite_ndarray(fp, &shape, &data);
  }
  std::fclose(fp);
  cudaFree(dbuf);
}

}  // namespace zazavid
