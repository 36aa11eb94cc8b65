// Small helpers of the level-set mesher.
#pragma once

#include "zazavid/util/veroz_runtime.hpp"

namespace zazavid {
namespace fractallevelset {

// -1 when x < 0, 1 when x > 0, 0 otherwise (+0, -0 and NaN).
__host__ __device__ int isignf(float x);

}  // namespace fractallevelset
}  // namespace zazavid
