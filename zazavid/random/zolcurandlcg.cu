// The LCG device fills live here rather than beside the array operations, so that includes run
// one way (the array layer never includes the random subsystem).
#include <cstdio>
#include <ctime>
#include <new>

#include "zazavid/array/fwrite_ndarray.hpp"
#include "zazavid/array/zolcuarray.hpp"
#include "zazavid/random/zolcurandlcg.hpp"

namespace zazavid {
namespace random {
namespace lcg {

void test_dprg32() {}
void test_dprg64() {}

}  // namespace lcg
}  // namespace random

// Unsigned indices: i + stride cannot wrap for i < n <= INT_MAX and a launchable grid.
__global__ void dbuff_rand_dpr32_kf(float* buf, int n, int* states) {
  unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
  const unsigned int stride = blockDim.x * gridDim.x;
  int s = states[i];
  for (; i < static_cast<unsigned int>(n); i += stride) buf[i] = random::lcg::dpr32_randf(&s);
}

__global__ void dbuff_rand_dpr32n_kf(float* buf, int n, int* states) {
  unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
  const unsigned int stride = blockDim.x * gridDim.x;
  int s = states[i];
  for (; i < static_cast<unsigned int>(n); i += stride) buf[i] = random::lcg::dpr32_randnf(&s);
}

namespace {

void dpr32_fill(void (*kernel)(float*, int, int*), float* buf, int n, int* seed, int nblocks,
                int nthreads) {
  if (buf == nullptr || n <= 0) return;
  if (nblocks <= 0 || nthreads <= 0) return;
  const long long nstates = static_cast<long long>(nblocks) * nthreads;
  // More thread seeds than an int counts cannot be launched; leave everything untouched.
  if (nstates > 0x7FFFFFFFLL) return;
  const int nn = static_cast<int>(nstates);
  int* states = new (std::nothrow) int[nn];
  if (states == nullptr) return;
  int* dstates = nullptr;
  cudaMalloc(&dstates, sizeof(int) * static_cast<size_t>(nn));

  uint32_t s = static_cast<uint32_t>(seed != nullptr ? *seed : 1);
  for (int j = 0; j < nn; ++j) {
    int v = static_cast<int>(s + static_cast<uint32_t>(j) + 1u);
    random::lcg::dpr32_nextseed(&v);
    states[j] = v;
    s = static_cast<uint32_t>(v);
  }
  cudaMemcpy(dstates, states, sizeof(int) * static_cast<size_t>(nn), cudaMemcpyHostToDevice);
  if (seed != nullptr) *seed = static_cast<int>(s);

  zazavid::launch(kernel, dim3(nblocks, 1, 1), dim3(nthreads, 1, 1), buf, n, dstates);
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
  dpr32_fill(dbuff_rand_dpr32_kf, buf, n, seed, nblocks, nthreads);
}

void dbuff_rand_dpr32n(float* buf, int n, int* seed, int nblocks, int nthreads) {
  dpr32_fill(dbuff_rand_dpr32n_kf, buf, n, seed, nblocks, nthreads);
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
