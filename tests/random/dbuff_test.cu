// Device fills: element-by-element layouts against single-stream references, launch sizes, the
// state left behind, and the failure status. In CUDA mode these compare device draws with host
// draws: bit-identical for randf, rand and randint, within a few ulps for the normal draws.
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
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

// One fill kind: the routine, its kernel as written, and its draw for the references. Buffers
// travel as bytes so that one table covers every element type.
struct fill_kind {
  const char* name;
  std::function<int(int n, xs64ss_state* s, std::vector<char>* out)> fill;
  std::function<std::vector<char>(int n, xs64ss_state* states, int nstates)> kernel;
  std::function<void(const std::vector<char>& got, xs64ss_state entry, int n, int nstates,
                     const std::string& what)>
      expect_layout;
};

template <typename T, typename Fill, typename Kernel, typename Draw>
fill_kind make_kind(const char* name, bool maths, Fill fill, Kernel kernel, Draw draw) {
  fill_kind k;
  k.name = name;
  k.fill = [fill](int n, xs64ss_state* s, std::vector<char>* out) {
    int status = 0;
    const std::vector<T> v = device_fill<T>(
        n, [&](T* d, int m) { return fill(d, m, s); }, &status);
    out->assign(reinterpret_cast<const char*>(v.data()),
                reinterpret_cast<const char*>(v.data() + v.size()));
    return status;
  };
  k.kernel = [kernel](int n, xs64ss_state* states, int nstates) {
    xs64ss_state* dstates = nullptr;
    cudaMalloc(&dstates, sizeof(xs64ss_state) * nstates);
    cudaMemcpy(dstates, states, sizeof(xs64ss_state) * nstates, cudaMemcpyHostToDevice);
    int status = 0;
    const std::vector<T> v = device_fill<T>(
        n,
        [&](T* d, int m) {
          kernel(d, m, dstates);
          return cudaGetLastError() == cudaSuccess ? zazavid::veroz_success
                                                   : zazavid::veroz_failure;
        },
        &status);
    cudaFree(dstates);
    EXPECT_EQ(status, zazavid::veroz_success);
    return std::vector<char>(reinterpret_cast<const char*>(v.data()),
                             reinterpret_cast<const char*>(v.data() + v.size()));
  };
  k.expect_layout = [maths, draw](const std::vector<char>& got, xs64ss_state entry, int n,
                                  int nstates, const std::string& what) {
    std::vector<T> values(got.size() / sizeof(T));
    if (!got.empty()) std::memcpy(values.data(), got.data(), got.size());
    expect_layout(values, random_ref::device_layout<T>(entry, n, nstates, draw), maths, what);
  };
  return k;
}

std::vector<fill_kind> fill_kinds() {
  const int low = 3, high = -5;
  return {
      make_kind<float>(
          "randf", false, [](float* d, int m, xs64ss_state* s) { return dbuff_randf(d, m, s); },
          [](float* d, int m, xs64ss_state* st) {
            zazavid::launch(dbuff_randf_kf, dbuff_rand_nblocks(m), 128, d, m, st);
          },
          randf),
      make_kind<double>(
          "rand", false, [](double* d, int m, xs64ss_state* s) { return dbuff_rand(d, m, s); },
          [](double* d, int m, xs64ss_state* st) {
            zazavid::launch(dbuff_rand_kf, dbuff_rand_nblocks(m), 128, d, m, st);
          },
          zazavid::random::rand),
      make_kind<float>(
          "randnf", true, [](float* d, int m, xs64ss_state* s) { return dbuff_randnf(d, m, s); },
          [](float* d, int m, xs64ss_state* st) {
            zazavid::launch(dbuff_randnf_kf, dbuff_rand_nblocks(m), 128, d, m, st);
          },
          randnf),
      make_kind<double>(
          "randn", true, [](double* d, int m, xs64ss_state* s) { return dbuff_randn(d, m, s); },
          [](double* d, int m, xs64ss_state* st) {
            zazavid::launch(dbuff_randn_kf, dbuff_rand_nblocks(m), 128, d, m, st);
          },
          randn),
      make_kind<int>(
          "randint", false,
          [=](int* d, int m, xs64ss_state* s) { return dbuff_randint(d, m, low, high, s); },
          [=](int* d, int m, xs64ss_state* st) {
            zazavid::launch(dbuff_randint_kf, dbuff_rand_nblocks(m), 128, d, m, low, high, st);
          },
          [=](xs64ss_state* st) { return randint(low, high, st); }),
  };
}

TEST(DeviceFill, LayoutsAndStateLeftBehind) {
  ZAZAVID_REQUIRE_DEVICE();
  const xs64ss_state entry(12u);
  for (const fill_kind& k : fill_kinds()) {
    for (int n : {0, 1, 1000, 131071, 131072, 400000}) {
      const int nstates = 128 * dbuff_rand_nblocks(n);
      const std::string what = std::string(k.name) + ", n = " + std::to_string(n);
      xs64ss_state s = entry;
      std::vector<char> got;
      EXPECT_EQ(k.fill(n, &s, &got), zazavid::veroz_success) << what;
      k.expect_layout(got, entry, n, nstates, what);
      EXPECT_TRUE(random_ref::same_state(s, random_ref::stream(entry, nstates))) << what;
    }
  }
}

// The wrappers run the fills through the execution layer's walk (interleaved blocks with
// streaming stores in the CPU mode); the kernels launched as written must store exactly the same.
TEST(DeviceFill, WrappersStoreWhatTheKernelsStore) {
  ZAZAVID_REQUIRE_DEVICE();
  const xs64ss_state entry(77u);
  for (const fill_kind& k : fill_kinds()) {
    for (int n : {5, 128, 300001}) {
      const int nstates = 128 * dbuff_rand_nblocks(n);
      std::vector<xs64ss_state> states(nstates, entry);
      for (int j = 0; j < nstates; ++j) rand_state_increment(j, &states[j]);
      xs64ss_state s = entry;
      std::vector<char> routed;
      EXPECT_EQ(k.fill(n, &s, &routed), zazavid::veroz_success);
      EXPECT_TRUE(routed == k.kernel(n, states.data(), nstates)) << k.name << ", n = " << n;
    }
  }
}

#if !ZAZAVID_CUDA
// Without device memory for the thread states there is nothing to run the walks from: the fill
// must report the failure instead of launching on a null address. The buffer is never written,
// so a small one stands in for n = INT_MAX.
TEST(DeviceFill, FailedStateAllocationIsReportedWithoutLaunching) {
  static float small[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
  xs64ss_state s(3u);
  int r = 0;
  zazavid::emu::fail_next_allocations(1);
  const std::string out =
      zazavid_test::capture_stdout([&] { r = dbuff_randf(small, INT_MAX, &s); });
  zazavid::emu::fail_next_allocations(0);
  EXPECT_EQ(r, zazavid::veroz_failure);
  EXPECT_EQ(out, std::string("dbuff_randf: cuda error ") +
                     cudaGetErrorString(cudaErrorMemoryAllocation) + "\n");
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(small[0], -1.0f);
  // The states were derived all the same: the caller's state moved past them.
  EXPECT_TRUE(random_ref::same_state(s, random_ref::stream(xs64ss_state(3u), 128 * 16384)));
}
#endif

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

}  // namespace
