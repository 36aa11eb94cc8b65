// LCG generators and their device fills.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_support.hpp"
#include "zazavid/math/veroz_common.hpp"
#include "zazavid/random/zolcurandlcg.hpp"
#include "zazavid/util/veroz_runtime.hpp"

namespace {

using namespace zazavid::random::lcg;

// The state whose next state is v, for the 32-bit generator (modulus 2^29).
int pred32(int v) {
  uint32_t inv = 25137u;
  for (int k = 0; k < 5; ++k) inv *= 2u - 25137u * inv;
  return static_cast<int>((static_cast<uint32_t>(v - 1) * inv) & 0x1FFFFFFFu);
}

// The same for the 64-bit generator (modulus 2^32 - 1), by the extended Euclidean algorithm.
int64_t pred64(int64_t v) {
  const int64_t m = 4294967295;
  int64_t r0 = m, r1 = 1201633, t0 = 0, t1 = 1;
  while (r1 != 0) {
    const int64_t q = r0 / r1;
    int64_t tmp = r0 - q * r1;
    r0 = r1;
    r1 = tmp;
    tmp = t0 - q * t1;
    t0 = t1;
    t1 = tmp;
  }
  const int64_t inv = ((t0 % m) + m) % m;
  const unsigned __int128 p = static_cast<unsigned __int128>((v - 1 + m) % m) * inv;
  return static_cast<int64_t>(p % m);
}

TEST(Lcg, ConstantsAndSeedChains) {
  EXPECT_EQ(dpr32_mult, 25137);
  EXPECT_EQ(dpr32_mod, 536870912);
  EXPECT_EQ(random_dpr64_mult, 1201633);
  EXPECT_EQ(random_dpr64_mod, 4294967295);

  int s = 15;
  for (int want : {377056, 351251169, 21616402, 58134131, 491899396}) {
    dpr32_nextseed(&s);
    EXPECT_EQ(s, want);
  }
  // Negative seeds and products that wrap in 32 bits still land in [0, 2^29).
  struct {
    int seed, next;
  } const cases32[] = {{-7, 536694954},
                       {0, 1},
                       {INT32_MAX, (int)((0x7FFFFFFFu * 25137u + 1u) & 0x1FFFFFFFu)},
                       {INT32_MIN, 1}};
  for (const auto& c : cases32) {
    int v = c.seed;
    dpr32_nextseed(&v);
    EXPECT_EQ(v, c.next) << c.seed;
  }

  struct {
    int64_t seed, next;
  } const cases64[] = {{0, 1}, {1, 1201634}, {4294967294, 4293765663}, {-1, 4293765663}};
  for (const auto& c : cases64) {
    int64_t v = c.seed;
    dpr64_nextseed(&v);
    EXPECT_EQ(v, c.next) << c.seed;
  }
  dpr32_nextseed(nullptr);
  dpr64_nextseed(nullptr);
}

TEST(Lcg, UniformAndNormalDraws) {
  // A null pointer starts from 1 (32-bit) or 0 (64-bit) every time.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(dpr32_randf(nullptr), 25138.0f * 0x1p-29f);
    EXPECT_EQ(dpr64_randd(nullptr), 1.0 / 4294967294.0);
    EXPECT_EQ(dpr64_randf(nullptr), 0x1p-32f);
  }
  int s = 15;
  EXPECT_EQ(dpr32_randf(&s), 377056.0f * 0x1p-29f);
  EXPECT_EQ(s, 377056);

  // The range ends: predecessors of the states whose value rounds to 1.
  int top = pred32(536870896);
  EXPECT_EQ(dpr32_randf(&top), 1.0f);
  int below = pred32(536870895 - 16);
  EXPECT_LT(dpr32_randf(&below), 1.0f);
  int64_t top64 = pred64(4294967294);
  EXPECT_EQ(dpr64_randd(&top64), 1.0);
  int64_t topf = pred64(4294967168);
  EXPECT_EQ(dpr64_randf(&topf), 1.0f);
  int64_t belowf = pred64(4294967000);
  EXPECT_LT(dpr64_randf(&belowf), 1.0f);

  int a = 77, b = 77;
  const float u1 = dpr32_randf(&b), u2 = dpr32_randf(&b);
  EXPECT_EQ(dpr32_randnf(&a), std::sqrt(-2.0f * std::log(u1)) * std::cos(u2 * 0x1.921fb6p+2f));
  EXPECT_EQ(a, b) << "two steps";
  int n1 = 1;
  const float w1 = dpr32_randf(&n1), w2 = dpr32_randf(&n1);
  EXPECT_EQ(dpr32_randnf(nullptr), std::sqrt(-2.0f * std::log(w1)) * std::cos(w2 * 0x1.921fb6p+2f));

  int64_t d = 9, e = 9;
  const double want_d = dpr64_randd(&e);
  EXPECT_EQ(dpr64_randd(&d), want_d);
  EXPECT_EQ(d, e);
  EXPECT_EQ(want_d, static_cast<double>(e) / 4294967294.0);
  int64_t f = 9;
  EXPECT_EQ(dpr64_randf(&f), static_cast<float>(e) * 0x1p-32f);
}

// Thread seeds are chained: s <- s + j + 1, one step, states[j] = s. Each thread's first value
// therefore reveals its seed.
std::vector<int> chain(int start, int count) {
  std::vector<int> states;
  uint32_t s = static_cast<uint32_t>(start);
  for (int j = 0; j < count; ++j) {
    int v = static_cast<int>(s + static_cast<uint32_t>(j) + 1u);
    dpr32_nextseed(&v);
    states.push_back(v);
    s = static_cast<uint32_t>(v);
  }
  return states;
}

std::vector<float> run_fill(void (*fill)(float*, int, int*, int, int), int n, int* seed,
                            int nblocks, int nthreads, float init = -1.0f) {
  float* d = nullptr;
  cudaMalloc(&d, sizeof(float) * static_cast<size_t>(n > 0 ? n : 1));
  std::vector<float> out(n > 0 ? n : 1, init);
  cudaMemcpy(d, out.data(), sizeof(float) * out.size(), cudaMemcpyHostToDevice);
  fill(d, n, seed, nblocks, nthreads);
  cudaMemcpy(out.data(), d, sizeof(float) * out.size(), cudaMemcpyDeviceToHost);
  cudaFree(d);
  return out;
}

TEST(LcgFill, ThreadSeedsAndLayout) {
  ZAZAVID_REQUIRE_DEVICE();
  EXPECT_EQ(chain(15, 3), (std::vector<int>{402193, 446299300, 171002360}));
  EXPECT_EQ(chain(1, 3), (std::vector<int>{50275, 190071126, 203723786}));

  struct {
    bool null_seed;
    int n, nblocks, nthreads;
  } const cases[] = {{false, 3, 1, 3}, {true, 3, 1, 3}, {false, 1000, 2, 7}, {true, 50, 4, 32}};
  for (const auto& c : cases) {
    const int nt = c.nblocks * c.nthreads;
    const std::vector<int> states = chain(c.null_seed ? 1 : 15, nt);
    for (int normal = 0; normal < 2; ++normal) {
      int seed = 15;
      const auto got = run_fill(normal ? zazavid::dbuff_rand_dpr32n : zazavid::dbuff_rand_dpr32,
                                c.n, c.null_seed ? nullptr : &seed, c.nblocks, c.nthreads);
      std::vector<int> s = states;
      for (int i = 0; i < c.n; ++i) {
        int& st = s[i % nt];
        const float want = normal ? dpr32_randnf(&st) : dpr32_randf(&st);
        if (normal && ZAZAVID_CUDA) {
          ASSERT_NEAR(got[i], want, 1e-5 * (1 + std::fabs(want))) << i;
        } else {
          ASSERT_EQ(got[i], want) << "element " << i << " normal " << normal;
        }
      }
      EXPECT_EQ(seed, c.null_seed ? 15 : states.back()) << "the seed ends at the last thread seed";
    }
  }
  int seed = 15;
  run_fill(zazavid::dbuff_rand_dpr32, 10, &seed, zazavid::veroz_defnblocks,
           zazavid::veroz_defnthreads);
  EXPECT_EQ(seed, 18022415);
}

TEST(LcgFill, NothingHappensWithoutWorkOrThreads) {
  struct {
    int n, nblocks, nthreads;
    bool null_buf;
  } const cases[] = {{0, 1, 3, false}, {-5, 1, 3, false}, {3, 1, 3, true},
                     {3, 0, 3, false}, {3, 2, -1, false}};
  for (const auto& c : cases) {
    int seed = 15;
    float* d = nullptr;
    float host[3] = {-1.0f, -1.0f, -1.0f};
    if (!c.null_buf) {
      cudaMalloc(&d, sizeof(host));
      cudaMemcpy(d, host, sizeof(host), cudaMemcpyHostToDevice);
    }
    const std::string out = zazavid_test::capture_stdout([&] {
      zazavid::dbuff_rand_dpr32(d, c.n, &seed, c.nblocks, c.nthreads);
      zazavid::dbuff_rand_dpr32n(d, c.n, &seed, c.nblocks, c.nthreads);
    });
    EXPECT_EQ(seed, 15) << c.n << " " << c.nblocks << " " << c.nthreads;
    EXPECT_EQ(out, "");
    if (!c.null_buf) {
      cudaMemcpy(host, d, sizeof(host), cudaMemcpyDeviceToHost);
      for (float v : host) EXPECT_EQ(v, -1.0f);
      cudaFree(d);
    }
  }
  int64_t s64 = 7;
  float one = 2.0f;
  zazavid::dbuff_rand_dpr64(&one, 1, &s64, 1, 1);
  EXPECT_EQ(s64, 7);
  EXPECT_EQ(one, 2.0f);
  test_dprg32();
  test_dprg64();
}

TEST(LcgFill, UnlaunchableSizesAreRefusedBeforeAnySeedIsDerived) {
  // More than 1024 threads per block is more than a device allows. The fill reports the refusal
  // without allocating or deriving the (here up to 2^32) seeds, and the caller's seed stays.
  ZAZAVID_REQUIRE_DEVICE();
  struct {
    int nblocks, nthreads;
  } const cases[] = {{1, 2048}, {65536, 65536}, {2, 1025}};
  for (const auto& c : cases) {
    int seed = 15;
    float* d = nullptr;
    cudaMalloc(&d, sizeof(float) * 4);
    const std::string out = zazavid_test::capture_stdout(
        [&] { zazavid::dbuff_rand_dpr32(d, 4, &seed, c.nblocks, c.nthreads); });
    cudaFree(d);
    EXPECT_EQ(out, "veroz::dbuff_rand_dpr32 error: invalid configuration argument\n")
        << c.nblocks << " x " << c.nthreads;
    EXPECT_EQ(seed, 15);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
}

}  // namespace
