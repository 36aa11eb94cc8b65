// The launch layer and the runtime calls, as the library relies on them in both modes.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.hpp"
#include "zazavid/util/veroz_cudafunctions.hpp"
#include "zazavid/util/veroz_runtime.hpp"

namespace {

// Every thread adds 1 to the slot of its linear global index and records the stride it saw, so
// a slot of 1 means "covered exactly once" and anything else is a fault.
__global__ void count_kf(int* hits, unsigned* strides) {
  const unsigned bx = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
  const unsigned tx = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  const unsigned per_block = blockDim.x * blockDim.y * blockDim.z;
  const unsigned gid = bx * per_block + tx;
  hits[gid] += 1;
  strides[gid] = per_block * gridDim.x * gridDim.y * gridDim.z;
}

// A grid-stride loop with per-element arithmetic whose result depends on nothing but the index.
__global__ void series_kf(float* out, int n) {
  const int stride = blockDim.x * gridDim.x;
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += stride) {
    float v = 0.25f + 1e-7f * static_cast<float>(i);
    for (int k = 0; k < 50; ++k) v = 3.7f * v * (1.0f - v);
    out[i] = v;
  }
}

struct shape {
  dim3 grid, block;
};

std::vector<int> run_count(const shape& s, unsigned* stride_seen) {
  const size_t n = static_cast<size_t>(s.grid.x) * s.grid.y * s.grid.z * s.block.x * s.block.y *
                   s.block.z;
  int* hits = nullptr;
  unsigned* strides = nullptr;
  cudaMalloc(&hits, n * sizeof(int));
  cudaMalloc(&strides, n * sizeof(unsigned));
  std::vector<int> zero(n, 0);
  cudaMemcpy(hits, zero.data(), n * sizeof(int), cudaMemcpyHostToDevice);
  zazavid::launch(count_kf, s.grid, s.block, hits, strides);
  cudaDeviceSynchronize();
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  std::vector<int> out(n);
  std::vector<unsigned> str(n);
  cudaMemcpy(out.data(), hits, n * sizeof(int), cudaMemcpyDeviceToHost);
  cudaMemcpy(str.data(), strides, n * sizeof(unsigned), cudaMemcpyDeviceToHost);
  cudaFree(hits);
  cudaFree(strides);
  *stride_seen = str[0];
  for (unsigned v : str) EXPECT_EQ(v, str[0]);
  return out;
}

TEST(Launch, EveryIndexCoveredExactlyOnce) {
  ZAZAVID_REQUIRE_DEVICE();
  const shape shapes[] = {
      {dim3(1), dim3(1)},          {dim3(1), dim3(7)},           {dim3(3), dim3(5)},
      {dim3(129), dim3(128)},      {dim3(7), dim3(1024)},        {dim3(5120), dim3(1)},
      {dim3(2, 3, 4), dim3(4, 2, 3)}, {dim3(3, 1, 2), dim3(8, 8, 16)},
  };
  for (const shape& s : shapes) {
    unsigned stride = 0;
    const std::vector<int> hits = run_count(s, &stride);
    const std::string where = "grid " + std::to_string(s.grid.x) + "x" + std::to_string(s.grid.y) +
                              "x" + std::to_string(s.grid.z) + ", block " +
                              std::to_string(s.block.x) + "x" + std::to_string(s.block.y) + "x" +
                              std::to_string(s.block.z);
    EXPECT_EQ(stride, hits.size()) << where;
    size_t wrong = 0;
    for (int h : hits) wrong += (h != 1);
    EXPECT_EQ(wrong, 0u) << where;
  }
}

TEST(Launch, RefusedConfigurationsRunNothingAndReportOnce) {
  ZAZAVID_REQUIRE_DEVICE();
  const shape refused[] = {
      {dim3(0), dim3(32)},       {dim3(4), dim3(0)},        {dim3(1), dim3(1025)},
      {dim3(1), dim3(32, 32, 2)}, {dim3(1), dim3(1, 1, 65)}, {dim3(1, 0, 1), dim3(1)},
  };
  int* hits = nullptr;
  unsigned* strides = nullptr;
  cudaMalloc(&hits, 4096 * sizeof(int));
  cudaMalloc(&strides, 4096 * sizeof(unsigned));
  std::vector<int> zero(4096, 0);
  for (const shape& s : refused) {
    cudaMemcpy(hits, zero.data(), zero.size() * sizeof(int), cudaMemcpyHostToDevice);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    zazavid::launch(count_kf, s.grid, s.block, hits, strides);
    cudaDeviceSynchronize();
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the error is cleared once read";
    std::vector<int> out(zero.size(), -1);
    cudaMemcpy(out.data(), hits, out.size() * sizeof(int), cudaMemcpyDeviceToHost);
    EXPECT_EQ(out, zero) << "a refused launch runs nothing";
  }
  cudaFree(hits);
  cudaFree(strides);
}

TEST(ErrorTrap, PrintsOncePerPendingError) {
  ZAZAVID_REQUIRE_DEVICE();
  std::string out = zazavid_test::capture_stdout([] { EXPECT_EQ(zazavid::cuda_errortrap("quiet"), 0); });
  EXPECT_EQ(out, "");
  zazavid::launch(series_kf, 0, 1, static_cast<float*>(nullptr), 0);
  int first = -1, second = -1;
  out = zazavid_test::capture_stdout([&] {
    first = zazavid::cuda_errortrap("after launch");
    second = zazavid::cuda_errortrap("again");
  });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(out, std::string("after launch :") +
                     cudaGetErrorString(cudaErrorInvalidConfiguration) + "\n");
}

TEST(Memory, AllocationCopyAndFree) {
  ZAZAVID_REQUIRE_DEVICE();
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess) << "freeing null is harmless";
  float* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 1000 * sizeof(float)), cudaSuccess);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 256, 0u) << "device allocations are 256-byte aligned";
  std::vector<float> in(1000), out(1000, 0.0f);
  for (int i = 0; i < 1000; ++i) in[i] = 0.5f * static_cast<float>(i);
  EXPECT_EQ(cudaMemcpy(d, in.data(), 4000, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(out.data(), d, 4000, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(in, out);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  int dev = -1;
  EXPECT_EQ(cudaGetDevice(&dev), cudaSuccess);
  EXPECT_EQ(cudaSetDevice(dev), cudaSuccess);
}

#if !ZAZAVID_CUDA
// The emulated device refuses what would corrupt memory on the host, and reports it as the
// runtime does: a returned code that also stays pending.
TEST(EmulatedMemory, FailuresAreReportedAndPending) {
  void* p = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(cudaMalloc(&p, size_t(1) << 62), cudaErrorMemoryAllocation);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);

  char* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 64), cudaSuccess);
  char host[128] = {};
  EXPECT_EQ(cudaMemcpy(d, host, 65, cudaMemcpyHostToDevice), cudaErrorInvalidValue)
      << "a copy past the end of an allocation is refused";
  EXPECT_EQ(cudaMemcpy(host, d + 32, 33, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpy(host, d + 32, 32, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(host, host + 64, 8, cudaMemcpyDeviceToHost), cudaErrorInvalidValue)
      << "the device side must be a device allocation";
  cudaGetLastError();
  EXPECT_EQ(cudaFree(d), cudaSuccess);
  EXPECT_EQ(cudaFree(d), cudaErrorInvalidValue) << "a second free is refused, not a double free";
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(cudaSetDevice(1), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
  int count = 0;
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  EXPECT_EQ(count, 1);
}

// Copies and fills of a few MiB run on the worker pool in blocks; every byte lands where a
// single memmove or memset would put it, at any offset and length, and a copy between
// overlapping ranges of one allocation keeps memmove's result.
// The emulated device is the host and says so, except in the strict build, which stands in for
// a discrete GPU; the refusals are the runtime's.
TEST(EmulatedDevice, ReportsPageableHostMemoryAccess) {
  const int expected = ZAZAVID_STRICT_DEVICE_MEMORY ? 0 : 1;
  for (cudaDeviceAttr attr :
       {cudaDevAttrPageableMemoryAccess, cudaDevAttrPageableMemoryAccessUsesHostPageTables}) {
    int v = -1;
    EXPECT_EQ(cudaDeviceGetAttribute(&v, attr, 0), cudaSuccess);
    EXPECT_EQ(v, expected);
    v = -1;
    EXPECT_EQ(cudaDeviceGetAttribute(&v, attr, 1), cudaErrorInvalidDevice);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceGetAttribute(nullptr, attr, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  }
  int v = -1;
  EXPECT_EQ(cudaDeviceGetAttribute(&v, static_cast<cudaDeviceAttr>(1), 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST(EmulatedMemory, LargeCopiesAndFillsMatchMemmoveAndMemset) {
  const size_t n = (size_t(3) << 20) + 1001;
  std::vector<unsigned char> host(n), back(n, 0), want(n);
  for (size_t i = 0; i < n; ++i) host[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
  unsigned char* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, n), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(d, host.data(), n, cudaMemcpyHostToDevice), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(back.data(), d, n, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_TRUE(back == host);

  want = host;
  const size_t at = 7, len = (size_t(2) << 20) + 3;
  std::memset(want.data() + at, 0x5A, len);
  ASSERT_EQ(cudaMemset(d + at, 0x5A, len), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(back.data(), d, n, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_TRUE(back == want);

  for (const long shift : {1000L, -1000L}) {
    const size_t from = shift > 0 ? 0 : 1000, to = from + shift, count = size_t(2) << 20;
    std::memmove(want.data() + to, want.data() + from, count);
    ASSERT_EQ(cudaMemcpy(d + to, d + from, count, cudaMemcpyDeviceToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(back.data(), d, n, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_TRUE(back == want) << "overlapping copy by " << shift;
  }
  EXPECT_EQ(cudaFree(d), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(EmulatedLaunch, PoolMatchesOneThreadBitForBit) {
  const int n = 200003;
  float* d = nullptr;
  cudaMalloc(&d, n * sizeof(float));
  const int saved = zazavid::emu::threads();
  std::vector<float> pooled(n), single(n);
  for (int threads : {0, 1}) {
    zazavid::emu::set_threads(threads);
    zazavid::launch(series_kf, 37, 96, d, n);
    cudaMemcpy(threads == 0 ? pooled.data() : single.data(), d, n * sizeof(float),
               cudaMemcpyDeviceToHost);
  }
  zazavid::emu::set_threads(saved);
  cudaFree(d);
  EXPECT_EQ(std::memcmp(pooled.data(), single.data(), n * sizeof(float)), 0);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(EmulatedLaunch, ConcurrentHostThreadsKeepTheirOwnResultsAndErrors) {
  const int n = 50000;
  std::vector<float> reference(n);
  {
    float* d = nullptr;
    cudaMalloc(&d, n * sizeof(float));
    zazavid::launch(series_kf, 13, 64, d, n);
    cudaMemcpy(reference.data(), d, n * sizeof(float), cudaMemcpyDeviceToHost);
    cudaFree(d);
  }
  std::vector<int> bad(4, 0);
  std::vector<std::thread> hosts;
  for (int t = 0; t < 4; ++t) {
    hosts.emplace_back([&, t] {
      float* d = nullptr;
      cudaMalloc(&d, n * sizeof(float));
      std::vector<float> out(n);
      for (int rep = 0; rep < 20; ++rep) {
        zazavid::launch(series_kf, 13, 64, d, n);
        cudaMemcpy(out.data(), d, n * sizeof(float), cudaMemcpyDeviceToHost);
        bad[t] += std::memcmp(out.data(), reference.data(), n * sizeof(float)) != 0;
      }
      // An error left by this thread is seen by this thread only.
      if (t == 0) zazavid::launch(series_kf, 1, 2000, d, n);
      const cudaError_t e = cudaGetLastError();
      bad[t] += (t == 0) ? (e != cudaErrorInvalidConfiguration) : (e != cudaSuccess);
      cudaFree(d);
    });
  }
  for (auto& h : hosts) h.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}

__global__ void throwing_kf(int* cells) {
  if (blockIdx.x == 2 && threadIdx.x == 0) throw std::runtime_error("kernel fault");
  cells[blockIdx.x] = 1;
}

TEST(EmulatedLaunch, ExceptionInAKernelBodyIsAFailedLaunch) {
  int* cells = nullptr;
  cudaMalloc(&cells, 8 * sizeof(int));
  zazavid::launch(throwing_kf, 8, 4, cells);
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
  cudaFree(cells);
}

__global__ void nested_kf(float* out, int n, unsigned* seen) {
  const unsigned block = blockIdx.x, thread = threadIdx.x;
  if (block == 1 && thread == 1) {
    zazavid::launch(series_kf, 4, 8, out, n);
    seen[0] = blockIdx.x;  // the outer indices are back after the inner launch
    seen[1] = threadIdx.x;
    seen[2] = gridDim.x;
    seen[3] = blockDim.x;
  }
}

TEST(EmulatedLaunch, LaunchFromInsideAKernelRunsAndRestoresIndices) {
  const int n = 100;
  float* d = nullptr;
  unsigned* seen = nullptr;
  cudaMalloc(&d, n * sizeof(float));
  cudaMalloc(&seen, 4 * sizeof(unsigned));
  zazavid::launch(nested_kf, 3, 2, d, n, seen);
  std::vector<unsigned> s(4);
  cudaMemcpy(s.data(), seen, 4 * sizeof(unsigned), cudaMemcpyDeviceToHost);
  EXPECT_EQ(s, (std::vector<unsigned>{1, 1, 3, 2}));
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  cudaFree(d);
  cudaFree(seen);
}

#if ZAZAVID_STRICT_DEVICE_MEMORY
TEST(StrictDeviceMemory, HostReadOfADeviceAddressFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 16 * sizeof(int)), cudaSuccess);
  const int ones[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  // Copies and launches still reach the memory.
  EXPECT_EQ(cudaMemcpy(d, ones, sizeof ones, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_DEATH(
      {
        volatile int v = d[3];
        (void)v;
      },
      "");
  int back[16] = {};
  EXPECT_EQ(cudaMemcpy(back, d, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back[15], 1);
  cudaFree(d);
}
#endif
#endif  // !ZAZAVID_CUDA

}  // namespace
