#include "zazavid/vec/cuvec3.hpp"

namespace zazavid {

void test_cudavect_logic1() {}

}  // namespace zazavid
