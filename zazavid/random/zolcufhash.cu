#include <cmath>

#include "zazavid/random/zolcufhash.hpp"

namespace zazavid {
namespace random {
namespace fhash {

__host__ __device__ float fhash1d_su(float x) {
  // Not fabsf: an infinity must give NaN (infinity times 0).
  float a = static_cast<float>(x > 0.0f) * x - static_cast<float>(x < 0.0f) * x;
  a = ::fmodf(a, 10000.0f);
  a = ::fmodf((3678.453f + a) * a + 7890.453f, 10000.0f);
  a = ::fmodf((8927.214f + a) * a, 10000.0f);
  a = ::fmodf((3656.234f + a) * a, 10000.0f);
  return a / 10000.0f;
}

__host__ __device__ float fhash3d_su(float x, float y, float z) {
  float h = fhash1d_su(z);
  h = fhash1d_su((1000.0f * h) * h + y);
  return fhash1d_su((1000.0f * h) * h + x);
}

__host__ __device__ float fhash4d_su(float x, float y, float z, float w) {
  float h = fhash1d_su(w);
  h = fhash1d_su((1000.0f * h) * h + z);
  h = fhash1d_su((1000.0f * h) * h + y);
  return fhash1d_su((1000.0f * h) * h + x);
}

}  // namespace fhash
}  // namespace random
}  // namespace zazavid
