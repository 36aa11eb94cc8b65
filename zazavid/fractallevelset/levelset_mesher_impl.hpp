// Internals of the level-set mesher that the template mesh_function_field needs: the grid
// coordinates, the record of what one step's field stage fills, and the walk that evaluates a
// field function there. Included by levelset_mesher.hpp.
#pragma once

#include <cmath>
#include <type_traits>
#include <utility>

#include "zazavid/util/veroz_bits.hpp"
#include "zazavid/util/veroz_exec.hpp"
#include "zazavid/util/veroz_rounding.hpp"
#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/util/veroz_simd.hpp"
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
// for i = 0 .. nx, and the same for y and z. iso is the iso value of the run.
struct field_step {
  cuvec3f lo, hi;
  int nx, ny, nz;
  float iso;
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

// Mean of four corner values of a face, in-plane offsets (0, 0), (1, 0), (0, 1), (1, 1), in
// double precision and rounded once: the mean of values all below iso (or all at or above it)
// is on the same side, and NaN stays NaN.
__host__ __device__ __forceinline__ float corner_mean4(float a, float b, float c, float d) {
  const double s = rn::add(rn::add(static_cast<double>(a), static_cast<double>(b)),
                           rn::add(static_cast<double>(c), static_cast<double>(d)));
  return static_cast<float>(rn::mul(s, 0.25));
}

// Mean of the eight corners of a cell, x fastest (c0 the low corner, c7 the high one), added
// pairwise in double precision and rounded once, with the same properties.
__host__ __device__ __forceinline__ float corner_mean8(float c0, float c1, float c2, float c3,
                                                       float c4, float c5, float c6, float c7) {
  const double lo = rn::add(rn::add(static_cast<double>(c0), static_cast<double>(c1)),
                            rn::add(static_cast<double>(c2), static_cast<double>(c3)));
  const double hi = rn::add(rn::add(static_cast<double>(c4), static_cast<double>(c5)),
                            rn::add(static_cast<double>(c6), static_cast<double>(c7)));
  return static_cast<float>(rn::mul(rn::add(lo, hi), 0.125));
}

// True when a field type declares a Lipschitz bound: a member `float lipschitz() const`.
template <typename F, typename = void>
struct has_lipschitz : std::false_type {};
template <typename F>
struct has_lipschitz<F, std::void_t<decltype(static_cast<float>(
                            std::declval<const F&>().lipschitz()))>> : std::true_type {};

// Sets of 8 lanes the field walks hand a field's lane form at once.
constexpr int lane_sets = 3;

// True when a field type has a lane form for this ISA: a member template
//   template <int N, typename Isa>
//   void eval_lanes(Isa, const simd::f32x8<Isa> (&x)[N], const simd::f32x8<Isa> (&y)[N],
//                   const simd::f32x8<Isa> (&z)[N], simd::f32x8<Isa> (&out)[N]) const
// whose lane j of out[n] is the field at lane j of (x[n], y[n], z[n]), bit for bit as
// operator() gives it.
template <typename F, typename Isa, typename = void>
struct has_eval_lanes : std::false_type {};
template <typename F, typename Isa>
struct has_eval_lanes<F, Isa,
                      std::void_t<decltype(std::declval<const F&>().template eval_lanes<lane_sets>(
                          Isa{}, std::declval<const simd::f32x8<Isa> (&)[lane_sets]>(),
                          std::declval<const simd::f32x8<Isa> (&)[lane_sets]>(),
                          std::declval<const simd::f32x8<Isa> (&)[lane_sets]>(),
                          std::declval<simd::f32x8<Isa> (&)[lane_sets]>()))>> : std::true_type {};

// The points a walk element evaluates, each with the place its value goes. A field with a lane
// form, in the AVX2 clone of the CPU back end, is evaluated 8 * lane_sets points at a time;
// otherwise each point at once.
template <typename F, typename Isa,
          bool Lanes = has_eval_lanes<F, Isa>::value && std::is_same<Isa, exec::isa_avx2>::value>
struct point_queue {
  const F& f;
  Isa isa;
  __host__ __device__ point_queue(const F& field, Isa i) : f(field), isa(i) {}
  __host__ __device__ __forceinline__ void push(float x, float y, float z, float* dst) {
    *dst = f(cuvec3f(x, y, z));
  }
  __host__ __device__ __forceinline__ void flush() {}
};

template <typename F, typename Isa>
struct point_queue<F, Isa, true> {
  static constexpr int cap = 8 * lane_sets;
  const F& f;
  Isa isa;
  float x[cap], y[cap], z[cap];
  float* dst[cap];
  int n = 0;
  point_queue(const F& field, Isa i) : f(field), isa(i) {}
  __forceinline__ void push(float px, float py, float pz, float* d) {
    x[n] = px;
    y[n] = py;
    z[n] = pz;
    dst[n] = d;
    if (++n == cap) run();
  }
  __forceinline__ void flush() {
    if (n == 0) return;
    for (int k = n; k < cap; ++k) {  // idle lanes repeat the first point
      x[k] = x[0];
      y[k] = y[0];
      z[k] = z[0];
    }
    run();
  }
  __forceinline__ void run() {
    simd::f32x8<Isa> vx[lane_sets], vy[lane_sets], vz[lane_sets], vo[lane_sets];
    for (int s = 0; s < lane_sets; ++s) {
      vx[s] = simd::load(isa, x + 8 * s);
      vy[s] = simd::load(isa, y + 8 * s);
      vz[s] = simd::load(isa, z + 8 * s);
    }
    f.template eval_lanes<lane_sets>(isa, vx, vy, vz, vo);
    float v[cap];
    for (int s = 0; s < lane_sets; ++s) simd::store(isa, vo[s], v + 8 * s);
    for (int k = 0; k < n; ++k) *dst[k] = v[k];
    n = 0;
  }
};

// Nodes per element of the field walks: enough points for the lane form to fill its lanes.
constexpr long long fill_group = 48;

__host__ __device__ __forceinline__ unsigned long long fill_groups(unsigned long long nodes) {
  return (nodes + fill_group - 1) / fill_group;
}

// Layer b, column i and row j of element e of a step's walk (e = b * M + j * row + i), in
// 32-bit arithmetic when the numbers fit (they do for any step the mesher makes of a grid below
// 2^16 nodes a side), whose divisions cost far less than 64-bit ones.
__host__ __device__ __forceinline__ void step_node(long long e, long long M, long long row,
                                                   long long* b, long long* i, long long* j) {
  if (e < 0xFFFFFFFFLL && M < 0xFFFFFFFFLL) {
    const unsigned e32 = static_cast<unsigned>(e), M32 = static_cast<unsigned>(M);
    const unsigned r32 = static_cast<unsigned>(row);
    const unsigned b32 = e32 / M32, n32 = e32 - b32 * M32, j32 = n32 / r32;
    *b = b32;
    *j = j32;
    *i = n32 - j32 * r32;
    return;
  }
  *b = e / M;
  const long long n = e - *b * M;
  *j = n / row;
  *i = n - *j * row;
}

// Layer, column and row of consecutive elements of a step's walk: found once for the first
// element of a group (step_node), then advanced one node at a time.
struct step_cursor {
  long long b, i, j;
  __host__ __device__ __forceinline__ step_cursor(long long e, long long M, long long row) {
    step_node(e, M, row, &b, &i, &j);
  }
  __host__ __device__ __forceinline__ void next(long long row, long long rows) {
    if (++i == row) {
      i = 0;
      if (++j == rows) {
        j = 0;
        ++b;
      }
    }
  }
};

// Evaluates f at the points that a field_step asks for.
template <typename F>
struct function_fill_walk {
  using state_type = exec::no_state;
  F f;
  field_step s;
  __host__ __device__ unsigned long long nodes() const {
    return static_cast<unsigned long long>(s.nb + 1) * static_cast<unsigned long long>(s.M);
  }
  __host__ __device__ unsigned long long size() const { return fill_groups(nodes()); }
  __host__ __device__ state_type init(unsigned long long) const { return state_type{}; }
  template <typename Isa>
  __host__ __device__ __forceinline__ void visit(state_type&, unsigned long long g, Isa isa) const {
    const long long row = static_cast<long long>(s.nx) + 1;
    const long long end = static_cast<long long>(nodes());
    const long long rows = static_cast<long long>(s.ny) + 1;
    point_queue<F, Isa> q(f, isa);
    const long long e0 = static_cast<long long>(g) * fill_group;
    step_cursor at(e0, s.M, row);
    for (long long e = e0; e < end && e < e0 + fill_group; ++e, at.next(row, rows)) {
      const long long b = at.b, i = at.i, j = at.j;
      const long long layer = s.k0 + b;
      const bool in_x = i < s.nx, in_y = j < s.ny;
      const float x = s.x[i], y = s.y[j], z = s.z[layer];
      const float xm = s.xm[i], ym = s.ym[j];
      if (b >= s.lfirst) {
        q.push(x, y, z, &s.corners[e]);
        if (in_x && in_y) q.push(xm, ym, z, &s.zface[e]);
      }
      if (b < s.nb) {
        const float zm = s.zm[layer];
        if (in_y) q.push(x, ym, zm, &s.xface[e]);
        if (in_x) q.push(xm, y, zm, &s.yface[e]);
        if (in_x && in_y) q.push(xm, ym, zm, &s.body[e]);
      }
    }
    q.flush();
  }
};

// The first of the two walks for a field with a Lipschitz bound: the corners of layers
// lfirst .. nb alone.
template <typename F>
struct function_corner_walk {
  using state_type = exec::no_state;
  F f;
  field_step s;
  __host__ __device__ unsigned long long nodes() const {
    return static_cast<unsigned long long>(s.nb + 1 - s.lfirst) *
           static_cast<unsigned long long>(s.M);
  }
  __host__ __device__ unsigned long long size() const { return fill_groups(nodes()); }
  __host__ __device__ state_type init(unsigned long long) const { return state_type{}; }
  template <typename Isa>
  __host__ __device__ __forceinline__ void visit(state_type&, unsigned long long g, Isa isa) const {
    const long long row = static_cast<long long>(s.nx) + 1;
    const long long end = static_cast<long long>(nodes());
    const long long rows = static_cast<long long>(s.ny) + 1;
    point_queue<F, Isa> q(f, isa);
    const long long first = static_cast<long long>(g) * fill_group;
    step_cursor at(first + s.lfirst * s.M, s.M, row);
    for (long long e0 = first; e0 < end && e0 < first + fill_group; ++e0, at.next(row, rows)) {
      const long long e = e0 + s.lfirst * s.M;
      q.push(s.x[at.i], s.y[at.j], s.z[s.k0 + at.b], &s.corners[e]);
    }
    q.flush();
  }
};

// The second walk for a field with a Lipschitz bound L: the face and body centres, each
// evaluated only where the corners leave it in doubt (see mesh_function_field). A corner value
// v is far inside when v < below and far outside when v > above, below and above being iso less
// and plus L times the radius of the rule, rounded outwards (lipschitz_reach); NaN is never far.
// A centre whose corners are all far on one side takes the value of its low corner (i, j) of
// the lower layer. In the AVX2 clone, runs of 8 nodes along a row are tested in lanes.
template <typename F>
struct function_centre_walk {
  using state_type = exec::no_state;
  F f;
  field_step s;
  float below, above;
  __host__ __device__ unsigned long long nodes() const {
    return static_cast<unsigned long long>(s.nb + 1) * static_cast<unsigned long long>(s.M);
  }
  __host__ __device__ unsigned long long size() const { return fill_groups(nodes()); }
  __host__ __device__ state_type init(unsigned long long) const { return state_type{}; }
  // Bit 0 when v is far inside, bit 1 when it is far outside.
  __host__ __device__ __forceinline__ unsigned far_side(float v) const {
    return (v < below ? 1u : 0u) | (v > above ? 2u : 0u);
  }
  template <typename Isa>
  __host__ __device__ __forceinline__ void visit(state_type&, unsigned long long g, Isa isa) const {
    const long long end = static_cast<long long>(nodes());
    const long long row = static_cast<long long>(s.nx) + 1;
    const long long rows = static_cast<long long>(s.ny) + 1;
    point_queue<F, Isa> q(f, isa);
    const long long e0 = static_cast<long long>(g) * fill_group;
    const long long stop = end < e0 + fill_group ? end : e0 + fill_group;
    step_cursor at(e0, s.M, row);
    for (long long e = e0; e < stop;) {
      if constexpr (std::is_same<Isa, exec::isa_avx2>::value) {
        if (at.i + 8 <= s.nx && e + 8 <= stop) {
          nodes8(e, at.b, at.i, at.j, q, isa);
          e += 8;
          at.i += 8;  // still inside the row: i + 8 <= nx
          continue;
        }
      }
      node(e, at.b, at.i, at.j, q);
      ++e;
      at.next(row, rows);
    }
    q.flush();
  }
  template <typename Q>
  __host__ __device__ __forceinline__ void node(long long e, long long b, long long i, long long j,
                                                Q& q) const {
    const long long row = static_cast<long long>(s.nx) + 1;
    const long long layer = s.k0 + b;
    const bool in_x = i < s.nx, in_y = j < s.ny;
    const float* c = s.corners;
    // Corner values around node (i, j) of layer b: c00 at (i, j), c10 at (i + 1, j) and so on;
    // only those that exist are read. A centre keeps its substitute when the AND of its
    // corners' far sides is not 0: all of them far on one side.
    const float c00 = c[e];
    const float c10 = in_x ? c[e + 1] : 0.0f;
    const float c01 = in_y ? c[e + row] : 0.0f;
    const float c11 = in_x && in_y ? c[e + row + 1] : 0.0f;
    const unsigned f00 = far_side(c00), f10 = far_side(c10), f01 = far_side(c01),
                   f11 = far_side(c11);
    if (b >= s.lfirst && in_x && in_y) {
      if ((f00 & f10 & f01 & f11) != 0u) {
        s.zface[e] = c00;
      } else {
        q.push(s.xm[i], s.ym[j], s.z[layer], &s.zface[e]);
      }
    }
    if (b < s.nb) {
      const long long u = e + s.M;  // the node above in layer b + 1
      const float d00 = c[u];
      const float d10 = in_x ? c[u + 1] : 0.0f;
      const float d01 = in_y ? c[u + row] : 0.0f;
      const float d11 = in_x && in_y ? c[u + row + 1] : 0.0f;
      const unsigned g00 = far_side(d00), g10 = far_side(d10), g01 = far_side(d01),
                     g11 = far_side(d11);
      const unsigned s00 = f00 & g00;
      const float zm = s.zm[layer];
      if (in_y) {
        if ((s00 & f01 & g01) != 0u) {
          s.xface[e] = c00;
        } else {
          q.push(s.x[i], s.ym[j], zm, &s.xface[e]);
        }
      }
      if (in_x) {
        if ((s00 & f10 & g10) != 0u) {
          s.yface[e] = c00;
        } else {
          q.push(s.xm[i], s.y[j], zm, &s.yface[e]);
        }
      }
      if (in_x && in_y) {
        if ((s00 & f10 & f01 & f11 & g10 & g01 & g11) != 0u) {
          s.body[e] = c00;
        } else {
          q.push(s.xm[i], s.ym[j], zm, &s.body[e]);
        }
      }
    }
  }
  // Nodes e .. e + 7 of one row (i + 8 <= nx, so every one has its x neighbour), as node does
  // them: the substitutes are stored for all 8, then the centres in doubt are queued, whose
  // values overwrite them when the queue runs.
  template <typename Q, typename Isa>
  __host__ __device__ __forceinline__ void nodes8(long long e, long long b, long long i,
                                                  long long j, Q& q, Isa isa) const {
    using U = simd::u32x8<Isa>;
    using V = simd::f32x8<Isa>;
    const long long row = static_cast<long long>(s.nx) + 1;
    const long long layer = s.k0 + b;
    const bool in_y = j < s.ny;
    const float* c = s.corners;
    const V lo = simd::splat(isa, below), hi = simd::splat(isa, above);
    const V c00 = simd::load(isa, c + e), c10 = simd::load(isa, c + e + 1);
    // in_* and out_*: lanes whose corners so far are all far inside or all far outside.
    U in_c = simd::band(isa, simd::greater(isa, lo, c00), simd::greater(isa, lo, c10));
    U out_c = simd::band(isa, simd::greater(isa, c00, hi), simd::greater(isa, c10, hi));
    U in_c01 = in_c, out_c01 = out_c;  // with the y neighbours (i, j + 1), (i + 1, j + 1) too
    V c01 = c00;
    if (in_y) {
      c01 = simd::load(isa, c + e + row);
      const V c11 = simd::load(isa, c + e + row + 1);
      in_c01 = simd::band(isa, in_c01,
                          simd::band(isa, simd::greater(isa, lo, c01), simd::greater(isa, lo, c11)));
      out_c01 = simd::band(isa, out_c01, simd::band(isa, simd::greater(isa, c01, hi),
                                                    simd::greater(isa, c11, hi)));
      if (b >= s.lfirst) {
        simd::store(isa, c00, s.zface + e);
        unsigned doubt = ~simd::mask_bits(isa, simd::bor(isa, in_c01, out_c01)) & 0xFFu;
        for (; doubt != 0u; doubt &= doubt - 1u) {
          const int l = bits::lowest_set(doubt);
          q.push(s.xm[i + l], s.ym[j], s.z[layer], &s.zface[e + l]);
        }
      }
    }
    if (b >= s.nb) return;
    const long long u = e + s.M;
    const float zm = s.zm[layer];
    const V d00 = simd::load(isa, c + u), d10 = simd::load(isa, c + u + 1);
    const U in00 = simd::band(isa, simd::greater(isa, lo, c00), simd::greater(isa, lo, d00));
    const U out00 = simd::band(isa, simd::greater(isa, c00, hi), simd::greater(isa, d00, hi));
    // yface: corners c00, c10, d00, d10.
    const U in_y0 = simd::band(isa, in_c, in00);
    const U out_y0 = simd::band(isa, out_c, out00);
    const U in_d = simd::band(isa, simd::greater(isa, lo, d00), simd::greater(isa, lo, d10));
    const U out_d = simd::band(isa, simd::greater(isa, d00, hi), simd::greater(isa, d10, hi));
    {
      simd::store(isa, c00, s.yface + e);
      unsigned doubt = ~simd::mask_bits(isa, simd::bor(isa, simd::band(isa, in_y0, in_d),
                                                       simd::band(isa, out_y0, out_d))) &
                       0xFFu;
      for (; doubt != 0u; doubt &= doubt - 1u) {
        const int l = bits::lowest_set(doubt);
        q.push(s.xm[i + l], s.y[j], zm, &s.yface[e + l]);
      }
    }
    if (!in_y) return;
    const V d01 = simd::load(isa, c + u + row), d11 = simd::load(isa, c + u + row + 1);
    // xface: corners c00, c01, d00, d01.
    {
      const U in_x = simd::band(isa, in00, simd::band(isa, simd::greater(isa, lo, c01),
                                                      simd::greater(isa, lo, d01)));
      const U out_x = simd::band(isa, out00, simd::band(isa, simd::greater(isa, c01, hi),
                                                        simd::greater(isa, d01, hi)));
      simd::store(isa, c00, s.xface + e);
      unsigned doubt = ~simd::mask_bits(isa, simd::bor(isa, in_x, out_x)) & 0xFFu;
      for (; doubt != 0u; doubt &= doubt - 1u) {
        const int l = bits::lowest_set(doubt);
        q.push(s.x[i + l], s.ym[j], zm, &s.xface[e + l]);
      }
    }
    // body: all eight corners.
    {
      const U in_b = simd::band(
          isa, simd::band(isa, in_c01, in_d),
          simd::band(isa, simd::greater(isa, lo, d01), simd::greater(isa, lo, d11)));
      const U out_b = simd::band(
          isa, simd::band(isa, out_c01, out_d),
          simd::band(isa, simd::greater(isa, d01, hi), simd::greater(isa, d11, hi)));
      simd::store(isa, c00, s.body + e);
      unsigned doubt = ~simd::mask_bits(isa, simd::bor(isa, in_b, out_b)) & 0xFFu;
      for (; doubt != 0u; doubt &= doubt - 1u) {
        const int l = bits::lowest_set(doubt);
        q.push(s.xm[i + l], s.ym[j], zm, &s.body[e + l]);
      }
    }
  }
};

// L times the radius of the evaluation rule: half the diagonal of a cell of the box's exact
// spacing, widened by 1/32 and by 2^-20 times the largest coordinate magnitude of the box, so
// the rounding of the grid coordinates and of the field's own arithmetic stays inside it.
// Infinite when L is not a finite value >= 0 (everything is then evaluated).
inline double lipschitz_reach(double L, const field_step& s) {
  if (!(L >= 0.0) || !(L <= 3.4e38)) return INFINITY;
  const double hx = (static_cast<double>(s.hi.x) - s.lo.x) / s.nx;
  const double hy = (static_cast<double>(s.hi.y) - s.lo.y) / s.ny;
  const double hz = (static_cast<double>(s.hi.z) - s.lo.z) / s.nz;
  double big = 0.0;
  for (double v : {static_cast<double>(s.lo.x), static_cast<double>(s.lo.y),
                   static_cast<double>(s.lo.z), static_cast<double>(s.hi.x),
                   static_cast<double>(s.hi.y), static_cast<double>(s.hi.z)}) {
    big = std::fabs(v) > big ? std::fabs(v) : big;
  }
  const double r = 0.5 * std::sqrt(hx * hx + hy * hy + hz * hz) * (1.0 + 1.0 / 32.0) +
                   big * (1.0 / 1048576.0);
  return L * r;
}

// iso - reach rounded down and iso + reach rounded up to floats.
inline void far_limits(float iso, double reach, float* below, float* above) {
  const double lo = static_cast<double>(iso) - reach, hi = static_cast<double>(iso) + reach;
  float b = static_cast<float>(lo), a = static_cast<float>(hi);
  if (static_cast<double>(b) > lo) b = std::nextafter(b, -INFINITY);
  if (static_cast<double>(a) < hi) a = std::nextafter(a, INFINITY);
  *below = b;
  *above = a;
}

// The field stage of a field function: launches the walk (or, for a field with a Lipschitz
// bound, the corner walk and then the centre walk) on the device; the mesher checks for errors
// when it next synchronises.
template <typename F>
void fill_with_function(const void* ctx, const field_step& s) {
  const F& f = *static_cast<const F*>(ctx);
  if constexpr (has_lipschitz<F>::value) {
    const double reach = lipschitz_reach(static_cast<double>(f.lipschitz()), s);
    if (reach <= 3.4e38 && s.iso == s.iso) {
      float below = 0.0f, above = 0.0f;
      far_limits(s.iso, reach, &below, &above);
      const function_corner_walk<F> cw{f, s};
      exec::walk(walk_shape(cw.size()), cw);
      const function_centre_walk<F> w{f, s, below, above};
      exec::walk(walk_shape(w.size()), w);
      return;
    }
  }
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
