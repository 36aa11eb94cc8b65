// Coordinate hash: known values, symmetry, the modulo-10000 wrap and non-finite input.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "tests/support/test_support.hpp"
#include "zazavid/random/zolcufhash.hpp"

namespace {

using namespace zazavid::random::fhash;

std::string g9(float v) {
  char b[32];
  std::snprintf(b, sizeof(b), "%.9g", static_cast<double>(v));
  return b;
}

TEST(Fhash, KnownValues) {
  EXPECT_EQ(g9(fhash1d_su(0.0f)), "0.64319998");
  EXPECT_EQ(g9(fhash1d_su(1.0f)), "0.832799971");
  EXPECT_EQ(g9(fhash1d_su(0.5f)), "0.807200015");
  EXPECT_EQ(g9(fhash3d_su(1.0f, 2.0f, 3.0f)), "0.55339998");
  EXPECT_EQ(g9(fhash4d_su(1.0f, 2.0f, 3.0f, 4.0f)), "0.821200013");
}

TEST(Fhash, SymmetryWrapAndRange) {
  const float xs[] = {0.0f, 1.0f, 0.5f, 17.25f, 9999.5f, 123456.0f, 3e7f};
  for (float x : xs) {
    EXPECT_EQ(fhash1d_su(x), fhash1d_su(-x)) << x;
    const float h = fhash1d_su(x);
    EXPECT_GE(h, 0.0f) << x;
    EXPECT_LT(h, 1.0f) << x;
  }
  EXPECT_EQ(fhash1d_su(10001.0f), fhash1d_su(1.0f));
  EXPECT_EQ(fhash1d_su(-0.0f), fhash1d_su(0.0f));
  // Order matters: the coordinates are not symmetric.
  EXPECT_NE(fhash3d_su(1.0f, 2.0f, 3.0f), fhash3d_su(3.0f, 2.0f, 1.0f));
  // The chain form: fhash3d is fhash1d applied to the coordinates last to first.
  const float z = fhash1d_su(3.0f);
  const float y = fhash1d_su((1000.0f * z) * z + 2.0f);
  EXPECT_EQ(fhash3d_su(1.0f, 2.0f, 3.0f), fhash1d_su((1000.0f * y) * y + 1.0f));
  EXPECT_EQ(fhash4d_su(1.0f, 2.0f, 3.0f, 0.0f),
            fhash3d_su(1.0f, 2.0f, fhash1d_su(0.0f) * fhash1d_su(0.0f) * 1000.0f + 3.0f));
}

TEST(Fhash, NonFiniteGivesNan) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float x : {inf, -inf, nan}) {
    EXPECT_TRUE(std::isnan(fhash1d_su(x))) << x;
    EXPECT_TRUE(std::isnan(fhash3d_su(1.0f, x, 2.0f))) << x;
    EXPECT_TRUE(std::isnan(fhash4d_su(x, 1.0f, 2.0f, 3.0f))) << x;
  }
}

}  // namespace
