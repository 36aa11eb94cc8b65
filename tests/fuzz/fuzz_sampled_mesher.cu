// libFuzzer target: the mesher on small sampled fields whose values come from the input, drawn
// from a palette of the values that make meshers fail: iso itself and its neighbour, signed
// zeros, infinities, NaN, subnormals and the float extremes. Every mesh must hold what the
// mesher promises for any field:
// - the same bytes at 1 and 3 threads, in one step and in steps of one slab, and from the
//   device walks (the field in device memory) as from the host walks;
// - no zero-area triangle, no two vertices at one position, no edge of three or more
//   triangles, consistent orientation, every vertex used, every index in range;
// - finite vertices inside the box;
// - closed, with positive signed volume, when the field is outside on the whole box boundary.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz_mesh_support.hpp"
#include "zazavid/fractallevelset/levelset_mesher.hpp"

namespace {

using namespace zazavid;
using namespace zazavid::fractallevelset;
using zazavid_fuzz::same_mesh;

[[noreturn]] void fault(const char* what, const mesh_grid& g, float iso) {
  zazavid_fuzz::fault("fuzz_sampled_mesher", what, g, iso);
}

}  // namespace

// Input: bytes 0-2 the cells per axis (1 to 6), byte 3 the iso value, byte 4 the box and the
// boundary (bit 0: a layer of outside values around the field; bit 3: that layer NaN; bit 4:
// +inf; bits 1-2: the box), then one byte per field value (its low 4 bits pick from the
// palette; missing bytes count as 0).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const float inf = std::numeric_limits<float>::infinity();
  const float isos[8] = {0.0f, 0.5f, -1.0f, 1e-30f, 3.0f, -0.0f, 1e30f, 0.0625f};
  const float iso = isos[data[3] & 7];
  const float palette[16] = {
      -2.0f, -1.0f, -0.5f, -0.0f,  0.0f,    0.5f,     1.0f, 2.0f,
      NAN,   inf,   -inf,  1e-40f, FLT_MAX, -FLT_MAX, iso,  std::nextafter(iso, inf)};
  const bool walled = data[4] & 1;
  const float wall = (data[4] & 8) ? NAN : (data[4] & 16) ? inf : iso < 5.0f ? 5.0f : FLT_MAX;
  const int box = (data[4] >> 1) & 3;
  const int pad = walled ? 2 : 0;

  mesh_grid g;
  g.nx = 1 + data[0] % 6 + pad;
  g.ny = 1 + data[1] % 6 + pad;
  g.nz = 1 + data[2] % 6 + pad;
  // Boxes of unit size, off centre, far from the origin and small: cells stay wider than the
  // mesher's stated 2^-13 of the largest coordinate, as its promise of distinct positions needs.
  const float lo[4] = {0.0f, -1.0f, 1000.0f, -0.001f};
  const float extent[4] = {1.0f, 2.0f, 3.0f, 0.002f};
  g.lo = cuvec3f(lo[box], lo[box], lo[box]);
  g.hi = cuvec3f(lo[box] + extent[box], lo[box] + 0.5f * extent[box], lo[box] + 2 * extent[box]);

  std::vector<float> values(static_cast<size_t>(g.nx + 1) * (g.ny + 1) * (g.nz + 1));
  size_t next = 5;
  size_t n = 0;
  for (int k = 0; k <= g.nz; ++k) {
    for (int j = 0; j <= g.ny; ++j) {
      for (int i = 0; i <= g.nx; ++i) {
        const bool edge = i == 0 || j == 0 || k == 0 || i == g.nx || j == g.ny || k == g.nz;
        if (walled && edge) {
          values[n++] = wall;
        } else {
          values[n++] = palette[(next < size ? data[next] : 0) & 15];
          ++next;
        }
      }
    }
  }

  indexed_mesh m, again;
  mesh_options one;
  one.threads = 1;
  mesh_options three;
  three.threads = 3;
  three.slabs_per_step = 1;
  if (mesh_sampled_field(values.data(), false, g, iso, &m, one) != mesh_ok) {
    fault("meshing failed", g, iso);
  }
  if (mesh_sampled_field(values.data(), false, g, iso, &again, three) != mesh_ok) {
    fault("meshing failed at 3 threads", g, iso);
  }
  if (!same_mesh(m, again)) fault("1 thread and 3 threads in slab steps differ", g, iso);
  // The same field in device memory goes through the device walks.
  float* dev = nullptr;
  const size_t bytes = sizeof(float) * values.size();
  if (cudaMalloc(&dev, bytes) != cudaSuccess ||
      cudaMemcpy(dev, values.data(), bytes, cudaMemcpyHostToDevice) != cudaSuccess) {
    fault("device copy failed", g, iso);
  }
  indexed_mesh on_device;
  const mesh_status st = mesh_sampled_field(dev, true, g, iso, &on_device, three);
  cudaFree(dev);
  if (st != mesh_ok) fault("meshing failed on the device", g, iso);
  if (!same_mesh(m, on_device)) fault("the device walks and the host walks differ", g, iso);

  const mesh_report r = mesh_check(m);
  if (r.bad_indices != 0) fault("index out of range", g, iso);
  if (r.degenerate != 0) fault("zero-area triangle", g, iso);
  if (r.duplicate_positions != 0) fault("two vertices at one position", g, iso);
  if (r.nonmanifold_edges != 0) fault("edge of three or more triangles", g, iso);
  if (r.unused_vertices != 0) fault("vertex of no triangle", g, iso);
  if (r.triangles > 0 && !r.oriented) fault("inconsistent orientation", g, iso);
  for (size_t v = 0; v < m.vertices.size(); v += 3) {
    const float x = m.vertices[v], y = m.vertices[v + 1], z = m.vertices[v + 2];
    if (!(x >= g.lo.x && x <= g.hi.x && y >= g.lo.y && y <= g.hi.y && z >= g.lo.z && z <= g.hi.z)) {
      fault("vertex outside the box (or not finite)", g, iso);
    }
  }
  if (walled && r.triangles > 0) {
    if (!r.closed) fault("not closed inside an outside boundary", g, iso);
    if (!(r.volume > 0)) fault("closed mesh without positive volume", g, iso);
  }
  return 0;
}
