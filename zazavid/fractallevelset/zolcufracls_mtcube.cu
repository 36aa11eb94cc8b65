#include "zazavid/fractallevelset/zolcufracls_mtcube.hpp"

#include <cstdio>

namespace zazavid {
namespace fractallevelset {

namespace {

// The ring of corners of face 0 to 5 (the faces of points 9 to 14), one corner per nibble from
// the high end, counter-clockwise seen from outside the box. Code, not a table, so that host and
// device read it alike.
__host__ __device__ inline int face_ring(int face) {
  switch (face) {
    case 0: return 0x0154;  // y = lo
    case 1: return 0x2376;  // y = hi
    case 2: return 0x3047;  // x = lo
    case 3: return 0x1265;  // x = hi
    case 4: return 0x1032;  // z = lo
    default: return 0x5674; // z = hi
  }
}

__host__ __device__ inline int ring_corner(int ring, int k) { return (ring >> (12 - 4 * (k & 3))) & 0xF; }

// Point numbers of tetrahedron i, for i in 0..23.
__host__ __device__ inline void tetrahedron_points(int i, int ind[4]) {
  const int ring = face_ring(i / 4);
  ind[0] = 8;
  ind[1] = 9 + i / 4;
  ind[2] = ring_corner(ring, i % 4);
  ind[3] = ring_corner(ring, i % 4 + 1);
}

}  // namespace

__host__ __device__ mtcube::mtcube() {
  for (int k = 0; k < 15; ++k) f[k] = 0.0f;
}

__host__ __device__ cuvec3f mtcube::get_point(int i) const {
  const cuvec3f& lo = corner0;
  const cuvec3f& hi = corner1;
  // One addition, then a multiplication by 0.5.
  const cuvec3f mid((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f);
  switch (i) {
    case 0: return cuvec3f(lo.x, lo.y, lo.z);
    case 1: return cuvec3f(hi.x, lo.y, lo.z);
    case 2: return cuvec3f(hi.x, hi.y, lo.z);
    case 3: return cuvec3f(lo.x, hi.y, lo.z);
    case 4: return cuvec3f(lo.x, lo.y, hi.z);
    case 5: return cuvec3f(hi.x, lo.y, hi.z);
    case 6: return cuvec3f(hi.x, hi.y, hi.z);
    case 7: return cuvec3f(lo.x, hi.y, hi.z);
    case 8: return cuvec3f(mid.x, mid.y, mid.z);
    case 9: return cuvec3f(mid.x, lo.y, mid.z);
    case 10: return cuvec3f(mid.x, hi.y, mid.z);
    case 11: return cuvec3f(lo.x, mid.y, mid.z);
    case 12: return cuvec3f(hi.x, mid.y, mid.z);
    case 13: return cuvec3f(mid.x, mid.y, lo.z);
    case 14: return cuvec3f(mid.x, mid.y, hi.z);
    default: return cuvec3f();
  }
}

__host__ __device__ tetrahedron mtcube::get_tetrahedron(int i) const {
  tetrahedron t;
  if (i >= 0 && i < 24) {
    int ind[4];
    tetrahedron_points(i, ind);
    for (int k = 0; k < 4; ++k) t.p[k] = get_point(ind[k]);
  }
  return t;
}

__host__ __device__ tetrahedron_feinds mtcube::get_feinds(int i) const {
  tetrahedron_feinds r;
  if (i >= 0 && i < 24) tetrahedron_points(i, r.ind);
  for (int k = 0; k < 4; ++k) r.f[k] = f[r.ind[k]];
  return r;
}

void test_tetorientation() {
  mtcube cube;
  cube.corner0 = cuvec3f(0.0f, 0.0f, 0.0f);
  cube.corner1 = cuvec3f(1.0f, 1.0f, 1.0f);
  cuvec3f v;
  tetrahedron t;
  for (int i = 0; i < 15; ++i) {
    v = cube.get_point(i);
    std::printf("vertex %d: (%1.3f %1.3f %1.3f)\n", i, static_cast<double>(v[0]),
                static_cast<double>(v[1]), static_cast<double>(v[2]));
  }
  float total = 0.0f;
  for (int i = 0; i < 24; ++i) {
    t = cube.get_tetrahedron(i);
    total += t.volume();
    const int sign = t.volume_sign();
    std::printf("tet %d: volume: %1.3f, vsign %d\n", i, static_cast<double>(t.volume()), sign);
  }
  std::printf("total volume = %1.3f\n", static_cast<double>(total));
}

}  // namespace fractallevelset
}  // namespace zazavid
