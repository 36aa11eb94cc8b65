#include "zazavid/util/veroz_util.hpp"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "zazavid/util/veroz_workerpool.hpp"

namespace zazavid {
namespace util {

// clock() counts microseconds, as POSIX fixes CLOCKS_PER_SEC at 1000000.
double time_msec() { return static_cast<double>(std::clock()) / 1000000.0 * 1000.0; }

bool prefault_for_writing(void* p, size_t bytes) {
#if defined(__linux__)
  constexpr int populate_write = 23;  // MADV_POPULATE_WRITE, Linux 5.14 on
  constexpr uintptr_t page = 4096, chunk = uintptr_t(1) << 21;
  const uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
  if (p == nullptr || hi <= lo) return true;
  std::atomic<bool> ok{true};
  exec::run_blocks_of((hi - lo + chunk - 1) / chunk, [&](unsigned long long b) {
    const uintptr_t a = lo + b * chunk;
    const uintptr_t e = a + chunk < hi ? a + chunk : hi;
    if (madvise(reinterpret_cast<void*>(a), e - a, populate_write) != 0) ok = false;
  });
  return ok;
#else
  (void)p;
  (void)bytes;
  return false;
#endif
}

}  // namespace util
}  // namespace zazavid
