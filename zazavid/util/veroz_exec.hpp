// The execution layer: every kernel of the library is written once as a walk descriptor and run
// through these primitives, as a real __global__ kernel in CUDA mode and as blocks on the worker
// pool in the CPU mode, with the same results bit for bit.
//
// walk        per-thread grid-stride work: nblocks * nthreads threads; thread t starts from
//             w.init(t) and visits elements t, t + T, t + 2T, ... below w.size() (T the thread
//             count) in that order, then w.finish(state, t) if the descriptor has one. On a GPU
//             that is the kernel as written. The CPU back end runs a block's threads interleaved:
//             element base + k of thread k for every k of the block before the next row, so
//             neighbouring elements are computed and stored side by side (vectorisable, and with
//             streaming stores for output walks). Each thread keeps its own state and order, so
//             the results are exactly those of the kernel.
// reduce      a walk whose per-thread states are partial results, combined on the host in
//             thread-index order: the result depends on the launch shape, never on the pool size.
// scan        exclusive prefix sum of int and 64-bit counts (count, scan, emit).
//
// A walk descriptor W is a small trivially copyable struct (it is passed to the kernel by value):
//   using state_type = S;                       trivially copyable, at most 64 bytes
//   __host__ __device__ unsigned long long size() const;             elements to visit
//   __host__ __device__ S init(unsigned long long t) const;          thread t's starting state
//   and either
//   __host__ __device__ void visit(S& s, unsigned long long i) const;   element i
//   or, for an output walk that stores one value per element,
//   using value_type = V;  V* out;               (the primitive stores out[i])
//   __host__ __device__ V value(S& s, unsigned long long i) const;
//   optionally
//   __host__ __device__ void finish(const S& s, unsigned long long t) const;
// An output walk may instead define value(S& s, unsigned long long i, Isa isa), and any other
// walk visit(S& s, unsigned long long i, Isa isa), for the ISA tags below (usually as a
// template): it is then told the instruction set of the code it is compiled into, isa_avx2 in
// the AVX2 clone of the CPU back end and isa_generic everywhere else (the plain clone, the GPU,
// walk_thread), and can pick 8-lane helpers (zazavid/util/veroz_simd.hpp). The results must not
// depend on the tag.
// Descriptors must not read blockIdx or threadIdx: the thread index is passed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/util/veroz_workerpool.hpp"

#if !ZAZAVID_CUDA && defined(__SSE2__)
#include <immintrin.h>
#endif

// The CPU back end is also compiled for AVX2 (with POPCNT and BMI1/BMI2, which every AVX2
// processor has) and picked at run time, so one binary runs on any x86-64 and uses 8-lane
// arithmetic and single-instruction bit counts where the processor has them. Walk bodies are
// inlined into it when they are __forceinline__.
#if !ZAZAVID_CUDA && defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ZAZAVID_EXEC_AVX2 1
#else
#define ZAZAVID_EXEC_AVX2 0
#endif

namespace zazavid {
namespace exec {

// Launch shape: nblocks blocks of nthreads threads (one-dimensional).
struct shape {
  unsigned int nblocks;
  unsigned int nthreads;
};

// The state of a walk that needs none.
struct no_state {};

// Largest block of the CPU back end (the runtime's limit).
constexpr unsigned int max_block_threads = 1024;

// Instruction-set tags passed to output walks that take one: code that may use any x86-64 (or
// other) instruction, and code compiled for AVX2.
struct isa_generic {};
struct isa_avx2 {};

namespace detail {

template <typename W, typename = void>
struct has_finish : std::false_type {};
template <typename W>
struct has_finish<W, std::void_t<decltype(std::declval<const W&>().finish(
                         std::declval<const typename W::state_type&>(), 0ull))>>
    : std::true_type {};

template <typename W, typename = void>
struct is_output_walk : std::false_type {};
template <typename W>
struct is_output_walk<W, std::void_t<typename W::value_type>> : std::true_type {};

template <typename W, typename Isa, typename = void>
struct takes_isa : std::false_type {};
template <typename W, typename Isa>
struct takes_isa<W, Isa,
                 std::void_t<decltype(std::declval<const W&>().value(
                     std::declval<typename W::state_type&>(), 0ull, std::declval<Isa>()))>>
    : std::true_type {};

// Value i of an output walk, handing it the ISA tag when it takes one.
template <typename Isa, typename W>
__host__ __device__ __forceinline__ typename W::value_type value_of(const W& w,
                                                                    typename W::state_type& s,
                                                                    unsigned long long i) {
  if constexpr (takes_isa<W, Isa>::value) {
    return w.value(s, i, Isa{});
  } else {
    return w.value(s, i);
  }
}

template <typename W, typename Isa, typename = void>
struct visits_with_isa : std::false_type {};
template <typename W, typename Isa>
struct visits_with_isa<W, Isa,
                       std::void_t<decltype(std::declval<const W&>().visit(
                           std::declval<typename W::state_type&>(), 0ull, std::declval<Isa>()))>>
    : std::true_type {};

// Element i of a visiting walk, handing it the ISA tag when it takes one.
template <typename Isa, typename W>
__host__ __device__ __forceinline__ void visit_of(const W& w, typename W::state_type& s,
                                                  unsigned long long i) {
  if constexpr (visits_with_isa<W, Isa>::value) {
    w.visit(s, i, Isa{});
  } else {
    w.visit(s, i);
  }
}

template <typename W>
__host__ __device__ inline void visit_one(const W& w, typename W::state_type& s,
                                          unsigned long long i) {
  if constexpr (is_output_walk<W>::value) {
    w.out[i] = value_of<isa_generic>(w, s, i);
  } else {
    visit_of<isa_generic>(w, s, i);
  }
}

template <typename W>
__host__ __device__ inline void finish_one(const W& w, const typename W::state_type& s,
                                           unsigned long long t) {
  if constexpr (has_finish<W>::value) w.finish(s, t);
}

template <typename W>
constexpr bool check_descriptor() {
  using S = typename W::state_type;
  static_assert(std::is_trivially_copyable<S>::value, "walk states are copied byte for byte");
  static_assert(sizeof(S) <= 64, "walk states are kept per thread of a block");
  static_assert(std::is_trivially_copyable<W>::value, "walks are passed to kernels by value");
  return true;
}

}  // namespace detail

// Thread t of a walk over `total` threads: the kernel body as written.
template <typename W>
__host__ __device__ inline void walk_thread(const W& w, unsigned long long t,
                                            unsigned long long total) {
  typename W::state_type s = w.init(t);
  const unsigned long long n = w.size();
  for (unsigned long long i = t; i < n; i += total) detail::visit_one(w, s, i);
  detail::finish_one(w, s, t);
}

// The calling GPU thread's part of a walk over the launched grid (x dimension), for kernels
// that users launch themselves.
template <typename W>
__device__ inline void walk_thread(const W& w) {
  const unsigned long long t =
      static_cast<unsigned long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  const unsigned long long total = static_cast<unsigned long long>(blockDim.x) * gridDim.x;
  walk_thread(w, t, total);
}

template <typename W>
__global__ void walk_kf(W w) {
  walk_thread(w);
}

namespace detail {

// Stores a run of values; whole, aligned runs bypass the cache, since a filled buffer is
// written once and cached stores would first read every line they fill.
template <typename V>
inline void store_run(V* out, const V* run, unsigned int count) {
  const size_t bytes = sizeof(V) * count;
#if !ZAZAVID_CUDA && defined(__SSE2__)
  if (bytes >= 64 && bytes % 16 == 0 && reinterpret_cast<uintptr_t>(out) % 16 == 0) {
    __m128i* dst = reinterpret_cast<__m128i*>(out);
    const __m128i* src = reinterpret_cast<const __m128i*>(run);
    for (size_t i = 0; i < bytes / 16; ++i) _mm_stream_si128(dst + i, _mm_loadu_si128(src + i));
    return;
  }
#endif
  std::memcpy(static_cast<void*>(out), run, bytes);
}

// Bytes of values a block of the CPU back end computes before storing them: a whole row of the
// largest block for values up to 32 bytes, and rows in pieces for larger values, which keeps the
// buffer on the stack small.
constexpr size_t max_run_bytes = 32768;

template <typename V>
constexpr unsigned int run_capacity() {
  return sizeof(V) * max_block_threads <= max_run_bytes
             ? max_block_threads
             : (max_run_bytes / sizeof(V) > 0 ? static_cast<unsigned int>(max_run_bytes / sizeof(V))
                                              : 1u);
}

// One block of a walk on the host: the block's threads interleaved row by row. Isa is the tag
// given to output walks that take one.
template <typename W, typename Isa = isa_generic>
__attribute__((always_inline)) inline void cpu_walk_block_body(const W& w, unsigned long long b,
                                                               unsigned int nthreads,
                                                               unsigned long long total) {
  using S = typename W::state_type;
  alignas(64) unsigned char raw[sizeof(S) * max_block_threads];
  S* s = reinterpret_cast<S*>(raw);
  const unsigned long long first = b * nthreads;
  const unsigned long long n = w.size();
  for (unsigned int k = 0; k < nthreads; ++k) new (&s[k]) S(w.init(first + k));
  for (unsigned long long base = first; base < n; base += total) {
    const unsigned long long left = n - base;
    const unsigned int count = left < nthreads ? static_cast<unsigned int>(left) : nthreads;
    if constexpr (is_output_walk<W>::value) {
      using V = typename W::value_type;
      constexpr unsigned int cap = run_capacity<V>();
      alignas(64) V run[cap];
      if constexpr (cap == max_block_threads) {
        for (unsigned int k = 0; k < count; ++k) run[k] = value_of<Isa>(w, s[k], base + k);
        store_run(w.out + base, run, count);
      } else {
        for (unsigned int k0 = 0; k0 < count; k0 += cap) {
          const unsigned int m = count - k0 < cap ? count - k0 : cap;
          for (unsigned int k = 0; k < m; ++k) {
            run[k] = value_of<Isa>(w, s[k0 + k], base + k0 + k);
          }
          store_run(w.out + base + k0, run, m);
        }
      }
    } else {
      for (unsigned int k = 0; k < count; ++k) visit_of<Isa>(w, s[k], base + k);
    }
  }
  if constexpr (has_finish<W>::value) {
    for (unsigned int k = 0; k < nthreads; ++k) w.finish(s[k], first + k);
  }
}

template <typename W>
void cpu_walk_block(const W& w, unsigned long long b, unsigned int nthreads,
                    unsigned long long total) {
  cpu_walk_block_body(w, b, nthreads, total);
}

#if ZAZAVID_EXEC_AVX2
template <typename W>
__attribute__((target("avx2,popcnt,bmi,bmi2"))) void cpu_walk_block_avx2(const W& w, unsigned long long b,
                                                         unsigned int nthreads,
                                                         unsigned long long total) {
  cpu_walk_block_body<W, isa_avx2>(w, b, nthreads, total);
}
#endif

bool cpu_has_avx2();

template <typename W>
struct cpu_walk_job {
  const W* w;
  unsigned int nthreads;
  unsigned long long total;
  bool avx2;
};

template <typename W>
void cpu_walk_task(const void* ctx, unsigned long long b) {
  const cpu_walk_job<W>& j = *static_cast<const cpu_walk_job<W>*>(ctx);
#if ZAZAVID_EXEC_AVX2
  if (j.avx2) {
    cpu_walk_block_avx2(*j.w, b, j.nthreads, j.total);
    return;
  }
#endif
  cpu_walk_block(*j.w, b, j.nthreads, j.total);
}

template <typename W>
cpu_walk_job<W> make_job(const W& w, shape sh) {
  return cpu_walk_job<W>{&w, sh.nthreads, static_cast<unsigned long long>(sh.nblocks) * sh.nthreads,
                         cpu_has_avx2()};
}

inline bool valid_shape(shape sh) {
  return sh.nblocks > 0 && sh.nblocks <= 2147483647u && sh.nthreads > 0 &&
         sh.nthreads <= max_block_threads;
}

// Runs blocks that touch device memory (CPU mode): opens it in the strict build and hands
// errors raised on workers and exceptions (as a launch failure) to the calling thread.
bool run_device_blocks(unsigned long long nblocks, block_task task, const void* ctx);

}  // namespace detail

// Runs walk w on the device over sh. Asynchronous on a GPU; a refused shape (zero counts, more
// than 1024 threads per block) runs nothing and leaves cudaErrorInvalidConfiguration pending for
// the next cudaGetLastError, as a launch does.
template <typename W>
void walk(shape sh, const W& w) {
  static_assert(detail::check_descriptor<W>(), "");
#if ZAZAVID_CUDA
#if defined(__CUDACC__)
  walk_kf<W><<<sh.nblocks, sh.nthreads>>>(w);
#else
  static_assert(sizeof(W) == 0, "device walks are launched from sources compiled by nvcc");
#endif
#else
  if (!emu::check_launch(dim3(sh.nblocks), dim3(sh.nthreads))) return;
  const auto job = detail::make_job(w, sh);
  detail::run_device_blocks(sh.nblocks, &detail::cpu_walk_task<W>, &job);
#endif
}

// Runs walk w over host memory on the worker pool, in either build mode. Returns false for a
// refused shape (nothing runs) or when a descriptor threw.
template <typename W>
bool host_walk(shape sh, const W& w) {
  static_assert(detail::check_descriptor<W>(), "");
  if (!detail::valid_shape(sh)) return false;
  const auto job = detail::make_job(w, sh);
  return run_blocks(sh.nblocks, &detail::cpu_walk_task<W>, &job);
}

// A reduction descriptor R is a walk (visit form, no finish) whose states are partials, with
//   static S combine(const S& acc, const S& partial);   host side, in thread-index order
// The result is partial 0 combined with partials 1, 2, ... below min(T, size()).
namespace detail {

template <typename R>
struct partials_walk {
  using state_type = typename R::state_type;
  R r;
  state_type* partials;
  __host__ __device__ unsigned long long size() const { return r.size(); }
  __host__ __device__ state_type init(unsigned long long t) const { return r.init(t); }
  __host__ __device__ void visit(state_type& s, unsigned long long i) const { r.visit(s, i); }
  __host__ __device__ void finish(const state_type& s, unsigned long long t) const {
    if (t < r.size()) partials[t] = s;
  }
};

}  // namespace detail

// Runs reduction r on the device over sh and waits. On success stores the combined result in
// *result and returns cudaSuccess; otherwise returns the runtime's error (consumed) and leaves
// *result alone. A size of 0 leaves *result alone and returns cudaSuccess.
template <typename R>
cudaError_t reduce(shape sh, const R& r, typename R::state_type* result) {
  using S = typename R::state_type;
  const unsigned long long total = static_cast<unsigned long long>(sh.nblocks) * sh.nthreads;
  const unsigned long long n = r.size();
  const unsigned long long count = total < n ? total : n;
  S* dev = nullptr;
  if (count > 0 && cudaMalloc(&dev, sizeof(S) * count) != cudaSuccess) return cudaGetLastError();
  walk(sh, detail::partials_walk<R>{r, dev});
  cudaDeviceSynchronize();
  cudaError_t err = cudaGetLastError();
  if (err == cudaSuccess && count > 0) {
    S* host = new (std::nothrow) S[count];
    if (host == nullptr) {
      err = cudaErrorMemoryAllocation;
    } else {
      if (cudaMemcpy(host, dev, sizeof(S) * count, cudaMemcpyDeviceToHost) == cudaSuccess) {
        S acc = host[0];
        for (unsigned long long k = 1; k < count; ++k) acc = R::combine(acc, host[k]);
        *result = acc;
      } else {
        err = cudaGetLastError();
      }
      delete[] host;
    }
  }
  cudaFree(dev);
  return err;
}

// Exclusive prefix sums: out[i] = in[0] + ... + in[i - 1] with wrap-around arithmetic, and the
// sum of all n values in *total (when not null). out may equal in. Instantiated for int,
// unsigned int, long long and unsigned long long; results do not depend on the pool size.
// The device form works on device buffers and waits; it returns cudaSuccess or the error.
template <typename T>
cudaError_t exclusive_scan(const T* in, T* out, long long n, T* total);
// The same on host buffers over the worker pool, in either build mode; false when refused.
template <typename T>
bool host_exclusive_scan(const T* in, T* out, long long n, T* total);

}  // namespace exec
}  // namespace zazavid
