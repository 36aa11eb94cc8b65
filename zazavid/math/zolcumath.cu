#include "zazavid/math/zolcumath.hpp"

#include <cstdio>

namespace zazavid {

void test_zolcumath1() { std::printf("pi = %1.16f\n", pi); }

}  // namespace zazavid
