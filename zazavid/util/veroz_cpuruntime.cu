#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/util/veroz_exec.hpp"
#include "zazavid/util/veroz_workerpool.hpp"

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

// Copies and fills of device memory, which is host memory here. A large one is cut into blocks
// that the worker pool's threads run together, as a device's copy engines and kernels would
// (a copy between overlapping ranges stays one memmove).
constexpr size_t parallel_bytes = size_t(1) << 20, parallel_block = size_t(1) << 18;

// A block-wise copy (src not null) or fill of [dst, dst + bytes) on the worker pool.
void run_byte_job(char* dst, const char* src, int value, size_t bytes) {
  const auto block = [&](unsigned long long b) {
    const size_t at = static_cast<size_t>(b) * parallel_block;
    const size_t n = bytes - at < parallel_block ? bytes - at : parallel_block;
    if (src != nullptr) {
      std::memcpy(dst + at, src + at, n);
    } else {
      std::memset(dst + at, value, n);
    }
  };
  zazavid::exec::run_blocks_of((bytes + parallel_block - 1) / parallel_block, block);
}

void copy_bytes(void* dst, const void* src, size_t bytes) {
  const auto d = reinterpret_cast<std::uintptr_t>(dst), s = reinterpret_cast<std::uintptr_t>(src);
  const bool apart = d + bytes <= s || s + bytes <= d;
  if (bytes < parallel_bytes || !apart) {
    std::memmove(dst, src, bytes);
    return;
  }
  run_byte_job(static_cast<char*>(dst), static_cast<const char*>(src), 0, bytes);
}

void fill_bytes(void* dst, int value, size_t bytes) {
  if (bytes < parallel_bytes) {
    std::memset(dst, value, bytes);
    return;
  }
  run_byte_job(static_cast<char*>(dst), nullptr, value, bytes);
}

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

}  // namespace

std::atomic<int> injected_allocation_failures{0};

cudaError_t cudaMalloc(void** ptr, size_t bytes) {
  if (ptr == nullptr) return fail(cudaErrorInvalidValue);
  *ptr = nullptr;
  if (bytes == 0) return cudaSuccess;
  for (int left = injected_allocation_failures.load(); left > 0;) {
    if (injected_allocation_failures.compare_exchange_weak(left, left - 1)) {
      return fail(cudaErrorMemoryAllocation);
    }
  }
  // Sizes whose rounding to the alignment or to whole pages would wrap cannot be allocated;
  // letting the rounding wrap would record a huge block backed by a tiny one.
  if (bytes > SIZE_MAX - std::max(device_alignment, page_size())) {
    return fail(cudaErrorMemoryAllocation);
  }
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
  copy_bytes(dst, src, bytes);
  return cudaSuccess;
}

cudaError_t cudaMemset(void* dst, int value, size_t bytes) {
  if (bytes == 0) return cudaSuccess;
  if (dst == nullptr || !inside_allocation(dst, bytes)) return fail(cudaErrorInvalidValue);
  device_memory_window open;
  fill_bytes(dst, value, bytes);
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
    case cudaErrorUnknown:
      return "unknown error";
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

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
  if (value == nullptr) return fail(cudaErrorInvalidValue);
  if (device != 0) return fail(cudaErrorInvalidDevice);
  switch (attr) {
    case cudaDevAttrPageableMemoryAccess:
    case cudaDevAttrPageableMemoryAccessUsesHostPageTables:
      *value = ZAZAVID_STRICT_DEVICE_MEMORY ? 0 : 1;
      return cudaSuccess;
  }
  return fail(cudaErrorInvalidValue);
}

namespace zazavid {
namespace emu {

int threads() { return exec::pool_threads(); }

void set_threads(int n) { exec::set_pool_threads(n); }

void raise(cudaError_t e) { fail(e); }

void fail_next_allocations(int count) { injected_allocation_failures.store(count > 0 ? count : 0); }

bool check_launch(dim3 grid, dim3 block) {
  const unsigned long long per_block =
      static_cast<unsigned long long>(block.x) * block.y * block.z;
  const bool ok = grid.x > 0 && grid.y > 0 && grid.z > 0 && per_block > 0 && block.x <= 1024 &&
                  block.y <= 1024 && block.z <= 64 && per_block <= 1024 &&
                  grid.x <= 2147483647u && grid.y <= 65535 && grid.z <= 65535;
  if (!ok) fail(cudaErrorInvalidConfiguration);
  return ok;
}

namespace {

struct kernel_grid {
  block_fn run;
  const void* ctx;
  dim3 grid, block;
};

// Index variables of one block on whichever thread runs it.
void run_kernel_block(const void* vctx, unsigned long long b) {
  const kernel_grid& g = *static_cast<const kernel_grid*>(vctx);
  gridDim = g.grid;
  blockDim = g.block;
  g.run(g.ctx, b);
}

// The caller runs blocks too, and a launch from inside a kernel body must leave the outer
// kernel's index variables as they were: they are restored on every way out.
struct saved_index_variables {
  uint3 thread = threadIdx, block = blockIdx;
  dim3 block_dim = blockDim, grid_dim = gridDim;
  ~saved_index_variables() {
    threadIdx = thread;
    blockIdx = block;
    blockDim = block_dim;
    gridDim = grid_dim;
  }
};

}  // namespace

void run_grid(block_fn run_block, const void* ctx, dim3 grid, dim3 block) {
  const kernel_grid g{run_block, ctx, grid, block};
  const saved_index_variables saved;
  exec::detail::run_device_blocks(static_cast<unsigned long long>(grid.x) * grid.y * grid.z,
                                  &run_kernel_block, &g);
}

}  // namespace emu

namespace exec {
namespace detail {

namespace {

struct device_job {
  block_task task;
  const void* ctx;
  std::thread::id launcher;
  std::atomic<int> error{cudaSuccess};
};

// An error left pending on a worker by a block (a failed nested launch, say) belongs to the
// thread that launched the grid: it moves there instead of staying in the worker's slot.
void run_device_block(const void* vctx, unsigned long long b) {
  device_job& j = *const_cast<device_job*>(static_cast<const device_job*>(vctx));
  j.task(j.ctx, b);
  if (pending_error != cudaSuccess && std::this_thread::get_id() != j.launcher) {
    int expected = cudaSuccess;
    j.error.compare_exchange_strong(expected, pending_error);
    pending_error = cudaSuccess;
  }
}

}  // namespace

bool run_device_blocks(unsigned long long nblocks, block_task task, const void* ctx) {
  device_job j;
  j.task = task;
  j.ctx = ctx;
  j.launcher = std::this_thread::get_id();
  device_memory_window open;
  const bool ok = run_blocks(nblocks, &run_device_block, &j);
  const int e = j.error.load();
  if (e != cudaSuccess) fail(static_cast<cudaError_t>(e));
  // A kernel body has no way to raise an exception on a GPU; report it as a failed launch.
  if (!ok) fail(cudaErrorLaunchFailure);
  return ok && e == cudaSuccess;
}

}  // namespace detail
}  // namespace exec
}  // namespace zazavid

#endif  // !ZAZAVID_CUDA
