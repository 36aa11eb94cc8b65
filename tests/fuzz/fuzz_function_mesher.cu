// libFuzzer target: the mesher on field functions built from the input, unions, intersections
// and differences of up to four spheres, boxes, half-spaces and tori, all signed distances or
// bounds on them and so 1-Lipschitz, inside a wall that keeps the field outside near the box
// boundary. Centres and sizes are multiples of 1/16, so many corners and centres sit exactly on
// the surface. Every run must hold what the mesher promises:
// - a true bound (1) gives the mesh of full evaluation, byte for byte;
// - the full mesh is the same at 1 and 3 threads, in one step and in steps of one slab;
// - it is closed with positive signed volume, and clean: no zero-area triangle, no two vertices
//   at one position, no edge of three or more triangles, one orientation;
// - an understated bound (1/8) may change the mesh but leaves it closed and clean.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_mesh_support.hpp"
#include "zazavid/fractallevelset/levelset_fields.hpp"
#include "zazavid/fractallevelset/levelset_mesher.hpp"

namespace {

using namespace zazavid;
using namespace zazavid::fractallevelset;
using zazavid_fuzz::same_mesh;

[[noreturn]] void fault(const char* what, const mesh_grid& g, float iso) {
  zazavid_fuzz::fault("fuzz_function_mesher", what, g, iso);
}

struct csg_field {
  int count = 1;
  int kind[4] = {0, 0, 0, 0};  // 0 sphere, 1 box, 2 half-space, 3 torus about z
  int op[4] = {0, 0, 0, 0};    // how shape i joins those before it: 0 union, 1 intersection,
                               // 2 difference
  float c[4][3] = {};          // centre (a half-space: its axis in c[i][0], 0 to 5)
  float r[4] = {};             // radius, half-width or offset
  float r2[4] = {};            // the torus' tube radius
  cuvec3f mid;                 // the wall: outside where max_a |p_a - mid_a| - half_a > 0
  float half[3] = {};

  __host__ __device__ float shape(int i, const cuvec3f& p) const {
    using namespace fieldmath;
    const float x = sub(p.x, c[i][0]), y = sub(p.y, c[i][1]), z = sub(p.z, c[i][2]);
    switch (kind[i]) {
      case 0:
        return sub(norm(x, y, z), r[i]);
      case 1:
        return sub(fmaxf(fmaxf(fabsf(x), fabsf(y)), fabsf(z)), r[i]);
      case 2: {
        const int axis = static_cast<int>(c[i][0]) % 6;
        const float v = axis % 3 == 0 ? p.x : axis % 3 == 1 ? p.y : p.z;
        return axis < 3 ? sub(v, r[i]) : sub(r[i], v);
      }
      default: {
        const float q = sub(rn::sqrt(add(sq(x), sq(y))), r[i]);
        return sub(rn::sqrt(add(sq(q), sq(z))), r2[i]);
      }
    }
  }
  __host__ __device__ float operator()(const cuvec3f& p) const {
    using fieldmath::sub;
    float v = shape(0, p);
    for (int i = 1; i < count; ++i) {
      const float s = shape(i, p);
      v = op[i] == 0 ? fminf(v, s) : op[i] == 1 ? fmaxf(v, s) : fmaxf(v, -s);
    }
    const float w =
        fmaxf(fmaxf(sub(fabsf(sub(p.x, mid.x)), half[0]), sub(fabsf(sub(p.y, mid.y)), half[1])),
              sub(fabsf(sub(p.z, mid.z)), half[2]));
    return fmaxf(v, w);
  }
};

// The field with no bound declared: every point is evaluated.
struct unbounded_field {
  csg_field f;
  __host__ __device__ float operator()(const cuvec3f& p) const { return f(p); }
};

// The field declaring the bound L.
struct bounded_field {
  csg_field f;
  float L;
  __host__ __device__ float lipschitz() const { return L; }
  __host__ __device__ float operator()(const cuvec3f& p) const { return f(p); }
};

void check_closed_and_clean(const indexed_mesh& m, const char* what, const mesh_grid& g,
                            float iso) {
  const mesh_report r = mesh_check(m);
  if (r.triangles == 0) return;
  if (r.bad_indices != 0 || r.unused_vertices != 0) fault(what, g, iso);
  if (r.degenerate != 0) fault(what, g, iso);
  if (r.duplicate_positions != 0) fault(what, g, iso);
  if (r.nonmanifold_edges != 0 || !r.closed || !r.oriented) fault(what, g, iso);
  if (!(r.volume > 0)) fault(what, g, iso);
}

}  // namespace

// Input: bytes 0-2 the cells per axis (2 to 13), byte 3 the iso value and the box, byte 4 the
// number of shapes (1 to 4), then 7 bytes per shape: kind and operation, three centre
// coordinates, two sizes (missing bytes count as 0).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const auto at = [&](size_t i) -> int { return i < size ? data[i] : 0; };
  const float isos[4] = {0.0f, 0.0625f, -0.125f, 0.03125f};
  const float iso = isos[data[3] & 3];
  mesh_grid g;
  g.nx = 2 + data[0] % 12;
  g.ny = 2 + data[1] % 12;
  g.nz = 2 + data[2] % 12;
  if (data[3] & 4) {
    g.lo = cuvec3f(-1.0f, -1.0f, -1.0f);
    g.hi = cuvec3f(1.0f, 1.0f, 1.0f);
  } else {
    g.lo = cuvec3f(-1.125f, -0.875f, -1.0f);
    g.hi = cuvec3f(0.9375f, 1.0f, 1.25f);
  }

  csg_field f;
  f.count = 1 + data[4] % 4;
  for (int i = 0; i < f.count; ++i) {
    const size_t b = 5 + 7 * static_cast<size_t>(i);
    f.kind[i] = at(b) & 3;
    f.op[i] = (at(b) >> 2) % 3;
    for (int a = 0; a < 3; ++a) f.c[i][a] = static_cast<float>(at(b + 1 + a) % 33 - 16) / 16.0f;
    f.r[i] = static_cast<float>(1 + at(b + 4) % 16) / 16.0f;
    f.r2[i] = static_cast<float>(1 + at(b + 5) % 8) / 16.0f;
    if (f.kind[i] == 2) f.c[i][0] = static_cast<float>(at(b + 6) % 6);
  }
  // The wall leaves two cells on every side outside (more than any iso above reaches), so the
  // surface is closed inside the box.
  const float lo[3] = {g.lo.x, g.lo.y, g.lo.z}, hi[3] = {g.hi.x, g.hi.y, g.hi.z};
  const int n[3] = {g.nx, g.ny, g.nz};
  for (int a = 0; a < 3; ++a) {
    f.half[a] = 0.5f * (hi[a] - lo[a]) - 2.0f * (hi[a] - lo[a]) / static_cast<float>(n[a]);
  }
  f.mid = cuvec3f(0.5f * (g.lo.x + g.hi.x), 0.5f * (g.lo.y + g.hi.y), 0.5f * (g.lo.z + g.hi.z));

  mesh_options one;
  one.threads = 1;
  mesh_options three;
  three.threads = 3;
  three.slabs_per_step = 1;
  indexed_mesh full, full3, skipped, liar;
  if (mesh_function_field(unbounded_field{f}, g, iso, &full, one) != mesh_ok ||
      mesh_function_field(unbounded_field{f}, g, iso, &full3, three) != mesh_ok ||
      mesh_function_field(bounded_field{f, 1.0f}, g, iso, &skipped, three) != mesh_ok ||
      mesh_function_field(bounded_field{f, 0.125f}, g, iso, &liar, one) != mesh_ok) {
    fault("meshing failed", g, iso);
  }
  if (!same_mesh(full, full3)) fault("1 thread and 3 threads in slab steps differ", g, iso);
  if (!same_mesh(full, skipped)) fault("a true bound changed the mesh", g, iso);
  check_closed_and_clean(full, "full evaluation: mesh not closed and clean", g, iso);
  check_closed_and_clean(liar, "understated bound: mesh not closed and clean", g, iso);
  return 0;
}
