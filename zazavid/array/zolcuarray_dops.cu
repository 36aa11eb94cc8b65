#include <cmath>
#include <cstdio>

#include "zazavid/array/zolcuarray_dops.hpp"
#include "zazavid/util/veroz_exec.hpp"

namespace zazavid {

namespace {

// Threads per block: the single-precision square root of k, truncated, within 1..512.
int root_threads(int k) {
  int b = static_cast<int>(::sqrtf(static_cast<float>(k)));
  if (b > 512) b = 512;
  if (b < 1) b = 1;
  return b;
}

}  // namespace

namespace detail {

void dbuff_sum_launch(int n, int* nblocks, int* nthreads) {
  if (n <= 100) {
    *nblocks = 1;
    *nthreads = 1;
    return;
  }
  *nblocks = 10;
  *nthreads = root_threads(n / 10);
}

void dbuff_minmax_launch(int n, int* nblocks, int* nthreads) {
  if (n <= 25) {
    *nblocks = 1;
    *nthreads = 1;
    return;
  }
  *nblocks = 25;
  *nthreads = root_threads(n / 25);
}

// Thread t adds elements t, t + T, ... in order, starting from 0.
template <typename T>
struct sum_walk {
  using state_type = T;
  const T* buf;
  int n;
  __host__ __device__ unsigned long long size() const { return n > 0 ? n : 0; }
  __host__ __device__ T init(unsigned long long) const { return T(0); }
  __host__ __device__ void visit(T& acc, unsigned long long i) const { acc = acc + buf[i]; }
  static T combine(const T& acc, const T& partial) { return acc + partial; }
};

template <typename T>
struct minmax_state {
  T hi, lo;
};

// Thread t starts from its first element (when it has one) and keeps the larger and the smaller
// value of each later one. Visiting the first element again changes nothing: v > v and v < v are
// false, NaN included.
template <typename T>
struct minmax_walk {
  using state_type = minmax_state<T>;
  const T* buf;
  int n;
  __host__ __device__ unsigned long long size() const { return n > 0 ? n : 0; }
  __host__ __device__ state_type init(unsigned long long t) const {
    const T v = t < size() ? buf[t] : T(0);
    return state_type{v, v};
  }
  __host__ __device__ void visit(state_type& s, unsigned long long i) const {
    const T v = buf[i];
    s.hi = v > s.hi ? v : s.hi;
    s.lo = v < s.lo ? v : s.lo;
  }
  static state_type combine(const state_type& acc, const state_type& p) {
    return state_type{p.hi > acc.hi ? p.hi : acc.hi, p.lo < acc.lo ? p.lo : acc.lo};
  }
};

// The kernels' own output slots: one partial per thread (a thread without elements writes
// nothing for minmax).
template <typename T>
struct sum_partials_walk : sum_walk<T> {
  T* partials;
  __host__ __device__ void finish(const T& acc, unsigned long long t) const { partials[t] = acc; }
};

template <typename T>
struct minmax_partials_walk : minmax_walk<T> {
  T* maxima;
  T* minima;
  __host__ __device__ void finish(const minmax_state<T>& s, unsigned long long t) const {
    if (t >= this->size()) return;
    maxima[t] = s.hi;
    minima[t] = s.lo;
  }
};

template <typename T>
struct setall_walk {
  using state_type = exec::no_state;
  using value_type = T;
  T* out;
  int n;
  T v;
  __host__ __device__ unsigned long long size() const { return n > 0 ? n : 0; }
  __host__ __device__ state_type init(unsigned long long) const { return state_type{}; }
  __host__ __device__ T value(state_type&, unsigned long long) const { return v; }
};

}  // namespace detail

template <typename T>
__global__ void dbuff_sum_kf(T* buf, int n, T* partials) {
  exec::walk_thread(detail::sum_partials_walk<T>{{buf, n}, partials});
}

template <typename T>
__global__ void dbuff_minmax_kf(T* buf, int n, T* maxima, T* minima) {
  exec::walk_thread(detail::minmax_partials_walk<T>{{buf, n}, maxima, minima});
}

template <typename T>
__global__ void dbuff_setall_kf(T* buf, int n, T value) {
  exec::walk_thread(detail::setall_walk<T>{buf, n, value});
}

template <typename T>
T dbuff_sum(T* buf, int n) {
  if (buf == nullptr || n <= 0) return T(0);
  int nblocks = 1, nthreads = 1;
  detail::dbuff_sum_launch(n, &nblocks, &nthreads);
  T sum = T(0);
  const exec::shape sh{static_cast<unsigned>(nblocks), static_cast<unsigned>(nthreads)};
  const cudaError_t err = exec::reduce(sh, detail::sum_walk<T>{buf, n}, &sum);
  if (err != cudaSuccess) std::printf("veroz::dbuff_sum error: %s\n", cudaGetErrorString(err));
  return sum;
}

template <typename T>
void dbuff_minmax(T* buf, int n, T* min, T* max) {
  detail::minmax_state<T> r{T(0), T(0)};
  if (buf != nullptr && n > 0) {
    int nblocks = 1, nthreads = 1;
    detail::dbuff_minmax_launch(n, &nblocks, &nthreads);
    const exec::shape sh{static_cast<unsigned>(nblocks), static_cast<unsigned>(nthreads)};
    const cudaError_t err = exec::reduce(sh, detail::minmax_walk<T>{buf, n}, &r);
    if (err != cudaSuccess) {
      std::printf("veroz::dbuff_minmax error: %s\n", cudaGetErrorString(err));
    }
  }
  if (max != nullptr) *max = r.hi;
  if (min != nullptr) *min = r.lo;
}

template <typename T>
void dbuff_setall(T* buf, int n, T value, int nblocks, int nthreads) {
  if (buf == nullptr || n <= 0) return;
  // Negative counts become huge ones, which the launch refuses as it would on a GPU.
  exec::walk(exec::shape{static_cast<unsigned>(nblocks), static_cast<unsigned>(nthreads)},
             detail::setall_walk<T>{buf, n, value});
  cudaDeviceSynchronize();
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) std::printf("veroz::dbuff_setall error: %s\n", cudaGetErrorString(err));
}

template float dbuff_sum<float>(float*, int);
template void dbuff_minmax<float>(float*, int, float*, float*);
template void dbuff_setall<float>(float*, int, float, int, int);
template __global__ void dbuff_sum_kf<float>(float*, int, float*);
template __global__ void dbuff_minmax_kf<float>(float*, int, float*, float*);
template __global__ void dbuff_setall_kf<float>(float*, int, float);

}  // namespace zazavid
