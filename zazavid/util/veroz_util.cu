#include "zazavid/util/veroz_util.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <ctime>

namespace zazavid {
namespace util {

// clock() counts microseconds, as POSIX fixes CLOCKS_PER_SEC at 1000000.
double time_msec() { return static_cast<double>(std::clock()) / 1000000.0 * 1000.0; }

void advise_huge_pages(void* p, size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t huge = uintptr_t(1) << 21;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + huge - 1) & ~(huge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(huge - 1);
  if (p != nullptr && end > begin) {
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace util
}  // namespace zazavid
