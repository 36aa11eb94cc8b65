// The processor-time clock in milliseconds.
#include <ctime>

#include "tests/support/test_support.hpp"
#include "zazavid/util/veroz_util.hpp"

namespace {

TEST(Clock, ProcessorTimeInMilliseconds) {
  // Bracketed by two clock() readings converted from microseconds the same way (division by 1e6,
  // then multiplication by 1000; rounding keeps the order, a plain division by 1000 need not).
  const auto to_ms = [](clock_t c) { return static_cast<double>(c) / 1000000.0 * 1000.0; };
  const clock_t before = std::clock();
  const double ms = zazavid::util::time_msec();
  const clock_t after = std::clock();
  EXPECT_GE(ms, to_ms(before));
  EXPECT_LE(ms, to_ms(after));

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
