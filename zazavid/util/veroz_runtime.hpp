// The one place that decides host or device: the real CUDA runtime in CUDA mode, the emulated
// device in CPU mode. Every other file of the library includes this header, never
// cuda_runtime.h directly, and writes ordinary CUDA (qualifiers, index variables, runtime calls).
#pragma once

#include <tuple>
#include <utility>

#include "zazavid/config.hpp"

#if ZAZAVID_CUDA
#include <cuda_runtime.h>
#else
#if defined(__CUDACC__)
#error "This copy of zazavid was built in CPU mode: compile with a C++ compiler, or rebuild zazavid with -DZAZAVID_CUDA=ON"
#endif
#include "zazavid/util/veroz_cpuruntime.hpp"
#endif

namespace zazavid {

#if ZAZAVID_CUDA && !defined(__CUDACC__)
template <typename... P, typename... A>
inline void launch_by_runtime(void (*kernel)(P...), dim3 grid, dim3 block, A&&... args) {
  std::tuple<P...> converted(std::forward<A>(args)...);
  std::apply(
      [&](auto&... a) {
        void* argv[] = {static_cast<void*>(&a)..., nullptr};
        cudaLaunchKernel(reinterpret_cast<const void*>(kernel), grid, block, argv, 0, 0);
      },
      converted);
}
#endif

// Launches kernel on a grid of `grid` blocks of `block` threads with the given arguments.
// CUDA mode: kernel<<<grid, block>>>(args...), asynchronous on the default stream. CPU mode:
// the kernel body runs once per (block, thread) pair over the same index space, blocks spread
// over the worker pool, and the call returns when all are done. Either way a refused
// configuration (a zero count, a block over 1024 threads) runs nothing and leaves an error for
// the next cudaGetLastError.
template <typename... P, typename... A>
inline void launch(void (*kernel)(P...), dim3 grid, dim3 block, A&&... args) {
#if !ZAZAVID_CUDA
  emu::launch_kernel(kernel, grid, block, std::forward<A>(args)...);
#elif defined(__CUDACC__)
  kernel<<<grid, block>>>(std::forward<A>(args)...);
#else
  // Host code built by a plain C++ compiler launches through the runtime's C entry point.
  static_assert(sizeof...(P) == sizeof...(A), "wrong number of kernel arguments");
  launch_by_runtime<P...>(kernel, grid, block, std::forward<A>(args)...);
#endif
}

}  // namespace zazavid
