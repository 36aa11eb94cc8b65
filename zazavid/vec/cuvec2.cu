#include "zazavid/vec/cuvec2.hpp"

namespace zazavid {

void test_cuvec2_1() {}

}  // namespace zazavid
