// Host fills: buffer layouts against single-stream references, the state left behind, the
// one-thread path, and a refused worker thread.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/random/random_reference.hpp"
#include "tests/support/test_support.hpp"
#include "zazavid/random/zolcurandom1_hbuff.hpp"
#include "zazavid/util/veroz_cputhreading.hpp"

namespace {

using namespace zazavid::random;
using zazavid::util::zolcpu_cputhreading_threadplan;

template <typename T>
void expect_same(const std::vector<T>& got, const std::vector<T>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::memcmp(&got[i], &want[i], sizeof(T)) != 0) {
      ADD_FAILURE() << what << ": element " << i << " is " << got[i] << ", expected " << want[i];
      return;
    }
  }
}

// Every routine, every size class: the one-thread path (n <= 1024), a remainder for the last
// worker, and the self-check's size. The state ends n (or 2n) steps on, or at stream T.
TEST(HostFill, LayoutsAndStateLeftBehind) {
  const int sizes[] = {1, 10, 1024, 1025, 3001, 100003, 16777216};
  const xs64ss_state entry(31u);
  for (int n : sizes) {
    const int nthreads = zolcpu_cputhreading_threadplan(n);
    const std::string tag = "n = " + std::to_string(n);
    auto check_state = [&](const xs64ss_state& after, int steps_per_element, const char* what) {
      xs64ss_state want = random_ref::stream(entry, nthreads);
      if (nthreads <= 1) {
        want = entry;
        for (int k = 0; k < steps_per_element * n; ++k) {
          zazavid::random::xoroshiro::xs64ss_next(&want);
        }
      }
      EXPECT_TRUE(random_ref::same_state(after, want)) << what << " " << tag;
    };
    {
      std::vector<float> buf(n);
      xs64ss_state s = entry;
      EXPECT_EQ(hbuff_randf(buf.data(), n, &s), zazavid::veroz_success);
      expect_same(buf, random_ref::host_layout<float>(entry, n, nthreads, randf), "randf");
      check_state(s, 1, "randf");
    }
    if (n > 200000) continue;  // the other draws share the drivers; smaller sizes suffice
    {
      std::vector<double> buf(n);
      xs64ss_state s = entry;
      EXPECT_EQ(hbuff_rand(buf.data(), n, &s), zazavid::veroz_success);
      expect_same(buf, random_ref::host_layout<double>(entry, n, nthreads, zazavid::random::rand),
                  "rand");
      check_state(s, 1, "rand");
    }
    {
      std::vector<float> buf(n);
      xs64ss_state s = entry;
      EXPECT_EQ(hbuff_randnf(buf.data(), n, &s), zazavid::veroz_success);
      expect_same(buf, random_ref::host_layout<float>(entry, n, nthreads, randnf), "randnf");
      check_state(s, 2, "randnf");
    }
    {
      std::vector<double> buf(n);
      xs64ss_state s = entry;
      EXPECT_EQ(hbuff_randn(buf.data(), n, &s), zazavid::veroz_success);
      expect_same(buf, random_ref::host_layout<double>(entry, n, nthreads, randn), "randn");
      check_state(s, 2, "randn");
    }
    {
      std::vector<int> buf(n);
      xs64ss_state s = entry;
      EXPECT_EQ(hbuff_randint(buf.data(), n, -4, 9, &s), zazavid::veroz_success);
      expect_same(buf,
                  random_ref::host_layout<int>(entry, n, nthreads,
                                               [](xs64ss_state* st) { return randint(-4, 9, st); }),
                  "randint");
      check_state(s, 1, "randint");
    }
  }
}

TEST(HostFill, WorkerSharesSplitAtTheChunk) {
  struct {
    int n, nthreads;
    std::vector<int> starts;  // start of each worker's share, then n
  } const cases[] = {
      {3001, 2, {0, 1500, 3001}},
      {10, 3, {0, 3, 6, 10}},   // the last worker takes the remainder
      {2, 4, {0, 1, 2, 2, 2}},  // chunk of at least 1; workers past n write nothing
  };
  for (const auto& c : cases) {
    std::vector<float> buf(c.n, -1.0f);
    for (int j = 0; j < c.nthreads; ++j) {
      std::vector<float> before = buf;
      xs64ss_state s(100u + j);
      const xs64ss_state s_entry = s;
      rand_threadfunc1(j, c.nthreads, randf, buf.data(), int64_t{c.n}, &s);
      xs64ss_state r = s_entry;
      for (int i = 0; i < c.n; ++i) {
        const bool mine = i >= c.starts[j] && i < c.starts[j + 1];
        if (mine) {
          EXPECT_EQ(buf[i], randf(&r)) << "n " << c.n << " worker " << j << " element " << i;
        } else {
          EXPECT_EQ(buf[i], before[i]) << "n " << c.n << " worker " << j << " touched " << i;
        }
      }
    }
  }
}

TEST(HostFill, OneThreadPathAndEmptyJobs) {
  zazavid::random::rand_seed(1);
  int ints[10];
  EXPECT_EQ(hbuff_randint(ints, 10, 0, 10, nullptr), zazavid::veroz_success);
  const int want[] = {0, 8, 8, 3, 1, 6, 6, 4, 2, 2};
  for (int k = 0; k < 10; ++k) EXPECT_EQ(ints[k], want[k]) << k;
  xs64ss_state after(1u);
  for (int k = 0; k < 10; ++k) zazavid::random::xoroshiro::xs64ss_next(&after);
  EXPECT_TRUE(random_ref::same_state(global_randstate, after));

  for (int n : {0, -1, -1000000}) {
    float f = 7.0f;
    double d = 7.0;
    int i = 7;
    xs64ss_state s(3u);
    EXPECT_EQ(hbuff_randf(&f, n, &s), zazavid::veroz_success);
    EXPECT_EQ(hbuff_rand(&d, n, &s), zazavid::veroz_success);
    EXPECT_EQ(hbuff_randnf(&f, n, &s), zazavid::veroz_success);
    EXPECT_EQ(hbuff_randn(&d, n, &s), zazavid::veroz_success);
    EXPECT_EQ(hbuff_randint(&i, n, 0, 5, &s), zazavid::veroz_success);
    EXPECT_EQ(f, 7.0f);
    EXPECT_EQ(d, 7.0);
    EXPECT_EQ(i, 7);
    EXPECT_TRUE(random_ref::same_state(s, xs64ss_state(3u))) << "n = " << n;
  }
}

// With the address space capped, the system refuses every worker's stack: the fill must report
// veroz_failure, leave the shares untouched and still have advanced the caller's state.
TEST(HostFill, RefusedWorkerThreadsReportFailure) {
  ZAZAVID_REQUIRE_ADDRESS_CAP();
  const int n = 8 * 1024;
  const int nthreads = zolcpu_cputhreading_threadplan(n);
  if (nthreads <= 1) GTEST_SKIP() << "this machine plans a single thread for " << n;
  std::vector<float> buf(n, -1.0f);
  const int status = zazavid_test::run_with_threads_refused([&] {
    xs64ss_state s(5u);
    const int r = hbuff_randf(buf.data(), n, &s);
    if (r != zazavid::veroz_failure) return 12;
    for (float v : buf) {
      if (v != -1.0f) return 13;
    }
    if (!random_ref::same_state(s, random_ref::stream(xs64ss_state(5u), nthreads))) return 14;
    return 0;
  });
  EXPECT_EQ(status, 0) << "-1: the child crashed, 12: not failure, 13: a share was written, "
                          "14: caller state, 100+: set-up";
}

}  // namespace
