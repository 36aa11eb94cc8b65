// Self-checks of the random draws and fills. All draw from global_randstate (null states).
#pragma once

namespace zazavid {
namespace random {

// Fixed-seed sample sequences, then the two statistics reports.
void zolcurand_tests1();
// Statistics of 100002 randnf (randstat2: randn) draws from seed 2.
void zolcurand_tests1_randstat1();
void zolcurand_tests1_randstat2();

// Runs zolcurand_tests2_1 to zolcurand_tests2_4 in order.
void zolcurand_tests2();
// Each times one fill of 4096 x 4096 elements and writes it under "../test_scripts/":
// hbuff_randf to randf_array.bin, dbuff_randf to randf_array2.bin, hbuff_randint (0, 10) to
// randint_array.bin, dbuff_randint (0, 10) to randint_array2.bin.
void zolcurand_tests2_1();
void zolcurand_tests2_2();
void zolcurand_tests2_3();
void zolcurand_tests2_4();

}  // namespace random
}  // namespace zazavid
