// Mapping in the pages of a host buffer ahead of writing it.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.hpp"
#include "zazavid/util/veroz_util.hpp"
#include "zazavid/util/veroz_workerpool.hpp"

namespace {

// Pages of [p, p + bytes) resident now.
long long resident_pages(void* p, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> v((bytes + page - 1) / page);
  if (mincore(p, bytes, v.data()) != 0) return -1;
  long long n = 0;
  for (unsigned char c : v) n += c & 1;
  return n;
}

TEST(Prefault, MapsInEveryWholePageAndKeepsTheContents) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t bytes = 5 * (size_t(1) << 20) + 3 * page;  // more than two 2 MiB tasks
  void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  char* p = static_cast<char*>(m);
  ASSERT_EQ(resident_pages(p, bytes), 0);
  // Some data already there, in a page and across a task boundary.
  std::memset(p + 7 * page + 5, 0x5A, 100);
  std::memset(p + (size_t(1) << 21) - 50, 0x33, 100);
  const int before = zazavid::exec::pool_threads();
  zazavid::exec::set_pool_threads(4);
  // Not page aligned at either end: only the whole pages inside are asked for.
  const bool ok = zazavid::util::prefault_for_writing(p + 10, bytes - 20);
  zazavid::exec::set_pool_threads(before);
  if (!ok) {
    munmap(m, bytes);
    GTEST_SKIP() << "this kernel does not map pages in ahead (MADV_POPULATE_WRITE)";
  }
  const long long pages = static_cast<long long>(bytes / page);
  EXPECT_EQ(resident_pages(p + page, bytes - 2 * page), pages - 2);
  for (int k = 0; k < 100; ++k) {
    ASSERT_EQ(p[7 * page + 5 + k], 0x5A) << k;
    ASSERT_EQ(p[(size_t(1) << 21) - 50 + k], 0x33) << k;
  }
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[bytes - 1], 0);
  EXPECT_TRUE(zazavid::util::prefault_for_writing(p + 1, 10)) << "no whole page: nothing to do";
  EXPECT_TRUE(zazavid::util::prefault_for_writing(nullptr, 0));
  munmap(m, bytes);
}

// A file system tree for available_memory_bytes: files by path under dir.
void write_tree(const std::string& dir,
                const std::vector<std::pair<std::string, std::string>>& files) {
  mkdir(dir.c_str(), 0755);
  for (const auto& f : files) {
    const std::string path = dir + "/" + f.first;
    for (size_t s = dir.size() + 1; (s = path.find('/', s)) != std::string::npos; ++s) {
      mkdir(path.substr(0, s).c_str(), 0755);
    }
    FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr) << path;
    std::fputs(f.second.c_str(), out);
    std::fclose(out);
  }
}

TEST(AvailableMemory, TheSystemFigureLoweredToEveryLimitedCgroupsHeadroom) {
  const std::string d = zazavid_test::work_path("memtree");
  const std::string meminfo =
      "MemTotal:       24680652 kB\nMemFree:        17000000 kB\n"
      "MemAvailable:   20000000 kB\nBuffers:            2048 kB\n";
  write_tree(d, {
                    {"meminfo", meminfo},
                    {"meminfo-old", "MemTotal: 1000 kB\nMemFree: 500 kB\n"},
                    {"meminfo-swap", meminfo + "SwapTotal:       4194304 kB\n"
                                               "SwapFree:        1048576 kB\n"},
                    // cgroup v2: a/b has no limit of its own, a has 8 GiB with 7 GiB used,
                    // 1.5 GiB of it file pages; the root's files do not limit.
                    {"v2/a/b/memory.max", "max\n"},
                    {"v2/a/b/memory.current", "5000\n"},
                    {"v2/a/memory.max", "8589934592\n"},
                    {"v2/a/memory.current", "7516192768\n"},
                    {"v2/a/memory.stat",
                     "anon 5905580032\nfile 1610612736\n"
                     "active_file 1073741824\ninactive_file 536870912\n"},
                    {"v2/memory.stat", "anon 1\n"},
                    // cgroup v1: a limit of 3 GiB, 2 GiB used, 256 MiB of it file pages; its
                    // parent's "no limit" does not count.
                    {"v1/memory/p/q/memory.limit_in_bytes", "3221225472\n"},
                    {"v1/memory/p/q/memory.usage_in_bytes", "2147483648\n"},
                    {"v1/memory/p/q/memory.stat",
                     "cache 1\nactive_file 9\n"
                     "total_active_file 134217728\n"
                     "total_inactive_file 134217728\n"},
                    {"v1/memory/p/memory.limit_in_bytes", "9223372036854771712\n"},
                    {"v1/memory/p/memory.usage_in_bytes", "2147483648\n"},
                    {"cg-v2", "0::/a/b\n"},
                    {"cg-v1", "9:name=systemd:/\n4:memory:/p/q\n3:cpuset:/\n0::/\n"},
                    {"cg-both", "4:cpu,memory:/p/q\n0::/a/b\n"},
                    {"cg-root", "0::/\n"},
                });
  const std::string mi = d + "/meminfo";
  const long long sys = 20000000LL * 1024;
  using zazavid::util::available_memory_bytes;
  struct row {
    const char *meminfo, *cgroups, *root;
    long long want;
  } rows[] = {
      {"meminfo", "cg-root", "v2", sys},                     // no limit anywhere
      {"meminfo-swap", "cg-root", "v2", sys + (1LL << 30)},  // free swap counts
      {"meminfo-swap", "cg-v2", "v2", 1073741824LL + 1610612736},
      {"meminfo", "none", "v2", sys},                         // no cgroup list at all
      {"meminfo", "cg-v2", "v2", 1073741824LL + 1610612736},  // 1 GiB free plus the file pages
      {"meminfo", "cg-v1", "v1", 1073741824LL + 268435456},   // v1's tree under memory/
      {"meminfo", "cg-both", "v1", 1073741824LL + 268435456},
      {"meminfo-old", "cg-root", "v2", -1},  // no MemAvailable line
      {"missing", "cg-root", "v2", -1},
  };
  for (const row& r : rows) {
    EXPECT_EQ(available_memory_bytes((d + "/" + r.meminfo).c_str(), (d + "/" + r.cgroups).c_str(),
                                     (d + "/" + r.root).c_str()),
              r.want)
        << r.meminfo << ", " << r.cgroups << ", " << r.root;
  }
  // A cgroup using more than its limit (file pages aside) has no room at all.
  write_tree(d, {{"v2/a/memory.current", "10737418240\n"}});
  EXPECT_EQ(available_memory_bytes(mi.c_str(), (d + "/cg-v2").c_str(), (d + "/v2").c_str()), 0);
  // This machine's own figure is a positive number of bytes no larger than its memory and swap.
  const long long here = available_memory_bytes();
  EXPECT_GT(here, 0);
  const std::string info = zazavid_test::read_file("/proc/meminfo");
  const size_t at = info.find("SwapTotal:");
  const long long swap_kib = at == std::string::npos ? 0 : std::atoll(info.c_str() + at + 10);
  EXPECT_LE(here, static_cast<long long>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE) +
                      swap_kib * 1024);
}

}  // namespace
