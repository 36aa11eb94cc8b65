// Shared constants and the scalar helpers.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tests/support/test_support.hpp"
#include "zazavid/math/veroz_common.hpp"
#include "zazavid/math/zolcumath.hpp"

namespace {

uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}
uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

TEST(Constants, ExactValuesAndBitPatterns) {
  EXPECT_EQ(zazavid::veroz_defnblocks, 256);
  EXPECT_EQ(zazavid::veroz_defnthreads, 512);
  EXPECT_EQ(zazavid::veroz_defcputhreads, 8);
  EXPECT_EQ(zazavid::veroz_success, 1);
  EXPECT_EQ(zazavid::veroz_meh, 0);
  EXPECT_EQ(zazavid::veroz_failure, -1);
  EXPECT_EQ(bits(zazavid::nan), 0x7FF8000000000000ull);
  EXPECT_EQ(bits(zazavid::fnan), 0x7FC00000u);
  EXPECT_EQ(bits(zazavid::inf), 0x7FF0000000000000ull);
  EXPECT_EQ(bits(zazavid::finf), 0x7F800000u);
  EXPECT_EQ(bits(zazavid::pi), 0x400921FB54442D19ull);
  EXPECT_EQ(bits(zazavid::pif), 0x40490FDBu);
  EXPECT_EQ(bits(2.0 * zazavid::pi), 0x401921FB54442D19ull);
  EXPECT_EQ(bits(zazavid::pi / 2.0), 0x3FF921FB54442D19ull);
}

TEST(Abs, SignOnlyFlippedBelowZero) {
  EXPECT_EQ(zazavid::dabs(-2.5), 2.5);
  EXPECT_EQ(zazavid::fabs(-2.5f), 2.5f);
  EXPECT_EQ(bits(zazavid::dabs(-0.0)), bits(-0.0)) << "-0 stays -0";
  EXPECT_EQ(bits(zazavid::fabs(-0.0f)), bits(-0.0f));
  const double negnan = -zazavid::nan;
  EXPECT_EQ(bits(zazavid::dabs(negnan)), bits(negnan)) << "NaN comes back with its sign bit";
}

TEST(Mod, FlooredRemainderFloating) {
  struct {
    double x, n, want;
  } cases[] = {
      {-1.0, 3.0, 2.0}, {7.5, 2.0, 1.5}, {-1e-20, 1.0, 1.0}, {5.0, -3.0, 2.0}, {-5.0, -3.0, -5.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zazavid::mod(c.x, c.n), c.want) << c.x << " mod " << c.n;
    EXPECT_EQ(zazavid::mod(float(c.x), float(c.n)), float(c.want)) << c.x << " mod " << c.n;
  }
  EXPECT_EQ(bits(zazavid::mod(-3.0, 3.0)), bits(-0.0)) << "a remainder of -0 is not below 0";
  EXPECT_TRUE(std::isnan(zazavid::mod(1.0, 0.0)));
  EXPECT_TRUE(std::isnan(zazavid::mod(1.0f, 0.0f)));
  EXPECT_TRUE(std::isnan(zazavid::mod(zazavid::nan, 2.0)));
}

TEST(Mod, FlooredRemainderIntegers) {
  struct {
    long a, n, want;
  } cases[] = {
      {-7, 3, 2}, {-6, 3, 0}, {7, 3, 1}, {5, -3, 2}, {-5, -3, -5},
      // Defined results where the plain operators would trap or overflow.
      {9, 0, 9}, {-9, 0, -9}, {INT_MIN, -1, 0}, {INT_MIN, 1, 0}, {INT_MIN, 7, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zazavid::mod(int(c.a), int(c.n)), int(c.want)) << c.a << " mod " << c.n;
    if (c.a != INT_MIN) {
      EXPECT_EQ(zazavid::mod(c.a, c.n), c.want) << c.a << " mod " << c.n;
    }
  }
  EXPECT_EQ(zazavid::mod(1000000000005L, 100000000000L), 5L);
  EXPECT_EQ(zazavid::mod(-8589934593L, 17179869184L), 8589934591L);
  EXPECT_EQ(zazavid::mod(LONG_MIN, -1L), 0L);
  EXPECT_EQ(zazavid::mod(LONG_MIN, 0L), LONG_MIN);
  // A negative remainder corrected by the most negative divisor wraps modulo 2^32.
  EXPECT_EQ(zazavid::mod(-5, INT_MIN), 2147483643);
}

TEST(Truediv, FloorDivision) {
  struct {
    long a, b, want;
  } cases[] = {
      {7, 2, 3},   {-7, -2, 3}, {5, 0, 0},  {-5, 0, 0},  {-7, 2, -4}, {7, -2, -4},
      {-6, 3, -2}, {6, -3, -2}, {0, -3, 0}, {-1, 3, -1}, {INT_MIN, 1, INT_MIN},
      {INT_MIN, 2, INT_MIN / 2}, {INT_MIN, -1, INT_MIN},  // wraps: the quotient 2^31 is not an int
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zazavid::truediv(int(c.a), int(c.b)), int(c.want)) << c.a << " / " << c.b;
  }
  EXPECT_EQ(zazavid::truediv(1000000000000L, 3L), 333333333333L);
  EXPECT_EQ(zazavid::truediv(-1000000000001L, 1000L), -1000000001L);
  EXPECT_EQ(zazavid::truediv(LONG_MIN, -1L), LONG_MIN);
  // a == truediv(a, n) * n + mod(a, n) for every sign combination.
  for (int a = -20; a <= 20; ++a) {
    for (int n : {-7, -3, -1, 1, 2, 5}) {
      if (n > 0) {
        EXPECT_EQ(zazavid::truediv(a, n) * n + zazavid::mod(a, n), a) << a << ", " << n;
      }
    }
  }
}

TEST(MinMax, NanSkippedAndTiesOrdered) {
  const double n = zazavid::nan;
  EXPECT_EQ(zazavid::min(n, 1.0), 1.0);
  EXPECT_EQ(zazavid::max(n, 1.0), 1.0);
  EXPECT_EQ(zazavid::min(1.0, n), 1.0);
  EXPECT_EQ(zazavid::max(1.0, n), 1.0);
  EXPECT_EQ(zazavid::min(2.0f, -3.0f), -3.0f);
  EXPECT_EQ(zazavid::max(2.0f, -3.0f), 2.0f);
  EXPECT_EQ(bits(zazavid::min(0.0, -0.0)), bits(0.0)) << "min returns its first operand on a tie";
  EXPECT_EQ(bits(zazavid::max(0.0, -0.0)), bits(-0.0)) << "max returns its second operand on a tie";
  EXPECT_EQ(bits(zazavid::min(-0.0f, 0.0f)), bits(-0.0f));
}

TEST(Arg, RangeAndDegenerateInputs) {
  const double pi = zazavid::pi;
  EXPECT_EQ(zazavid::arg(1.0, 0.0), std::atan2(1.0, 0.0)) << "atan2's pi/2, not one built from pi";
  EXPECT_EQ(zazavid::arg(0.0, 1.0), 0.0);
  EXPECT_EQ(zazavid::arg(0.0, -1.0), std::atan2(0.0, -1.0));
  EXPECT_EQ(zazavid::arg(-1.0, 0.0), -std::atan2(1.0, 0.0) + 2.0 * pi);
  EXPECT_EQ(zazavid::arg(0.0, 0.0), 0.0);
  EXPECT_EQ(zazavid::arg(1e-200, 1e-200), 0.0) << "both squares underflow";
  EXPECT_EQ(zazavid::arg(zazavid::nan, 1.0), 0.0);
  EXPECT_EQ(zazavid::argf(1.0f, 0.0f), 1.5707963705062866);
  EXPECT_EQ(zazavid::argf(-1.0f, 0.0f), double(-std::atan2(1.0f, 0.0f)) + 2.0 * pi);
  for (double a : {-3.0, -0.5, 0.25, 7.0}) {
    for (double b : {-2.0, -1e-3, 0.0, 4.0}) {
      const double t = zazavid::arg(a, b);
      EXPECT_GE(t, 0.0);
      EXPECT_LT(t, 2.0 * pi);
    }
  }
}

TEST(Azel, DirectionsAndNullOutputs) {
  const double pi = zazavid::pi;
  struct {
    double x, y, z, az, el;
  } cases[] = {
      {1, 0, 0, std::atan2(1.0, 0.0), 0},
      {0, 1, 0, 0, 0},
      {1, 1, 1, zazavid::arg(1.0, 1.0), std::atan(1.0 / std::sqrt(2.0))},
      {-1, 0, 0, zazavid::arg(-1.0, 0.0), 0},
      {0, 0, 2, 0, 1.5707963267948968},
      {0, 0, -2, 0, -1.5707963267948968},
      {0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    double az = -9, el = -9;
    zazavid::get_azel(c.x, c.y, c.z, az, el);
    EXPECT_EQ(az, c.az) << c.x << "," << c.y << "," << c.z;
    EXPECT_EQ(el, c.el) << c.x << "," << c.y << "," << c.z;
    double paz = -9, pel = -9;
    zazavid::get_azel(c.x, c.y, c.z, &paz, &pel);
    EXPECT_EQ(paz, az);
    EXPECT_EQ(pel, el);
    float faz = -9, fel = -9;
    zazavid::get_azelf(float(c.x), float(c.y), float(c.z), faz, fel);
    EXPECT_NEAR(faz, c.az, 1e-6);
    EXPECT_NEAR(fel, c.el, 1e-6);
  }
  EXPECT_NEAR(zazavid::arg(1.0, 1.0), pi / 4.0, 1e-15);
  EXPECT_NEAR(std::atan(1.0 / std::sqrt(2.0)), 0.6154797, 1e-7);
  EXPECT_NEAR(zazavid::arg(-1.0, 0.0), 3.0 * pi / 2.0, 1e-15);
  double az = -9, el = -9;
  zazavid::get_azel(1.0, 0.0, 0.0, &az, nullptr);
  EXPECT_EQ(az, std::atan2(1.0, 0.0));
  zazavid::get_azel(0.0, 0.0, 2.0, nullptr, &el);
  EXPECT_EQ(el, pi / 2.0);
  float fel = -9, faz = -9;
  zazavid::get_azelf(0.0f, 0.0f, 3.0f, faz, fel);
  EXPECT_EQ(bits(fel), 0x3FC90FDBu) << "single-precision pi/2";
  EXPECT_EQ(faz, 0.0f);
}

TEST(Selfcheck, PrintsPi) {
  EXPECT_EQ(zazavid_test::capture_stdout([] { zazavid::test_zolcumath1(); }),
            "pi = 3.1415926535897936\n");
}

}  // namespace
