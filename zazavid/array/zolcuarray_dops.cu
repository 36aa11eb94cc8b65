#include <cmath>
#include <cstdio>

#include "zazavid/array/zolcuarray_dops.hpp"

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

template <typename T>
__global__ void dbuff_sum_rows_kf(T* buf, int n, T* partials, int nthreads) {
  constexpr int kMaxThreads = 512;
  T acc[kMaxThreads];
  const int block = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const long long stride = static_cast<long long>(nthreads) * gridDim.x * blockDim.x;
  const long long first = static_cast<long long>(block) * nthreads;
  for (int t = 0; t < nthreads; ++t) acc[t] = T(0);
  for (long long base = first; base < n; base += stride) {
    const T* row = buf + base;
    const long long left = n - base;
    const int m = left < nthreads ? static_cast<int>(left) : nthreads;
    for (int t = 0; t < m; ++t) acc[t] = acc[t] + row[t];
  }
  for (int t = 0; t < nthreads; ++t) partials[first + t] = acc[t];
}

template <typename T>
__global__ void dbuff_minmax_rows_kf(T* buf, int n, T* maxima, T* minima, int nthreads) {
  constexpr int kMaxThreads = 512;
  T hi[kMaxThreads];
  T lo[kMaxThreads];
  const int block = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const long long stride = static_cast<long long>(nthreads) * gridDim.x * blockDim.x;
  const long long first = static_cast<long long>(block) * nthreads;
  if (first >= n) return;
  const long long left0 = n - first;
  const int live = left0 < nthreads ? static_cast<int>(left0) : nthreads;
  for (int t = 0; t < live; ++t) {
    hi[t] = buf[first + t];
    lo[t] = hi[t];
  }
  for (long long base = first + stride; base < n; base += stride) {
    const T* row = buf + base;
    const long long left = n - base;
    const int m = left < nthreads ? static_cast<int>(left) : nthreads;
    for (int t = 0; t < m; ++t) {
      const T v = row[t];
      hi[t] = v > hi[t] ? v : hi[t];
      lo[t] = v < lo[t] ? v : lo[t];
    }
  }
  for (int t = 0; t < live; ++t) {
    maxima[first + t] = hi[t];
    minima[first + t] = lo[t];
  }
}

}  // namespace detail

template <typename T>
__global__ void dbuff_sum_kf(T* buf, int n, T* partials) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int stride = static_cast<int>(blockDim.x * gridDim.x);
  T sum = T(0);
  for (long long j = i; j < n; j += stride) sum = sum + buf[j];
  partials[i] = sum;
}

template <typename T>
__global__ void dbuff_minmax_kf(T* buf, int n, T* maxima, T* minima) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int stride = static_cast<int>(blockDim.x * gridDim.x);
  if (i >= n) return;
  maxima[i] = buf[i];
  minima[i] = buf[i];
  for (long long j = static_cast<long long>(i) + stride; j < n; j += stride) {
    const T v = buf[j];
    if (v > maxima[i]) maxima[i] = v;
    if (v < minima[i]) minima[i] = v;
  }
}

template <typename T>
__global__ void dbuff_setall_kf(T* buf, int n, T value) {
  const int stride = static_cast<int>(blockDim.x * gridDim.x);
  for (long long j = blockIdx.x * blockDim.x + threadIdx.x; j < n; j += stride) {
    buf[j] = value;
  }
}

template <typename T>
T dbuff_sum(T* buf, int n) {
  if (buf == nullptr || n <= 0) return T(0);
  int nblocks = 1, nthreads = 1;
  detail::dbuff_sum_launch(n, &nblocks, &nthreads);
  const int c = nblocks * nthreads;
  T* host = new T[c];
  T* dev = nullptr;
  cudaMalloc(&dev, sizeof(T) * static_cast<size_t>(c));
#if ZAZAVID_CUDA
  launch(dbuff_sum_kf<T>, dim3(nblocks), dim3(nthreads), buf, n, dev);
#else
  // The emulated device runs a block's threads one after another; walking each block's rows in
  // order gives the same partials with sequential reads.
  launch(detail::dbuff_sum_rows_kf<T>, dim3(nblocks), dim3(1), buf, n, dev, nthreads);
#endif
  cudaDeviceSynchronize();
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) std::printf("veroz::dbuff_sum error: %s\n", cudaGetErrorString(err));
  cudaMemcpy(host, dev, sizeof(T) * static_cast<size_t>(c), cudaMemcpyDeviceToHost);
  T sum = T(0);
  for (int k = 0; k < c; ++k) sum = sum + host[k];
  cudaFree(dev);
  delete[] host;
  return sum;
}

template <typename T>
void dbuff_minmax(T* buf, int n, T* min, T* max) {
  if (buf == nullptr || n <= 0) {
    if (min != nullptr) *min = T(0);
    if (max != nullptr) *max = T(0);
    return;
  }
  int nblocks = 1, nthreads = 1;
  detail::dbuff_minmax_launch(n, &nblocks, &nthreads);
  const int c = nblocks * nthreads;
  T* host_max = new T[c];
  T* host_min = new T[c];
  T* dev_max = nullptr;
  T* dev_min = nullptr;
  cudaMalloc(&dev_max, sizeof(T) * static_cast<size_t>(c));
  cudaMalloc(&dev_min, sizeof(T) * static_cast<size_t>(c));
#if ZAZAVID_CUDA
  launch(dbuff_minmax_kf<T>, dim3(nblocks), dim3(nthreads), buf, n, dev_max, dev_min);
#else
  launch(detail::dbuff_minmax_rows_kf<T>, dim3(nblocks), dim3(1), buf, n, dev_max, dev_min,
         nthreads);
#endif
  cudaDeviceSynchronize();
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) std::printf("veroz::dbuff_minmax error: %s\n", cudaGetErrorString(err));
  cudaMemcpy(host_max, dev_max, sizeof(T) * static_cast<size_t>(c), cudaMemcpyDeviceToHost);
  cudaMemcpy(host_min, dev_min, sizeof(T) * static_cast<size_t>(c), cudaMemcpyDeviceToHost);
  T hi = host_max[0];
  T lo = host_min[0];
  for (int k = 1; k < c; ++k) {
    if (host_max[k] > hi) hi = host_max[k];
    if (host_min[k] < lo) lo = host_min[k];
  }
  if (max != nullptr) *max = hi;
  if (min != nullptr) *min = lo;
  cudaFree(dev_max);
  cudaFree(dev_min);
  delete[] host_max;
  delete[] host_min;
}

template <typename T>
void dbuff_setall(T* buf, int n, T value, int nblocks, int nthreads) {
  if (buf == nullptr || n <= 0) return;
  launch(dbuff_setall_kf<T>, dim3(nblocks), dim3(nthreads), buf, n, value);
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
template __global__ void detail::dbuff_sum_rows_kf<float>(float*, int, float*, int);
template __global__ void detail::dbuff_minmax_rows_kf<float>(float*, int, float*, float*, int);

}  // namespace zazavid
