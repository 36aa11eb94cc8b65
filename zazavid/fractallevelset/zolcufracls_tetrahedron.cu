#include "zazavid/fractallevelset/zolcufracls_tetrahedron.hpp"

#include "zazavid/fractallevelset/zolcufracls_misc.hpp"

namespace zazavid {
namespace fractallevelset {

__host__ __device__ tetrahedron::tetrahedron() {}

__host__ __device__ float tetrahedron::volume() {
  const cuvec3f a = p[1] - p[0];
  const cuvec3f b = p[2] - p[0];
  const cuvec3f c = p[3] - p[0];
  const cuvec3f n = cuvec3f_cross(a, b);
  const float d = cuvec3f_dot(c, n);
  return d * 0.16666667f;  // the float nearest 1/6, bits 0x3E2AAAAB
}

__host__ __device__ int tetrahedron::volume_sign() { return isignf(volume()); }

__host__ __device__ tetrahedron_feinds::tetrahedron_feinds() {
  for (int k = 0; k < 4; ++k) {
    ind[k] = 0;
    f[k] = 0.0f;
  }
}

__host__ __device__ triangle::triangle() {}

cuvec3f triangle::normal() const {
  return cuvec3f_normalize(cuvec3f_cross(p[1] - p[0], p[2] - p[0]));
}

float triangle::area() const {
  return cuvec3f_norm(cuvec3f_cross(p[1] - p[0], p[2] - p[0])) * 0.5f;
}

}  // namespace fractallevelset
}  // namespace zazavid
