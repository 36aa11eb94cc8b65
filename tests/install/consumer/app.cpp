// Uses the installed headers and library from host code, from a kernel of its own and through
// the mesher's template.
#include <cstdio>

#include "zazavid/zazavid.hpp"

using zazavid::fractallevelset::mtcube;

// Calls a device function defined in the library (a cross-unit call, device-linked in CUDA mode).
__global__ void signs_kf(mtcube c, int* out) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < 24) out[i] = c.get_tetrahedron(i).volume_sign();
}

int main() {
  mtcube c;
  c.corner1 = zazavid::cuvec3f(2.0f, 3.0f, 4.0f);
  float total = 0.0f;
  for (int i = 0; i < 24; ++i) total += c.get_tetrahedron(i).volume();
  std::printf("host volume %g\n", static_cast<double>(total));

  int devices = 0;
  if (cudaGetDeviceCount(&devices) != cudaSuccess || devices == 0) {
    cudaGetLastError();
    std::printf("no device\n");
    return 0;
  }
  int* d = nullptr;
  cudaMalloc(&d, 24 * sizeof(int));
  zazavid::launch(signs_kf, 3, 8, c, d);
  int signs[24] = {};
  cudaMemcpy(signs, d, sizeof signs, cudaMemcpyDeviceToHost);
  cudaFree(d);
  int sum = 0;
  for (int s : signs) sum += s;
  std::printf("device signs %d\n", sum);

  // The mesher's template, instantiated here for a field that ships with it.
  namespace fls = zazavid::fractallevelset;
  const fls::mesh_grid g{zazavid::cuvec3f(-1.0f, -1.0f, -1.0f), zazavid::cuvec3f(1.0f, 1.0f, 1.0f),
                         16, 16, 16};
  fls::indexed_mesh m;
  if (fls::mesh_function_field(fls::sphere_field(), g, 0.0f, &m) != fls::mesh_ok) return 1;
  const fls::mesh_report r = fls::mesh_check(m);
  std::printf("sphere mesh closed %d euler %lld\n", r.closed ? 1 : 0, r.euler);
  return zazavid::cuda_errortrap("consumer") == 0 ? 0 : 1;
}
