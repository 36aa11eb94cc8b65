#include "zazavid/vec/cuvec3f.hpp"

namespace zazavid {

void test_cudavectf_logic1() {}

}  // namespace zazavid
