// libFuzzer target: the array-file reader on arbitrary bytes. Whatever the file holds, the reader
// either succeeds with exactly shape[0] * shape[1] * shape[2] values or fails with a message and
// an empty array. AddressSanitizer and UndefinedBehaviorSanitizer
// catch reads past the file's bytes, overflowing size arithmetic and allocations sized from an
// unchecked header.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zazavid/array/ndarray_reader.hpp"

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "fuzz_ndarray_reader: %s\n", what);
  std::abort();
}

// The reader takes a path, so each input goes through a file of this process's own in a
// directory in memory when there is one, removed when the process exits.
const std::string& input_path() {
  static const std::string path = [] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/zazavid_fuzz_ndarray_" + std::to_string(getpid());
  }();
  static const bool cleanup = std::atexit([] { std::remove(input_path().c_str()); }) == 0;
  (void)cleanup;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = input_path();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) fault("cannot write the input file");
  if (size > 0 && std::fwrite(data, 1, size, f) != size) fault("cannot write the input file");
  if (std::fclose(f) != 0) fault("cannot write the input file");

  zazavid::ndarray3f a;
  std::string error;
  if (zazavid::read_ndarray3f(path, &a, &error)) {
    if (!error.empty()) fault("success with a message");
    // Extents of 0 are arrays without elements, as numpy has them.
    for (long long e : a.shape) {
      if (e < 0) fault("success with a negative extent");
    }
    const long long count = a.shape[0] * a.shape[1] * a.shape[2];
    if (static_cast<long long>(a.values.size()) != count) fault("values do not match the shape");
  } else {
    if (error.empty()) fault("failure without a message");
    if (!a.values.empty()) fault("failure with values left in the array");
  }
  return 0;
}
