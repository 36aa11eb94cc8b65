#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/support/test_support.hpp"
#include "zazavid/array/zolcuarray_dops.hpp"

namespace {

// A device buffer holding a copy of v, freed at the end of the test.
struct device_buffer {
  float* p = nullptr;
  int n = 0;
  explicit device_buffer(const std::vector<float>& v) : n(static_cast<int>(v.size())) {
    cudaMalloc(&p, sizeof(float) * v.size());
    cudaMemcpy(p, v.data(), sizeof(float) * v.size(), cudaMemcpyHostToDevice);
  }
  ~device_buffer() { cudaFree(p); }
  std::vector<float> read(int count) const {
    std::vector<float> v(count);
    cudaMemcpy(v.data(), p, sizeof(float) * count, cudaMemcpyDeviceToHost);
    return v;
  }
};

// Floats of mixed signs and magnitudes, so that any change of addition order shows.
std::vector<float> mixed(int n, uint32_t seed) {
  std::vector<float> v(n);
  uint32_t s = seed;
  for (int i = 0; i < n; ++i) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    const float unit = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
    v[i] = unit * std::ldexp(1.0f, static_cast<int>(s % 24) - 8);
  }
  return v;
}

TEST(DbuffLaunch, SizesAtTheBoundaries) {
  struct Case {
    int n, blocks, threads;
  };
  const Case sum_cases[] = {{1, 1, 1},          {100, 1, 1},          {101, 10, 3},
                            {1000, 10, 10},     {1000000, 10, 316},   {2621439, 10, 511},
                            {2621440, 10, 512}, {2147483647, 10, 512}};
  for (const Case& c : sum_cases) {
    int b = 0, t = 0;
    zazavid::detail::dbuff_sum_launch(c.n, &b, &t);
    EXPECT_EQ(b, c.blocks) << "sum n=" << c.n;
    EXPECT_EQ(t, c.threads) << "sum n=" << c.n;
    EXPECT_LE(b * t, c.n);
  }
  const Case minmax_cases[] = {{1, 1, 1},          {25, 1, 1},           {26, 25, 1},
                               {99, 25, 1},        {100, 25, 2},         {6553599, 25, 511},
                               {6553600, 25, 512}, {2147483647, 25, 512}};
  for (const Case& c : minmax_cases) {
    int b = 0, t = 0;
    zazavid::detail::dbuff_minmax_launch(c.n, &b, &t);
    EXPECT_EQ(b, c.blocks) << "minmax n=" << c.n;
    EXPECT_EQ(t, c.threads) << "minmax n=" << c.n;
    EXPECT_LE(b * t, c.n);
  }
}

TEST(DbuffReductions, NullOrEmptyInput) {
  // A null buffer never reaches the runtime, so this part runs without a device too.
  EXPECT_EQ(zazavid::dbuff_sum<float>(nullptr, 10), 0.0f);
  float lo = 9, hi = 9;
  zazavid::dbuff_minmax<float>(nullptr, 10, nullptr, &hi);
  EXPECT_EQ(hi, 0.0f);
  zazavid::dbuff_minmax<float>(nullptr, 10, &lo, nullptr);
  EXPECT_EQ(lo, 0.0f);
  zazavid::dbuff_minmax<float>(nullptr, 10, nullptr, nullptr);
  zazavid::dbuff_setall<float>(nullptr, 10, 1.0f, 1, 1);

  ZAZAVID_REQUIRE_DEVICE();
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // nothing above launched
  std::vector<float> one{5};
  device_buffer d(one);
  for (int n : {0, -3}) {
    EXPECT_EQ(zazavid::dbuff_sum(d.p, n), 0.0f);
    lo = hi = 9;
    zazavid::dbuff_minmax(d.p, n, &lo, &hi);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
    zazavid::dbuff_setall(d.p, n, 1.0f, 1, 1);
  }
  EXPECT_EQ(d.read(1), one);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(DbuffReductions, SmallKnownAnswers) {
  ZAZAVID_REQUIRE_DEVICE();
  device_buffer ones(std::vector<float>(1000, 1.0f));
  EXPECT_EQ(zazavid::dbuff_sum(ones.p, 1000), 1000.0f);

  device_buffer d(std::vector<float>{3, -1, 7, 2});
  float lo = 0, hi = 0;
  zazavid::dbuff_minmax(d.p, 4, &lo, &hi);
  EXPECT_EQ(lo, -1.0f);
  EXPECT_EQ(hi, 7.0f);
  float only_max = 0, untouched = 42;
  zazavid::dbuff_minmax(d.p, 4, static_cast<float*>(nullptr), &only_max);
  EXPECT_EQ(only_max, 7.0f);
  zazavid::dbuff_minmax(d.p, 4, &untouched, static_cast<float*>(nullptr));
  EXPECT_EQ(untouched, -1.0f);
}

// The contract: thread i of the launch adds elements i, i+s, ... in order (or keeps their
// extremes), and the host combines the partials in index order. The kernels launched as written
// (one emulated thread after another in the CPU mode) and the wrappers (through the execution
// layer's interleaved walk) must both give exactly these bits.
struct reference_partials {
  std::vector<float> sum, hi, lo;
};

reference_partials reference(const std::vector<float>& v, int sum_threads, int minmax_threads) {
  reference_partials r;
  for (int i = 0; i < sum_threads; ++i) {
    float p = 0.0f;
    for (size_t j = i; j < v.size(); j += sum_threads) p = p + v[j];
    r.sum.push_back(p);
  }
  for (int i = 0; i < minmax_threads; ++i) {
    float hi = v[i], lo = v[i];
    for (size_t j = i + minmax_threads; j < v.size(); j += minmax_threads) {
      hi = v[j] > hi ? v[j] : hi;
      lo = v[j] < lo ? v[j] : lo;
    }
    r.hi.push_back(hi);
    r.lo.push_back(lo);
  }
  return r;
}

template <typename Launch>
std::vector<float> kernel_slots(int count, Launch launch) {
  float* slots = nullptr;
  cudaMalloc(&slots, sizeof(float) * count);
  launch(slots);
  std::vector<float> out(count);
  cudaMemcpy(out.data(), slots, sizeof(float) * count, cudaMemcpyDeviceToHost);
  cudaFree(slots);
  return out;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

TEST(DbuffReductions, KernelsAndWrappersGiveTheFixedOrderBitForBit) {
  ZAZAVID_REQUIRE_DEVICE();
  for (int n : {1, 26, 100, 101, 4097, 123457, 3000001}) {
    std::vector<float> v = mixed(n, 12345u + n);
    if (n > 30) {
      v[7] = std::numeric_limits<float>::quiet_NaN();  // a NaN as a later element
      v[0] = std::numeric_limits<float>::quiet_NaN();  // and as a first element
    }
    std::vector<float> finite = v;
    if (n > 30) finite[0] = finite[7] = 1.0f;
    device_buffer d(v), df(finite);
    int sb = 0, st = 0, mb = 0, mt = 0;
    zazavid::detail::dbuff_sum_launch(n, &sb, &st);
    zazavid::detail::dbuff_minmax_launch(n, &mb, &mt);
    const reference_partials want = reference(finite, sb * st, mb * mt);
    const reference_partials want_nan = reference(v, sb * st, mb * mt);

    EXPECT_TRUE(same_bits(kernel_slots(sb * st,
                                       [&](float* p) {
                                         zazavid::launch(zazavid::dbuff_sum_kf<float>, dim3(sb),
                                                         dim3(st), df.p, n, p);
                                       }),
                          want.sum))
        << "sum partials, n=" << n;
    float total = 0.0f;
    for (float p : want.sum) total = total + p;
    EXPECT_TRUE(same_bits(zazavid::dbuff_sum(df.p, n), total)) << "sum, n=" << n;

    float* other = nullptr;
    cudaMalloc(&other, sizeof(float) * mb * mt);
    const auto hi = kernel_slots(mb * mt, [&](float* p) {
      zazavid::launch(zazavid::dbuff_minmax_kf<float>, dim3(mb), dim3(mt), d.p, n, p, other);
    });
    std::vector<float> lo(mb * mt);
    cudaMemcpy(lo.data(), other, sizeof(float) * mb * mt, cudaMemcpyDeviceToHost);
    cudaFree(other);
    EXPECT_TRUE(same_bits(hi, want_nan.hi)) << "max partials, n=" << n;
    EXPECT_TRUE(same_bits(lo, want_nan.lo)) << "min partials, n=" << n;

    // Slot 0 starts from the NaN at index 0 and keeps it: the strict comparisons never replace
    // a NaN, so the combined results are NaN too. Without it, the true extremes come out.
    float got_lo = 0, got_hi = 0;
    zazavid::dbuff_minmax(d.p, n, &got_lo, &got_hi);
    if (n > 30) {
      EXPECT_TRUE(std::isnan(got_lo) && std::isnan(got_hi)) << "n=" << n;
    }
    zazavid::dbuff_minmax(df.p, n, &got_lo, &got_hi);
    float want_lo = finite[0], want_hi = finite[0];
    for (float x : finite) {
      want_lo = x < want_lo ? x : want_lo;
      want_hi = x > want_hi ? x : want_hi;
    }
    EXPECT_EQ(got_lo, want_lo) << "n=" << n;
    EXPECT_EQ(got_hi, want_hi) << "n=" << n;
  }
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(DbuffSetall, FillsTheFirstNOnAnyGridAndReportsBadLaunches) {
  ZAZAVID_REQUIRE_DEVICE();
  struct Case {
    int n, blocks, threads;
  };
  const Case cases[] = {{1, 1, 1}, {10, 1, 1}, {10, 256, 512}, {1000, 3, 7}, {999, 1, 1024}};
  for (const Case& c : cases) {
    device_buffer d(std::vector<float>(c.n + 3, -1.0f));
    zazavid::dbuff_setall(d.p, c.n, 2.5f, c.blocks, c.threads);
    std::vector<float> want(c.n, 2.5f);
    want.insert(want.end(), 3, -1.0f);
    EXPECT_EQ(d.read(c.n + 3), want) << "n=" << c.n << " grid " << c.blocks << "x" << c.threads;
  }
  device_buffer d(std::vector<float>(4, -1.0f));
  const std::string out =
      zazavid_test::capture_stdout([&] { zazavid::dbuff_setall(d.p, 4, 1.0f, 0, 1); });
  EXPECT_EQ(out.rfind("veroz::dbuff_setall error: ", 0), 0u) << out;
  EXPECT_EQ(d.read(4), std::vector<float>(4, -1.0f));
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

}  // namespace
