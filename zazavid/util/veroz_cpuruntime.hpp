// The emulated device of the CPU mode: the CUDA runtime names the library uses, backed by host
// memory and a pool of worker threads. Included through veroz_runtime.hpp, never directly.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "zazavid/config.hpp"

#if ZAZAVID_CUDA
#error "veroz_cpuruntime.hpp belongs to the CPU mode; include zazavid/util/veroz_runtime.hpp"
#endif

// Execution-space qualifiers carry no meaning on the host: every function is a host function.
#define __host__
#define __device__
#define __global__
#define __constant__
#define __forceinline__ inline __attribute__((always_inline))

struct uint3 {
  unsigned int x, y, z;
};

struct dim3 {
  unsigned int x, y, z;
  constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1)
      : x(vx), y(vy), z(vz) {}
  constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
  constexpr operator uint3() const { return uint3{x, y, z}; }
};

// The numeric values follow the CUDA runtime's, so messages and logs read the same in both modes.
enum cudaError {
  cudaSuccess = 0,
  cudaErrorInvalidValue = 1,
  cudaErrorMemoryAllocation = 2,
  cudaErrorInvalidConfiguration = 9,
  cudaErrorInvalidDevicePointer = 17,
  cudaErrorInvalidMemcpyDirection = 21,
  cudaErrorInvalidDevice = 101,
  cudaErrorLaunchFailure = 719,
  cudaErrorUnknown = 999,
};
typedef enum cudaError cudaError_t;

enum cudaMemcpyKind {
  cudaMemcpyHostToHost = 0,
  cudaMemcpyHostToDevice = 1,
  cudaMemcpyDeviceToHost = 2,
  cudaMemcpyDeviceToDevice = 3,
  cudaMemcpyDefault = 4,
};

// Device memory is host memory, 256-byte aligned as the runtime guarantees. A failed allocation
// returns cudaErrorMemoryAllocation, nulls *ptr and leaves the error pending.
cudaError_t cudaMalloc(void** ptr, size_t bytes);
template <typename T>
inline cudaError_t cudaMalloc(T** ptr, size_t bytes) {
  return cudaMalloc(reinterpret_cast<void**>(ptr), bytes);
}
// Null does nothing; an address that is not a live allocation is refused (cudaErrorInvalidValue).
cudaError_t cudaFree(void* ptr);
// Plain copies for every kind; the device side of a copy must lie inside one live allocation.
cudaError_t cudaMemcpy(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind);
// Sets bytes of device memory to value; the range must lie inside one live allocation.
cudaError_t cudaMemset(void* dst, int value, size_t bytes);
// Launches are synchronous in the CPU mode, so there is never outstanding work.
cudaError_t cudaDeviceSynchronize();
// The calling host thread's pending error; the Get form clears it, the Peek form leaves it.
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
const char* cudaGetErrorString(cudaError_t error);
// One emulated device, ordinal 0.
cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);

// The device attributes the library asks about. The emulated device is the host itself, so it
// reads and writes pageable host memory coherently, through the host's own page tables. The
// strict build stands in for a discrete GPU without that access, so that code which copies
// between its own device buffers and the host is what runs and is tested there.
enum cudaDeviceAttr {
  cudaDevAttrPageableMemoryAccess = 88,
  cudaDevAttrPageableMemoryAccessUsesHostPageTables = 100,
};
// For both attributes above on device 0: 1, or 0 in the strict build. Another device is
// cudaErrorInvalidDevice, another attribute or a null value cudaErrorInvalidValue.
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device);

// The built-in index variables, set per host thread for the block and thread being run.
extern thread_local uint3 threadIdx;
extern thread_local uint3 blockIdx;
extern thread_local dim3 blockDim;
extern thread_local dim3 gridDim;

namespace zazavid {
namespace emu {

// Number of host threads that run a grid, the launching thread included (at least 1).
int threads();
// Sets that number; 0 selects the CPUs this process may run on. 1 runs every launch on the
// caller. The pool is the execution layer's (zazavid/util/veroz_workerpool.hpp).
void set_threads(int n);

// Leaves e pending on the calling thread, as a failed runtime call does.
void raise(cudaError_t e);

// Makes the next count calls of cudaMalloc (from any thread) fail with cudaErrorMemoryAllocation,
// so that tests can reach the paths behind a failed allocation without exhausting memory.
void fail_next_allocations(int count);

// True when the grid and block counts are launchable; otherwise leaves
// cudaErrorInvalidConfiguration pending on the calling thread.
bool check_launch(dim3 grid, dim3 block);

// Runs run_block(ctx, b) for every linear block index b below gridDim's product, spread over the
// pool, and returns when all are done. One-block grids run inline on the caller.
using block_fn = void (*)(const void* ctx, unsigned long long block);
void run_grid(block_fn run_block, const void* ctx, dim3 grid, dim3 block);

// Sets the index variables of one block and runs the kernel body for each of its threads.
template <typename Ctx>
void run_block_of(const void* vctx, unsigned long long b) {
  const Ctx& c = *static_cast<const Ctx*>(vctx);
  blockIdx.x = static_cast<unsigned int>(b % gridDim.x);
  blockIdx.y = static_cast<unsigned int>((b / gridDim.x) % gridDim.y);
  blockIdx.z = static_cast<unsigned int>(b / (static_cast<unsigned long long>(gridDim.x) * gridDim.y));
  const unsigned int bx = blockDim.x, by = blockDim.y, bz = blockDim.z;
  for (unsigned int tz = 0; tz < bz; ++tz) {
    for (unsigned int ty = 0; ty < by; ++ty) {
      for (unsigned int tx = 0; tx < bx; ++tx) {
        threadIdx.x = tx;
        threadIdx.y = ty;
        threadIdx.z = tz;
        std::apply(c.kernel, c.args);
      }
    }
  }
}

template <typename... P>
struct kernel_call {
  void (*kernel)(P...);
  std::tuple<std::decay_t<P>...> args;
};

// Kernel arguments are converted to the parameter types once and passed to every thread by
// value, as a launch does.
template <typename... P, typename... A>
void launch_kernel(void (*kernel)(P...), dim3 grid, dim3 block, A&&... args) {
  static_assert(sizeof...(P) == sizeof...(A), "wrong number of kernel arguments");
  if (!check_launch(grid, block)) return;
  const kernel_call<P...> call{kernel, std::tuple<std::decay_t<P>...>(std::forward<A>(args)...)};
  run_grid(&run_block_of<kernel_call<P...>>, &call, grid, block);
}

}  // namespace emu
}  // namespace zazavid
