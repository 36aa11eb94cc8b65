#include "zazavid/util/veroz_runtime.hpp"

#if !ZAZAVID_CUDA

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

thread_local uint3 threadIdx = {0, 0, 0};
thread_local uint3 blockIdx = {0, 0, 0};
thread_local dim3 blockDim = dim3(1, 1, 1);
thread_local dim3 gridDim = dim3(1, 1, 1);

namespace {

thread_local cudaError_t pending_error = cudaSuccess;

cudaError_t fail(cudaError_t e) {
  pending_error = e;
  return e;
}

// ---- device memory -------------------------------------------------------------------------
// Every live allocation is recorded, so that frees of unknown addresses and copies that run past
// an allocation are refused instead of corrupting memory. In the strict build the blocks are
// mapped without access and opened only while a launch or a copy runs, so a host read of a
// device address faults at once, as it does on a GPU.

constexpr size_t device_alignment = 256;

struct memory_registry {
  std::mutex m;
  std::map<std::uintptr_t, size_t> blocks;  // start address -> usable bytes
  int open_depth = 0;                       // nesting of launches and copies (strict build)
};

memory_registry& registry() {
  static memory_registry* r = new memory_registry();  // never destroyed: used until exit
  return *r;
}

size_t page_size() {
  static const size_t p = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return p;
}

[[maybe_unused]] size_t mapped_bytes(size_t bytes) {
  const size_t p = page_size();
  return (bytes + p - 1) / p * p;
}

void* allocate_block(size_t bytes) {
#if ZAZAVID_STRICT_DEVICE_MEMORY
  void* p = mmap(nullptr, mapped_bytes(bytes), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
#else
  const size_t rounded = (bytes + device_alignment - 1) / device_alignment * device_alignment;
  return std::aligned_alloc(device_alignment, rounded);
#endif
}

void release_block(void* p, size_t bytes) {
#if ZAZAVID_STRICT_DEVICE_MEMORY
  munmap(p, mapped_bytes(bytes));
#else
  (void)bytes;
  std::free(p);
#endif
}

#if ZAZAVID_STRICT_DEVICE_MEMORY
void protect_all_locked(memory_registry& r, int prot) {
  for (const auto& b : r.blocks) {
    mprotect(reinterpret_cast<void*>(b.first), mapped_bytes(b.second), prot);
  }
}
#endif

// Opens device memory to the host for the lifetime of the object (strict build only).
struct device_memory_window {
  device_memory_window() {
#if ZAZAVID_STRICT_DEVICE_MEMORY
    memory_registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    if (r.open_depth++ == 0) protect_all_locked(r, PROT_READ | PROT_WRITE);
#endif
  }
  ~device_memory_window() {
#if ZAZAVID_STRICT_DEVICE_MEMORY
    memory_registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    if (--r.open_depth == 0) protect_all_locked(r, PROT_NONE);
#endif
  }
  device_memory_window(const device_memory_window&) = delete;
  device_memory_window& operator=(const device_memory_window&) = delete;
};

// True when [p, p + bytes) lies inside one live allocation.
bool inside_allocation(const void* p, size_t bytes) {
  memory_registry& r = registry();
  std::lock_guard<std::mutex> lock(r.m);
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  auto it = r.blocks.upper_bound(a);
  if (it == r.blocks.begin()) return false;
  --it;
  return a - it->first <= it->second && bytes <= it->second - (a - it->first);
}

// ---- the worker pool -----------------------------------------------------------------------
// Workers are started once and sleep between launches. A launch publishes its grid, wakes as
// many workers as it has blocks beyond the first, runs blocks itself too, and returns when every
// participant has finished. Launches from different host threads take turns.

struct grid_work {
  zazavid::emu::block_fn run;
  const void* ctx;
  dim3 grid, block;
  unsigned long long nblocks;
  std::atomic<unsigned long long> next{0};
  std::atomic<bool> failed{false};
};

// True on a pool worker, and on a launching thread while it runs blocks.
thread_local bool inside_worker = false;

void run_blocks(grid_work& w) {
  gridDim = w.grid;
  blockDim = w.block;
  for (;;) {
    const unsigned long long b = w.next.fetch_add(1, std::memory_order_relaxed);
    if (b >= w.nblocks) break;
    try {
      w.run(w.ctx, b);
    } catch (...) {
      // A kernel body has no way to raise an exception on a GPU; report it as a failed launch.
      w.failed.store(true, std::memory_order_relaxed);
      w.next.store(w.nblocks, std::memory_order_relaxed);
    }
  }
}

class worker_pool {
 public:
  static worker_pool& instance() {
    static worker_pool* p = new worker_pool();  // never destroyed: workers live until exit
    return *p;
  }

  int threads() {
    std::lock_guard<std::mutex> lock(config_m_);
    return nthreads_;
  }

  void set_threads(int n) {
    std::lock_guard<std::mutex> launch_lock(launch_m_);
    std::lock_guard<std::mutex> lock(config_m_);
    stop_workers();
    nthreads_ = n > 0 ? n : hardware_threads();
  }

  void run(grid_work& w) {
    std::lock_guard<std::mutex> launch_lock(launch_m_);
    ensure_started();
    const unsigned long long extra = w.nblocks - 1;
    {
      std::lock_guard<std::mutex> lock(m_);
      work_ = &w;
      wanted_ = static_cast<int>(std::min<unsigned long long>(extra, workers_.size()));
      joined_ = 0;
      ++generation_;
    }
    if (wanted_ > 0) wake_.notify_all();
    run_blocks(w);
    std::unique_lock<std::mutex> lock(m_);
    work_ = nullptr;  // late wakers find nothing to join
    done_.wait(lock, [this] { return busy_ == 0; });
  }

 private:
  worker_pool() : nthreads_(hardware_threads()) {}

  static int hardware_threads() {
    const unsigned hc = std::thread::hardware_concurrency();
    return hc > 0 ? static_cast<int>(hc) : 1;
  }

  void ensure_started() {
    std::lock_guard<std::mutex> lock(config_m_);
    if (!workers_.empty() || nthreads_ <= 1) return;
    stopping_ = false;
    for (int i = 1; i < nthreads_; ++i) workers_.emplace_back([this] { worker_loop(); });
  }

  void stop_workers() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
    workers_.clear();
  }

  void worker_loop() {
    inside_worker = true;
    unsigned long long seen = 0;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      if (work_ == nullptr || joined_ >= wanted_) continue;
      ++joined_;
      ++busy_;
      grid_work* w = work_;
      lock.unlock();
      run_blocks(*w);
      lock.lock();
      if (--busy_ == 0) done_.notify_all();
    }
  }

  std::mutex launch_m_;  // one launch at a time
  std::mutex config_m_;
  std::mutex m_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> workers_;
  int nthreads_;
  grid_work* work_ = nullptr;
  int wanted_ = 0, joined_ = 0, busy_ = 0;
  unsigned long long generation_ = 0;
  bool stopping_ = false;
};

}  // namespace

cudaError_t cudaMalloc(void** ptr, size_t bytes) {
  if (ptr == nullptr) return fail(cudaErrorInvalidValue);
  *ptr = nullptr;
  if (bytes == 0) return cudaSuccess;
  void* p = allocate_block(bytes);
  if (p == nullptr) return fail(cudaErrorMemoryAllocation);
  memory_registry& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.m);
#if ZAZAVID_STRICT_DEVICE_MEMORY
    if (r.open_depth > 0) mprotect(p, mapped_bytes(bytes), PROT_READ | PROT_WRITE);
#endif
    r.blocks.emplace(reinterpret_cast<std::uintptr_t>(p), bytes);
  }
  *ptr = p;
  return cudaSuccess;
}

cudaError_t cudaFree(void* ptr) {
  if (ptr == nullptr) return cudaSuccess;
  memory_registry& r = registry();
  size_t bytes = 0;
  {
    std::lock_guard<std::mutex> lock(r.m);
    auto it = r.blocks.find(reinterpret_cast<std::uintptr_t>(ptr));
    if (it == r.blocks.end()) return fail(cudaErrorInvalidValue);
    bytes = it->second;
    r.blocks.erase(it);
  }
  release_block(ptr, bytes);
  return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind) {
  if (bytes == 0) return cudaSuccess;
  if (dst == nullptr || src == nullptr) return fail(cudaErrorInvalidValue);
  const bool dst_device = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
  const bool src_device = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
  if (kind != cudaMemcpyHostToHost && kind != cudaMemcpyDefault && !dst_device && !src_device) {
    return fail(cudaErrorInvalidMemcpyDirection);
  }
  if ((dst_device && !inside_allocation(dst, bytes)) ||
      (src_device && !inside_allocation(src, bytes))) {
    return fail(cudaErrorInvalidValue);
  }
  device_memory_window open;
  std::memmove(dst, src, bytes);
  return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() { return cudaSuccess; }

cudaError_t cudaGetLastError() {
  const cudaError_t e = pending_error;
  pending_error = cudaSuccess;
  return e;
}

cudaError_t cudaPeekAtLastError() { return pending_error; }

const char* cudaGetErrorString(cudaError_t error) {
  switch (error) {
    case cudaSuccess:
      return "no error";
    case cudaErrorInvalidValue:
      return "invalid argument";
    case cudaErrorMemoryAllocation:
      return "out of memory";
    case cudaErrorInvalidConfiguration:
      return "invalid configuration argument";
    case cudaErrorInvalidDevicePointer:
      return "invalid device pointer";
    case cudaErrorInvalidMemcpyDirection:
      return "invalid copy direction for memcpy";
    case cudaErrorInvalidDevice:
      return "invalid device ordinal";
    case cudaErrorLaunchFailure:
      return "unspecified launch failure";
  }
  return "unrecognized error code";
}

cudaError_t cudaGetDeviceCount(int* count) {
  if (count == nullptr) return fail(cudaErrorInvalidValue);
  *count = 1;
  return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
  if (device == nullptr) return fail(cudaErrorInvalidValue);
  *device = 0;
  return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
  return device == 0 ? cudaSuccess : fail(cudaErrorInvalidDevice);
}

namespace zazavid {
namespace emu {

int threads() { return worker_pool::instance().threads(); }

void set_threads(int n) { worker_pool::instance().set_threads(n); }

bool check_launch(dim3 grid, dim3 block) {
  const unsigned long long per_block =
      static_cast<unsigned long long>(block.x) * block.y * block.z;
  const bool ok = grid.x > 0 && grid.y > 0 && grid.z > 0 && per_block > 0 && block.x <= 1024 &&
                  block.y <= 1024 && block.z <= 64 && per_block <= 1024 &&
                  grid.x <= 2147483647u && grid.y <= 65535 && grid.z <= 65535;
  if (!ok) fail(cudaErrorInvalidConfiguration);
  return ok;
}

void run_grid(block_fn run_block, const void* ctx, dim3 grid, dim3 block) {
  grid_work w;
  w.run = run_block;
  w.ctx = ctx;
  w.grid = grid;
  w.block = block;
  w.nblocks = static_cast<unsigned long long>(grid.x) * grid.y * grid.z;
  device_memory_window open;
  // The caller runs blocks too; a launch from inside a kernel body must leave the outer
  // kernel's index variables as they were.
  const uint3 saved_thread = threadIdx, saved_block = blockIdx;
  const dim3 saved_block_dim = blockDim, saved_grid_dim = gridDim;
  const bool nested = inside_worker;
  inside_worker = true;
  // One block, a one-thread pool, or a launch from inside a kernel body: run on the caller.
  if (w.nblocks == 1 || nested || worker_pool::instance().threads() <= 1) {
    run_blocks(w);
  } else {
    worker_pool::instance().run(w);
  }
  inside_worker = nested;
  threadIdx = saved_thread;
  blockIdx = saved_block;
  blockDim = saved_block_dim;
  gridDim = saved_grid_dim;
  if (w.failed.load()) fail(cudaErrorLaunchFailure);
}

}  // namespace emu
}  // namespace zazavid

#endif  // !ZAZAVID_CUDA
