// Finds a python3 that imports the modules a test needs: the one on PATH first, then the
// system's /usr/bin/python3 (where Debian's python3-numpy and python3-stl install).
#pragma once

#include <cstdio>
#include <sstream>
#include <string>

#include "tests/support/test_support.hpp"

namespace zazavid_test {

// The interpreter to run, or an empty string when none imports every module named.
inline std::string python_with(const std::string& modules) {
  std::string imports;
  std::istringstream in(modules);
  std::string m;
  while (in >> m) imports += "import " + m + ";";
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    int status = -1;
    run_command(std::string(python) + " -c '" + imports + "' >/dev/null 2>&1", &status);
    if (status == 0) return python;
  }
  return std::string();
}

// Writes script to path, runs it with python and the arguments args, removes it and returns
// its exit status.
inline int run_python_script(const std::string& python, const std::string& script,
                             const std::string& path, const std::string& args) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return -1;
  const bool written = std::fputs(script.c_str(), f) >= 0;
  if (std::fclose(f) != 0 || !written) return -1;
  int status = -1;
  run_command(python + " " + path + " " + args, &status);
  std::remove(path.c_str());
  return status;
}

}  // namespace zazavid_test

// Sets `var` to a python3 with the modules, or skips the calling test with a clear message.
#define ZAZAVID_PICK_PYTHON(var, modules)                                     \
  const std::string var = zazavid_test::python_with(modules);                 \
  if (var.empty()) {                                                          \
    GTEST_SKIP() << "no python3 (on PATH or /usr/bin) imports '" << (modules) \
                 << "' (Debian: apt-get install python3-numpy python3-stl)";  \
  }
