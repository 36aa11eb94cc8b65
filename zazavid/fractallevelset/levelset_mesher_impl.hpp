// Internals of the level-set mesher that the template mesh_function_field needs: the grid
// coordinates, the record of what one step's field stage fills, and the walk that evaluates a
// field function there. Included by levelset_mesher.hpp.
#pragma once

#include <type_traits>

#include "zazavid/util/veroz_exec.hpp"
#include "zazavid/util/veroz_rounding.hpp"
#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/vec/cuvec3f.hpp"

namespace zazavid {
namespace fractallevelset {

namespace detail {

// Coordinate of node i of n along an axis from lo to hi: lo + (hi - lo) * (i / n).
__host__ __device__ inline float grid_coord(float lo, float hi, long long i, long long n) {
  return rn::add(lo,
                 rn::mul(rn::sub(hi, lo), rn::div(static_cast<float>(i), static_cast<float>(n))));
}

// Midpoint of two node coordinates: the coordinate of a face or body centre.
__host__ __device__ inline float grid_mid(float a, float b) { return rn::mul(rn::add(a, b), 0.5f); }

// What the field stage of one step fills. A step covers slabs k0 .. k0 + nb - 1, that is node
// layers k0 .. k0 + nb (layer index b = 0 .. nb within the step). Every array holds per layer or
// per slab one value per node n = j * (nx + 1) + i, at [b * M + n], M = (nx + 1)(ny + 1):
//   corners  layers lfirst .. nb: the field at the corners (field functions only)
//   zface    layers lfirst .. nb: at the centre of face z = layer with low corner (i, j)
//            (i < nx, j < ny)
//   xface    slabs 0 .. nb - 1: at the centre of face x = i of cell column (i, j) (j < ny)
//   yface    slabs 0 .. nb - 1: at the centre of face y = j (i < nx)
//   body     slabs 0 .. nb - 1: at the centre of cell (i, j) (i < nx, j < ny)
// The first step of a run has nb = 0 (layer 0 alone); later ones have lfirst = 1, their layer 0
// being the previous step's last. The coordinates come as tables (in the memory the passes run
// in): x[i] = grid_coord(lo.x, hi.x, i, nx) for i = 0 .. nx + 1, xm[i] = grid_mid(x[i], x[i + 1])
// for i = 0 .. nx, and the same for y and z.
struct field_step {
  cuvec3f lo, hi;
  int nx, ny, nz;
  int nb;
  int lfirst;
  long long k0;
  long long M;
  const float *x, *y, *z, *xm, *ym, *zm;
  float* corners;
  float* zface;
  float* xface;
  float* yface;
  float* body;
};

// Launch shape of a walk over e elements.
inline exec::shape walk_shape(unsigned long long e, unsigned long long threads = 128) {
  unsigned long long blocks = (e + threads - 1) / threads;
  if (blocks < 1) blocks = 1;
  if (blocks > 65535) blocks = 65535;
  return exec::shape{static_cast<unsigned int>(blocks), static_cast<unsigned int>(threads)};
}

// Evaluates f at the points that a field_step asks for.
template <typename F>
struct function_fill_walk {
  using state_type = exec::no_state;
  F f;
  field_step s;
  __host__ __device__ unsigned long long size() const {
    return static_cast<unsigned long long>(s.nb + 1) * static_cast<unsigned long long>(s.M);
  }
  __host__ __device__ state_type init(unsigned long long) const { return state_type{}; }
  __host__ __device__ void visit(state_type&, unsigned long long e) const {
    const long long row = static_cast<long long>(s.nx) + 1;
    const long long b = static_cast<long long>(e) / s.M;
    const long long n = static_cast<long long>(e) - b * s.M;
    const long long j = n / row;
    const long long i = n - j * row;
    const long long layer = s.k0 + b;
    const bool in_x = i < s.nx, in_y = j < s.ny;
    const float x = s.x[i], y = s.y[j], z = s.z[layer];
    const float xm = s.xm[i], ym = s.ym[j];
    if (b >= s.lfirst) {
      s.corners[e] = f(cuvec3f(x, y, z));
      if (in_x && in_y) s.zface[e] = f(cuvec3f(xm, ym, z));
    }
    if (b < s.nb) {
      const float zm = s.zm[layer];
      if (in_y) s.xface[e] = f(cuvec3f(x, ym, zm));
      if (in_x) s.yface[e] = f(cuvec3f(xm, y, zm));
      if (in_x && in_y) s.body[e] = f(cuvec3f(xm, ym, zm));
    }
  }
};

// The field stage of a field function: launches the walk on the device; the mesher checks
// for errors when it next synchronises.
template <typename F>
void fill_with_function(const void* ctx, const field_step& s) {
  const F& f = *static_cast<const F*>(ctx);
  const function_fill_walk<F> w{f, s};
  exec::walk(walk_shape(w.size()), w);
}

using field_fill_fn = void (*)(const void* ctx, const field_step& s);

// The mesher behind every entry point. A sampled field passes its corner values (host or device
// memory as `device` says) and no fill; a field function passes its fill stage and runs on the
// device.
mesh_status mesh_run(const mesh_grid& g, float iso, const float* sampled, bool device,
                     field_fill_fn fill, const void* ctx, indexed_mesh* out,
                     const mesh_options& opt);

}  // namespace detail

__host__ __device__ inline cuvec3f grid_corner(const mesh_grid& g, long long i, long long j,
                                               long long k) {
  return cuvec3f(detail::grid_coord(g.lo.x, g.hi.x, i, g.nx),
                 detail::grid_coord(g.lo.y, g.hi.y, j, g.ny),
                 detail::grid_coord(g.lo.z, g.hi.z, k, g.nz));
}

template <typename F>
mesh_status mesh_function_field(const F& f, const mesh_grid& g, float iso, indexed_mesh* out,
                                const mesh_options& opt) {
  static_assert(std::is_trivially_copyable<F>::value,
                "a field function is copied to the device byte for byte");
  return detail::mesh_run(g, iso, nullptr, true, &detail::fill_with_function<F>, &f, out, opt);
}

}  // namespace fractallevelset
}  // namespace zazavid
