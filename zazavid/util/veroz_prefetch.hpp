// A hint that memory will be read soon, for walks whose next rows are known ahead: the host's
// prefetch instruction; on a GPU nothing, as its many resident threads hide memory latency.
#pragma once

#include "zazavid/util/veroz_runtime.hpp"

namespace zazavid {
namespace util {

// Asks for the cache line holding p. p need not be dereferenceable; nothing is read or faulted.
__host__ __device__ __forceinline__ void prefetch_read(const void* p) {
#if defined(__CUDA_ARCH__)
  (void)p;
#else
  __builtin_prefetch(p);
#endif
}

}  // namespace util
}  // namespace zazavid
