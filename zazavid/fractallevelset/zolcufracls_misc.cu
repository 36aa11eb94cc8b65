#include "zazavid/fractallevelset/zolcufracls_misc.hpp"

namespace zazavid {
namespace fractallevelset {

__host__ __device__ int isignf(float x) {
  if (x < 0.0f) return -1;
  if (x > 0.0f) return 1;
  return 0;
}

}  // namespace fractallevelset
}  // namespace zazavid
