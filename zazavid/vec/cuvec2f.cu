#include "zazavid/vec/cuvec2f.hpp"

namespace zazavid {

void test_cuvec2f_1() {}

}  // namespace zazavid
