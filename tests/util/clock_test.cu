// The processor-time clock in milliseconds.
#include <ctime>

#include "tests/support/test_support.hpp"
#include "zazavid/util/veroz_util.hpp"

namespace {

TEST(Clock, ProcessorTimeInMilliseconds) {
  // Bracketed by two clock() readings, converted from microseconds.
  const clock_t before = std::clock();
  const double ms = zazavid::util::time_msec();
  const clock_t after = std::clock();
  EXPECT_GE(ms, static_cast<double>(before) / 1000.0);
  EXPECT_LE(ms, static_cast<double>(after) / 1000.0);

  // Busy work advances it; it never runs backwards.
  const double t0 = zazavid::util::time_msec();
  volatile unsigned long sink = 0;
  double t1 = t0;
  for (long k = 0; k < 2000000000L && t1 <= t0; ++k) {
    sink = sink + static_cast<unsigned long>(k);
    if ((k & 0xFFFF) == 0) t1 = zazavid::util::time_msec();
  }
  EXPECT_GT(t1, t0);
}

}  // namespace
