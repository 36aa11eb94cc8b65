// Draws over one state: known sequences, the range ends of the uniform draws, randint widths.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tests/random/random_reference.hpp"
#include "tests/support/test_support.hpp"
#include "zazavid/random/zolcurandom1.hpp"

namespace {

using namespace zazavid::random;

// Multiplicative inverse of an odd number modulo 2^32 (Newton's iteration).
uint32_t inverse(uint32_t a) {
  uint32_t x = a;
  for (int k = 0; k < 5; ++k) x *= 2u - a * x;
  return x;
}

// A state whose next xoroshiro64** output is r: the output depends on s0 only.
xs64ss_state state_for_output(uint32_t r) {
  const uint32_t m5 = r * inverse(5u);
  const uint32_t m = (m5 >> 5) | (m5 << 27);
  return xs64ss_state(m * inverse(0x9E3779BBu), 0x1234u);
}

TEST(Draws, StateForOutputHelperHitsItsTarget) {
  for (uint32_t r : {0u, 1u, 4294967168u, 0xFFFFFFFFu, 123456789u}) {
    xs64ss_state s = state_for_output(r);
    EXPECT_EQ(randui32(&s), r);
  }
}

// Read during static initialisation, before main and before any test draws from it.
const xs64ss_state global_state_before_main = global_randstate;

TEST(Draws, GlobalStateHoldsSeedZeroBeforeMain) {
  EXPECT_TRUE(random_ref::same_state(global_state_before_main, xs64ss_state(0u)));
  xs64ss_state s = global_state_before_main;
  const uint32_t want[] = {4273641670u, 937223375u, 2149736408u};
  for (uint32_t w : want) EXPECT_EQ(randui32(&s), w);
}

TEST(Draws, NullStateDrawsFromTheSeededGlobal) {
  rand_seed(1);
  const uint32_t want[] = {3308818989u, 2919225448u, 1885241192u};
  for (uint32_t w : want) EXPECT_EQ(randui32(nullptr), w);
  EXPECT_FALSE(random_ref::same_state(global_randstate, xs64ss_state(1u)));

  rand_seed(1);
  const int ints[] = {0, 8, 8, 3, 1, 6, 6, 4, 2, 2};
  for (int w : ints) EXPECT_EQ(randint(0, 10, nullptr), w);

  // A reversed range has a negative width: results run from low to low + 9.
  rand_seed(1);
  const int reversed[] = {10, 18, 18, 13, 11};
  for (int w : reversed) EXPECT_EQ(randint(10, 0, nullptr), w);
}

TEST(Draws, StepsConsumedPerCall) {
  struct {
    const char* name;
    void (*call)(xs64ss_state*);
    int steps;
  } const cases[] = {
      {"rand_next", [](xs64ss_state* s) { rand_next(s); }, 1},
      {"randui32", [](xs64ss_state* s) { randui32(s); }, 1},
      {"randint", [](xs64ss_state* s) { randint(0, 7, s); }, 1},
      {"randf", [](xs64ss_state* s) { randf(s); }, 1},
      {"rand", [](xs64ss_state* s) { rand(s); }, 1},
      {"randnf", [](xs64ss_state* s) { randnf(s); }, 2},
      {"randn", [](xs64ss_state* s) { randn(s); }, 2},
  };
  for (const auto& c : cases) {
    xs64ss_state a(77u), b(77u);
    c.call(&a);
    for (int k = 0; k < c.steps; ++k) zazavid::random::xoroshiro::xs64ss_next(&b);
    EXPECT_TRUE(random_ref::same_state(a, b)) << c.name;
  }
}

TEST(Draws, StateIncrement) {
  xs64ss_state s(1u);
  rand_state_increment(5, &s);
  EXPECT_EQ(s.s0, 0xC6CBBB6Bu);
  EXPECT_EQ(s.s1, 0x472118DDu);
  // s0 wraps modulo 2^32, a negative increment included.
  xs64ss_state a(0xFFFFFFFFu, 3u), b(4u, 3u);
  rand_state_increment(5, &a);
  zazavid::random::xoroshiro::xs64ss_next(&b);
  EXPECT_TRUE(random_ref::same_state(a, b));
  xs64ss_state c(2u, 3u), d(0xFFFFFFFFu, 3u);
  rand_state_increment(-3, &c);
  zazavid::random::xoroshiro::xs64ss_next(&d);
  EXPECT_TRUE(random_ref::same_state(c, d));
}

TEST(Draws, UniformRangeEnds) {
  struct {
    uint32_t r;
    float f;
    double d;
  } const cases[] = {
      {0u, 0.0f, 0.0},
      {4294967167u, 0x1.fffffep-1f, 4294967167.0 / 4294967296.0},
      {4294967168u, 1.0f, 4294967168.0 / 4294967296.0},
      {0xFFFFFFFFu, 1.0f, 1.0 - 0x1p-32},
      {0x80000000u, 0.5f, 0.5},
  };
  for (const auto& c : cases) {
    xs64ss_state a = state_for_output(c.r), b = a;
    EXPECT_EQ(randf(&a), c.f) << "r = " << c.r;
    EXPECT_EQ(rand(&b), c.d) << "r = " << c.r;
  }
}

TEST(Draws, NormalDrawsAtTheEndsOfTheFirstUniform) {
  xs64ss_state z = state_for_output(0u), zd = z;
  EXPECT_TRUE(std::isinf(randnf(&z)));
  EXPECT_TRUE(std::isinf(randn(&zd)));
  xs64ss_state one = state_for_output(0xFFFFFFFFu);
  EXPECT_EQ(randnf(&one), 0.0f) << "u1 rounds to exactly 1";
}

TEST(Draws, NormalDrawsAreTheCosineBranch) {
  // Single and double precision with their own 2 pi constants.
  xs64ss_state a(9u), u = a;
  const float u1 = randf(&u), u2 = randf(&u);
  const float twopif = 0x1.921fb6p+2f;
  uint32_t bits;
  std::memcpy(&bits, &twopif, 4);
  EXPECT_EQ(bits, 0x40C90FDBu);
  EXPECT_EQ(randnf(&a), std::sqrt(-2.0f * std::log(u1)) * std::cos(u2 * twopif));

  xs64ss_state b(9u), v = b;
  const double v1 = rand(&v), v2 = rand(&v);
  EXPECT_EQ(randn(&b), std::sqrt(-2.0 * std::log(v1)) * std::cos(v2 * 0x1.921fb54442d19p+2));
}

TEST(Draws, RandintWidths) {
  struct {
    int low, high;
    uint32_t r;
    int want;
  } const cases[] = {
      {5, 5, 12345u, 5},                 // zero width returns low
      {0, 10, 2u * 37u, 7},              // bits 1 to 16 of r, remainder by the width
      {0, 1 << 20, 0xFFFFFFFFu, 65535},  // only the first 65536 values are reachable
      {-3, 3, 2u * 65535u, -3 + 65535 % 6},
      {0x7FFFFFF0, 0x7FFFFFFF, 2u * 20u, 0x7FFFFFF0 + 20 % 15},
      {INT32_MIN, INT32_MAX, 2u * 9u, INT32_MIN},  // width 2^32 - 1 wraps to -1: remainder 0
      {0, INT32_MIN, 2u * 9u, 9},                  // width -2^31: the draw itself
  };
  for (const auto& c : cases) {
    xs64ss_state s = state_for_output(c.r);
    EXPECT_EQ(randint(c.low, c.high, &s), c.want) << c.low << ", " << c.high;
  }
}

}  // namespace
