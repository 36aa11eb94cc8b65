#include "zazavid/util/veroz_exec.hpp"

#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "zazavid/util/veroz_workerpool.hpp"

#if ZAZAVID_CUDA
#include <cub/device/device_scan.cuh>
#endif

namespace zazavid {
namespace exec {

namespace detail {

#if ZAZAVID_EXEC_AVX2
namespace {
bool plain_clone_asked() {
  const char* v = std::getenv("ZAZAVID_NO_AVX2");
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}
}  // namespace
#endif

bool cpu_has_avx2() {
#if ZAZAVID_EXEC_AVX2
  // The clone also uses POPCNT and BMI1/BMI2, which every processor with AVX2 has in practice;
  // they are checked all the same. ZAZAVID_NO_AVX2 set to anything but "" or "0" keeps the plain
  // clone, to compare the two or to rule the clone out.
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                           !plain_clone_asked();
  return avx2;
#else
  return false;
#endif
}

}  // namespace detail

namespace {

// Scans run in fixed chunks, so the work split never depends on the pool size (the sums are
// exact integer arithmetic either way).
constexpr long long scan_chunk = 1 << 13;

template <typename T>
struct scan_job {
  const T* in;
  T* out;
  long long n;
  T* chunk_sums;
};

template <typename T>
void chunk_sum_task(const void* vctx, unsigned long long c) {
  using U = std::make_unsigned_t<T>;
  const scan_job<T>& j = *static_cast<const scan_job<T>*>(vctx);
  const long long begin = static_cast<long long>(c) * scan_chunk;
  const long long end = begin + scan_chunk < j.n ? begin + scan_chunk : j.n;
  U sum = 0;
  for (long long i = begin; i < end; ++i) sum += static_cast<U>(j.in[i]);
  j.chunk_sums[c] = static_cast<T>(sum);
}

template <typename T>
void chunk_scan_task(const void* vctx, unsigned long long c) {
  using U = std::make_unsigned_t<T>;
  const scan_job<T>& j = *static_cast<const scan_job<T>*>(vctx);
  const long long begin = static_cast<long long>(c) * scan_chunk;
  const long long end = begin + scan_chunk < j.n ? begin + scan_chunk : j.n;
  U run = static_cast<U>(j.chunk_sums[c]);
  for (long long i = begin; i < end; ++i) {
    const U v = static_cast<U>(j.in[i]);  // read before the write: out may equal in
    j.out[i] = static_cast<T>(run);
    run += v;
  }
}

// The three passes: chunk sums, their exclusive scan on the caller, then each chunk's scan from
// its offset. run(nchunks, task, ctx) runs the parallel passes.
template <typename T, typename Run>
bool cpu_scan(const T* in, T* out, long long n, T* total, Run&& run) {
  using U = std::make_unsigned_t<T>;
  if (n <= 0) {
    if (total != nullptr) *total = T(0);
    return n == 0;
  }
  const long long nchunks = (n + scan_chunk - 1) / scan_chunk;
  std::vector<T> sums(static_cast<size_t>(nchunks));
  const scan_job<T> j{in, out, n, sums.data()};
  if (!run(static_cast<unsigned long long>(nchunks), &chunk_sum_task<T>, &j)) return false;
  U offset = 0;
  for (long long c = 0; c < nchunks; ++c) {
    const U s = static_cast<U>(sums[c]);
    sums[c] = static_cast<T>(offset);
    offset += s;
  }
  if (!run(static_cast<unsigned long long>(nchunks), &chunk_scan_task<T>, &j)) return false;
  if (total != nullptr) *total = static_cast<T>(offset);
  return true;
}

}  // namespace

template <typename T>
bool host_exclusive_scan(const T* in, T* out, long long n, T* total) {
  return cpu_scan(in, out, n, total, [](unsigned long long nb, block_task task, const void* ctx) {
    return run_blocks(nb, task, ctx);
  });
}

template <typename T>
cudaError_t exclusive_scan(const T* in, T* out, long long n, T* total) {
  if (n < 0) return cudaErrorInvalidValue;
#if ZAZAVID_CUDA
  if (n == 0) {
    if (total != nullptr) *total = T(0);
    return cudaSuccess;
  }
  // The last input is read first: the scan may overwrite it.
  T last = T(0);
  if (cudaMemcpy(&last, in + (n - 1), sizeof(T), cudaMemcpyDeviceToHost) != cudaSuccess) {
    return cudaGetLastError();
  }
  size_t temp_bytes = 0;
  cub::DeviceScan::ExclusiveSum(nullptr, temp_bytes, in, out, n);
  void* temp = nullptr;
  if (cudaMalloc(&temp, temp_bytes) != cudaSuccess) return cudaGetLastError();
  cub::DeviceScan::ExclusiveSum(temp, temp_bytes, in, out, n);
  cudaDeviceSynchronize();
  cudaError_t err = cudaGetLastError();
  cudaFree(temp);
  if (err != cudaSuccess) return err;
  if (total != nullptr) {
    T before_last = T(0);
    if (cudaMemcpy(&before_last, out + (n - 1), sizeof(T), cudaMemcpyDeviceToHost) !=
        cudaSuccess) {
      return cudaGetLastError();
    }
    using U = std::make_unsigned_t<T>;
    *total = static_cast<T>(static_cast<U>(before_last) + static_cast<U>(last));
  }
  return cudaSuccess;
#else
  const bool ok =
      cpu_scan(in, out, n, total, [](unsigned long long nb, block_task task, const void* ctx) {
        return detail::run_device_blocks(nb, task, ctx);
      });
  if (ok) return cudaSuccess;
  return cudaGetLastError();
#endif
}

#define ZAZAVID_SCAN_INSTANCES(T)                                                  \
  template cudaError_t exclusive_scan<T>(const T*, T*, long long, T*);              \
  template bool host_exclusive_scan<T>(const T*, T*, long long, T*);
ZAZAVID_SCAN_INSTANCES(int)
ZAZAVID_SCAN_INSTANCES(unsigned int)
ZAZAVID_SCAN_INSTANCES(long long)
ZAZAVID_SCAN_INSTANCES(unsigned long long)
#undef ZAZAVID_SCAN_INSTANCES

}  // namespace exec
}  // namespace zazavid
