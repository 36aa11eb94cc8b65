// The CPU thread plan over given hardware thread counts.
#include <climits>
#include <thread>

#include "tests/support/test_support.hpp"
#include "zazavid/util/veroz_cputhreading.hpp"

namespace {

using zazavid::util::zolcpu_cputhreading_threadplan;
using zazavid::util::zolcpu_cputhreading_threadplan_hc;

TEST(ThreadPlan, TableOfHardwareCountsAndSizes) {
  struct {
    int hc, n, want;
  } const cases[] = {
      {16, 1024, 1},
      {16, 1025, 1},
      {16, 2048, 2},
      {16, 16777216, 8},
      {16, 7 * 1024 + 1023, 7},
      {16, INT_MAX, 8},
      {16, 0, 1},
      {16, -5, 1},
      {16, INT_MIN, 1},
      {10, 16777216, 8},
      {9, 16777216, 7},
      {4, 16777216, 2},
      {4, 2048, 2},
      {4, 3072, 2},
      {3, 16777216, 1},
      {3, 5000, 1},
      {2, 16777216, 1},
      {1, 16777216, 1},
      {0, 16777216, 1},
      {0, 2048, 1},
      {-1, 16777216, 1},
      {64, 9 * 1024, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zolcpu_cputhreading_threadplan_hc(c.n, c.hc), c.want)
        << "hc " << c.hc << " n " << c.n;
  }
}

TEST(ThreadPlan, UsesThisMachinesCount) {
  const int hc = static_cast<int>(std::thread::hardware_concurrency());
  for (int n : {0, 1024, 3001, 100000, 16777216}) {
    EXPECT_EQ(zolcpu_cputhreading_threadplan(n), zolcpu_cputhreading_threadplan_hc(n, hc)) << n;
  }
}

}  // namespace
