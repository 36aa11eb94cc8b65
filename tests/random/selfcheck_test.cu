// The random self-checks run by zazavid_selfcheck in private directory layouts: their console
// text, and their array files element by element against the streams they are made of.
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/random/random_reference.hpp"
#include "tests/support/test_support.hpp"
#include "zazavid/random/zolcurandlcg.hpp"
#include "zazavid/random/zolcurandom1.hpp"
#include "zazavid/util/veroz_cputhreading.hpp"

namespace {

using namespace zazavid::random;

std::string selfcheck(const std::string& dir, const std::string& args, int* status) {
  return zazavid_test::run_command(
      "cd '" + dir + "' && " + zazavid_test::program_path("zazavid_selfcheck") + " " + args,
      status);
}

// Removes a test's directory tree when the test ends (the array files are large).
struct scratch {
  std::string root;
  ~scratch() {
    int st = 0;
    zazavid_test::run_command("rm -rf '" + root + "'", &st);
  }
};

// The text with every timing figure ("12.345 msec") replaced by "T msec".
std::string mask_times(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t m = text.find(" msec", pos);
    if (m == std::string::npos) break;
    size_t b = m;
    while (b > pos && (std::isdigit(static_cast<unsigned char>(text[b - 1])) ||
                       text[b - 1] == '.' || text[b - 1] == '-')) {
      --b;
    }
    out += text.substr(pos, b - pos) + "T msec";
    pos = m + 5;
  }
  return out + text.substr(pos);
}

// A fresh directory holding run/ (the working directory) and, when asked, test_scripts/.
std::string layout(const std::string& name, bool sibling_scripts, bool own_scripts) {
  const std::string root = zazavid_test::work_path(name);
  mkdir(root.c_str(), 0755);
  mkdir((root + "/run").c_str(), 0755);
  if (sibling_scripts) mkdir((root + "/test_scripts").c_str(), 0755);
  if (own_scripts) mkdir((root + "/run/test_scripts").c_str(), 0755);
  return root;
}

// One array record: ndim, extents, elements.
// near: the device's own maths library may move the last bits of the normal draws.
template <typename T>
size_t expect_record(const std::string& bytes, size_t pos, int side, const std::vector<T>& want,
                     const std::string& what, bool near = false) {
  int32_t head[3];
  EXPECT_GE(bytes.size(), pos + 12) << what;
  if (bytes.size() < pos + 12) return bytes.size();
  std::memcpy(head, bytes.data() + pos, 12);
  EXPECT_EQ(head[0], 2) << what;
  EXPECT_EQ(head[1], side) << what;
  EXPECT_EQ(head[2], side) << what;
  pos += 12;
  EXPECT_GE(bytes.size(), pos + want.size() * 4) << what;
  if (bytes.size() < pos + want.size() * 4) return bytes.size();
  for (size_t i = 0; i < want.size(); ++i) {
    T v;
    std::memcpy(&v, bytes.data() + pos + 4 * i, 4);
    const bool ok = near ? std::fabs(v - want[i]) <= 1e-5 * (1 + std::fabs(want[i]))
                         : std::memcmp(&v, &want[i], 4) == 0;
    if (!ok) {
      ADD_FAILURE() << what << ": element " << i << " is " << v << ", expected " << want[i];
      break;
    }
  }
  return pos + want.size() * 4;
}

TEST(RandomSelfcheck, Tests1PrintsItsFixedReport) {
  const std::string golden =
      zazavid_test::read_file(zazavid_test::source_path("random/zolcurand_tests1.golden"));
  ASSERT_FALSE(golden.empty());
  int status = -1;
  const std::string dir = layout("tests1", false, false);
  const scratch cleanup{dir};
  EXPECT_EQ(selfcheck(dir + "/run", "zolcurand_tests1", &status), golden);
  EXPECT_EQ(status, 0);
  // The two statistics routines alone print the two blocks at the end of the report.
  const std::string stats =
      selfcheck(dir + "/run", "zolcurand_tests1_randstat1 zolcurand_tests1_randstat2", &status);
  ASSERT_LT(stats.size(), golden.size());
  EXPECT_EQ(golden.substr(golden.size() - stats.size()), stats);
  EXPECT_EQ(stats.rfind("from seed 2...\nStatistics for randnf() N=100000\n", 0), 0u);
}

TEST(RandomSelfcheck, Tests2WritesTheFourStreams) {
  ZAZAVID_REQUIRE_DEVICE();
  const std::string root = layout("tests2", true, false);
  const scratch cleanup{root};
  int status = -1;
  const std::string out = selfcheck(root + "/run", "zolcurand_tests2", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(mask_times(out),
            "hbuff_randf execution time: T msec\n"
            "dbuff_randf execution time: T msec\n"
            "hbuff_randint execution time: T msec\n"
            "dbuff_randint execution time: T msec\n");

  // The run starts from the seed-0 global state; each fill hands the next one its state.
  const int n = 4096 * 4096;
  const int nthreads = zazavid::util::zolcpu_cputhreading_threadplan(n);
  const int nstates = 16512;
  auto randint010 = [](xs64ss_state* s) { return randint(0, 10, s); };
  xs64ss_state s(0u);
  const auto f1 = random_ref::host_layout<float>(s, n, nthreads, randf);
  s = random_ref::stream(s, nthreads);
  const auto f2 = random_ref::device_layout<float>(s, n, nstates, randf);
  s = random_ref::stream(s, nstates);
  const auto i3 = random_ref::host_layout<int>(s, n, nthreads, randint010);
  s = random_ref::stream(s, nthreads);
  const auto i4 = random_ref::device_layout<int>(s, n, nstates, randint010);

  struct {
    const char* file;
    const std::vector<float>* f;
    const std::vector<int>* i;
  } const files[] = {{"randf_array.bin", &f1, nullptr},
                     {"randf_array2.bin", &f2, nullptr},
                     {"randint_array.bin", nullptr, &i3},
                     {"randint_array2.bin", nullptr, &i4}};
  for (const auto& f : files) {
    const std::string bytes = zazavid_test::read_file(root + "/test_scripts/" + f.file);
    EXPECT_EQ(bytes.size(), 67108876u) << f.file;
    if (f.f) expect_record(bytes, 0, 4096, *f.f, f.file);
    if (f.i) expect_record(bytes, 0, 4096, *f.i, f.file);
  }
}

TEST(RandomSelfcheck, Tests2WithoutTheDirectoryStillTimesEachFill) {
  const std::string root = layout("tests2_nodir", false, false);
  const scratch cleanup{root};
  int status = -1;
  const std::string out = selfcheck(root + "/run", "zolcurand_tests2", &status);
  EXPECT_EQ(status, 0);
  std::string want;
  const char* parts[4][2] = {{"hbuff_randf", "randf_array"},
                             {"dbuff_randf", "randf_array2"},
                             {"hbuff_randint", "randint_array"},
                             {"dbuff_randint", "randint_array2"}};
  for (const auto& p : parts) {
    want += std::string(p[0]) + " execution time: T msec\n" + "fwrite_ndarray: fp=NULL\n" +
            "zolcurand_tests2_1 error: could not write ../test_scripts/" + p[1] + ".bin";
  }
  // Without a device the device fills add the runtime's messages; the text is then not fixed.
  if (zazavid_test::has_device()) {
    EXPECT_EQ(mask_times(out), want);
  }
}

// Thread seeds of the LCG fill, chained from the seed.
std::vector<int> chain(int start, int count, int* last) {
  std::vector<int> states;
  uint32_t s = static_cast<uint32_t>(start);
  for (int j = 0; j < count; ++j) {
    int v = static_cast<int>(s + static_cast<uint32_t>(j) + 1u);
    lcg::dpr32_nextseed(&v);
    states.push_back(v);
    s = static_cast<uint32_t>(v);
  }
  *last = static_cast<int>(s);
  return states;
}

TEST(RandomSelfcheck, Dpr32WritesUniformThenNormalRecords) {
  ZAZAVID_REQUIRE_DEVICE();
  const std::string root = layout("dpr32", false, true);
  const scratch cleanup{root};
  int status = -1;
  const std::string out = selfcheck(root + "/run", "test_dbuff_rand_dpr32", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(mask_times(out),
            "Tests of dbuff_rand_dpr32...\n"
            "dbuff_rand_dpr32 exec time: T msec\n"
            "copy (5000,5000) to host time: T msec\n"
            "dbuff_rand_dpr32n exec time: T msec\n"
            "copy (5000,5000) to host time: T msec\n");

  const int n = 25000000, nt = 256 * 512;
  int seed = 15;
  std::vector<float> uni(n), nor(n);
  std::vector<int> st = chain(seed, nt, &seed);
  EXPECT_EQ(seed, 18022415);
  for (int i = 0; i < n; ++i) uni[i] = lcg::dpr32_randf(&st[i % nt]);
  st = chain(seed, nt, &seed);
  for (int i = 0; i < n; ++i) nor[i] = lcg::dpr32_randnf(&st[i % nt]);

  const std::string bytes =
      zazavid_test::read_file(root + "/run/test_scripts/test_dbuff_rand_dpr32.bin");
  ASSERT_EQ(bytes.size(), 200000024u);
  const size_t next = expect_record(bytes, 0, 5000, uni, "uniform record");
  expect_record(bytes, next, 5000, nor, "normal record", ZAZAVID_CUDA != 0);
}

TEST(RandomSelfcheck, Dpr32WithoutTheDirectory) {
  const std::string root = layout("dpr32_nodir", false, false);
  const scratch cleanup{root};
  int status = -1;
  EXPECT_EQ(selfcheck(root + "/run", "test_dbuff_rand_dpr32", &status),
            "Tests of dbuff_rand_dpr32...\n"
            "Error: Could not open ./test_scripts/test_dbuff_rand_dpr32.bin for writing.\n");
  EXPECT_EQ(status, 0);
}

// The plot script reads the files the library wrote and draws one PNG per record.
TEST(RandomSelfcheck, PlotScriptDrawsTheArrayFiles) {
  std::string python;
  for (const char* candidate : {"python3", "/usr/bin/python3"}) {
    int st = -1;
    zazavid_test::run_command(
        std::string(candidate) + " -c 'import numpy, matplotlib' >/dev/null 2>&1", &st);
    if (st == 0) {
      python = candidate;
      break;
    }
  }
  if (python.empty())
    GTEST_SKIP() << "no python3 with numpy and matplotlib (python3-numpy, "
                    "python3-matplotlib)";
  ZAZAVID_REQUIRE_DEVICE();
  const std::string root = layout("plot", true, false);
  const scratch cleanup{root};
  int status = -1;
  selfcheck(root + "/run", "zolcurand_tests2_2 zolcurand_tests2_3", &status);
  ASSERT_EQ(status, 0);
  const std::string script = std::string(ZAZAVID_SOURCE_DIR) + "/scripts/zazavid_randplot.py";
  const std::string out = zazavid_test::run_command(
      python + " '" + script + "' --outdir '" + root + "/png' '" + root +
          "/test_scripts/randf_array2.bin' '" + root + "/test_scripts/randint_array.bin' 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("randf_array2.bin[0] shape=4096x4096"), std::string::npos) << out;
  EXPECT_NE(out.find("randint_array.bin[0] shape=4096x4096 min=0 max=9"), std::string::npos) << out;
  for (const char* png : {"randf_array2_0.png", "randint_array_0.png"}) {
    const std::string bytes = zazavid_test::read_file(root + "/png/" + png);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << png;
  }
}

}  // namespace
