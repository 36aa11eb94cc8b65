// The execution layer: walks give exactly what their kernels give when launched as written,
// whatever the pool size and route; reductions combine in thread order; scans are exact.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.hpp"
#include "zazavid/util/veroz_exec.hpp"
#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/util/veroz_workerpool.hpp"

namespace {

using zazavid::exec::shape;

// An output walk whose every element depends on the thread's running state, so a change of
// element order, a shared state or a lost row shows.
struct chain_walk {
  using state_type = uint32_t;
  using value_type = uint32_t;
  uint32_t* out;
  unsigned long long n;
  __host__ __device__ unsigned long long size() const { return n; }
  __host__ __device__ uint32_t init(unsigned long long t) const {
    return static_cast<uint32_t>(t) * 2654435761u + 1u;
  }
  __host__ __device__ uint32_t value(uint32_t& s, unsigned long long i) const {
    s = s * 1664525u + 1013904223u + static_cast<uint32_t>(i);
    return s;
  }
};

// A visiting walk with a finish: per-thread count and sum of its elements' values.
struct tally_state {
  uint32_t count, sum;
};
struct tally_walk {
  using state_type = tally_state;
  const uint32_t* in;
  unsigned long long n;
  uint32_t* counts;
  uint32_t* sums;
  __host__ __device__ unsigned long long size() const { return n; }
  __host__ __device__ tally_state init(unsigned long long) const { return tally_state{0, 0}; }
  __host__ __device__ void visit(tally_state& s, unsigned long long i) const {
    s.count += 1;
    s.sum = s.sum * 31u + in[i];
  }
  __host__ __device__ void finish(const tally_state& s, unsigned long long t) const {
    counts[t] = s.count;
    sums[t] = s.sum;
  }
};

template <typename T>
struct device_vector {
  T* p = nullptr;
  size_t n;
  explicit device_vector(size_t count) : n(count) {
    cudaMalloc(&p, sizeof(T) * (n > 0 ? n : 1));
  }
  device_vector(const std::vector<T>& v) : device_vector(v.size()) {
    cudaMemcpy(p, v.data(), sizeof(T) * n, cudaMemcpyHostToDevice);
  }
  ~device_vector() { cudaFree(p); }
  std::vector<T> read() const {
    std::vector<T> v(n);
    cudaMemcpy(v.data(), p, sizeof(T) * n, cudaMemcpyDeviceToHost);
    return v;
  }
};

// The reference: every thread's walk, one after another, on the host.
std::vector<uint32_t> chain_reference(shape sh, unsigned long long n) {
  std::vector<uint32_t> out(n, 0);
  const unsigned long long total = static_cast<unsigned long long>(sh.nblocks) * sh.nthreads;
  const chain_walk w{out.data(), n};
  for (unsigned long long t = 0; t < total; ++t) zazavid::exec::walk_thread(w, t, total);
  return out;
}

const shape shapes[] = {{1, 1}, {1, 128}, {3, 7}, {129, 128}, {10, 512}, {2, 1024}};
const unsigned long long sizes[] = {0, 1, 127, 128, 1000, 131073};

TEST(Walk, DeviceHostAndKernelRoutesStoreTheSameBits) {
  ZAZAVID_REQUIRE_DEVICE();
  for (const shape sh : shapes) {
    for (const unsigned long long n : sizes) {
      const std::string where = std::to_string(sh.nblocks) + "x" + std::to_string(sh.nthreads) +
                                ", n = " + std::to_string(n);
      const std::vector<uint32_t> want = chain_reference(sh, n);
      device_vector<uint32_t> walked(n), launched(n);
      zazavid::exec::walk(sh, chain_walk{walked.p, n});
      zazavid::launch(zazavid::exec::walk_kf<chain_walk>, dim3(sh.nblocks), dim3(sh.nthreads),
                      chain_walk{launched.p, n});
      cudaDeviceSynchronize();
      ASSERT_EQ(cudaGetLastError(), cudaSuccess) << where;
      EXPECT_EQ(walked.read(), want) << "device walk, " << where;
      EXPECT_EQ(launched.read(), want) << "kernel as written, " << where;
      std::vector<uint32_t> host(n, 0);
      EXPECT_TRUE(zazavid::exec::host_walk(sh, chain_walk{host.data(), n})) << where;
      EXPECT_EQ(host, want) << "host walk, " << where;
    }
  }
}

TEST(Walk, FinishSeesEachThreadsStateInAnyPoolSize) {
  ZAZAVID_REQUIRE_DEVICE();
  const unsigned long long n = 100003;
  std::vector<uint32_t> in(n);
  for (unsigned long long i = 0; i < n; ++i) in[i] = static_cast<uint32_t>(i * 7 + 3);
  const shape sh{37, 96};
  const unsigned long long total = 37 * 96;
  std::vector<uint32_t> want_counts(total), want_sums(total);
  for (unsigned long long t = 0; t < total; ++t) {
    uint32_t c = 0, s = 0;
    for (unsigned long long i = t; i < n; i += total) {
      ++c;
      s = s * 31u + in[i];
    }
    want_counts[t] = c;
    want_sums[t] = s;
  }
  device_vector<uint32_t> din(in), counts(total), sums(total);
  const int saved = zazavid::exec::pool_threads();
  for (int threads : {1, 2, 3, 8, 15}) {
    zazavid::exec::set_pool_threads(threads);
    cudaMemset(counts.p, 0, sizeof(uint32_t) * total);
    zazavid::exec::walk(sh, tally_walk{din.p, n, counts.p, sums.p});
    cudaDeviceSynchronize();
    EXPECT_EQ(counts.read(), want_counts) << threads << " threads";
    EXPECT_EQ(sums.read(), want_sums) << threads << " threads";
  }
  zazavid::exec::set_pool_threads(saved);
}

// The threads that ran a job of 64 blocks, each holding its thread for a moment so that every
// thread the job may use takes some.
size_t threads_of_a_job() {
  std::mutex m;
  std::set<std::thread::id> ids;
  EXPECT_TRUE(zazavid::exec::run_blocks_of(64, [&](unsigned long long) {
    {
      std::lock_guard<std::mutex> g(m);
      ids.insert(std::this_thread::get_id());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }));
  return ids.size();
}

// A process forked while the pool's workers wait for work runs jobs on workers of its own: the
// parent's are not there, and nothing in the child waits for them. Each child has a few seconds
// (a hung one ends by SIGALRM).
TEST(Pool, AForkedChildRunsJobs) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not run threads started after a fork";
#endif
  const int saved = zazavid::exec::pool_threads();
  zazavid::exec::set_pool_threads(8);
  const auto jobs_add_up = [] {
    for (int k = 0; k < 200; ++k) {
      std::atomic<unsigned long long> sum{0};
      if (!zazavid::exec::run_blocks_of(64, [&](unsigned long long b) { sum += b; })) return false;
      if (sum.load() != 64 * 63 / 2) return false;
    }
    return true;
  };
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(jobs_add_up());
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(10);
      _exit(jobs_add_up() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status))
        << "round " << round << ": the child hung (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
  }
  zazavid::exec::set_pool_threads(saved);
}

TEST(Pool, AJobUsesNoMoreThreadsThanThePoolSizeAfterItShrinks) {
  // Workers started for a larger size stay; a smaller size must still bound every job.
  const int saved = zazavid::exec::pool_threads();
  zazavid::exec::set_pool_threads(8);
  EXPECT_LE(threads_of_a_job(), 8u);
  for (const int n : {3, 2, 1, 8, 1}) {
    zazavid::exec::set_pool_threads(n);
    EXPECT_LE(threads_of_a_job(), static_cast<size_t>(n)) << n << " threads";
  }
  zazavid::exec::set_pool_threads(1);
  EXPECT_EQ(threads_of_a_job(), 1u) << "a one-thread pool runs the job on the caller";
  zazavid::exec::set_pool_threads(saved);
}

// A job started under on_caller_only runs at once on its own thread, blocks in order, while
// another thread's job holds the pool; the scope nests, and ends with the last object.
TEST(Pool, OnCallerOnlyRunsBesideAnotherThreadsJob) {
  const int saved = zazavid::exec::pool_threads();
  zazavid::exec::set_pool_threads(4);
  // The holder's blocks wait until released, or give up after 10 s: the time the jobs below
  // would wait if they had to take their turn.
  std::atomic<bool> started{false}, release{false}, gave_up{false};
  std::thread holder([&] {
    zazavid::exec::run_blocks_of(4, [&](unsigned long long) {
      started = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!release) {
        if (std::chrono::steady_clock::now() > until) {
          gave_up = true;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  });
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::mutex m;
  std::vector<unsigned long long> order;
  std::set<std::thread::id> ids;
  const auto job = [&] {
    return zazavid::exec::run_blocks_of(64, [&](unsigned long long b) {
      std::lock_guard<std::mutex> g(m);
      order.push_back(b);
      ids.insert(std::this_thread::get_id());
    });
  };
  {
    zazavid::exec::on_caller_only outer;
    {
      zazavid::exec::on_caller_only inner;
      EXPECT_TRUE(job());
    }
    EXPECT_TRUE(job());  // still under the outer one
  }
  release = true;
  holder.join();
  EXPECT_FALSE(gave_up) << "the jobs waited for the other thread's job";
  std::vector<unsigned long long> want;
  for (int k = 0; k < 2; ++k) {
    for (unsigned long long b = 0; b < 64; ++b) want.push_back(b);
  }
  EXPECT_EQ(order, want);
  EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()});
  zazavid::exec::set_pool_threads(saved);
}

TEST(Walk, RefusedShapesRunNothing) {
  ZAZAVID_REQUIRE_DEVICE();
  device_vector<uint32_t> d(std::vector<uint32_t>(8, 5u));
  for (const shape sh : {shape{0, 4}, shape{4, 0}, shape{1, 1025}}) {
    zazavid::exec::walk(sh, chain_walk{d.p, 8});
    cudaDeviceSynchronize();
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(d.read(), std::vector<uint32_t>(8, 5u));
    std::vector<uint32_t> h(8, 5u);
    EXPECT_FALSE(zazavid::exec::host_walk(sh, chain_walk{h.data(), 8}));
    EXPECT_EQ(h, std::vector<uint32_t>(8, 5u));
  }
}

// Partials are combined in thread order by a non-commutative rule, so any other order shows.
struct order_walk {
  using state_type = uint64_t;
  const uint32_t* in;
  unsigned long long n;
  __host__ __device__ unsigned long long size() const { return n; }
  __host__ __device__ uint64_t init(unsigned long long t) const { return t + 1; }
  __host__ __device__ void visit(uint64_t& s, unsigned long long i) const { s = s * 3 + in[i]; }
  static uint64_t combine(const uint64_t& acc, const uint64_t& p) { return acc * 1000003u + p; }
};

TEST(Reduce, CombinesPartialsInThreadOrder) {
  ZAZAVID_REQUIRE_DEVICE();
  for (const unsigned long long n : {1ull, 5ull, 640ull, 77777ull}) {
    std::vector<uint32_t> in(n);
    for (unsigned long long i = 0; i < n; ++i) in[i] = static_cast<uint32_t>(i ^ (i >> 3));
    device_vector<uint32_t> d(in);
    const shape sh{10, 64};
    const unsigned long long total = 640;
    const unsigned long long count = n < total ? n : total;
    uint64_t want = 0;
    for (unsigned long long t = 0; t < count; ++t) {
      uint64_t s = t + 1;
      for (unsigned long long i = t; i < n; i += total) s = s * 3 + in[i];
      want = t == 0 ? s : want * 1000003u + s;
    }
    uint64_t got = 0;
    EXPECT_EQ(zazavid::exec::reduce(sh, order_walk{d.p, n}, &got), cudaSuccess);
    EXPECT_EQ(got, want) << "n = " << n;
  }
  uint64_t untouched = 42;
  EXPECT_EQ(zazavid::exec::reduce(shape{0, 1}, order_walk{nullptr, 0}, &untouched),
            cudaErrorInvalidConfiguration);
  EXPECT_EQ(untouched, 42u);
}

template <typename T>
class Scan : public ::testing::Test {};
using ScanTypes = ::testing::Types<int, unsigned int, long long, unsigned long long>;
TYPED_TEST_SUITE(Scan, ScanTypes);

TYPED_TEST(Scan, ExclusiveSumsAndTotalOnBothSidesAndInPlace) {
  ZAZAVID_REQUIRE_DEVICE();
  using T = TypeParam;
  const int saved = zazavid::exec::pool_threads();
  for (const long long n :
       {0ll, 1ll, 2ll, 8191ll, 8192ll, 8193ll, 65535ll, 65536ll, 65537ll, 300001ll}) {
    std::vector<T> in(static_cast<size_t>(n));
    for (long long i = 0; i < n; ++i) in[i] = static_cast<T>((i * 2654435761ll) % 29);
    std::vector<T> want(in.size());
    T run = 0;
    for (size_t i = 0; i < in.size(); ++i) {
      want[i] = run;
      run = static_cast<T>(run + in[i]);
    }
    for (int threads : {1, 4, 15}) {
      zazavid::exec::set_pool_threads(threads);
      const std::string where = "n = " + std::to_string(n) + ", " + std::to_string(threads);
      std::vector<T> host(in.size());
      T total = 7;
      EXPECT_TRUE(zazavid::exec::host_exclusive_scan(in.data(), host.data(), n, &total));
      EXPECT_EQ(host, want) << "host " << where;
      EXPECT_EQ(total, run) << "host total " << where;
      std::vector<T> same = in;
      EXPECT_TRUE(zazavid::exec::host_exclusive_scan<T>(same.data(), same.data(), n, nullptr));
      EXPECT_EQ(same, want) << "host in place " << where;

      device_vector<T> din(in), dout(in.size());
      total = 7;
      EXPECT_EQ(zazavid::exec::exclusive_scan(din.p, dout.p, n, &total), cudaSuccess);
      EXPECT_EQ(dout.read(), want) << "device " << where;
      EXPECT_EQ(total, run) << "device total " << where;
      EXPECT_EQ(zazavid::exec::exclusive_scan(din.p, din.p, n, &total), cudaSuccess);
      EXPECT_EQ(din.read(), want) << "device in place " << where;
      EXPECT_EQ(total, run);
    }
  }
  zazavid::exec::set_pool_threads(saved);
  T total = 0;
  EXPECT_FALSE(zazavid::exec::host_exclusive_scan<T>(nullptr, nullptr, -1, &total));
}

TEST(Scan, WrapsLikeTheDeviceOnOverflow) {
  const std::vector<int> in{2147483647, 1, 5};
  std::vector<int> out(3);
  int total = 0;
  EXPECT_TRUE(zazavid::exec::host_exclusive_scan(in.data(), out.data(), 3, &total));
  EXPECT_EQ(out, (std::vector<int>{0, 2147483647, -2147483647 - 1}));
  EXPECT_EQ(total, -2147483647 + 4);
}

}  // namespace
