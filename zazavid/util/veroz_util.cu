#include "zazavid/util/veroz_util.hpp"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "zazavid/util/veroz_workerpool.hpp"

namespace zazavid {
namespace util {

// clock() counts microseconds, as POSIX fixes CLOCKS_PER_SEC at 1000000.
double time_msec() { return static_cast<double>(std::clock()) / 1000000.0 * 1000.0; }

bool prefault_for_writing(void* p, size_t bytes) {
#if defined(__linux__)
  constexpr int populate_write = 23;  // MADV_POPULATE_WRITE, Linux 5.14 on
  constexpr uintptr_t page = 4096, chunk = uintptr_t(1) << 21;
  const uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
  if (p == nullptr || hi <= lo) return true;
  std::atomic<bool> ok{true};
  exec::run_blocks_of((hi - lo + chunk - 1) / chunk, [&](unsigned long long b) {
    const uintptr_t a = lo + b * chunk;
    const uintptr_t e = a + chunk < hi ? a + chunk : hi;
    if (madvise(reinterpret_cast<void*>(a), e - a, populate_write) != 0) ok = false;
  });
  return ok;
#else
  (void)p;
  (void)bytes;
  return false;
#endif
}

namespace {

// The whole text of a small file, or false.
bool read_small_file(const std::string& path, std::string* text) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  text->clear();
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text->size() < (size_t(1) << 20)) {
    text->append(buf, n);
  }
  std::fclose(f);
  return true;
}

// The number after `key` at the start of a line of text ("key value" or "key: value kB"), or -1.
long long keyed_number(const std::string& text, const char* key) {
  const size_t k = std::strlen(key);
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const size_t stop = end == std::string::npos ? text.size() : end;
    if (stop - at > k && text.compare(at, k, key) == 0 &&
        (text[at + k] == ' ' || text[at + k] == ':' || text[at + k] == '\t')) {
      long long v = -1;
      if (std::sscanf(text.c_str() + at + k, "%*[ :\t]%lld", &v) == 1 && v >= 0) return v;
      return -1;
    }
    at = stop + 1;
  }
  return -1;
}

// A whole file holding one number, or -1 (also for "max", no limit).
long long file_number(const std::string& path) {
  std::string t;
  long long v = -1;
  if (!read_small_file(path, &t) || std::sscanf(t.c_str(), "%lld", &v) != 1 || v < 0) return -1;
  return v;
}

// The least headroom of the cgroup at dir and its ancestors up to root: limit less use, file
// pages counted free. Limits at or above 2^62 (cgroup v1's "none") do not count.
long long cgroup_headroom(const std::string& root, std::string dir, const char* limit_file,
                          const char* use_file, const char* file_keys[2]) {
  long long least = -1;
  for (;;) {
    const std::string at = root + dir;
    const long long limit = file_number(at + "/" + limit_file);
    const long long use = file_number(at + "/" + use_file);
    if (limit >= 0 && limit < (1LL << 62) && use >= 0) {
      std::string stat;
      long long file = 0;
      if (read_small_file(at + "/memory.stat", &stat)) {
        for (int k = 0; k < 2; ++k) {
          const long long v = keyed_number(stat, file_keys[k]);
          if (v > 0) file += v;
        }
      }
      long long room = limit - use + (file < use ? file : use);
      if (room < 0) room = 0;
      if (least < 0 || room < least) least = room;
    }
    if (dir.empty() || dir == "/") break;
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos || slash == 0 ? std::string() : dir.substr(0, slash);
  }
  return least;
}

}  // namespace

long long available_memory_bytes(const char* meminfo, const char* cgroups, const char* root) {
  std::string text;
  if (!read_small_file(meminfo, &text)) return -1;
  const long long kib = keyed_number(text, "MemAvailable");
  if (kib < 0) return -1;
  // Free swap counts too: memory beyond RAM is slow, but the system does not stop the process
  // for it.
  const long long swap = keyed_number(text, "SwapFree");
  long long avail = (kib + (swap > 0 ? swap : 0)) * 1024;
  std::string groups;
  if (!read_small_file(cgroups, &groups)) return avail;
  // Lines "id:controllers:path": "0::path" for cgroup v2, "n:...memory...:path" for v1.
  for (size_t at = 0; at < groups.size();) {
    const size_t end = groups.find('\n', at);
    const std::string line =
        groups.substr(at, (end == std::string::npos ? groups.size() : end) - at);
    at = end == std::string::npos ? groups.size() : end + 1;
    const size_t c1 = line.find(':'), c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
    if (c2 == std::string::npos) continue;
    const std::string controllers = line.substr(c1 + 1, c2 - c1 - 1);
    const std::string path = line.substr(c2 + 1);
    long long room = -1;
    if (line.compare(0, c1, "0") == 0 && controllers.empty()) {
      const char* keys[2] = {"active_file", "inactive_file"};
      room = cgroup_headroom(root, path, "memory.max", "memory.current", keys);
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      const char* keys[2] = {"total_active_file", "total_inactive_file"};
      room = cgroup_headroom(std::string(root) + "/memory", path, "memory.limit_in_bytes",
                             "memory.usage_in_bytes", keys);
    }
    if (room >= 0 && room < avail) avail = room;
  }
  return avail;
}

bool room_for(double bytes, long long* available) {
  const long long avail = available_memory_bytes();
  if (available != nullptr) *available = avail;
  return avail < 0 || bytes <= static_cast<double>(avail) - 128.0 * 1048576.0;
}

long long available_memory_bytes() {
#if defined(__linux__)
  return available_memory_bytes("/proc/meminfo", "/proc/self/cgroup", "/sys/fs/cgroup");
#else
  return -1;
#endif
}

}  // namespace util
}  // namespace zazavid
