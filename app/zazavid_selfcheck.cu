// Runs the library's self-check routines.
//
//   zazavid_selfcheck            every routine, in the order of the table below
//   zazavid_selfcheck NAME...    the named routines, in the order given
//   zazavid_selfcheck --list     the names, one per line, in table order
//
// An unknown name is reported on standard error before anything runs, with exit status 2.
#include <cstdio>
#include <cstring>

#include "zazavid/zazavid.hpp"

namespace {

struct selfcheck {
  const char* name;
  void (*run)();
};

// The table order is the run order: subsystems bottom up (scalar math, vectors and matrices,
// geometry, arrays, random numbers, complex numbers), each in the order its routines are built.
const selfcheck selfchecks[] = {
    // math
    {"test_zolcumath1", [] { zazavid::test_zolcumath1(); }},
    // vec
    {"test_cudavectf_logic1", [] { zazavid::test_cudavectf_logic1(); }},
    {"test_cuvec2_1", [] { zazavid::test_cuvec2_1(); }},
    {"test_cuvec2f_1", [] { zazavid::test_cuvec2f_1(); }},
    {"test_cudavect_logic1", [] { zazavid::test_cudavect_logic1(); }},
    // fractallevelset
    {"test_tetorientation", [] { zazavid::fractallevelset::test_tetorientation(); }},
    // array
    {"test_cuarray", [] { zazavid::test_cuarray(); }},
    {"test_zolcurarray1", [] { zazavid::test_zolcurarray1(); }},
    // random
    {"zolcurand_tests1", [] { zazavid::random::zolcurand_tests1(); }},
    {"zolcurand_tests1_randstat1", [] { zazavid::random::zolcurand_tests1_randstat1(); }},
    {"zolcurand_tests1_randstat2", [] { zazavid::random::zolcurand_tests1_randstat2(); }},
    {"zolcurand_tests2", [] { zazavid::random::zolcurand_tests2(); }},
    {"zolcurand_tests2_1", [] { zazavid::random::zolcurand_tests2_1(); }},
    {"zolcurand_tests2_2", [] { zazavid::random::zolcurand_tests2_2(); }},
    {"zolcurand_tests2_3", [] { zazavid::random::zolcurand_tests2_3(); }},
    {"zolcurand_tests2_4", [] { zazavid::random::zolcurand_tests2_4(); }},
    {"test_dbuff_rand_dpr32", [] { zazavid::test_dbuff_rand_dpr32(); }},
    // complex
    {"test_cucomp128_1", [] { zazavid::cmp::test_cucomp128_1(); }},
    {"test_cucomp64_1", [] { zazavid::cmp::test_cucomp64_1(); }},
};

const selfcheck* find(const char* name) {
  for (const selfcheck& s : selfchecks) {
    if (std::strcmp(s.name, name) == 0) return &s;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const selfcheck& s : selfchecks) std::printf("%s\n", s.name);
    return 0;
  }
  if (argc == 1) {
    for (const selfcheck& s : selfchecks) s.run();
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (find(argv[i]) == nullptr) {
      std::fprintf(stderr, "zazavid_selfcheck: unknown self-check '%s' (see --list)\n", argv[i]);
      return 2;
    }
  }
  for (int i = 1; i < argc; ++i) find(argv[i])->run();
  return 0;
}
