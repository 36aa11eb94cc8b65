// Mapping in the pages of a host buffer ahead of writing it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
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

}  // namespace
