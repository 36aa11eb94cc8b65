// Preloaded into a program under test (LD_PRELOAD) to make every rename onto a name ending in
// ".png" fail with EACCES, as on a directory that stopped taking new names part way through a
// run; every other rename goes through. It lets a test reach the failure paths that follow a
// program's earlier renames.
#include <dlfcn.h>
#include <errno.h>

#include <cstring>

extern "C" int rename(const char* from, const char* to) {
  const size_t n = to != nullptr ? std::strlen(to) : 0;
  if (n >= 4 && std::strcmp(to + n - 4, ".png") == 0) {
    errno = EACCES;
    return -1;
  }
  using rename_fn = int (*)(const char*, const char*);
  static const rename_fn next = reinterpret_cast<rename_fn>(dlsym(RTLD_NEXT, "rename"));
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return next(from, to);
}
