// Generator cores: SplitMix counters, xoroshiro64**, the 128-bit xoroshiro and its jump.
#include <cstdint>

#include "tests/support/test_support.hpp"
#include "zazavid/random/zolcusplitmix.hpp"
#include "zazavid/random/zolxoroshiro.hpp"

namespace {

using namespace zazavid::random::xoroshiro;

TEST(SplitMix, KnownSequencesFromZero) {
  uint32_t t32 = 0;
  const uint32_t want32[] = {0x64625032u, 0xD9C0799Cu, 0xAF362E10u};
  for (uint32_t w : want32) EXPECT_EQ(splitmix32_next(&t32), w);
  EXPECT_EQ(t32, 3u * 0x9E3779B9u);

  uint64_t t64 = 0;
  const uint64_t want64[] = {0xE220A8397B1DCDAFull, 0x6E789E6AA1B965F4ull, 0x06C45D188009454Full};
  for (uint64_t w : want64) EXPECT_EQ(splitmix64_nextint(&t64), w);

  // The bare advance moves the counter exactly as one output would.
  uint64_t a = 0, b = 0;
  splitmix64_next(&a);
  splitmix64_nextint(&b);
  EXPECT_EQ(a, 0x9E3779B97F4A7C15ull);
  EXPECT_EQ(a, b);
}

TEST(Xs64ss, SeededStatesAndFirstOutputs) {
  struct {
    uint32_t seed, s0, s1;
  } const cases[] = {
      {0, 0xD9C0799Cu, 0xAF362E10u}, {1, 0x14E498F0u, 0xD20EA1FDu}, {2, 0xAAC14680u, 0xF8100972u}};
  for (const auto& c : cases) {
    const xs64ss_state s(c.seed);
    EXPECT_EQ(s.s0, c.s0) << "seed " << c.seed;
    EXPECT_EQ(s.s1, c.s1) << "seed " << c.seed;
  }
  xs64ss_state s(1u);
  const uint32_t want[] = {3308818989u, 2919225448u, 1885241192u};
  for (uint32_t w : want) EXPECT_EQ(xs64ss_next(&s), w);

  const xs64ss_state ab(7u, 9u);
  EXPECT_EQ(ab.s0, 7u);
  EXPECT_EQ(ab.s1, 9u);
}

TEST(Xs64ss, OutputDependsOnOldS0Only) {
  xs64ss_state a(0x12345678u, 1u), b(0x12345678u, 0xFFFF0000u);
  EXPECT_EQ(xs64ss_next(&a), xs64ss_next(&b));
  EXPECT_NE(a.s0, b.s0);
}

TEST(Xs128pp, SeededStateOutputsAndJump) {
  xs128pp_state s(uint64_t{0});
  EXPECT_EQ(s.s0, 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(s.s1, 0x06C45D188009454Full);
  xs128pp_state j = s;
  const uint64_t want[] = {0x753CFB8321C2AB43ull, 0xF77373150CFDC669ull, 0x7BFB97AEDEC6F296ull};
  for (uint64_t w : want) EXPECT_EQ(xs128pp_next(&s), w);

  xs128pp_jump(&j);
  EXPECT_EQ(j.s0, 0x5BBBA9B06BE9ADD1ull);
  EXPECT_EQ(j.s1, 0xE3993CDC54F84288ull);
  EXPECT_EQ(JUMP[0], 0xDF900294D8F554A5ull);
  EXPECT_EQ(JUMP[1], 0x170865DF4B3201FCull);

  EXPECT_EQ(xs128pp_rotl(0x8000000000000001ull, 24), 0x0000000001800000ull);
  EXPECT_EQ(xs128pp_rotl(0x8000000000000001ull, 37), 0x0000003000000000ull);
}

TEST(Cores, ZeroStateIsAFixedPoint) {
  xs64ss_state a;
  xs128pp_state b;
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(xs64ss_next(&a), 0u);
    EXPECT_EQ(xs128pp_next(&b), 0u);
  }
  EXPECT_EQ(a.s0 | a.s1, 0u);
  EXPECT_EQ(b.s0 | b.s1, 0u);
}

TEST(Cores, GlobalsStartZeroAndSeedersSetThem) {
  EXPECT_EQ(xs64ss_globalstate.s0 | xs64ss_globalstate.s1, 0u);
  EXPECT_EQ(xs128pp_globalstate.s0 | xs128pp_globalstate.s1, 0u);
  xs64ss_seed(2);
  EXPECT_EQ(xs64ss_globalstate.s0, 0xAAC14680u);
  EXPECT_EQ(xs64ss_globalstate.s1, 0xF8100972u);
  xs128pp_seed(0);
  EXPECT_EQ(xs128pp_globalstate.s0, 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(xs128pp_globalstate.s1, 0x06C45D188009454Full);
}

}  // namespace
