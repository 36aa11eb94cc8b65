#include "tests/support/test_support.hpp"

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

}  // namespace zazavid_test
