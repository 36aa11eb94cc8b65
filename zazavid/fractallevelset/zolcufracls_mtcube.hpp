// mtcube: one axis-aligned cell of the level-set mesher, split into 24 tetrahedra over 15
// points (the 8 corners, the centre and the 6 face centres).
#pragma once

#include "zazavid/fractallevelset/zolcufracls_tetrahedron.hpp"
#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/vec/cuvec3f.hpp"

namespace zazavid {
namespace fractallevelset {

// Point numbers: corners 0 to 3 run around the z = lo face and 4 to 7 repeat them on z = hi;
// 8 is the centre; 9 to 14 are the centres of the faces y = lo, y = hi, x = lo, x = hi,
// z = lo, z = hi. Tetrahedron i is (8, 9 + i / 4, two neighbouring corners of that face).
struct mtcube {
  cuvec3f corner0;  // low coordinate of every axis
  cuvec3f corner1;  // high coordinate of every axis
  float f[15];      // level-set value at each point

  __host__ __device__ mtcube();
  ~mtcube() = default;

  // Point i (0 to 14); (0, 0, 0) outside that range.
  __host__ __device__ cuvec3f get_point(int i) const;
  // Tetrahedron i (0 to 23); four zero points outside that range.
  __host__ __device__ tetrahedron get_tetrahedron(int i) const;
  // Point numbers and level-set values of tetrahedron i; outside 0 to 23 the numbers are 0 and
  // every value is f[0].
  __host__ __device__ tetrahedron_feinds get_feinds(int i) const;
};

// Prints the 15 points of the unit cube's decomposition, the volume and orientation sign of
// each tetrahedron and their total volume. Host only.
void test_tetorientation();

}  // namespace fractallevelset
}  // namespace zazavid
