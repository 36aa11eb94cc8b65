// A field of one's own, meshed: an ellipsoid given as a __host__ __device__ callable, meshed on
// the fly (the dense grid is never held), checked, written as binary STL and drawn into a PNG.
// Usage: mesh_ellipsoid [OUTPUT_PREFIX]   (default "ellipsoid": ellipsoid.stl, ellipsoid.png)
#include <cmath>
#include <cstdio>
#include <string>

#include "zazavid/zazavid.hpp"

namespace fls = zazavid::fractallevelset;

// Negative inside: x^2 + 4 y^2 + z^2 < 1/2, semi-axes sqrt(1/2), sqrt(1/8), sqrt(1/2).
struct ellipsoid {
  __host__ __device__ float operator()(const zazavid::cuvec3f& p) const {
    return p.x * p.x + 4.0f * p.y * p.y + p.z * p.z - 0.5f;
  }
};

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "ellipsoid";
  const fls::mesh_grid g{zazavid::cuvec3f(-1, -1, -1), zazavid::cuvec3f(1, 1, 1), 128, 128, 128};
  fls::indexed_mesh m;
  // A field function is evaluated by device walks: on the GPU, or the worker pool in the CPU mode.
  int devices = 0;
  if (cudaGetDeviceCount(&devices) != cudaSuccess || devices == 0) {
    std::printf("no CUDA device present\n");
    return 77;
  }
  const fls::mesh_status s = fls::mesh_function_field(ellipsoid(), g, 0.0f, &m);
  if (s != fls::mesh_ok) {
    std::fprintf(stderr, "mesh_ellipsoid: %s\n", fls::mesh_status_text(s));
    return 1;
  }
  const fls::mesh_report r = fls::mesh_check(m);
  const double pi = 3.14159265358979323846;
  const double exact = 4.0 / 3.0 * pi * std::sqrt(0.5) * std::sqrt(0.125) * std::sqrt(0.5);
  std::printf("triangles %lld, vertices %lld, closed %s, euler %lld\n", r.triangles, r.vertices,
              r.closed ? "yes" : "no", r.euler);
  std::printf("volume %.5f (exact %.5f)\n", r.volume, exact);
  // A failed write leaves no file under the name (the writers write beside it, then rename).
  if (fls::write_binary_stl(m, (prefix + ".stl").c_str()) != zazavid::veroz_success ||
      fls::write_mesh_preview(m, (prefix + ".png").c_str()) != zazavid::veroz_success) {
    std::fprintf(stderr, "mesh_ellipsoid: cannot write %s.stl or %s.png\n", prefix.c_str(),
                 prefix.c_str());
    return 1;
  }
  std::printf("wrote %s.stl and %s.png\n", prefix.c_str(), prefix.c_str());
  return r.closed && r.euler == 2 ? 0 : 1;
}
