// The runtime's error bookkeeping and the emulated device's defences: per-thread pending errors,
// refused sizes and copy kinds, grid limits, refused worker threads, errors raised on workers,
// and pool resizing while other threads launch.
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "tests/support/test_support.hpp"
#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/util/veroz_workerpool.hpp"

namespace {

// Every thread of any grid shape marks the cell of its linear index.
__global__ void mark_kf(int* cells) {
  const unsigned block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
  const unsigned thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  cells[block * (blockDim.x * blockDim.y * blockDim.z) + thread] += 1;
}

TEST(PendingError, BelongsToTheHostThreadThatCausedIt) {
  ZAZAVID_REQUIRE_DEVICE();
  // A deterministic handshake: each thread leaves a different error while the other's is still
  // pending, and each must read back only its own.
  std::promise<void> a_failed, b_failed, a_read;
  cudaError_t b_saw_before = cudaErrorUnknown, b_own = cudaSuccess, a_own = cudaSuccess;
  std::thread b([&] {
    a_failed.get_future().wait();
    b_saw_before = cudaPeekAtLastError();
    cudaSetDevice(1 << 20);
    b_failed.set_value();
    a_read.get_future().wait();
    b_own = cudaGetLastError();
  });
  zazavid::launch(mark_kf, 0, 1, static_cast<int*>(nullptr));
  a_failed.set_value();
  b_failed.get_future().wait();
  a_own = cudaGetLastError();
  a_read.set_value();
  b.join();
  EXPECT_EQ(b_saw_before, cudaSuccess) << "another thread's error leaked into this one";
  EXPECT_EQ(a_own, cudaErrorInvalidConfiguration);
  EXPECT_EQ(b_own, cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(PendingError, PeekLeavesItGetClearsIt) {
  ZAZAVID_REQUIRE_DEVICE();
  zazavid::launch(mark_kf, 1, 0, static_cast<int*>(nullptr));
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidConfiguration);
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidConfiguration);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
  EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
}

TEST(Launch, GridLimitsOnEveryAxis) {
  ZAZAVID_REQUIRE_DEVICE();
  struct {
    dim3 grid, block;
    bool ok;
  } const cases[] = {
      {dim3(1, 65535, 1), dim3(1), true},  {dim3(1, 65536, 1), dim3(1), false},
      {dim3(1, 1, 65535), dim3(1), true},  {dim3(1, 1, 65536), dim3(1), false},
      {dim3(1), dim3(1, 1024, 1), true},   {dim3(1), dim3(1, 1025, 1), false},
      {dim3(1), dim3(1, 1, 64), true},     {dim3(1), dim3(1, 1, 65), false},
  };
  int* cells = nullptr;
  ASSERT_EQ(cudaMalloc(&cells, 65536 * sizeof(int)), cudaSuccess);
  for (const auto& c : cases) {
    cudaMemset(cells, 0, 65536 * sizeof(int));
    zazavid::launch(mark_kf, c.grid, c.block, cells);
    cudaDeviceSynchronize();
    EXPECT_EQ(cudaGetLastError(), c.ok ? cudaSuccess : cudaErrorInvalidConfiguration)
        << c.grid.x << "x" << c.grid.y << "x" << c.grid.z << " blocks of " << c.block.x << "x"
        << c.block.y << "x" << c.block.z;
  }
  cudaFree(cells);
}

TEST(Memory, CopyKindOutsideTheRuntimesIsRefused) {
  ZAZAVID_REQUIRE_DEVICE();
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 64), cudaSuccess);
  int host[16] = {};
  EXPECT_EQ(cudaMemcpy(host, d, 64, static_cast<cudaMemcpyKind>(7)),
            cudaErrorInvalidMemcpyDirection);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidMemcpyDirection);
  cudaFree(d);
}

TEST(Memory, SizesThatCannotBeRoundedAreRefused) {
  ZAZAVID_REQUIRE_DEVICE();
  // Rounding these up to the alignment or to whole pages would wrap to a tiny size.
  for (size_t bytes : {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX - 255, SIZE_MAX - 4095}) {
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(cudaMalloc(&p, bytes), cudaErrorMemoryAllocation) << bytes;
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  }
}

#if !ZAZAVID_CUDA
// Block b sleeps a little so that workers join, then records whether a worker ran it. A block
// on a worker makes a launch the runtime refuses: the error must reach the launching thread.
std::thread::id launcher;
std::atomic<int> on_workers{0};

__global__ void nested_failure_kf(int* cells) {
  if (threadIdx.x == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (std::this_thread::get_id() != launcher) {
      on_workers.fetch_add(1);
      zazavid::launch(mark_kf, 1, 2048, cells);
    }
  }
}

TEST(EmulatedLaunch, ErrorRaisedOnAWorkerReachesTheLaunchingThread) {
  const int saved = zazavid::emu::threads();
  zazavid::emu::set_threads(4);
  int* cells = nullptr;
  cudaMalloc(&cells, 64 * sizeof(int));
  launcher = std::this_thread::get_id();
  on_workers = 0;
  zazavid::launch(nested_failure_kf, 64, 2, cells);
  const cudaError_t e = cudaGetLastError();
  zazavid::emu::set_threads(saved);
  cudaFree(cells);
  ASSERT_GT(on_workers.load(), 0) << "no block ran on a worker";
  EXPECT_EQ(e, cudaErrorInvalidConfiguration);
}

TEST(EmulatedLaunch, RefusedWorkerThreadsLeaveTheGridToTheCaller) {
  ZAZAVID_REQUIRE_ADDRESS_CAP();
  const int status = zazavid_test::run_with_threads_refused([] {
    zazavid::emu::set_threads(8);
    int* cells = nullptr;
    if (cudaMalloc(&cells, 64 * 32 * sizeof(int)) != cudaSuccess) return 20;
    cudaMemset(cells, 0, 64 * 32 * sizeof(int));
    threadIdx = uint3{5, 6, 7};
    blockIdx = uint3{8, 9, 10};
    zazavid::launch(mark_kf, 64, 32, cells);
    if (cudaGetLastError() != cudaSuccess) return 21;
    if (threadIdx.x != 5 || threadIdx.z != 7 || blockIdx.x != 8 || blockIdx.z != 10) return 22;
    std::vector<int> out(64 * 32);
    cudaMemcpy(out.data(), cells, out.size() * sizeof(int), cudaMemcpyDeviceToHost);
    for (int v : out) {
      if (v != 1) return 23;
    }
    return 0;
  });
  EXPECT_EQ(status, 0) << "-1: the launch aborted the program, 21: error, 22: index variables, "
                          "23: coverage, 100+: set-up";
}

TEST(EmulatedLaunch, PoolIsSizedFromTheCpusThisProcessMayUse) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  if (CPU_COUNT(&all) < 3) GTEST_SKIP() << "needs at least 3 usable CPUs to narrow them";
  std::thread t([] {
    // Affinity is per thread and inherited; a thread confined to 2 CPUs sees 2.
    cpu_set_t two;
    CPU_ZERO(&two);
    cpu_set_t all_inner;
    sched_getaffinity(0, sizeof(all_inner), &all_inner);
    int added = 0;
    for (int c = 0; c < CPU_SETSIZE && added < 2; ++c) {
      if (CPU_ISSET(c, &all_inner)) {
        CPU_SET(c, &two);
        ++added;
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(two), &two), 0);
    EXPECT_EQ(zazavid::exec::usable_cpus(), 2);
    const int saved = zazavid::emu::threads();
    zazavid::emu::set_threads(0);
    EXPECT_EQ(zazavid::emu::threads(), 2);
    zazavid::emu::set_threads(saved);
  });
  t.join();
  EXPECT_EQ(zazavid::exec::usable_cpus(), CPU_COUNT(&all));
}

__global__ void series_kf(float* out, int n) {
  const int stride = blockDim.x * gridDim.x;
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += stride) {
    float v = 0.25f + 1e-7f * static_cast<float>(i);
    for (int k = 0; k < 20; ++k) v = 3.7f * v * (1.0f - v);
    out[i] = v;
  }
}

TEST(EmulatedLaunch, ResizingThePoolWhileOtherThreadsLaunch) {
  const int n = 20000;
  std::vector<float> reference(n);
  float* r = nullptr;
  cudaMalloc(&r, n * sizeof(float));
  zazavid::launch(series_kf, 9, 32, r, n);
  cudaMemcpy(reference.data(), r, n * sizeof(float), cudaMemcpyDeviceToHost);
  cudaFree(r);
  const int saved = zazavid::emu::threads();
  std::atomic<bool> stop{false};
  std::vector<int> bad(3, 0);
  std::vector<std::thread> hosts;
  for (int t = 0; t < 3; ++t) {
    hosts.emplace_back([&, t] {
      float* d = nullptr;
      cudaMalloc(&d, n * sizeof(float));
      std::vector<float> out(n);
      for (int rep = 0; rep < 30; ++rep) {
        cudaMemset(d, 0, n * sizeof(float));
        zazavid::launch(series_kf, 9, 32, d, n);
        cudaMemcpy(out.data(), d, n * sizeof(float), cudaMemcpyDeviceToHost);
        bad[t] += std::memcmp(out.data(), reference.data(), n * sizeof(float)) != 0;
        bad[t] += cudaGetLastError() != cudaSuccess;
      }
      cudaFree(d);
    });
  }
  for (int k = 0; k < 20; ++k) zazavid::emu::set_threads(1 + k % 5);
  for (auto& h : hosts) h.join();
  zazavid::emu::set_threads(saved);
  EXPECT_EQ(bad, std::vector<int>(3, 0));
}
#endif

}  // namespace
