// Counter-based fills: the documented word layout and conversions, the slice property, the
// same bits from every pool size, route and launch shape, ranges and moments, refused arguments,
// and the numpy reference (and randomgen's Philox, where installed) regenerating library output.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/array/python_pick.hpp"
#include "tests/support/test_support.hpp"
#include "zazavid/random/counter_fills.hpp"
#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/util/veroz_workerpool.hpp"

namespace {

using namespace zazavid::random;
using zazavid::veroz_failure;
using zazavid::veroz_success;

using fill_fn = int (*)(void*, long long, uint64_t, uint64_t, uint64_t);
using kernel_fn = void (*)(dim3, dim3, void*, long long, uint64_t, uint64_t, uint64_t);

// One fill kind, type-erased: its name in scripts/zazavid_philox.py, value size, bounds (randint
// only), and the host fill, device fill and kernel.
struct kind {
  const char* name;
  size_t bytes;
  const char* bounds;
  fill_fn host, device;
  kernel_fn kernel;
};

#define COUNTER_KIND(NAME, T)                                                                \
  kind {                                                                                     \
#NAME, sizeof(T), "",                                                                      \
        [](void* b, long long n, uint64_t k, uint64_t s, uint64_t f) {                         \
          return hbuff_counter_##NAME(static_cast<T*>(b), n, k, s, f);                         \
        },                                                                                     \
        [](void* b, long long n, uint64_t k, uint64_t s, uint64_t f) {                         \
          return dbuff_counter_##NAME(static_cast<T*>(b), n, k, s, f);                         \
        },                                                                                     \
        [](dim3 g, dim3 t, void* b, long long n, uint64_t k, uint64_t s, uint64_t f) {         \
          zazavid::launch(dbuff_counter_##NAME##_kf, g, t, static_cast<T*>(b), n, k, s, f);    \
        } \
  }

#define COUNTER_INT_KIND(LOW, HIGH, TEXT)                                                        \
  kind {                                                                                         \
    "randint", sizeof(int), TEXT,                                                                \
        [](void* b, long long n, uint64_t k, uint64_t s, uint64_t f) {                           \
          return hbuff_counter_randint(static_cast<int*>(b), n, LOW, HIGH, k, s, f);             \
        },                                                                                       \
        [](void* b, long long n, uint64_t k, uint64_t s, uint64_t f) {                           \
          return dbuff_counter_randint(static_cast<int*>(b), n, LOW, HIGH, k, s, f);             \
        },                                                                                       \
        [](dim3 g, dim3 t, void* b, long long n, uint64_t k, uint64_t s, uint64_t f) {           \
          zazavid::launch(dbuff_counter_randint_kf, g, t, static_cast<int*>(b), n, LOW, HIGH, k, \
                          s, f);                                                                 \
        }                                                                                        \
  }

const kind kinds[] = {
    COUNTER_KIND(randui32, uint32_t),
    COUNTER_KIND(randf, float),
    COUNTER_KIND(rand, double),
    COUNTER_KIND(randnf, float),
    COUNTER_KIND(randn, double),
    COUNTER_INT_KIND(-5, 1000003, "-5 1000003"),
    COUNTER_INT_KIND(INT_MIN, INT_MAX, "-2147483648 2147483647"),
};

constexpr uint64_t kKey = 0xA4093822299F31D0ull;
constexpr uint64_t kStream = 0x0370734413198A2Eull;

using bytes = std::vector<unsigned char>;

bytes host_run(const kind& k, long long n, uint64_t key, uint64_t stream, uint64_t first) {
  bytes out(k.bytes * static_cast<size_t>(n));
  EXPECT_EQ(k.host(out.data(), n, key, stream, first), veroz_success) << k.name;
  return out;
}

// Runs `run` on a device buffer of n values and returns what it left there.
template <typename Run>
bytes on_device(const kind& k, long long n, Run run) {
  const size_t size = k.bytes * static_cast<size_t>(n);
  void* d = nullptr;
  EXPECT_EQ(cudaMalloc(&d, size), cudaSuccess);
  run(d);
  bytes out(size);
  EXPECT_EQ(cudaMemcpy(out.data(), d, size, cudaMemcpyDeviceToHost), cudaSuccess);
  cudaFree(d);
  return out;
}

bytes device_run(const kind& k, long long n, uint64_t key, uint64_t stream, uint64_t first) {
  return on_device(k, n, [&](void* d) {
    EXPECT_EQ(k.device(d, n, key, stream, first), veroz_success) << k.name;
  });
}

// Equal bytes, or a failure naming the first element that differs.
void expect_same(const bytes& got, const bytes& want, const kind& k, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); i += k.bytes) {
    if (std::memcmp(&got[i], &want[i], k.bytes) != 0) {
      ADD_FAILURE() << k.name << " " << k.bounds << ", " << what << ": element " << i / k.bytes
                    << " differs";
      return;
    }
  }
}

// Word w of Philox block `block` of the stream (words 4 block to 4 block + 3), straight from the
// documented counter layout.
uint32_t word(uint64_t key, uint64_t stream, uint64_t block, int w) {
  const philox4x32_ctr c{{static_cast<uint32_t>(block), static_cast<uint32_t>(block >> 32),
                          static_cast<uint32_t>(stream), static_cast<uint32_t>(stream >> 32)}};
  return philox4x32_10(c, {{static_cast<uint32_t>(key), static_cast<uint32_t>(key >> 32)}}).w[w];
}

// Values near both ends of the index range against the layout and conversions of the header.
TEST(CounterFill, WordLayoutAndConversions) {
  const uint64_t firsts[] = {0, 5, 0xFFFFFFFFFFFFFFF0ull};
  constexpr long long n = 13;
  for (uint64_t first : firsts) {
    std::vector<uint32_t> w(n);
    std::vector<float> f(n);
    std::vector<double> d(n);
    std::vector<int> r(n);
    ASSERT_EQ(hbuff_counter_randui32(w.data(), n, kKey, kStream, first), veroz_success);
    ASSERT_EQ(hbuff_counter_randf(f.data(), n, kKey, kStream, first), veroz_success);
    ASSERT_EQ(hbuff_counter_rand(d.data(), n, kKey, kStream, first), veroz_success);
    ASSERT_EQ(hbuff_counter_randint(r.data(), n, -7, 9, kKey, kStream, first), veroz_success);
    for (long long i = 0; i < n; ++i) {
      const uint64_t j = first + i;
      const uint32_t wj = word(kKey, kStream, j / 4, static_cast<int>(j % 4));
      EXPECT_EQ(w[i], wj) << j;
      EXPECT_EQ(f[i], std::ldexp(static_cast<float>(wj >> 8), -24)) << j;
      // Words 2j and 2j + 1: block j / 2, words 2 (j mod 2) and 2 (j mod 2) + 1.
      const int p = static_cast<int>(j % 2) * 2;
      const uint32_t a = word(kKey, kStream, j / 2, p), b = word(kKey, kStream, j / 2, p + 1);
      const uint64_t x53 = (static_cast<uint64_t>(a >> 5) << 26) | (b >> 6);
      EXPECT_EQ(d[i], std::ldexp(static_cast<double>(x53), -53)) << j;
      const unsigned __int128 x = (static_cast<unsigned __int128>(a) << 32) | b;
      EXPECT_EQ(r[i], -7 + static_cast<int>((x * 17u) >> 64)) << j;
    }
    EXPECT_EQ(counter_randui32(kKey, kStream, first + 3), w[3]);
    EXPECT_EQ(counter_randint(9, -7, kKey, kStream, first + 4), r[4]) << "bounds swapped";
  }
}

// A fill of [a, b) is the slice [a, b) of a fill of [0, b): ends inside one block, odd starts,
// whole blocks between partial ones.
TEST(CounterFill, SliceOfALongerFill) {
  struct {
    long long a, b;
  } const cases[] = {{1, 2}, {1, 4}, {3, 5}, {1, 1001}, {3, 1001}, {7, 997}, {999, 1001}};
  for (const kind& k : kinds) {
    const bytes whole = host_run(k, 1001, kKey, kStream, 0);
    for (const auto& c : cases) {
      const std::string what = "[" + std::to_string(c.a) + ", " + std::to_string(c.b) + ")";
      const bytes want(whole.begin() + c.a * k.bytes, whole.begin() + c.b * k.bytes);
      expect_same(host_run(k, c.b - c.a, kKey, kStream, c.a), want, k, "host " + what);
      if (zazavid_test::has_device()) {
        expect_same(device_run(k, c.b - c.a, kKey, kStream, c.a), want, k, "device " + what);
      }
    }
  }
}

// Restores the pool's default size when a test ends, whatever it set.
struct pool_guard {
  ~pool_guard() { zazavid::exec::set_pool_threads(0); }
};

TEST(CounterFill, SameBitsAtEveryHostPoolSize) {
  pool_guard guard;
  const long long n = 300001;
  const uint64_t first = 12345;
  for (const kind& k : kinds) {
    zazavid::exec::set_pool_threads(1);
    const bytes want = host_run(k, n, kKey, kStream, first);
    for (int threads : {2, 3, 8, 15}) {
      zazavid::exec::set_pool_threads(threads);
      expect_same(host_run(k, n, kKey, kStream, first), want, k,
                  "host, " + std::to_string(threads) + " pool threads");
    }
  }
}

// Device fills at several pool sizes (CPU mode) and kernels launched by the caller with any
// grid give the host fill's bits; in CUDA mode, the GPU's.
TEST(CounterFill, DeviceFillsAndKernelsMatchTheHost) {
  ZAZAVID_REQUIRE_DEVICE();
  pool_guard guard;
  const long long n = 100003;
  const uint64_t first = 0xFFFFFFFF00000001ull;
  struct {
    unsigned grid, block;
  } const shapes[] = {{1, 1}, {3, 7}, {40, 256}};
  for (const kind& k : kinds) {
    const bytes want = host_run(k, n, kKey, kStream, first);
    for (int threads : {1, 3, 15}) {
      zazavid::exec::set_pool_threads(threads);
      expect_same(device_run(k, n, kKey, kStream, first), want, k,
                  "device, " + std::to_string(threads) + " pool threads");
    }
    for (const auto& s : shapes) {
      const bytes got = on_device(k, n, [&](void* d) {
        k.kernel(dim3(s.grid), dim3(s.block), d, n, kKey, kStream, first);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      });
      expect_same(got, want, k,
                  "kernel " + std::to_string(s.grid) + " x " + std::to_string(s.block));
    }
  }
}

TEST(CounterFill, UniformAndIntegerRanges) {
  const long long n = 1 << 20;
  std::vector<float> f(n);
  std::vector<double> d(n);
  ASSERT_EQ(hbuff_counter_randf(f.data(), n, 1, 2, 3), veroz_success);
  ASSERT_EQ(hbuff_counter_rand(d.data(), n, 1, 2, 3), veroz_success);
  float fmin = 1, fmax = 0;
  for (float v : f) fmin = std::fmin(fmin, v), fmax = std::fmax(fmax, v);
  double dmin = 1, dmax = 0;
  for (double v : d) dmin = std::fmin(dmin, v), dmax = std::fmax(dmax, v);
  EXPECT_GE(fmin, 0.0f);
  EXPECT_LT(fmax, 1.0f);
  EXPECT_LT(fmin, 1e-5f);
  EXPECT_GT(fmax, 1 - 1e-5f);
  EXPECT_GE(dmin, 0.0);
  EXPECT_LT(dmax, 1.0);
  EXPECT_LT(dmin, 1e-5);
  EXPECT_GT(dmax, 1 - 1e-5);

  // Every value of a small range turns up; wide ranges reach both ends.
  struct {
    int low, high;
  } const ranges[] = {{0, 0},
                      {-3, 3},
                      {7, 2},
                      {INT_MIN, INT_MAX},
                      {INT_MAX - 1, INT_MAX},
                      {INT_MIN, INT_MIN + 2},
                      {-1000000, 1000000}};
  std::vector<int> r(n);
  for (const auto& c : ranges) {
    ASSERT_EQ(hbuff_counter_randint(r.data(), n, c.low, c.high, 4, 5, 6), veroz_success);
    const long long lo = c.low < c.high ? c.low : c.high, hi = c.low < c.high ? c.high : c.low;
    const long long width = hi - lo + 1;
    std::vector<long long> seen(width <= 16 ? width : 0);
    long long got_lo = hi, got_hi = lo;
    for (int v : r) {
      ASSERT_TRUE(v >= lo && v <= hi) << v << " outside [" << lo << ", " << hi << "]";
      if (!seen.empty()) ++seen[v - lo];
      got_lo = v < got_lo ? v : got_lo;
      got_hi = v > got_hi ? v : got_hi;
    }
    for (long long s : seen) EXPECT_GT(s, n / width / 2) << "[" << lo << ", " << hi << "]";
    EXPECT_LT(got_lo, lo + width / 1000 + 1) << "[" << lo << ", " << hi << "]";
    EXPECT_GT(got_hi, hi - width / 1000 - 1) << "[" << lo << ", " << hi << "]";
  }
}

// Mean 0 and variance 1 within 0.01 over 2^20 values (their standard errors are 0.001 and
// 0.0014), finite and inside the bound that u1 >= 2^-24 (2^-53) sets.
TEST(CounterFill, NormalMoments) {
  const long long n = 1 << 20;
  std::vector<float> f(n);
  std::vector<double> d(n);
  ASSERT_EQ(hbuff_counter_randnf(f.data(), n, 11, 0, 1), veroz_success);
  ASSERT_EQ(hbuff_counter_randn(d.data(), n, 11, 0, 1), veroz_success);
  auto check = [&](auto v, double bound, const char* what) {
    double sum = 0, sq = 0, top = 0;
    for (auto x : v) {
      ASSERT_TRUE(std::isfinite(x)) << what;
      sum += x;
      sq += static_cast<double>(x) * x;
      top = std::fmax(top, std::fabs(x));
    }
    const double mean = sum / n, var = sq / n - mean * mean;
    EXPECT_NEAR(mean, 0.0, 0.01) << what;
    EXPECT_NEAR(var, 1.0, 0.01) << what;
    EXPECT_LE(top, bound) << what;
  };
  check(f, 5.77, "randnf");
  check(d, 8.58, "randn");
}

TEST(CounterFill, RefusedArgumentsWriteNothing) {
  struct {
    long long n;
    bool null_buffer;
    uint64_t first;
    int status;
  } const cases[] = {
      {-1, false, 0, veroz_failure},
      {5, true, 0, veroz_failure},
      {4, false, 0xFFFFFFFFFFFFFFFDull, veroz_failure},  // past index 2^64 - 1
      {3, false, 0xFFFFFFFFFFFFFFFDull, veroz_success},  // up to index 2^64 - 1
      {0, true, 0, veroz_success},
  };
  for (const kind& k : kinds) {
    for (const auto& c : cases) {
      const std::string what = "n = " + std::to_string(c.n) + (c.null_buffer ? ", null" : "");
      bytes host(8 * 16, 0xAB);
      const bytes before = host;
      const int got = k.host(c.null_buffer ? nullptr : host.data(), c.n, 1, 2, c.first);
      EXPECT_EQ(got, c.status) << k.name << " host, " << what;
      if (c.status == veroz_failure) {
        EXPECT_EQ(host, before) << k.name << " host, " << what;
      }
      if (!zazavid_test::has_device()) continue;
      const bytes dev = on_device(k, 16, [&](void* d) {
        cudaMemcpy(d, before.data(), k.bytes * 16, cudaMemcpyHostToDevice);
        EXPECT_EQ(k.device(c.null_buffer ? nullptr : d, c.n, 1, 2, c.first), c.status)
            << k.name << " device, " << what;
      });
      if (c.status == veroz_failure) {
        EXPECT_EQ(dev, bytes(before.begin(), before.begin() + k.bytes * 16))
            << k.name << " device, " << what;
      }
    }
  }
}

// Runs scripts/zazavid_philox.py for one kind and returns the values it wrote.
bytes script_values(const std::string& python, const kind& k, uint64_t key, uint64_t stream,
                    uint64_t first, long long n, const std::string& extra) {
  const std::string out = zazavid_test::work_path(std::string("philox_") + k.name + ".bin");
  const std::string cmd = python + " -B " + std::string(ZAZAVID_SOURCE_DIR) +
                          "/scripts/zazavid_philox.py " + k.name + " " + std::to_string(key) + " " +
                          std::to_string(stream) + " " + std::to_string(first) + " " +
                          std::to_string(n) + " " + k.bounds + " " + extra + " -o " + out;
  int status = -1;
  zazavid_test::run_command(cmd + " 2>&1", &status);
  EXPECT_EQ(status, 0) << cmd;
  const std::string text = zazavid_test::read_file(out);
  std::remove(out.c_str());
  return bytes(text.begin(), text.end());
}

TEST(CounterFill, NumpyReferenceRegeneratesTheFills) {
  ZAZAVID_PICK_PYTHON(python, "numpy");
  struct {
    uint64_t key, stream, first;
    long long n;
  } const cases[] = {
      {kKey, kStream, 3, 4099},
      {0, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull - 1000, 1001},
  };
  for (const kind& k : kinds) {
    for (const auto& c : cases) {
      expect_same(script_values(python, k, c.key, c.stream, c.first, c.n, ""),
                  host_run(k, c.n, c.key, c.stream, c.first), k,
                  "numpy reference from " + std::to_string(c.first));
    }
  }
}

TEST(CounterFill, RandomgenPhiloxGivesTheSameWords) {
  const std::string python = zazavid_test::python_with("numpy randomgen");
  if (python.empty()) {
    GTEST_SKIP() << "no python3 (on PATH or /usr/bin) imports randomgen (pip install randomgen)";
  }
  const kind& words = kinds[0];
  struct {
    uint64_t key, stream, first;
    long long n;
  } const cases[] = {{0, 0, 0, 64}, {kKey, kStream, 7, 1001}, {5, ~0ull, ~0ull - 40, 41}};
  for (const auto& c : cases) {
    expect_same(script_values(python, words, c.key, c.stream, c.first, c.n, "--randomgen"),
                host_run(words, c.n, c.key, c.stream, c.first), words,
                "randomgen from " + std::to_string(c.first));
  }
}

}  // namespace
