// Stateless coordinate hashes: one, three or four float coordinates to a float in [0, 1).
// Single precision throughout; the coarse float spacing near 10^8 is part of the function, so a
// double-precision version would give other values.
#pragma once

#include "zazavid/util/veroz_runtime.hpp"

namespace zazavid {
namespace random {
namespace fhash {

// |x| enters modulo 10000; an infinite or NaN coordinate gives NaN.
__host__ __device__ float fhash1d_su(float x);
// The last coordinate is hashed alone; each earlier one is added to 1000 h^2 of the hash so far.
__host__ __device__ float fhash3d_su(float x, float y, float z);
__host__ __device__ float fhash4d_su(float x, float y, float z, float w);

}  // namespace fhash
}  // namespace random
}  // namespace zazavid
