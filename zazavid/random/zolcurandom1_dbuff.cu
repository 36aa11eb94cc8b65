#include <cstdint>
#include <cstdio>
#include <cstring>

#include "zazavid/config.hpp"
#if !ZAZAVID_CUDA && defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zazavid/array/zolcuarray.hpp"
#include "zazavid/random/zolcurandom1_dbuff.hpp"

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

// One thread's grid-stride walk on a private copy of its state. Unsigned indices: i + stride
// stays below 2^32 for every i < n <= INT_MAX.
template <typename T, typename D>
__device__ inline void dbuff_walk(T* buf, int n, const xs64ss_state* states, D draw) {
  unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
  const unsigned int stride = blockDim.x * gridDim.x;
  xs64ss_state s = states[i];
  for (; i < static_cast<unsigned int>(n); i += stride) buf[i] = draw(&s);
}

#if !ZAZAVID_CUDA
// The CPU mode runs a block's threads one after another, so the walks above would store one
// element per cache line and page. Here one emulated thread per block runs its 128 walks
// interleaved instead: draw k of every walk before draw k + 1, so neighbouring stores land side
// by side. Each walk keeps its own state and draw order, so the buffer is bit-identical.
// Copies a block's run of results with stores that bypass the cache when the run is whole and
// aligned: the buffer is written once and not read back here, and cached stores would first
// read every line they fill.
template <typename T>
inline void stream_copy(T* out, const T* from, unsigned int count) {
  const size_t bytes = sizeof(T) * count;
#if defined(__SSE2__)
  if (bytes % 16 == 0 && reinterpret_cast<uintptr_t>(out) % 16 == 0) {
    __m128i* dst = reinterpret_cast<__m128i*>(out);
    const __m128i* src = reinterpret_cast<const __m128i*>(from);
    for (size_t i = 0; i < bytes / 16; ++i) _mm_stream_si128(dst + i, _mm_loadu_si128(src + i));
    return;
  }
#endif
  std::memcpy(out, from, bytes);
}

template <typename T, typename D>
__global__ void dbuff_block_walk_kf(T* buf, int n, const xs64ss_state* states, D draw) {
  constexpr unsigned int threads = dbuff_threads;
  const unsigned int first = blockIdx.x * threads;
  const unsigned int stride = threads * gridDim.x;
  const unsigned int end = static_cast<unsigned int>(n);
  xs64ss_state s[threads];
  for (unsigned int t = 0; t < threads; ++t) s[t] = states[first + t];
  for (unsigned int base = first; base < end; base += stride) {
    const unsigned int count = end - base < threads ? end - base : threads;
    T run[threads];
    for (unsigned int t = 0; t < count; ++t) run[t] = draw(&s[t]);
    stream_copy(buf + base, run, count);
  }
#if defined(__SSE2__)
  _mm_sfence();  // the streamed stores are visible before the launch returns
#endif
}
#endif

// Launches one fill: the kernel as written on a GPU; in the CPU mode the interleaved walks over
// the same grid, each block on one emulated thread.
template <typename T, typename D, typename K>
void launch_fill(dim3 grid, T* buf, int n, xs64ss_state* states, D draw, K&& launch_kernel) {
#if ZAZAVID_CUDA
  (void)grid;
  (void)buf;
  (void)n;
  (void)states;
  (void)draw;
  launch_kernel();
#else
  (void)launch_kernel;
  zazavid::launch(dbuff_block_walk_kf<T, D>, grid, dim3(1), buf, n,
                  static_cast<const xs64ss_state*>(states), draw);
#endif
}

}  // namespace

__global__ void dbuff_randf_kf(float* buf, int n, xs64ss_state* states) {
  dbuff_walk(buf, n, states, draw_randf{});
}
__global__ void dbuff_rand_kf(double* buf, int n, xs64ss_state* states) {
  dbuff_walk(buf, n, states, draw_rand{});
}
__global__ void dbuff_randnf_kf(float* buf, int n, xs64ss_state* states) {
  dbuff_walk(buf, n, states, draw_randnf{});
}
__global__ void dbuff_randn_kf(double* buf, int n, xs64ss_state* states) {
  dbuff_walk(buf, n, states, draw_randn{});
}
__global__ void dbuff_randint_kf(int* buf, int n, int low, int high, xs64ss_state* states) {
  dbuff_walk(buf, n, states, draw_randint{low, high});
}

int dbuff_rand_nblocks(int n) { return n < 0 ? 0 : n / dbuff_per_block + 1; }

namespace {

// Derives the thread states, advances the caller's state, launches and waits.
// launch_kernel(grid, block, device states) launches the fill's kernel.
template <typename L>
int dbuff_run(int n, xs64ss_state* state, L&& launch_kernel) {
  const int nblocks = dbuff_rand_nblocks(n);
  const int nstates = dbuff_threads * nblocks;
  state = rand_state_or_global(state);

  cuarray<xs64ss_state> states;
  states.resize(nstates);
  xs64ss_state* dstates = nullptr;
  if (nstates > 0) cudaMalloc(&dstates, sizeof(xs64ss_state) * static_cast<size_t>(nstates));
  for (int j = 0; j < nstates; ++j) {
    states.data[j] = *state;
    rand_state_increment(j, &states.data[j]);
  }
  rand_state_increment(nstates, state);
  if (nstates > 0) {
    cudaMemcpy(dstates, states.data, sizeof(xs64ss_state) * static_cast<size_t>(nstates),
               cudaMemcpyHostToDevice);
  }

  launch_kernel(dim3(nblocks, 1, 1), dim3(dbuff_threads, 1, 1), dstates);
  cudaDeviceSynchronize();
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) std::printf("dbuff_randf: cuda error %s\n", cudaGetErrorString(err));

  cudaFree(dstates);
  return err == cudaSuccess ? veroz_success : veroz_failure;
}

}  // namespace

int dbuff_randf(float* buf, int n, xs64ss_state* state) {
  return dbuff_run(n, state, [&](dim3 g, dim3 b, xs64ss_state* d) {
    launch_fill(g, buf, n, d, draw_randf{},
                [&] { zazavid::launch(dbuff_randf_kf, g, b, buf, n, d); });
  });
}
int dbuff_rand(double* buf, int n, xs64ss_state* state) {
  return dbuff_run(n, state, [&](dim3 g, dim3 b, xs64ss_state* d) {
    launch_fill(g, buf, n, d, draw_rand{},
                [&] { zazavid::launch(dbuff_rand_kf, g, b, buf, n, d); });
  });
}
int dbuff_randnf(float* buf, int n, xs64ss_state* state) {
  return dbuff_run(n, state, [&](dim3 g, dim3 b, xs64ss_state* d) {
    launch_fill(g, buf, n, d, draw_randnf{},
                [&] { zazavid::launch(dbuff_randnf_kf, g, b, buf, n, d); });
  });
}
int dbuff_randn(double* buf, int n, xs64ss_state* state) {
  return dbuff_run(n, state, [&](dim3 g, dim3 b, xs64ss_state* d) {
    launch_fill(g, buf, n, d, draw_randn{},
                [&] { zazavid::launch(dbuff_randn_kf, g, b, buf, n, d); });
  });
}
int dbuff_randint(int* buf, int n, int low, int high, xs64ss_state* state) {
  return dbuff_run(n, state, [&](dim3 g, dim3 b, xs64ss_state* d) {
    launch_fill(g, buf, n, d, draw_randint{low, high},
                [&] { zazavid::launch(dbuff_randint_kf, g, b, buf, n, low, high, d); });
  });
}

}  // namespace random
}  // namespace zazavid
