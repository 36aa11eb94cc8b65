#include "tests/support/test_support.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "zazavid/util/veroz_runtime.hpp"

namespace zazavid_test {

std::string capture_stdout(const std::function<void()>& fn) {
  std::fflush(stdout);
  const std::string path = work_path("stdout.txt");
  const int saved = dup(fileno(stdout));
  FILE* f = std::fopen(path.c_str(), "w+");
  if (saved < 0 || f == nullptr) {
    ADD_FAILURE() << "cannot redirect standard output";
    return std::string();
  }
  dup2(fileno(f), fileno(stdout));
  fn();
  std::fflush(stdout);
  dup2(saved, fileno(stdout));
  close(saved);
  std::fclose(f);
  std::string out = read_file(path);
  std::remove(path.c_str());
  return out;
}

std::string run_command(const std::string& command, int* exit_status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    *exit_status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::string program_path(const std::string& name) { return std::string(ZAZAVID_BIN_DIR) + "/" + name; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string source_path(const std::string& relative) {
  return std::string(ZAZAVID_SOURCE_DIR) + "/tests/" + relative;
}

std::string work_path(const std::string& name) {
  static std::atomic<int> counter{0};
  return std::string(ZAZAVID_WORK_DIR) + "/" + std::to_string(getpid()) + "_" +
         std::to_string(counter++) + "_" + name;
}

bool has_device() {
  int count = 0;
  const bool ok = cudaGetDeviceCount(&count) == cudaSuccess && count > 0;
  cudaGetLastError();
  return ok;
}

std::string python_missing(const std::string& modules) {
  int status = 0;
  std::string imports;
  std::istringstream in(modules);
  std::string m;
  while (in >> m) imports += "import " + m + ";";
  run_command("python3 -c '" + imports + "' >/dev/null 2>&1", &status);
  if (status == 0) return std::string();
  return "python3 with the modules '" + modules + "' is not available";
}

namespace {

int run_capped(size_t headroom, bool refuse_threads, const std::function<int()>& fn) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (refuse_threads) {
      // Joined threads leave their stacks in the C library's cache, where a new thread would
      // find one without mapping memory; a default stack larger than any cached one forces a
      // mapping, which the cap refuses.
      pthread_attr_t attr;
      if (pthread_attr_init(&attr) != 0) _exit(100);
      if (pthread_attr_setstacksize(&attr, size_t(512) << 20) != 0) _exit(101);
      if (pthread_setattr_default_np(&attr) != 0) _exit(102);
    }
    // Free memory kept in the heap would serve allocations without a new mapping, whatever the
    // cap: give it back, and send large requests to fresh mappings, which the cap does see.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    malloc_trim(0);
    long pages = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr || std::fscanf(f, "%ld", &pages) != 1) _exit(103);
    std::fclose(f);
    const rlim_t cap = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + headroom;
    const rlimit lim{cap, cap};
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(104);
    const int r = fn();
    std::fflush(stdout);
    _exit(r);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int run_with_threads_refused(const std::function<int()>& fn) {
  return run_capped(size_t(64) << 20, true, fn);
}

int run_with_address_cap(size_t headroom, const std::function<int()>& fn) {
  return run_capped(headroom, false, fn);
}

}  // namespace zazavid_test

// Defaults of the sanitizer runtimes for every test program; the environment's options are
// applied on top. The runtime's failed-allocation paths must see a null result, not an abort.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
