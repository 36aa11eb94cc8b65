// Device fills: element-by-element layouts against single-stream references, launch sizes, the
// state left behind, and the failure status. In CUDA mode these compare device draws with host
// draws: bit-identical for randf, rand and randint, within a few ulps for the normal draws.
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/random/random_reference.hpp"
#include "tests/support/test_support.hpp"
#include "zazavid/random/zolcurandom1_dbuff.hpp"
#include "zazavid/util/veroz_runtime.hpp"

namespace {

using namespace zazavid::random;

// Runs a fill into a device buffer and returns what it wrote.
template <typename T, typename Fill>
std::vector<T> device_fill(int n, Fill fill, int* status) {
  T* d = nullptr;
  const size_t bytes = sizeof(T) * static_cast<size_t>(n > 0 ? n : 1);
  EXPECT_EQ(cudaMalloc(&d, bytes), cudaSuccess);
  std::vector<T> out(n > 0 ? n : 0);
  *status = fill(d, n);
  if (n > 0) cudaMemcpy(out.data(), d, sizeof(T) * static_cast<size_t>(n), cudaMemcpyDeviceToHost);
  cudaFree(d);
  return out;
}

// Exact in the CPU mode; the device's own log, cos and sqrt may move the last bits.
template <typename T>
void expect_layout(const std::vector<T>& got, const std::vector<T>& want, bool maths,
                   const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  const bool exact = !maths || !ZAZAVID_CUDA;
  for (size_t i = 0; i < got.size(); ++i) {
    const bool ok = exact ? std::memcmp(&got[i], &want[i], sizeof(T)) == 0
                          : std::fabs(got[i] - want[i]) <= 1e-5 * (1 + std::fabs(want[i]));
    if (!ok) {
      ADD_FAILURE() << what << ": element " << i << " is " << got[i] << ", expected " << want[i];
      return;
    }
  }
}

TEST(DeviceFill, LaunchSizes) {
  struct {
    int n, nblocks;
  } const cases[] = {{0, 1},          {1, 1},           {131071, 1}, {131072, 2},
                     {16777216, 129}, {INT_MAX, 16384}, {-1, 0},     {INT_MIN, 0}};
  for (const auto& c : cases) EXPECT_EQ(dbuff_rand_nblocks(c.n), c.nblocks) << "n = " << c.n;
}

TEST(DeviceFill, LayoutsAndStateLeftBehind) {
  ZAZAVID_REQUIRE_DEVICE();
  const int sizes[] = {0, 1, 1000, 131071, 131072, 400000};
  const xs64ss_state entry(12u);
  for (int n : sizes) {
    const int nstates = 128 * dbuff_rand_nblocks(n);
    const xs64ss_state after = random_ref::stream(entry, nstates);
    const std::string tag = " n = " + std::to_string(n);
    int status = 0;
    xs64ss_state s = entry;

    auto f = device_fill<float>(
        n, [&](float* d, int m) { return dbuff_randf(d, m, &s); }, &status);
    EXPECT_EQ(status, zazavid::veroz_success);
    expect_layout(f, random_ref::device_layout<float>(entry, n, nstates, randf), false,
                  "randf" + tag);
    EXPECT_TRUE(random_ref::same_state(s, after)) << "randf" + tag;

    s = entry;
    auto d = device_fill<double>(
        n, [&](double* b, int m) { return dbuff_rand(b, m, &s); }, &status);
    EXPECT_EQ(status, zazavid::veroz_success);
    expect_layout(d, random_ref::device_layout<double>(entry, n, nstates, zazavid::random::rand),
                  false, "rand" + tag);
    EXPECT_TRUE(random_ref::same_state(s, after)) << "rand" + tag;

    s = entry;
    auto nf = device_fill<float>(
        n, [&](float* b, int m) { return dbuff_randnf(b, m, &s); }, &status);
    EXPECT_EQ(status, zazavid::veroz_success);
    expect_layout(nf, random_ref::device_layout<float>(entry, n, nstates, randnf), true,
                  "randnf" + tag);
    EXPECT_TRUE(random_ref::same_state(s, after)) << "randnf" + tag;

    s = entry;
    auto nd = device_fill<double>(
        n, [&](double* b, int m) { return dbuff_randn(b, m, &s); }, &status);
    EXPECT_EQ(status, zazavid::veroz_success);
    expect_layout(nd, random_ref::device_layout<double>(entry, n, nstates, randn), true,
                  "randn" + tag);
    EXPECT_TRUE(random_ref::same_state(s, after)) << "randn" + tag;

    s = entry;
    auto i = device_fill<int>(
        n, [&](int* b, int m) { return dbuff_randint(b, m, 3, -5, &s); }, &status);
    EXPECT_EQ(status, zazavid::veroz_success);
    expect_layout(i,
                  random_ref::device_layout<int>(
                      entry, n, nstates, [](xs64ss_state* st) { return randint(3, -5, st); }),
                  false, "randint" + tag);
    EXPECT_TRUE(random_ref::same_state(s, after)) << "randint" + tag;
  }
}

TEST(DeviceFill, FirstElementAndRepeatability) {
  ZAZAVID_REQUIRE_DEVICE();
  // Element 0 is the second randf of a copy of the entry state (stream 0 takes one step).
  rand_seed(8);
  xs64ss_state copy = global_randstate;
  randf(&copy);
  const float second = randf(&copy);
  int status = 0;
  const auto a = device_fill<float>(
      5000, [](float* d, int m) { return dbuff_randf(d, m, nullptr); }, &status);
  EXPECT_EQ(a[0], second);
  const auto b = device_fill<float>(
      5000, [](float* d, int m) { return dbuff_randf(d, m, nullptr); }, &status);
  EXPECT_NE(a, b) << "consecutive fills from one state differ";
  rand_seed(8);
  const auto c = device_fill<float>(
      5000, [](float* d, int m) { return dbuff_randf(d, m, nullptr); }, &status);
  EXPECT_EQ(a, c) << "the same entry state gives the same buffer";
}

TEST(DeviceFill, RuntimeErrorIsReportedAsFailure) {
  // A negative n launches no block: the runtime refuses the launch, the fill prints its message
  // and must say so in its status. The caller's state still takes its one step.
  struct {
    const char* name;
    int (*fill)(int n, xs64ss_state* s);
  } const cases[] = {
      {"randf", [](int n, xs64ss_state* s) { return dbuff_randf(nullptr, n, s); }},
      {"rand", [](int n, xs64ss_state* s) { return dbuff_rand(nullptr, n, s); }},
      {"randnf", [](int n, xs64ss_state* s) { return dbuff_randnf(nullptr, n, s); }},
      {"randn", [](int n, xs64ss_state* s) { return dbuff_randn(nullptr, n, s); }},
      {"randint", [](int n, xs64ss_state* s) { return dbuff_randint(nullptr, n, 0, 4, s); }},
  };
  for (const auto& c : cases) {
    for (int n : {-1, -200000, INT_MIN}) {
      xs64ss_state s(6u);
      int status = 0;
      const std::string out = zazavid_test::capture_stdout([&] { status = c.fill(n, &s); });
      EXPECT_EQ(status, zazavid::veroz_failure) << c.name << " n = " << n;
      EXPECT_EQ(out.rfind("dbuff_randf: cuda error ", 0), 0u) << c.name << ": " << out;
      EXPECT_TRUE(random_ref::same_state(s, random_ref::stream(xs64ss_state(6u), 0))) << c.name;
      // Without a device the real runtime keeps its error sticky.
      if (zazavid_test::has_device()) {
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the error was consumed";
      }
    }
  }
}

#if !ZAZAVID_CUDA
// The CPU mode fills through interleaved per-block walks; they must store exactly what the
// kernels' own grid-stride walks store, tails and whole runs alike.
template <typename T, typename Fill, typename Kernel>
void expect_same_as_kernel(int n, Fill fill, Kernel kernel, const char* what) {
  const xs64ss_state entry(77u);
  xs64ss_state routine_state = entry;
  int status = 0;
  const std::vector<T> routed = device_fill<T>(
      n, [&](T* d, int m) { return fill(d, m, &routine_state); }, &status);
  EXPECT_EQ(status, zazavid::veroz_success) << what;

  const int nstates = 128 * dbuff_rand_nblocks(n);
  std::vector<xs64ss_state> states(nstates, entry);
  for (int j = 0; j < nstates; ++j) rand_state_increment(j, &states[j]);
  xs64ss_state* dstates = nullptr;
  cudaMalloc(&dstates, sizeof(xs64ss_state) * nstates);
  cudaMemcpy(dstates, states.data(), sizeof(xs64ss_state) * nstates, cudaMemcpyHostToDevice);
  const std::vector<T> plain = device_fill<T>(
      n,
      [&](T* d, int m) {
        kernel(d, m, dstates);
        return cudaGetLastError() == cudaSuccess ? zazavid::veroz_success : zazavid::veroz_failure;
      },
      &status);
  cudaFree(dstates);
  EXPECT_EQ(status, zazavid::veroz_success) << what;
  ASSERT_EQ(routed.size(), plain.size());
  EXPECT_EQ(std::memcmp(routed.data(), plain.data(), sizeof(T) * plain.size()), 0)
      << what << ", n = " << n;
}

TEST(DeviceFill, CpuRouteStoresWhatTheKernelsStore) {
  for (int n : {5, 128, 300001}) {
    expect_same_as_kernel<float>(
        n, [](float* d, int m, xs64ss_state* s) { return dbuff_randf(d, m, s); },
        [](float* d, int m, xs64ss_state* st) {
          zazavid::launch(dbuff_randf_kf, dbuff_rand_nblocks(m), 128, d, m, st);
        },
        "randf");
    expect_same_as_kernel<double>(
        n, [](double* d, int m, xs64ss_state* s) { return dbuff_randn(d, m, s); },
        [](double* d, int m, xs64ss_state* st) {
          zazavid::launch(dbuff_randn_kf, dbuff_rand_nblocks(m), 128, d, m, st);
        },
        "randn");
    expect_same_as_kernel<int>(
        n, [](int* d, int m, xs64ss_state* s) { return dbuff_randint(d, m, -3, 1000, s); },
        [](int* d, int m, xs64ss_state* st) {
          zazavid::launch(dbuff_randint_kf, dbuff_rand_nblocks(m), 128, d, m, -3, 1000, st);
        },
        "randint");
  }
}
#endif
}  // namespace
