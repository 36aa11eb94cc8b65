// Tetrahedra of the cube decomposition and the record a marching-tetrahedra step works from.
#pragma once

#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/vec/cuvec3f.hpp"

namespace zazavid {
namespace fractallevelset {

// Four points p[0] to p[3], all (0, 0, 0) by default.
struct tetrahedron {
  cuvec3f p[4];

  __host__ __device__ tetrahedron();
  ~tetrahedron() = default;

  // Signed volume: positive when p[3] lies on the side of the plane p[0], p[1], p[2] towards
  // which (p[1] - p[0]) x (p[2] - p[0]) points, 0 for a flat tetrahedron.
  __host__ __device__ float volume();
  // isignf of the volume: -1, 0 or 1.
  __host__ __device__ int volume_sign();
};

// Numbers (0 to 14) of a tetrahedron's four points and the level-set values at them.
struct tetrahedron_feinds {
  int ind[4];
  float f[4];

  __host__ __device__ tetrahedron_feinds();
  ~tetrahedron_feinds() = default;
};

// Three points p[0] to p[2], all (0, 0, 0) by default.
struct triangle {
  cuvec3f p[3];

  __host__ __device__ triangle();
  ~triangle() = default;

  // Unit normal of (p[1] - p[0]) x (p[2] - p[0]): the side from which p[0], p[1], p[2] run
  // counter-clockwise; (0, 0, 0) for a degenerate triangle.
  cuvec3f normal() const;
  float area() const;
};

static_assert(sizeof(triangle) == 36, "triangle is three packed cuvec3f");
static_assert(sizeof(tetrahedron) == 48, "tetrahedron is four packed cuvec3f");
static_assert(sizeof(tetrahedron_feinds) == 32, "tetrahedron_feinds is eight 32-bit words");

}  // namespace fractallevelset
}  // namespace zazavid
