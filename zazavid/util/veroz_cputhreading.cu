#include <thread>

#include "zazavid/util/veroz_cputhreading.hpp"

namespace zazavid {
namespace util {

int zolcpu_cputhreading_threadplan_hc(int n, int hc) {
  if (n <= 1024) return 1;
  int t = n >> 10;
  if (t >= hc - 1) t = hc - 2;
  if (t <= 0) t = 1;
  if (t > 8) t = 8;
  return t;
}

int zolcpu_cputhreading_threadplan(int n) {
  return zolcpu_cputhreading_threadplan_hc(n,
                                           static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace util
}  // namespace zazavid
