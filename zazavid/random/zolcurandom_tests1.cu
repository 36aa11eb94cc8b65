#include <cmath>
#include <cstdio>

#include "zazavid/array/fwrite_ndarray.hpp"
#include "zazavid/array/zolcuarray.hpp"
#include "zazavid/random/zolcurandom1.hpp"
#include "zazavid/random/zolcurandom1_dbuff.hpp"
#include "zazavid/random/zolcurandom1_hbuff.hpp"
#include "zazavid/random/zolcurandom_tests1.hpp"
#include "zazavid/util/veroz_util.hpp"

namespace zazavid {
namespace random {

void zolcurand_tests1() {
  std::printf("Random number generator basic function test:\n");
  rand_seed(1);
  std::printf("from seed 1...\n");
  for (int j = 0; j < 10; ++j) std::printf("randui32[%d] = %u\n", j, randui32(nullptr));
  rand_seed(1);
  std::printf("from seed 1...\n");
  for (int j = 0; j < 10; ++j) std::printf("randf[%d] = %1.3f\n", j, randf(nullptr));
  rand_seed(0);
  std::printf("from seed 0...\n");
  // The double draws carry the same "randf" label as the float draws above.
  for (int j = 0; j < 10; ++j) std::printf("randf[%d] = %1.3f\n", j, rand(nullptr));
  zolcurand_tests1_randstat1();
  zolcurand_tests1_randstat2();
}

namespace {

// min and max cover x0 and the N loop draws, sum and sumsq the loop draws only, the deltas the
// N + 1 consecutive pairs from (x0, x1) on.
template <typename R, typename Draw, typename Abs>
void randstat(Draw draw, Abs absval, const char* title, const char* const formats[6]) {
  const int N = 100000;
  rand_seed(2);
  std::printf("from seed %u...\n", 2u);
  const R x0 = draw();
  const R x1 = draw();
  R min = x0, max = x0;
  R mindelta = absval(x1 - x0), maxdelta = mindelta;
  R prev = x1;
  R sum = 0, sumsq = 0;
  for (int k = 0; k < N; ++k) {
    const R x = draw();
    sumsq = x * x + sumsq;
    sum = sum + x;
    if (x > max) max = x;
    if (x < min) min = x;
    const R d = absval(x - prev);
    if (d > maxdelta) maxdelta = d;
    if (d < mindelta) mindelta = d;
    prev = x;
  }
  const R mean = sum / N;
  const R variance = (sumsq - sum * sum / N) / N;
  const R stdev = std::sqrt(variance);
  std::printf(title, N);
  const R values[6] = {min, max, mean, stdev, mindelta, maxdelta};
  for (int k = 0; k < 6; ++k) std::printf(formats[k], static_cast<double>(values[k]));
}

}  // namespace

void zolcurand_tests1_randstat1() {
  static const char* const formats[6] = {"\tmin: %1.3g\n",      "\tmax: %1.3g\n",
                                         "\tmean: %1.3g\n",     "\tstdev: %1.3g\n",
                                         "\tmindelta: %1.3g\n", "\tmaxdelta: %1.3g\n"};
  randstat<float>([] { return randnf(nullptr); }, [](float v) { return ::fabsf(v); },
                  "Statistics for randnf() N=%d\n", formats);
}

void zolcurand_tests1_randstat2() {
  static const char* const formats[6] = {"\tmin: %1.6g\n",      "\tmax: %1.6g\n",
                                         "\tmean: %1.6g\n",     "\tstdev: %1.6g\n",
                                         "\tmindelta: %1.6g\n", "\tmaxdelta: %1.6g\n"};
  randstat<double>([] { return randn(nullptr); }, [](double v) { return ::fabs(v); },
                   "Statistics for randn() N=%d\n", formats);
}

namespace {

constexpr int tests2_side = 4096;
constexpr int tests2_n = tests2_side * tests2_side;

// Times one fill of the 4096 x 4096 array (host fills write it directly, device fills into a
// device buffer copied back afterwards) and writes it to path.
template <typename T, typename Fill>
void tests2_run(const char* path, bool device, const char* timing, Fill fill) {
  FILE* fp = std::fopen(path, "w+b");
  cuarray<T> data;
  data.resize(tests2_n);
  cuarray<int> shape;
  shape.resize(2);
  shape.data[0] = tests2_side;
  shape.data[1] = tests2_side;
  T* dbuf = nullptr;
  if (device) cudaMalloc(&dbuf, sizeof(T) * static_cast<size_t>(tests2_n));
  const double t0 = util::time_msec();
  fill(device ? dbuf : data.data, tests2_n);
  std::printf(timing, util::time_msec() - t0);
  if (device) {
    cudaMemcpy(data.data, dbuf, sizeof(T) * static_cast<size_t>(tests2_n), cudaMemcpyDeviceToHost);
  }
  fwrite_ndarray(fp, &shape, &data);
  if (fp == nullptr) std::printf("zolcurand_tests2_1 error: could not write %s", path);
  if (device) cudaFree(dbuf);
  if (fp != nullptr) std::fclose(fp);
}

}  // namespace

void zolcurand_tests2() {
  zolcurand_tests2_1();
  zolcurand_tests2_2();
  zolcurand_tests2_3();
  zolcurand_tests2_4();
}

void zolcurand_tests2_1() {
  tests2_run<float>("../test_scripts/randf_array.bin", false,
                    "hbuff_randf execution time: %1.3f msec\n",
                    [](float* b, int n) { hbuff_randf(b, n, nullptr); });
}

void zolcurand_tests2_2() {
  tests2_run<float>("../test_scripts/randf_array2.bin", true,
                    "dbuff_randf execution time: %1.3f msec\n",
                    [](float* b, int n) { dbuff_randf(b, n, nullptr); });
}

void zolcurand_tests2_3() {
  tests2_run<int>("../test_scripts/randint_array.bin", false,
                  "hbuff_randint execution time: %1.3f msec\n",
                  [](int* b, int n) { hbuff_randint(b, n, 0, 10, nullptr); });
}

void zolcurand_tests2_4() {
  tests2_run<int>("../test_scripts/randint_array2.bin", true,
                  "dbuff_randint execution time: %1.3f msec\n",
                  [](int* b, int n) { dbuff_randint(b, n, 0, 10, nullptr); });
}

}  // namespace random
}  // namespace zazavid
