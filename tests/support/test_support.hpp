// Helpers shared by the test suites.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zazavid_test {

// Everything written to standard output (C stdio and the file descriptor alike) while fn runs.
std::string capture_stdout(const std::function<void()>& fn);

// Runs a shell command; returns its standard output and stores its exit status.
std::string run_command(const std::string& command, int* exit_status);

// Path of one of the built programs (zazavid, zazavid_selfcheck).
std::string program_path(const std::string& name);

// Whole contents of a file; an empty string when it cannot be read.
std::string read_file(const std::string& path);

// A file under tests/ in the source tree, such as "app/driver.golden".
std::string source_path(const std::string& relative);

// A fresh path in the test work directory, unique to this process.
std::string work_path(const std::string& name);

// True when a device can run kernels: always in the CPU mode, in CUDA mode when one is present.
bool has_device();

// Empty when python3 imports every module named (space separated); otherwise why it cannot.
std::string python_missing(const std::string& modules);

// Runs fn in a forked child in which the system refuses to start new threads (the address
// space is capped and new threads ask for stacks larger than any the process has cached), and
// returns the child's exit status: fn's result, or -1 when the child did not exit normally.
// Status 100 and up are reserved for the set-up.
int run_with_threads_refused(const std::function<int()>& fn);

// Runs fn in a forked child whose address space is capped at its size at the fork plus headroom
// bytes, and returns the child's exit status as above.
int run_with_address_cap(size_t headroom, const std::function<int()>& fn);

}  // namespace zazavid_test

// Skips the calling test where an address-space cap cannot work (AddressSanitizer and
// ThreadSanitizer reserve huge mappings of their own).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZAZAVID_REQUIRE_ADDRESS_CAP() \
  GTEST_SKIP() << "the sanitizer needs fresh mappings of its own under an address-space cap"
#else
#define ZAZAVID_REQUIRE_ADDRESS_CAP() \
  do {                                \
  } while (0)
#endif

// Skips the calling test with a clear message when no device can run kernels.
#define ZAZAVID_REQUIRE_DEVICE()                                                  \
  do {                                                                            \
    if (!zazavid_test::has_device()) GTEST_SKIP() << "no CUDA device present";    \
  } while (0)

// Skips the calling test when python3 or one of the modules is missing.
#define ZAZAVID_REQUIRE_PYTHON(modules)                                           \
  do {                                                                            \
    const std::string why_ = zazavid_test::python_missing(modules);               \
    if (!why_.empty()) GTEST_SKIP() << why_;                                      \
  } while (0)
