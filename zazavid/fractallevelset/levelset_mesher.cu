#include <sys/resource.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "zazavid/fractallevelset/levelset_fields.hpp"
#include "zazavid/fractallevelset/levelset_mesher.hpp"
#include "zazavid/util/veroz_bits.hpp"
#include "zazavid/util/veroz_exec.hpp"
#include "zazavid/util/veroz_prefetch.hpp"
#include "zazavid/util/veroz_rounding.hpp"
#include "zazavid/util/veroz_util.hpp"
#include "zazavid/util/veroz_workerpool.hpp"

namespace zazavid {
namespace fractallevelset {

const char* mesh_status_text(mesh_status s) {
  switch (s) {
    case mesh_ok:
      return "ok";
    case mesh_bad_grid:
      return "bad grid: every cell count must be at least 1 and the box must "
             "have a finite, positive extent on every axis";
    case mesh_too_large:
      return "mesh too large: the grid has more than 2^63 - 1 nodes or the "
             "mesh more vertices or triangles than allowed (2^31 - 1 at most)";
    case mesh_no_memory:
      return "out of memory";
    case mesh_device_error:
      return "the device reported an error";
    case mesh_unknown_field:
      return "unknown field";
  }
  return "unknown status";
}

namespace detail {

namespace {

using u32 = unsigned int;
using u64 = unsigned long long;

__host__ __device__ __forceinline__ u32 bit_count(u32 v) { return bits::popcount32(v); }

// Index of the lowest set bit of m (m not 0).
__host__ __device__ __forceinline__ int low_bit(u64 m) { return bits::lowest_set(m); }

// Bits k of [0, n) (n at most 64).
__host__ __device__ __forceinline__ u64 low_bits(long long n) {
  return n >= 64 ? ~0ull : (n <= 0 ? 0ull : (1ull << n) - 1);
}

__host__ __device__ __forceinline__ u32 inside(float v, float iso) { return v < iso ? 1u : 0u; }

__host__ __device__ __forceinline__ bool finite(float v) { return fabsf(v) <= 3.40282347e38f; }

// The 24 tetrahedra of mtcube (mtcube::get_feinds), as inline code for the hot loops: the ring
// of corners of each face, one per nibble from the high end, and tetrahedron t =
// (8, 9 + t / 4, ring corner t % 4, ring corner t % 4 + 1), positively oriented.
__host__ __device__ __forceinline__ int face_ring(int face) {
  switch (face) {
    case 0:
      return 0x0154;
    case 1:
      return 0x2376;
    case 2:
      return 0x3047;
    case 3:
      return 0x1265;
    case 4:
      return 0x1032;
    default:
      return 0x5674;
  }
}

__host__ __device__ __forceinline__ int ring_corner(int ring, int k) {
  return (ring >> (12 - 4 * (k & 3))) & 0xF;
}

// Offsets of corner c (mtcube numbering) along x, y and z.
__host__ __device__ __forceinline__ int corner_dx(int c) { return ((c + 1) >> 1) & 1; }
__host__ __device__ __forceinline__ int corner_dy(int c) { return (c >> 1) & 1; }
__host__ __device__ __forceinline__ int corner_dz(int c) { return c >> 2; }

// Mean of four corner values of a face and of the eight of a cell (corner_mean4, corner_mean8:
// double precision, rounded once), the latter from the cell's low corner in two layers.
__host__ __device__ __forceinline__ float mean4(float a, float b, float c, float d) {
  return corner_mean4(a, b, c, d);
}
__host__ __device__ __forceinline__ float mean8(const float* c0, const float* c1, long long row) {
  return corner_mean8(c0[0], c0[1], c0[row], c0[row + 1], c1[0], c1[1], c1[row], c1[row + 1]);
}

// Bit k of the result is flag[k] (each 0 or 1), k < 64: eight flags at a time, the product
// putting byte k's low bit at bit 56 + k.
__host__ __device__ __forceinline__ u64 pack_flags(const unsigned char* flag) {
  u64 m = 0;
  for (int w = 0; w < 8; ++w) {
    u64 x = 0;
    for (int k = 7; k >= 0; --k) x = x << 8 | flag[8 * w + k];
    m |= ((x * 0x0102040810204080ull) >> 56) << (8 * w);
  }
  return m;
}

// The values of a step's points by layer or slab b (0 .. nb within the step), column i and row j
// (face and body centres named by the low corner of the face or cell). A sampled field derives
// the centres from its corners, so the corners of a cell decide it when they all lie on one side.
struct sampled_source {
  const float* c;  // corners, layer b at c + b * M
  long long M, row;
  static constexpr bool corners_decide = true;
  __host__ __device__ __forceinline__ const float* at(long long b, long long i, long long j) const {
    return c + b * M + j * row + i;
  }
  __host__ __device__ __forceinline__ float corner(long long b, long long i, long long j) const {
    return *at(b, i, j);
  }
  __host__ __device__ __forceinline__ float zface(long long b, long long i, long long j) const {
    const float* p = at(b, i, j);
    return mean4(p[0], p[1], p[row], p[row + 1]);
  }
  __host__ __device__ __forceinline__ float xface(long long b, long long i, long long j) const {
    const float* p = at(b, i, j);
    return mean4(p[0], p[row], p[M], p[M + row]);
  }
  __host__ __device__ __forceinline__ float yface(long long b, long long i, long long j) const {
    const float* p = at(b, i, j);
    return mean4(p[0], p[1], p[M], p[M + 1]);
  }
  __host__ __device__ __forceinline__ float body(long long b, long long i, long long j) const {
    const float* p = at(b, i, j);
    return mean8(p, p + M, row);
  }
  // Asks for the values of columns lo .. hi - 1 of row j of layers b and b + 1 ahead of use,
  // one request per 64 bytes.
  __host__ __device__ __forceinline__ void prefetch_rows(long long b, long long j, long long lo,
                                                         long long hi) const {
    const float* p = at(b, 0, j);
    for (long long k = lo & ~15ll; k < hi; k += 16) {
      util::prefetch_read(p + k);
      util::prefetch_read(p + M + k);
    }
  }
  // Bit k is set when node i0 + k (k < 64, i0 + k <= nx) of row j is busy: when the corners of
  // its cell (of its square in layer b alone, for one_layer), which decide, are not all on one
  // side. The nodes that are not busy own no crossed edges and have no triangles.
  __host__ __device__ __forceinline__ u64 busy(float iso, long long b, long long i0, long long j,
                                               int nx, bool in_y, bool one_layer) const {
    const long long n = nx + 1 - i0 < 65 ? nx + 1 - i0 : 65;  // columns from i0 on
    const float* r0 = at(b, i0, j);
    const float* r1 = one_layer ? r0 : r0 + M;
    const float* r2 = in_y ? r0 + row : r0;
    const float* r3 = in_y ? r1 + row : r1;
    unsigned char code[65];
    for (long long k = 0; k < n; ++k) {
      code[k] = static_cast<unsigned char>((r0[k] < iso ? 1 : 0) | (r1[k] < iso ? 2 : 0) |
                                           (r2[k] < iso ? 4 : 0) | (r3[k] < iso ? 8 : 0));
    }
    for (long long k = n; k < 65; ++k) code[k] = code[n - 1];  // the far column stands alone
    unsigned char flag[64];
    for (int k = 0; k < 64; ++k) {
      const unsigned c = code[k], d = code[k + 1];
      flag[k] = static_cast<unsigned char>(c != d || (c != 0 && c != 15));
    }
    return pack_flags(flag) & low_bits(n);
  }
};

// A field function's values as the field stage stored them (field_step).
struct array_source {
  const float *c, *zf, *xf, *yf, *bd;
  long long M, row;
  static constexpr bool corners_decide = false;
  __host__ __device__ __forceinline__ long long at(long long b, long long i, long long j) const {
    return b * M + j * row + i;
  }
  __host__ __device__ __forceinline__ float corner(long long b, long long i, long long j) const {
    return c[at(b, i, j)];
  }
  __host__ __device__ __forceinline__ float zface(long long b, long long i, long long j) const {
    return zf[at(b, i, j)];
  }
  __host__ __device__ __forceinline__ float xface(long long b, long long i, long long j) const {
    return xf[at(b, i, j)];
  }
  __host__ __device__ __forceinline__ float yface(long long b, long long i, long long j) const {
    return yf[at(b, i, j)];
  }
  __host__ __device__ __forceinline__ float body(long long b, long long i, long long j) const {
    return bd[at(b, i, j)];
  }
  // Bit k is set when node i0 + k (k < 64, i0 + k <= nx) of row j is busy: when the points of
  // its cell (in layer b alone, for one_layer: its square's corners and z-face centre) are not
  // all on one side. Entries of the arrays that belong to no point hold 0 (the arrays are
  // cleared when made), so they can only make a node busy, never hide one.
  __host__ __device__ __forceinline__ u64 busy(float iso, long long b, long long i0, long long j,
                                               int nx, bool in_y, bool one_layer) const {
    const long long n = nx + 1 - i0 < 65 ? nx + 1 - i0 : 65;  // columns from i0 on
    const long long e0 = at(b, i0, j), e1 = one_layer ? e0 : e0 + M;
    const long long r = in_y ? row : 0;
    unsigned char a[65], f[65];
    for (long long k = 0; k < n; ++k) {
      a[k] =
          static_cast<unsigned char>((c[e0 + k] < iso ? 1 : 0) | (c[e1 + k] < iso ? 2 : 0) |
                                     (c[e0 + r + k] < iso ? 4 : 0) | (c[e1 + r + k] < iso ? 8 : 0));
    }
    if (one_layer) {
      for (long long k = 0; k < n; ++k) f[k] = zf[e0 + k] < iso ? 63 : 0;
    } else {
      for (long long k = 0; k < n; ++k) {
        f[k] =
            static_cast<unsigned char>((yf[e0 + k] < iso ? 1 : 0) | (xf[e0 + k] < iso ? 2 : 0) |
                                       (bd[e0 + k] < iso ? 4 : 0) | (yf[e0 + r + k] < iso ? 8 : 0) |
                                       (zf[e0 + k] < iso ? 16 : 0) | (zf[e1 + k] < iso ? 32 : 0));
      }
    }
    for (long long k = n; k < 65; ++k) {  // the far column stands alone
      a[k] = a[n - 1];
      f[k] = f[n - 1];
    }
    unsigned char flag[64];
    for (int k = 0; k < 64; ++k) {
      const bool out = a[k] == 0 && a[k + 1] == 0 && f[k] == 0 && (f[k + 1] & 2) == 0;
      const bool in = a[k] == 15 && a[k + 1] == 15 && f[k] == 63 && (f[k + 1] & 2) != 0;
      flag[k] = static_cast<unsigned char>(!(out || in));
    }
    return pack_flags(flag) & low_bits(n);
  }
};

// The grid of a step: its size, the coordinate tables of field_step, the iso value.
struct step_grid {
  int nx, ny, nz;
  long long k0;  // global index of the step's layer 0
  float iso;
  const float *x, *y, *z, *xm, *ym, *zm;
};

// Words of busy masks per row: one per 64 nodes of columns 0 .. nx.
__host__ __device__ __forceinline__ long long busy_words(int nx) {
  return static_cast<long long>(nx) / 64 + 1;
}
__host__ __device__ __forceinline__ long long busy_words(const step_grid& g) {
  return busy_words(g.nx);
}

// Inside bits, in mtcube numbering, of the points of cell (i, j) of slab b, for the points that
// exist when (i, j) lies on the far column or row (i = nx or j = ny), whose nodes own boundary
// edges only; the other bits are 0.
template <typename S>
__host__ __device__ __forceinline__ u32 cell_bits(const S& s, float iso, long long b, long long i,
                                                  long long j, bool in_x, bool in_y) {
  u32 bits = inside(s.corner(b, i, j), iso) | inside(s.corner(b + 1, i, j), iso) << 4;
  u32 present = 0x11u;
  if (in_x) {
    bits |= inside(s.corner(b, i + 1, j), iso) << 1 | inside(s.corner(b + 1, i + 1, j), iso) << 5;
    present |= 0x22u;
  }
  if (in_y) {
    bits |= inside(s.corner(b, i, j + 1), iso) << 3 | inside(s.corner(b + 1, i, j + 1), iso) << 7;
    present |= 0x88u;
  }
  if (in_x && in_y) {
    bits |= inside(s.corner(b, i + 1, j + 1), iso) << 2 | inside(s.corner(b + 1, i + 1, j + 1), iso)
                                                              << 6;
    present |= 0x44u;
  }
  if (S::corners_decide && (bits == 0 || bits == present)) {
    if (bits == 0) return 0;
    return bits | (in_x ? 1u << 9 : 0u) | (in_y ? 1u << 11 : 0u) |
           (in_x && in_y ? 0x7500u : 0u);  // points 8, 10, 12, 13, 14
  }
  // A face whose corners lie on one side is on that side too when the corners decide.
  constexpr bool decide = S::corners_decide;
  const auto mixed = [bits](u32 corners) {
    return !decide || ((bits & corners) != 0 && (bits & corners) != corners);
  };
  const auto side = [bits](u32 corners, int point) { return (bits & corners) ? 1u << point : 0u; };
  if (in_x) {
    bits |= mixed(0x33u) ? inside(s.yface(b, i, j), iso) << 9 : side(0x33u, 9);
  }
  if (in_y) {
    bits |= mixed(0x99u) ? inside(s.xface(b, i, j), iso) << 11 : side(0x99u, 11);
  }
  if (in_x && in_y) {
    const u32 c = bits;
    u32 more = inside(s.body(b, i, j), iso) << 8;
    more |= mixed(0xCCu) ? inside(s.yface(b, i, j + 1), iso) << 10 : side(0xCCu, 10);
    more |= mixed(0x66u) ? inside(s.xface(b, i + 1, j), iso) << 12 : side(0x66u, 12);
    more |= mixed(0x0Fu) ? inside(s.zface(b, i, j), iso) << 13 : side(0x0Fu, 13);
    more |= mixed(0xF0u) ? inside(s.zface(b + 1, i, j), iso) << 14 : side(0xF0u, 14);
    bits = c | more;
  }
  return bits;
}

// The inside mask (all ones where inside) of lanes of point values, and its bit for point p.
template <typename Isa>
__host__ __device__ __forceinline__ simd::u32x8<Isa> point_bit(Isa isa, const simd::f32x8<Isa>& v,
                                                               const simd::f32x8<Isa>& iso, int p) {
  return simd::band(isa, simd::greater(isa, iso, v), simd::splat(isa, 1u << p));
}

// Face centre of a sampled field in lanes: mean4 of double lanes.
template <typename Isa>
__host__ __device__ __forceinline__ simd::f32x8<Isa> mean4_lanes(Isa isa, const simd::f64x8<Isa>& a,
                                                                 const simd::f64x8<Isa>& b,
                                                                 const simd::f64x8<Isa>& c,
                                                                 const simd::f64x8<Isa>& d) {
  const simd::f64x8<Isa> sum = simd::add(isa, simd::add(isa, a, b), simd::add(isa, c, d));
  return simd::narrow(isa, simd::mul(isa, sum, 0.25));
}

// cell_bits of the eight cells i .. i + 7 of row j of slab b of a sampled field, all inside the
// grid (i + 8 <= nx, j < ny), in lanes. Each point's bit is inside(its value) here: for a
// sampled field that is what cell_bits gives, since the mean of values all on one side of iso
// (NaN outside) lies on that side too, and the means are taken in the same order and precision.
// The centres' values are kept too, in the order of cell_values' points 8 to 14, for the
// vertices the triangle walk writes next.
template <typename Isa>
__host__ __device__ __forceinline__ void cell_bits8(Isa isa, const sampled_source& s, float iso,
                                                    long long b, long long i, long long j,
                                                    u32 (&out)[8], float (&centre)[7][8]) {
  using F = simd::f32x8<Isa>;
  using D = simd::f64x8<Isa>;
  const float* p = s.at(b, i, j);
  const long long R = s.row, M = s.M;
  // Corners by offset: v (layer b) and w (layer b + 1), first digit x, second y.
  const F v00 = simd::load(isa, p), v10 = simd::load(isa, p + 1);
  const F v01 = simd::load(isa, p + R), v11 = simd::load(isa, p + R + 1);
  const F w00 = simd::load(isa, p + M), w10 = simd::load(isa, p + M + 1);
  const F w01 = simd::load(isa, p + M + R), w11 = simd::load(isa, p + M + R + 1);
  const F is = simd::splat(isa, iso);
  simd::u32x8<Isa> r = simd::bor(isa, point_bit(isa, v00, is, 0), point_bit(isa, v10, is, 1));
  r = simd::bor(isa, r, simd::bor(isa, point_bit(isa, v11, is, 2), point_bit(isa, v01, is, 3)));
  r = simd::bor(isa, r, simd::bor(isa, point_bit(isa, w00, is, 4), point_bit(isa, w10, is, 5)));
  r = simd::bor(isa, r, simd::bor(isa, point_bit(isa, w11, is, 6), point_bit(isa, w01, is, 7)));
  const D a00 = simd::widen(isa, v00), a10 = simd::widen(isa, v10);
  const D a01 = simd::widen(isa, v01), a11 = simd::widen(isa, v11);
  const D b00 = simd::widen(isa, w00), b10 = simd::widen(isa, w10);
  const D b01 = simd::widen(isa, w01), b11 = simd::widen(isa, w11);
  // The centres in the orders of sampled_source's zface, xface, yface and body.
  const D low = simd::add(isa, simd::add(isa, a00, a10), simd::add(isa, a01, a11));
  const D high = simd::add(isa, simd::add(isa, b00, b10), simd::add(isa, b01, b11));
  const F c[7] = {simd::narrow(isa, simd::mul(isa, simd::add(isa, low, high), 0.125)),
                  mean4_lanes(isa, a00, a10, b00, b10),
                  mean4_lanes(isa, a01, a11, b01, b11),
                  mean4_lanes(isa, a00, a01, b00, b01),
                  mean4_lanes(isa, a10, a11, b10, b11),
                  mean4_lanes(isa, a00, a10, a01, a11),
                  mean4_lanes(isa, b00, b10, b01, b11)};
  for (int q = 0; q < 7; ++q) {
    r = simd::bor(isa, r, point_bit(isa, c[q], is, 8 + q));
    simd::store(isa, c[q], centre[q]);
  }
  simd::store(isa, r, out);
}

// cell_bits along a row, from lanes of eight columns in the AVX2 clone for a sampled field:
// the bits of the columns lo .. lo + 7 last computed, and their centres' values (cell_bits8).
struct row_bits {
  long long lo = -8;
  u32 r[8];
  float centre[7][8];
  // The centres of cell i, 8 floats apart, when they are held here; else null.
  __host__ __device__ __forceinline__ const float* centres_of(long long i) const {
    const long long k = i - lo;
    return k >= 0 && k < 8 ? &centre[0][k] : nullptr;
  }
};
template <typename Isa, typename S>
__host__ __device__ __forceinline__ u32 cell_bits_at(Isa isa, row_bits& rb, const S& s,
                                                     const step_grid& g, long long b, long long i,
                                                     long long j, bool in_x, bool in_y) {
  if constexpr (std::is_same<Isa, exec::isa_avx2>::value &&
                std::is_same<S, sampled_source>::value) {
    const long long k = i - rb.lo;
    if (k >= 0 && k < 8) return rb.r[k];
    if (i + 8 <= g.nx && j < g.ny) {
      cell_bits8(isa, s, g.iso, b, i, j, rb.r, rb.centre);
      rb.lo = i;
      return rb.r[0];
    }
  }
  (void)isa;
  (void)rb;
  return cell_bits(s, g.iso, b, i, j, in_x, in_y);
}

// Bit k set where p[k] < iso, k < 64, from lanes.
template <typename Isa>
__host__ __device__ __forceinline__ u64 below_mask64(Isa isa, const float* p,
                                                     const simd::f32x8<Isa>& iso) {
  u64 m = 0;
  for (int w = 0; w < 8; ++w) {
    m |= static_cast<u64>(simd::mask_bits(isa, simd::greater(isa, iso, simd::load(isa, p + 8 * w))))
         << (8 * w);
  }
  return m;
}

// The source's busy mask (S::busy); in the AVX2 clone a sampled field's full blocks of 64
// columns take their inside bits from lanes, four rows of masks, with the same result: node k
// is busy when some row's bit changes from k to k + 1 or the four bits at k are mixed.
template <typename Isa, typename S>
__host__ __device__ __forceinline__ u64 busy_at(Isa isa, const S& s, float iso, long long b,
                                                long long i0, long long j, int nx, bool in_y,
                                                bool one_layer) {
  if constexpr (std::is_same<Isa, exec::isa_avx2>::value &&
                std::is_same<S, sampled_source>::value) {
    if (nx - i0 >= 64) {  // columns i0 .. i0 + 64 all exist
      const float* r0 = s.at(b, i0, j);
      const float* r1 = one_layer ? r0 : r0 + s.M;
      const float* r2 = in_y ? r0 + s.row : r0;
      const float* r3 = in_y ? r1 + s.row : r1;
      const simd::f32x8<Isa> is = simd::splat(isa, iso);
      const float* rows[4] = {r0, r1, r2, r3};
      u64 diff = 0, any = 0, all = ~0ull;
      for (int q = 0; q < 4; ++q) {
        const u64 m = below_mask64(isa, rows[q], is);
        const u64 next = m >> 1 | static_cast<u64>(rows[q][64] < iso) << 63;
        diff |= m ^ next;
        any |= m;
        all &= m;
      }
      return diff | (any & ~all);
    }
  }
  (void)isa;
  return s.busy(iso, b, i0, j, nx, in_y, one_layer);
}

// Inside bits of the points of layer b that node (i, j) sees: corners 0 to 3 and point 13.
template <typename S>
__host__ __device__ __forceinline__ u32 layer_bits(const S& s, float iso, long long b, long long i,
                                                   long long j, bool in_x, bool in_y) {
  u32 bits = inside(s.corner(b, i, j), iso);
  u32 present = 1u;
  if (in_x) {
    bits |= inside(s.corner(b, i + 1, j), iso) << 1;
    present |= 2u;
  }
  if (in_y) {
    bits |= inside(s.corner(b, i, j + 1), iso) << 3;
    present |= 8u;
  }
  if (in_x && in_y) {
    bits |= inside(s.corner(b, i + 1, j + 1), iso) << 2;
    present |= 4u;
    if (S::corners_decide && (bits == 0 || bits == present)) return bits ? bits | 1u << 13 : 0u;
    bits |= inside(s.zface(b, i, j), iso) << 13;
  }
  return bits;
}

// The edges a node owns, as pairs of points of the cell (i, j) it is the low corner of, first
// point first. Layer part (at the cell's bottom layer; the top layer uses points 4, 5, 7, 6 and
// 14 in place of 0, 1, 3, 2 and 13): slot 0 (0, 1), 1 (0, 3), 2 to 5 (13, corners 0, 1, 3, 2).
// Slab part: slot 0 (0, 4), 1 to 4 (11, corners 0, 3, 4, 7), 5 to 8 (9, corners 0, 1, 4, 5),
// 9 to 16 (8, corners 0 to 7), 17 to 22 (8, points 9 to 14).
// A slot's bit is set when its two points lie on different sides, all slots at once; the slots
// with a point missing on the far column or row (i = nx, j = ny) are cleared. The bottom and
// the top layer part are worked out together, one layer per nibble.
__host__ __device__ __forceinline__ void layer_masks(u32 bits, bool in_x, bool in_y, u32* bottom,
                                                     u32* top) {
  const u32 x = bits & 0xFFu;
  const u32 f = ((0u - ((bits >> 13) & 1u)) & 0xFu) | ((0u - ((bits >> 14) & 1u)) & 0xF0u);
  const u32 ring = ((x & 0x33u) | ((x >> 1) & 0x44u) | ((x << 1) & 0x88u)) ^ f;
  const u32 s0 = (x ^ (x >> 1)) & 0x11u, s1 = (x ^ (x >> 3)) & 0x11u;
  const u32 valid = (in_x ? 1u : 0u) | (in_y ? 2u : 0u) | (in_x && in_y ? 0x3Cu : 0u);
  *bottom = ((s0 & 1u) | (s1 & 1u) << 1 | (ring & 0xFu) << 2) & valid;
  *top = ((s0 >> 4) | (s1 >> 4) << 1 | (ring >> 4) << 2) & valid;
}

__host__ __device__ __forceinline__ u32 layer_mask(u32 bits, bool top, bool in_x, bool in_y) {
  u32 bottom, upper;
  layer_masks(bits, in_x, in_y, &bottom, &upper);
  return top ? upper : bottom;
}

__host__ __device__ __forceinline__ u32 slab_mask(u32 bits, bool in_x, bool in_y) {
  // The corners that points 11 and 9 pair with, in slot order: 0, 3, 4, 7 and 0, 1, 4, 5.
  const u32 c11 = (bits & 1u) | ((bits >> 2) & 6u) | ((bits >> 4) & 8u);
  const u32 c9 = (bits & 3u) | ((bits >> 2) & 0xCu);
  const u32 f11 = 0u - ((bits >> 11) & 1u), f9 = 0u - ((bits >> 9) & 1u);
  const u32 d = bits ^ (0u - ((bits >> 8) & 1u));  // differs from the body centre
  const u32 m = ((bits ^ (bits >> 4)) & 1u) | ((c11 ^ f11) & 0xFu) << 1 | ((c9 ^ f9) & 0xFu) << 5 |
                (d & 0xFFu) << 9 | ((d >> 9) & 0x3Fu) << 17;
  const u32 valid =
      1u | (in_y ? 0x1Eu : 0u) | (in_x ? 0x1E0u : 0u) | (in_x && in_y ? 0x7FFE00u : 0u);
  return m & valid;
}

// The two points (mtcube numbering) of a node's edge slot: part 0 the slab part, 1 the bottom
// layer's, 2 the top layer's (made into cell_tables::slot_pairs).
void slot_points(int part, int slot, int* a, int* b) {
  if (part != 0) {
    const int up = part == 2 ? 4 : 0;
    if (slot < 2) {  // the corner edges 0-1 and 0-3 (top: 4-5 and 4-7)
      *a = up;
      *b = up + (slot ? 3 : 1);
      return;
    }
    *a = part == 2 ? 14 : 13;
    *b = up + ((0x2310 >> (4 * (slot - 2))) & 0xF);  // corners 0, 1, 3, 2
    return;
  }
  if (slot == 0) {
    *a = 0;
    *b = 4;
  } else if (slot <= 4) {
    *a = 11;
    *b = (0x7430 >> (4 * (slot - 1))) & 0xF;  // corners 0, 3, 4, 7
  } else if (slot <= 8) {
    *a = 9;
    *b = (0x5410 >> (4 * (slot - 5))) & 0xF;  // corners 0, 1, 4, 5
  } else if (slot <= 16) {
    *a = 8;
    *b = slot - 9;  // corners 0 .. 7
  } else {
    *a = 8;
    *b = slot - 8;  // faces 9 .. 14
  }
}

// For the two points inside a tetrahedron (bits of in), the even permutation (a, b, c, d) of
// its points with a, b inside, one point per nibble from the high end.
__host__ __device__ __forceinline__ int pair_order(u32 in) {
  switch (in) {
    case 0x3:
      return 0x0123;
    case 0x5:
      return 0x0231;
    case 0x9:
      return 0x0312;
    case 0x6:
      return 0x1203;
    case 0xA:
      return 0x1320;
    default:
      return 0x2301;
  }
}

// Where the vertex on the edge between points pa and pb of a cell is found: the owner row
// (3 * dy + part, part 0 bottom layer, 1 top layer, 2 slab), the column (0 the cell's own, 1 the
// next) and the edge's slot in that node's mask.
struct edge_place {
  int row, dx, slot;
};

edge_place place_of(int pa, int pb) {
  const int lo = pa < pb ? pa : pb;
  const int hi = pa < pb ? pb : pa;
  if (hi < 8) {
    const int mx = corner_dx(lo) < corner_dx(hi) ? corner_dx(lo) : corner_dx(hi);
    const int my = corner_dy(lo) < corner_dy(hi) ? corner_dy(lo) : corner_dy(hi);
    const int mz = corner_dz(lo) < corner_dz(hi) ? corner_dz(lo) : corner_dz(hi);
    if (corner_dz(lo) != corner_dz(hi)) return edge_place{3 * my + 2, mx, 0};
    return edge_place{3 * my + mz, mx, corner_dx(lo) != corner_dx(hi) ? 0 : 1};
  }
  if (hi == 8) return edge_place{2, 0, 9 + lo};
  if (lo == 8) return edge_place{2, 0, 8 + hi};
  const int dx = corner_dx(lo), dy = corner_dy(lo), dz = corner_dz(lo);
  switch (hi) {
    case 9:
      return edge_place{2, 0, 5 + dx + 2 * dz};
    case 10:
      return edge_place{5, 0, 5 + dx + 2 * dz};
    case 11:
      return edge_place{2, 0, 1 + dy + 2 * dz};
    case 12:
      return edge_place{2, 1, 1 + dy + 2 * dz};
    case 13:
      return edge_place{0, 0, 2 + dx + 2 * dy};
    default:
      return edge_place{1, 0, 2 + dx + 2 * dy};
  }
}

// The 24 tetrahedra of a cell, as the tables below are made from them (on the host, once):
//   face_nibbles[f][h], ring_nibbles[c][h]  for tetrahedra t = 12 h .. 12 h + 11, one per nibble
//                   (at bit 4 (t - 12 h)): bit 1 of the nibble set when face centre t / 4 is
//                   inside (f: the six face bits), bits 2 and 3 when ring corner t % 4, resp.
//                   t % 4 + 1, of face t / 4 is (c: the eight corner bits); bit 0, the body
//                   centre's, comes from tet_nibbles;
//   cases[16 t + in] for the inside pattern `in` of those points (bit q for point q), the
//                   number of vertex indices (3 per triangle) and the edges of the vertices in
//                   order, oriented towards increasing field values.
struct tet_case {
  u32 count;              // 0, 3 or 6
  unsigned char edge[8];  // cell_tables::edges index of each vertex's edge (count of them)
};
struct tet_tables {
  u64 face_nibbles[64][2];
  u64 ring_nibbles[256][2];
  tet_case cases[24 * 16];
};

// The inside patterns of tetrahedra 12 h .. 12 h + 11 of a cell with these inside bits, one per
// nibble: bit 0 the body centre, 1 the face centre, 2 and 3 the ring corners.
u64 tet_nibbles(const tet_tables& tt, u32 bits, int h) {
  const u64 body = (bits >> 8) & 1u ? 0x111111111111ull : 0ull;
  return body | tt.face_nibbles[(bits >> 9) & 0x3Fu][h] | tt.ring_nibbles[bits & 0xFFu][h];
}

// Bit 4 k set where pattern k of tet_nibbles has points on both sides.
u64 mixed_nibbles(u64 nib) {
  const u64 any = (nib | nib >> 1 | nib >> 2 | nib >> 3) & 0x111111111111ull;
  return any & ~(nib & nib >> 1 & nib >> 2 & nib >> 3);
}

// Every cell's triangles by its 15 inside bits, read by the walks:
//   edges[e]        where the vertex of edge e is found: 2 * owner row + column from bit 24, and
//                   the mask of the slots before the edge's slot below;
//   counts[bits]    for a cell inside the grid with these inside bits, what the count walk adds
//                   up: its node's slab part vertices (bits 0-4), top layer part vertices (bits
//                   5-7) and the cell's triangles (from bit 8);
//   masks[bits]     for a cell inside the grid with these inside bits, its node's masks: the
//                   slab part's (bits 0-22), the bottom layer part's (23-28) and the top layer
//                   part's (29-34);
//   slot_pairs[part][slot]  the points of a node's edge slot (slot_points): 16 a + b;
//   first[bits]     the cell's first triangle in cell_edges, which holds, three to a triangle,
//                   the edges of the triangles of every inside pattern in turn: the
//                   tetrahedra's in order, each as its case gives them. A cell's triangles are
//                   first[bits] .. first[bits + 1].
constexpr u32 cell_patterns = 1u << 15;
// Each tetrahedron has points on both sides in 14 of its 16 patterns, 8 of them with one
// triangle and 6 with two: 20 triangles over its patterns, for each of the 2^11 patterns of the
// cell's other points.
constexpr u32 cell_triangles_total = 24u * 20u * (cell_patterns / 16u);
struct cell_tables {
  u32 edges[64];
  unsigned short counts[cell_patterns];
  u64 masks[cell_patterns];
  unsigned char slot_pairs[3][23];
  u32 first[cell_patterns + 1];
  unsigned char cell_edges[3 * cell_triangles_total];
};

std::unique_ptr<cell_tables> make_cell_tables() {
  std::unique_ptr<cell_tables> tb(new (std::nothrow) cell_tables);  // every part is written
  if (tb == nullptr) return tb;
  std::memset(tb->edges, 0, sizeof(tb->edges));
  std::memset(tb->slot_pairs, 0, sizeof(tb->slot_pairs));
  for (int part = 0; part < 3; ++part) {
    for (int slot = 0; slot < (part == 0 ? 23 : 6); ++slot) {
      int a, b;
      slot_points(part, slot, &a, &b);
      tb->slot_pairs[part][slot] = static_cast<unsigned char>(16 * a + b);
    }
  }
  tet_tables tt{};
  int id[15][15];
  for (auto& r : id) {
    for (int& v : r) v = -1;
  }
  int ne = 0;
  const auto edge = [&](int pa, int pb) {
    const int lo = pa < pb ? pa : pb, hi = pa < pb ? pb : pa;
    if (id[lo][hi] < 0) {
      const edge_place e = place_of(lo, hi);
      id[lo][hi] = ne;
      tb->edges[ne++] = static_cast<u32>(2 * e.row + e.dx) << 24 | ((1u << e.slot) - 1u);
    }
    return id[lo][hi];
  };
  for (int t = 0; t < 24; ++t) {
    const int ring = face_ring(t >> 2);
    const int ind[4] = {8, 9 + (t >> 2), ring_corner(ring, t & 3), ring_corner(ring, (t & 3) + 1)};
    const int h = t / 12, at = 4 * (t % 12);
    for (u32 f = 0; f < 64; ++f) {
      tt.face_nibbles[f][h] |= static_cast<u64>((f >> (t >> 2)) & 1u) << (at + 1);
    }
    for (u32 c = 0; c < 256; ++c) {
      tt.ring_nibbles[c][h] |= static_cast<u64>((c >> ind[2]) & 1u) << (at + 2) |
                               static_cast<u64>((c >> ind[3]) & 1u) << (at + 3);
    }
    for (u32 in = 1; in < 15; ++in) {
      const u32 count = bit_count(in);
      int v[6];
      int ntri;
      if (count == 2) {
        // Orders (a, b, c, d) of the four points that are even permutations of the positively
        // oriented tetrahedron, with the inside pair first. Inside a, b; outside c, d: the quad
        // (ac, ad, bd, bc) faces c and d.
        const int order = pair_order(in);
        const int a = order >> 12, b = (order >> 8) & 0xF, c = (order >> 4) & 0xF, d = order & 0xF;
        const int ac = edge(ind[a], ind[c]), ad = edge(ind[a], ind[d]);
        const int bd = edge(ind[b], ind[d]), bc = edge(ind[b], ind[c]);
        const int q[6] = {ac, ad, bd, ac, bd, bc};
        for (int k = 0; k < 6; ++k) v[k] = q[k];
        ntri = 2;
      } else {
        // The lone point, inside when count is 1 and outside when it is 3: (ab, ac, ad) faces
        // away from a, outward when a is inside, reversed when it is outside.
        const u32 lone = count == 1 ? in : (~in & 0xFu);
        const int a = lone == 1 ? 0 : (lone == 2 ? 1 : (lone == 4 ? 2 : 3));
        const int ab = edge(ind[a], ind[a ^ 1]), ac = edge(ind[a], ind[a ^ 2]);
        const int ad = edge(ind[a], ind[a ^ 3]);
        v[0] = ab;
        v[1] = count == 1 ? ac : ad;
        v[2] = count == 1 ? ad : ac;
        ntri = 1;
      }
      tet_case& c = tt.cases[16 * t + in];
      c.count = static_cast<u32>(3 * ntri);
      for (int k = 0; k < 3 * ntri; ++k) c.edge[k] = static_cast<unsigned char>(v[k]);
    }
  }
  // Each pattern's triangles, the tetrahedra with points on both sides in order: counted per
  // pattern, placed by a running sum of the counts, then written. Both passes run on the worker
  // pool in blocks of patterns, each block writing only its own entries, so the tables are the
  // same for any pool size; that keeps the first mesher call of a process short.
  constexpr u32 block = 1024;
  static_assert(cell_patterns % block == 0, "whole blocks of patterns");
  // The tetrahedra with points on both sides of a pattern, in order, as their cases.
  const auto for_each_case = [&tt](u32 bits, auto&& fn) {
    for (int h = 0; h < 2; ++h) {
      const u64 nib = tet_nibbles(tt, bits, h);
      for (u64 m = mixed_nibbles(nib); m != 0; m &= m - 1) {
        const int at = low_bit(m);
        fn(tt.cases[192 * h + 4 * at + static_cast<int>((nib >> at) & 15u)]);
      }
    }
  };
  exec::run_blocks_of(cell_patterns / block, [&](unsigned long long b) {
    for (u32 bits = static_cast<u32>(b) * block; bits < (static_cast<u32>(b) + 1) * block; ++bits) {
      u32 indices = 0;
      for_each_case(bits, [&indices](const tet_case& c) { indices += c.count; });
      const u32 slab = slab_mask(bits, true, true);
      u32 bottom, top;
      layer_masks(bits, true, true, &bottom, &top);
      tb->masks[bits] = slab | static_cast<u64>(bottom) << 23 | static_cast<u64>(top) << 29;
      tb->counts[bits] =
          static_cast<unsigned short>(bit_count(slab) | bit_count(top) << 5 | (indices / 3) << 8);
    }
  });
  u32 n = 0;
  for (u32 bits = 0; bits < cell_patterns; ++bits) {
    tb->first[bits] = n;
    n += tb->counts[bits] >> 8;
  }
  tb->first[cell_patterns] = n;
  exec::run_blocks_of(cell_patterns / block, [&](unsigned long long b) {
    for (u32 bits = static_cast<u32>(b) * block; bits < (static_cast<u32>(b) + 1) * block; ++bits) {
      unsigned char* at = tb->cell_edges + 3 * static_cast<size_t>(tb->first[bits]);
      for_each_case(bits, [&at](const tet_case& c) {
        std::memcpy(at, c.edge, c.count);
        at += c.count;
      });
    }
  });
  return tb;
}

struct point {
  float x, y, z, f;
};

// Coordinates of the points of cell (i, j) of slab b: its low and high corner coordinates
// and their midpoints (the coordinates one past the far column or row are never used there).
struct cell_coords {
  float x0, x1, xm, y0, y1, ym, z0, z1, zm;
};

__host__ __device__ __forceinline__ cell_coords coords(const step_grid& g, long long b, long long i,
                                                       long long j) {
  const long long k = g.k0 + b;
  cell_coords c;
  c.x0 = g.x[i];
  c.x1 = g.x[i + 1];
  c.xm = g.xm[i];
  c.y0 = g.y[j];
  c.y1 = g.y[j + 1];
  c.ym = g.ym[j];
  c.z0 = g.z[k];
  c.z1 = g.z[k + 1];
  c.zm = g.zm[k];
  return c;
}

// Position of point p (mtcube numbering) of a cell with these coordinates.
__host__ __device__ __forceinline__ point cell_position(const cell_coords& c, int p) {
  if (p < 8) {
    return point{corner_dx(p) ? c.x1 : c.x0, corner_dy(p) ? c.y1 : c.y0, corner_dz(p) ? c.z1 : c.z0,
                 0.0f};
  }
  switch (p) {
    case 8:
      return point{c.xm, c.ym, c.zm, 0.0f};
    case 9:
      return point{c.xm, c.y0, c.zm, 0.0f};
    case 10:
      return point{c.xm, c.y1, c.zm, 0.0f};
    case 11:
      return point{c.x0, c.ym, c.zm, 0.0f};
    case 12:
      return point{c.x1, c.ym, c.zm, 0.0f};
    case 13:
      return point{c.xm, c.ym, c.z0, 0.0f};
    default:
      return point{c.xm, c.ym, c.z1, 0.0f};
  }
}

// Value of point p of cell (i, j) of slab b.
template <typename S>
__host__ __device__ __forceinline__ float cell_value(const S& s, long long b, long long i,
                                                     long long j, int p) {
  if (p < 8) return s.corner(b + corner_dz(p), i + corner_dx(p), j + corner_dy(p));
  switch (p) {
    case 8:
      return s.body(b, i, j);
    case 9:
      return s.yface(b, i, j);
    case 10:
      return s.yface(b, i, j + 1);
    case 11:
      return s.xface(b, i, j);
    case 12:
      return s.xface(b, i + 1, j);
    case 13:
      return s.zface(b, i, j);
    default:
      return s.zface(b + 1, i, j);
  }
}

// Point p of cell (i, j) of slab b: its position and value.
template <typename S>
__host__ __device__ __forceinline__ void set_point(point* pts, const S& s, const cell_coords& c,
                                                   long long b, long long i, long long j, int p) {
  pts[p] = cell_position(c, p);
  pts[p].f = cell_value(s, b, i, j, p);
}

// The values of all 15 points of cell (i, j) of slab b, a cell inside the grid. (centre: see
// the sampled field's form.)
template <typename S>
__host__ __device__ __forceinline__ void cell_values(float* v, const S& s, long long b, long long i,
                                                     long long j, const float*) {
  v[0] = s.corner(b, i, j);
  v[1] = s.corner(b, i + 1, j);
  v[2] = s.corner(b, i + 1, j + 1);
  v[3] = s.corner(b, i, j + 1);
  v[4] = s.corner(b + 1, i, j);
  v[5] = s.corner(b + 1, i + 1, j);
  v[6] = s.corner(b + 1, i + 1, j + 1);
  v[7] = s.corner(b + 1, i, j + 1);
  v[8] = s.body(b, i, j);
  v[9] = s.yface(b, i, j);
  v[10] = s.yface(b, i, j + 1);
  v[11] = s.xface(b, i, j);
  v[12] = s.xface(b, i + 1, j);
  v[13] = s.zface(b, i, j);
  v[14] = s.zface(b + 1, i, j);
}
// A sampled field's centres from the eight corners read once, in the order of its zface, xface,
// yface and body (the same bits), or taken from centre (points 8 to 14, 8 floats apart) where
// the lanes that found the cell's bits left them (row_bits).
__host__ __device__ __forceinline__ void cell_values(float* v, const sampled_source& s, long long b,
                                                     long long i, long long j,
                                                     const float* centre) {
  const float* p = s.at(b, i, j);
  const float* q = p + s.M;
  const long long r = s.row;
  const float c0 = p[0], c1 = p[1], c3 = p[r], c2 = p[r + 1];
  const float c4 = q[0], c5 = q[1], c7 = q[r], c6 = q[r + 1];
  v[0] = c0, v[1] = c1, v[2] = c2, v[3] = c3, v[4] = c4, v[5] = c5, v[6] = c6, v[7] = c7;
  if (centre != nullptr) {
    for (int k = 0; k < 7; ++k) v[8 + k] = centre[8 * k];
    return;
  }
  v[8] = corner_mean8(c0, c1, c3, c2, c4, c5, c7, c6);
  v[9] = mean4(c0, c1, c4, c5);
  v[10] = mean4(c3, c2, c7, c6);
  v[11] = mean4(c0, c3, c4, c7);
  v[12] = mean4(c1, c2, c5, c6);
  v[13] = mean4(c0, c1, c3, c2);
  v[14] = mean4(c4, c5, c7, c6);
}

// The points a node's vertices of one part can use (part as in slot_points), for the node's cell
// (i, j) of slab b: the points of the slots valid there (the far column has no x edges, the far
// row no y edges); the slab part's include the top layer part's. Every point is worked out once,
// before the vertices, so that writing them takes no branch on the slots.
template <typename S>
__host__ __device__ __forceinline__ void node_points(point* pts, const S& s, const cell_coords& c,
                                                     long long b, long long i, long long j,
                                                     int part, bool in_x, bool in_y,
                                                     const float* centre) {
  if (part == 0 && in_x && in_y) {
    float v[15];
    cell_values(v, s, b, i, j, centre);
    pts[0] = point{c.x0, c.y0, c.z0, v[0]};
    pts[1] = point{c.x1, c.y0, c.z0, v[1]};
    pts[2] = point{c.x1, c.y1, c.z0, v[2]};
    pts[3] = point{c.x0, c.y1, c.z0, v[3]};
    pts[4] = point{c.x0, c.y0, c.z1, v[4]};
    pts[5] = point{c.x1, c.y0, c.z1, v[5]};
    pts[6] = point{c.x1, c.y1, c.z1, v[6]};
    pts[7] = point{c.x0, c.y1, c.z1, v[7]};
    pts[8] = point{c.xm, c.ym, c.zm, v[8]};
    pts[9] = point{c.xm, c.y0, c.zm, v[9]};
    pts[10] = point{c.xm, c.y1, c.zm, v[10]};
    pts[11] = point{c.x0, c.ym, c.zm, v[11]};
    pts[12] = point{c.x1, c.ym, c.zm, v[12]};
    pts[13] = point{c.xm, c.ym, c.z0, v[13]};
    pts[14] = point{c.xm, c.ym, c.z1, v[14]};
    return;
  }
  if (part != 0) {
    const int up = part == 2 ? 4 : 0;
    set_point(pts, s, c, b, i, j, up);
    if (in_x) set_point(pts, s, c, b, i, j, up + 1);
    if (in_y) set_point(pts, s, c, b, i, j, up + 3);
    if (in_x && in_y) {
      set_point(pts, s, c, b, i, j, up + 2);
      set_point(pts, s, c, b, i, j, part == 2 ? 14 : 13);
    }
    return;
  }
  set_point(pts, s, c, b, i, j, 0);
  set_point(pts, s, c, b, i, j, 4);
  if (in_y) {
    set_point(pts, s, c, b, i, j, 3);
    set_point(pts, s, c, b, i, j, 7);
    set_point(pts, s, c, b, i, j, 11);
  }
  if (in_x) {
    set_point(pts, s, c, b, i, j, 1);
    set_point(pts, s, c, b, i, j, 5);
    set_point(pts, s, c, b, i, j, 9);
  }
}

// The vertex on the edge from a to b (one inside, one outside).
__host__ __device__ __forceinline__ void put_vertex(float* out, const point& a, const point& b,
                                                    float iso) {
  // Worked out whole and then chosen, without branches: 1/2 where a value is not finite.
  float s = rn::div(rn::sub(iso, a.f), rn::sub(b.f, a.f));
  s = s == s ? s : 0.5f;
  s = s < 0.00390625f ? 0.00390625f : (s > 0.99609375f ? 0.99609375f : s);
  s = (static_cast<int>(finite(a.f)) & static_cast<int>(finite(b.f))) != 0 ? s : 0.5f;
  out[0] = rn::add(a.x, rn::mul(s, rn::sub(b.x, a.x)));
  out[1] = rn::add(a.y, rn::mul(s, rn::sub(b.y, a.y)));
  out[2] = rn::add(a.z, rn::mul(s, rn::sub(b.z, a.z)));
}

// The range of columns [lo, hi) of a row in which anything happens: nodes owning crossed edges
// or cells with triangles. Empty when lo >= hi.
struct trim {
  long long lo, hi;
};

__host__ __device__ __forceinline__ trim merge(trim a, trim b) {
  if (a.lo >= a.hi) return b;
  if (b.lo >= b.hi) return a;
  return trim{a.lo < b.lo ? a.lo : b.lo, a.hi > b.hi ? a.hi : b.hi};
}

// A row of a step: element e = b * (ny + 1) + j.
struct row_index {
  long long b, j;
};

__host__ __device__ __forceinline__ row_index split_row(unsigned long long e, int ny) {
  const long long rows = static_cast<long long>(ny) + 1;
  row_index r;
  r.b = static_cast<long long>(e) / rows;
  r.j = static_cast<long long>(e) - r.b * rows;
  return r;
}

// Pass 1, per row: the crossed edges its nodes own, its cells' triangles and its trim. vcnt
// gets, per slab b, the counts of the slab parts of rows 0 .. ny, then those of the layer parts
// of layer b + 1; tcnt the triangles of row j of slab b. The first step (layer 0 alone) counts
// the layer parts of layer 0.
template <typename S>
struct count_walk {
  using state_type = exec::no_state;
  S src;
  step_grid g;
  long long nb;
  bool first;
  u64* vcnt;
  u64* tcnt;
  trim* trims;
  u64* busy;  // each row's busy masks, busy_words(g) per row, for the walks that follow
  const cell_tables* tab;
  __host__ __device__ unsigned long long size() const {
    return static_cast<unsigned long long>(first ? 1 : nb) *
           (static_cast<unsigned long long>(g.ny) + 1);
  }
  __host__ __device__ state_type init(unsigned long long) const { return state_type{}; }
  template <typename Isa>
  __host__ __device__ __forceinline__ void visit(state_type&, unsigned long long e, Isa isa) const {
    const row_index r = split_row(e, g.ny);
    const long long rows = static_cast<long long>(g.ny) + 1;
    const bool in_y = r.j < g.ny;
    u64 nv_slab = 0, nv_layer = 0, nt = 0;
    row_bits rb;
    trim t{0, 0};
    u64* row_busy = busy + static_cast<long long>(e) * busy_words(g);
    for (long long i0 = 0; i0 <= g.nx; i0 += 64) {
      const u64 busy_here = busy_at(isa, src, g.iso, r.b, i0, r.j, g.nx, in_y, first);
      row_busy[i0 >> 6] = busy_here;
      for (u64 m = busy_here; m != 0; m &= m - 1) {
        const long long i = i0 + low_bit(m);
        const bool in_x = i < g.nx;
        u32 any = 0;
        if (first) {
          const u32 lm =
              layer_mask(layer_bits(src, g.iso, 0, i, r.j, in_x, in_y), false, in_x, in_y);
          nv_layer += bit_count(lm);
          any = lm;
        } else {
          const u32 bits = cell_bits_at(isa, rb, src, g, r.b, i, r.j, in_x, in_y);
          if (in_x && in_y) {
            const u32 k = tab->counts[bits];
            nv_slab += k & 31u;
            nv_layer += (k >> 5) & 7u;
            nt += k >> 8;
            any = k & 0xFFu;
          } else {
            const u32 sm = slab_mask(bits, in_x, in_y);
            const u32 lm = layer_mask(bits, true, in_x, in_y);
            nv_slab += bit_count(sm);
            nv_layer += bit_count(lm);
            any = sm | lm;
          }
        }
        if (any != 0) {
          if (t.lo >= t.hi) t.lo = i;
          t.hi = i + 1;
        }
      }
    }
    trims[e] = t;
    if (first) {
      vcnt[r.j] = nv_layer;
      return;
    }
    vcnt[2 * r.b * rows + r.j] = nv_slab;
    vcnt[(2 * r.b + 1) * rows + r.j] = nv_layer;
    tcnt[r.b * rows + r.j] = nt;
  }
};

// Per row: the positions of the vertices its nodes own, at the row's offsets (relative to the
// step's first vertex). It runs alone on a step's layer 0; elsewhere the triangle walk runs it
// on the rows without triangles and writes the other rows' vertices itself.
template <typename S>
struct vertex_walk {
  using state_type = exec::no_state;
  S src;
  step_grid g;
  long long nb;
  bool first;
  const u64* voff;
  const trim* trims;
  const u64* busy;  // the count walk's busy masks of the same rows
  const cell_tables* tab;
  float* out;
  __host__ __device__ unsigned long long size() const {
    return static_cast<unsigned long long>(first ? 1 : nb) *
           (static_cast<unsigned long long>(g.ny) + 1);
  }
  __host__ __device__ state_type init(unsigned long long) const { return state_type{}; }
  // The vertices of the slots in mask, their points from pairs (cell_tables::slot_pairs).
  __host__ __device__ __forceinline__ float* put_vertices(float* p, const point* pts, u32 mask,
                                                          const unsigned char* pairs) const {
    for (; mask != 0; mask &= mask - 1) {
      const u32 q = pairs[low_bit(mask)];
      put_vertex(p, pts[q >> 4], pts[q & 15u], g.iso);
      p += 3;
    }
    return p;
  }
  // Writes node (i, j)'s vertices: those of its slab part's edges in sm at *ps, and those of its
  // layer part's edges in lm at *pl, part 2 the top layer's, or 1 the bottom layer's (with sm 0).
  // centre: the values of its cell's centres where lanes already found them (row_bits), or null.
  __host__ __device__ __forceinline__ void emit(float** ps, float** pl, long long b, long long i,
                                                long long j, u32 sm, u32 lm, int part,
                                                const float* centre = nullptr) const {
    const cell_coords c = coords(g, b, i, j);
    point pts[15];
    node_points(pts, src, c, b, i, j, sm != 0 ? 0 : part, i < g.nx, j < g.ny, centre);
    *ps = put_vertices(*ps, pts, sm, tab->slot_pairs[0]);
    *pl = put_vertices(*pl, pts, lm, tab->slot_pairs[part]);
  }
  template <typename Isa>
  __host__ __device__ __forceinline__ void visit(state_type&, unsigned long long e, Isa) const {
    const row_index r = split_row(e, g.ny);
    const long long rows = static_cast<long long>(g.ny) + 1;
    const trim t = trims[e];
    const bool in_y = r.j < g.ny;
    float* ps = out + 3 * voff[first ? r.j : 2 * r.b * rows + r.j];
    float* pl = out + 3 * voff[first ? r.j : (2 * r.b + 1) * rows + r.j];
    const u64* row_busy = busy + static_cast<long long>(e) * busy_words(g);
    for (long long i0 = t.lo & ~63ll; i0 < t.hi; i0 += 64) {
      u64 m = row_busy[i0 >> 6] & low_bits(t.hi - i0) & ~low_bits(t.lo - i0);
      for (; m != 0; m &= m - 1) {
        const long long i = i0 + low_bit(m);
        const bool in_x = i < g.nx;
        if (first) {
          const u32 lm =
              layer_mask(layer_bits(src, g.iso, 0, i, r.j, in_x, in_y), false, in_x, in_y);
          if (lm != 0) emit(&ps, &pl, 0, i, r.j, 0, lm, 1);
          continue;
        }
        const u32 bits = cell_bits(src, g.iso, r.b, i, r.j, in_x, in_y);
        const u32 sm = slab_mask(bits, in_x, in_y);
        const u32 lm = layer_mask(bits, true, in_x, in_y);
        if ((sm | lm) != 0) emit(&ps, &pl, r.b, i, r.j, sm, lm, 2);
      }
    }
  }
};

// One row of one owner group as the triangle walk moves along it: the global index of the
// first vertex node i owns, and the masks of nodes i and i + 1.
struct owner_row {
  long long base;
  u32 cur, next;
};

// Pass 2, per row of cells: the triangles of every cell with the indices of the vertices on
// their edges, and the positions of the vertices the row's nodes own (from the same inside bits).
// The walk keeps, for rows j and j + 1 of the bottom layer part, the top layer part and the slab
// part, the running vertex offset along the row.
template <typename S>
struct triangle_walk {
  using state_type = exec::no_state;
  S src;
  step_grid g;
  long long nb;
  const u64* voff;
  const u64* tcnt;
  const u64* toff;
  const trim* trims;
  const u64* carry_off;  // layer 0 of the step: the previous step's last layer
  const trim* carry_trims;
  long long carry_base;
  long long base;  // global index of the step's first vertex
  const cell_tables* tab;
  int* out;
  vertex_walk<S> vw;  // the vertices of the same rows, written on the way
  __host__ __device__ unsigned long long size() const {
    return static_cast<unsigned long long>(nb) * (static_cast<unsigned long long>(g.ny) + 1);
  }
  __host__ __device__ state_type init(unsigned long long) const { return state_type{}; }

  // Inside bits of cell (i, j) and i's masks in rows j and j + 1: m[3 * dy + part], part 0
  // bottom layer, 1 top layer, 2 slab.
  struct column {
    u32 bits;
    u32 m[6];
  };
  // rb holds the bits of rows j and j + 1 last computed in lanes (cell_bits_at).
  template <typename Isa>
  __host__ __device__ __forceinline__ column masks(Isa isa, row_bits (&rb)[2], long long b,
                                                   long long i, long long j) const {
    column c;
    const bool in_x = i < g.nx;
    for (int dy = 0; dy < 2; ++dy) {
      const bool in_y = j + dy < g.ny;
      const u32 bits = cell_bits_at(isa, rb[dy], src, g, b, i, j + dy, in_x, in_y);
      if (dy == 0) c.bits = bits;
      if (in_x && in_y) {
        const u64 w = tab->masks[bits];
        c.m[3 * dy] = static_cast<u32>(w >> 23) & 0x3Fu;
        c.m[3 * dy + 1] = static_cast<u32>(w >> 29) & 0x3Fu;
        c.m[3 * dy + 2] = static_cast<u32>(w) & 0x7FFFFFu;
      } else {
        layer_masks(bits, in_x, in_y, &c.m[3 * dy], &c.m[3 * dy + 1]);
        c.m[3 * dy + 2] = slab_mask(bits, in_x, in_y);
      }
    }
    return c;
  }

  // The index of the vertex on the edge with this code (cell_tables::edges): its owner's first
  // index plus the owner's edges before it. The masks have no bits from bit 23 up, so the
  // code's owner byte drops out of the AND.
  __host__ __device__ __forceinline__ static int edge_index(const u32* base, const u32* mask,
                                                            u32 code) {
    const u32 k = code >> 24;
    return static_cast<int>(base[k] + bit_count(mask[k] & code));
  }

  // The cell's triangles from the tables by its inside bits, each vertex index from its edge's
  // owner row (o[3 * dy + part], part 0 bottom layer, 1 top layer, 2 slab): the row's running
  // offset plus the edges before it in the owner's mask.
  __host__ __device__ __forceinline__ int* emit_cell(int* out, const owner_row* o, u32 bits) const {
    // Indices modulo 2^32, as int stores them (counts past INT_MAX are refused before).
    u32 base[12];
    u32 mask[12];
    for (int q = 0; q < 6; ++q) {
      base[2 * q] = static_cast<u32>(o[q].base);
      mask[2 * q] = o[q].cur;
      base[2 * q + 1] = base[2 * q] + bit_count(o[q].cur);
      mask[2 * q + 1] = o[q].next;
    }
    const u32* edges = tab->edges;
    const unsigned char* e = tab->cell_edges + 3 * static_cast<size_t>(tab->first[bits]);
    const unsigned char* end = tab->cell_edges + 3 * static_cast<size_t>(tab->first[bits + 1]);
    for (; e != end; e += 3, out += 3) {
      out[0] = edge_index(base, mask, edges[e[0]]);
      out[1] = edge_index(base, mask, edges[e[1]]);
      out[2] = edge_index(base, mask, edges[e[2]]);
    }
    return out;
  }

  template <typename Isa>
  __host__ __device__ __forceinline__ void visit(state_type& s, unsigned long long e,
                                                 Isa isa) const {
    const row_index r = split_row(e, g.ny);
    // A sampled field's next row (j + 1) reads field rows j + 1 to j + 3 of layers b and b + 1,
    // in the columns its two rows of nodes span and the eight after (the lanes of cell_bits_at);
    // only row j + 3 is new to it. Asking for that row now keeps the walk from waiting on memory.
    if constexpr (S::corners_decide) {
      if (r.j + 3 <= g.ny) {
        const trim t = merge(trims[e + 1], trims[e + 2]);
        const long long hi = t.hi + 9 < g.nx + 1 ? t.hi + 9 : g.nx + 1;
        if (t.lo < t.hi) src.prefetch_rows(r.b, r.j + 3, t.lo, hi);
      }
    }
    if (r.j >= g.ny || tcnt[e] == 0) {
      vw.visit(s, e, isa);
      return;
    }
    const long long rows = static_cast<long long>(g.ny) + 1;
    const long long b = r.b, j = r.j;
    // Row j's own vertices (its slab part and its top layer part), from the same masks.
    float* ps = vw.out + 3 * voff[2 * b * rows + j];
    float* pl = vw.out + 3 * voff[(2 * b + 1) * rows + j];
    // The columns where any of the six owner rows has crossed edges.
    const trim t0 = b == 0 ? carry_trims[j] : trims[e - rows];
    const trim t1 = b == 0 ? carry_trims[j + 1] : trims[e - rows + 1];
    const trim span = merge(merge(trims[e], trims[e + 1]), merge(t0, t1));
    owner_row o[6];
    for (int dy = 0; dy < 2; ++dy) {
      o[3 * dy + 0].base = b == 0
                               ? carry_base + static_cast<long long>(carry_off[j + dy])
                               : base + static_cast<long long>(voff[(2 * b - 1) * rows + j + dy]);
      o[3 * dy + 1].base = base + static_cast<long long>(voff[(2 * b + 1) * rows + j + dy]);
      o[3 * dy + 2].base = base + static_cast<long long>(voff[2 * b * rows + j + dy]);
    }
    int* w = out + 3 * toff[e];
    // Only busy columns have non-zero masks; the offsets move on at them.
    column ahead;
    long long ahead_i = -1;
    row_bits rb[2];
    // Rows j and j + 1 of the slab: their busy masks from the count walk.
    const long long words = busy_words(g);
    const u64* busy0 = vw.busy + static_cast<long long>(e) * words;
    const u64* busy1 = busy0 + words;
    for (long long i0 = span.lo & ~63ll; i0 < span.hi; i0 += 64) {
      u64 m = (busy0[i0 >> 6] | busy1[i0 >> 6]) & low_bits(span.hi - i0) & ~low_bits(span.lo - i0);
      for (; m != 0; m &= m - 1) {
        const long long i = i0 + low_bit(m);
        const column cur = ahead_i == i ? ahead : masks(isa, rb, b, i, j);
        if ((cur.m[2] | cur.m[1]) != 0) {
          vw.emit(&ps, &pl, b, i, j, cur.m[2], cur.m[1], 2, rb[0].centres_of(i));
        }
        if (i < g.nx && cur.bits != 0 && cur.bits != 0x7FFFu) {
          ahead = masks(isa, rb, b, i + 1, j);
          ahead_i = i + 1;
          for (int q = 0; q < 6; ++q) {
            o[q].cur = cur.m[q];
            o[q].next = ahead.m[q];
          }
          w = emit_cell(w, o, cur.bits);
        }
        for (int q = 0; q < 6; ++q) o[q].base += bit_count(cur.m[q]);
      }
    }
  }
};

// Host memory and the host worker pool.
struct host_backend {
  static constexpr bool on_device = false;
  bool writes_host_memory() const { return true; }
  void* alloc(size_t bytes) { return ::operator new(bytes, std::nothrow); }
  void release(void* p) { ::operator delete(p); }
  template <typename W>
  mesh_status run(const W& w, unsigned threads) {
    if (w.size() == 0) return mesh_ok;
    return exec::host_walk(walk_shape(w.size(), threads), w) ? mesh_ok : mesh_device_error;
  }
  mesh_status sync() { return mesh_ok; }
  mesh_status scan(const u64* in, u64* out, long long n, u64* total) {
    return exec::host_exclusive_scan(in, out, n, total) ? mesh_ok : mesh_device_error;
  }
  mesh_status copy(void* dst, const void* src, size_t bytes) {
    std::memcpy(dst, src, bytes);
    return mesh_ok;
  }
  mesh_status to_host(void* dst, const void* src, size_t bytes) { return copy(dst, src, bytes); }
  mesh_status from_host(void* dst, const void* src, size_t bytes) { return copy(dst, src, bytes); }
  mesh_status zero(void* p, size_t bytes) {
    std::memset(p, 0, bytes);
    return mesh_ok;
  }
};

mesh_status device_status(cudaError_t err) {
  if (err == cudaSuccess) return mesh_ok;
  return err == cudaErrorMemoryAllocation ? mesh_no_memory : mesh_device_error;
}

// Device memory and device walks.
struct device_backend {
  static constexpr bool on_device = true;
  // A device that reaches pageable host memory through the host's page tables (the CPU mode's,
  // or one with address translation services) writes the mesh straight into its host vectors;
  // any other writes device buffers that are copied there after each step.
  bool host_output = false;
  device_backend() {
    int dev = 0, v = 0;
    if (cudaGetDevice(&dev) != cudaSuccess ||
        cudaDeviceGetAttribute(&v, cudaDevAttrPageableMemoryAccessUsesHostPageTables, dev) !=
            cudaSuccess) {
      cudaGetLastError();  // the query's own error; the walks below report theirs
      return;
    }
    host_output = v == 1;
  }
  bool writes_host_memory() const { return host_output; }
  void* alloc(size_t bytes) {
    void* p = nullptr;
    if (cudaMalloc(&p, bytes) != cudaSuccess) {
      cudaGetLastError();
      return nullptr;
    }
    return p;
  }
  void release(void* p) { cudaFree(p); }
  template <typename W>
  mesh_status run(const W& w, unsigned threads) {
    if (w.size() == 0) return mesh_ok;
    exec::walk(walk_shape(w.size(), threads), w);
    return sync();
  }
  mesh_status sync() {
    cudaDeviceSynchronize();
    return device_status(cudaGetLastError());
  }
  mesh_status scan(const u64* in, u64* out, long long n, u64* total) {
    return device_status(exec::exclusive_scan(in, out, n, total));
  }
  mesh_status copy(void* dst, const void* src, size_t bytes) {
    if (cudaMemcpy(dst, src, bytes, cudaMemcpyDeviceToDevice) == cudaSuccess) return mesh_ok;
    return device_status(cudaGetLastError());
  }
  mesh_status to_host(void* dst, const void* src, size_t bytes) {
    if (cudaMemcpy(dst, src, bytes, cudaMemcpyDeviceToHost) == cudaSuccess) return mesh_ok;
    return device_status(cudaGetLastError());
  }
  mesh_status from_host(void* dst, const void* src, size_t bytes) {
    if (cudaMemcpy(dst, src, bytes, cudaMemcpyHostToDevice) == cudaSuccess) return mesh_ok;
    return device_status(cudaGetLastError());
  }
  mesh_status zero(void* p, size_t bytes) {
    if (cudaMemset(p, 0, bytes) == cudaSuccess) return mesh_ok;
    return device_status(cudaGetLastError());
  }
};

// Buffers of one run, released together.
template <typename B>
struct buffer_set {
  B& be;
  std::vector<void*> held;
  explicit buffer_set(B& b) : be(b) {}
  ~buffer_set() {
    for (void* p : held) be.release(p);
  }
  buffer_set(const buffer_set&) = delete;
  buffer_set& operator=(const buffer_set&) = delete;
  template <typename T>
  T* get(long long count) {
    if (count <= 0) count = 1;
    if (static_cast<u64>(count) > SIZE_MAX / sizeof(T)) return nullptr;
    void* p = be.alloc(static_cast<size_t>(count) * sizeof(T));
    if (p != nullptr) held.push_back(p);
    return static_cast<T*>(p);
  }
  void drop(void* p) {
    for (void*& q : held) {
      if (q == p) {
        be.release(q);
        q = nullptr;
      }
    }
  }
};

// Whether the output may grow to vneed floats and tneed ints: within opt.max_output_bytes, and
// by no more memory than the system has available. Elements the vectors held when they came to
// the call (an earlier call wrote them), or the most they have held in it, are memory already
// resident; capacity beyond those was never written and still costs memory when it is; growing
// past the capacity makes a new buffer, filled whole by the copy and the step.
struct output_room {
  long long limit;
  size_t vres, tres;
  double pending = 0;  // bytes grown since the system's figure was last read
  mesh_status grow(const indexed_mesh& m, size_t vneed, size_t tneed) {
    const double total = static_cast<double>(sizeof(float)) * static_cast<double>(vneed) +
                         static_cast<double>(sizeof(int)) * static_cast<double>(tneed);
    if (limit > 0 && total > static_cast<double>(limit)) return mesh_no_memory;
    const auto fresh = [](size_t cap, size_t need, size_t res) -> size_t {
      return need > cap ? need : (need > res ? need - res : 0);
    };
    const double add = static_cast<double>(sizeof(float)) *
                           static_cast<double>(fresh(m.vertices.capacity(), vneed, vres)) +
                       static_cast<double>(sizeof(int)) *
                           static_cast<double>(fresh(m.triangles.capacity(), tneed, tres));
    // The figure is read once per 32 MiB of growth (it takes about 0.2 ms); the memory kept
    // spare covers what grows between readings. What earlier steps wrote is in use by then.
    pending += add;
    if (pending > 32.0 * 1048576.0) {
      pending = 0;
      if (!util::room_for(add)) return mesh_no_memory;
    }
    vres = vneed > vres ? vneed : vres;
    tres = tneed > tres ? tneed : tres;
    return mesh_ok;
  }
};

// Maps in elements [from, to) of data ahead of writing them, leaving out those below `mapped`.
template <typename T>
void prefault_beyond(T* data, long long from, long long to, size_t mapped) {
  const size_t a = static_cast<size_t>(from) > mapped ? static_cast<size_t>(from) : mapped;
  if (static_cast<size_t>(to) > a) {
    util::prefault_for_writing(data + a, sizeof(T) * (static_cast<size_t>(to) - a));
  }
}

// Makes v hold `need` elements, growing its capacity ahead of need so that the growth copies
// little: at least to `first` elements the first time, then to at least twice the need or an
// estimate from the fraction `done` of the grid covered so far. Capacity not yet filled costs
// address space only; when the system refuses a large reservation, the need alone is asked for.
template <typename T, typename A>
void grow_to(std::vector<T, A>& v, size_t need, double done, size_t first) {
  if (need > v.capacity()) {
    double cap = 2.0 * static_cast<double>(need);
    if (done > 0) {
      const double est = static_cast<double>(need) / done * 1.25;
      cap = est > cap ? (est < 16.0 * need ? est : 16.0 * need) : cap;
    }
    if (v.capacity() == 0 && static_cast<double>(first) > cap) cap = static_cast<double>(first);
    try {
      v.reserve(static_cast<size_t>(cap));
    } catch (const std::bad_alloc&) {
      v.reserve(need);
    }
  }
  v.resize(need);
}

long long peak_rss_bytes() {
  long long kb = -1;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof(line), f) != nullptr) {
      if (std::strncmp(line, "VmHWM:", 6) == 0) {
        kb = std::atoll(line + 6);
        break;
      }
    }
    std::fclose(f);
  }
  if (kb < 0) {
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) == 0) kb = ru.ru_maxrss;
  }
  return kb < 0 ? 0 : kb * 1024;
}

// Seconds spent in each stage and the peak memory at the end of its last run.
struct stage_clock {
  const char* names[4] = {"field", "count", "scan", "emit"};
  double seconds[4] = {0, 0, 0, 0};
  long long peak[4] = {0, 0, 0, 0};
  bool want_peak = false;
  std::chrono::steady_clock::time_point t0;
  void start() { t0 = std::chrono::steady_clock::now(); }
  void stop(int stage) {
    const auto t1 = std::chrono::steady_clock::now();
    seconds[stage] += std::chrono::duration<double>(t1 - t0).count();
    if (want_peak) peak[stage] = peak_rss_bytes();
  }
};

mesh_status check_grid(const mesh_grid& g) {
  if (g.nx < 1 || g.ny < 1 || g.nz < 1) return mesh_bad_grid;
  const float lo[3] = {g.lo.x, g.lo.y, g.lo.z};
  const float hi[3] = {g.hi.x, g.hi.y, g.hi.z};
  for (int a = 0; a < 3; ++a) {
    if (!finite(lo[a]) || !finite(hi[a]) || !(hi[a] > lo[a]) || !finite(hi[a] - lo[a])) {
      return mesh_bad_grid;
    }
  }
  const u64 a = static_cast<u64>(g.nx) + 1, b = static_cast<u64>(g.ny) + 1,
            c = static_cast<u64>(g.nz) + 1;
  if (a * b > static_cast<u64>(LLONG_MAX) / c) return mesh_too_large;
  return mesh_ok;
}

#define ZAZAVID_MESH_TRY(expr)      \
  do {                              \
    const mesh_status st_ = (expr); \
    if (st_ != mesh_ok) return st_; \
  } while (0)

template <typename B, typename S, typename MakeSource>
mesh_status run_passes(B& be, const mesh_grid& g, float iso, bool function_field,
                       const MakeSource& make_source, field_step fs, field_fill_fn fill,
                       const void* ctx, indexed_mesh* out, const mesh_options& opt) {
  // The capacity of a reused mesh is filled again. What an earlier call wrote there is mapped
  // in already, so only the output beyond it is mapped in ahead below.
  size_t mapped_v = out->vertices.size(), mapped_t = out->triangles.size();
  const float* const vkept = out->vertices.data();
  const int* const tkept = out->triangles.data();
  out->vertices.clear();
  out->triangles.clear();
  const long long rows = static_cast<long long>(g.ny) + 1;
  const long long M = fs.M;
  // A field function's values take 20 bytes per node of a step: about 2^21 nodes per step
  // (40 MiB), few enough steps that the walks between them keep every worker busy.
  // A sampled field is read in place and a step needs 64 bytes per row, so it takes as many
  // slabs as fit in 2^21 rows (all of them up to about 1448^3): one count, one exact
  // allocation of the output, one emit.
  long long nbmax = function_field ? ((1LL << 21) + M - 1) / M : (1LL << 21) / rows;
  if (opt.slabs_per_step > 0) nbmax = opt.slabs_per_step;
  if (nbmax > g.nz) nbmax = g.nz;
  if (nbmax < 1) nbmax = 1;
  const long long limit =
      opt.max_count < 0 ? 0 : (opt.max_count > INT_MAX ? INT_MAX : opt.max_count);

  buffer_set<B> buf(be);
  if (function_field) {
    fs.corners = buf.template get<float>((nbmax + 1) * M);
    fs.zface = buf.template get<float>((nbmax + 1) * M);
    fs.xface = buf.template get<float>(nbmax * M);
    fs.yface = buf.template get<float>(nbmax * M);
    fs.body = buf.template get<float>(nbmax * M);
    if (fs.corners == nullptr || fs.zface == nullptr || fs.xface == nullptr ||
        fs.yface == nullptr || fs.body == nullptr) {
      return mesh_no_memory;
    }
    // Entries that belong to no point stay 0 (array_source::busy reads them).
    for (float* a : {fs.corners, fs.zface}) {
      ZAZAVID_MESH_TRY(be.zero(a, sizeof(float) * (nbmax + 1) * M));
    }
    for (float* a : {fs.xface, fs.yface, fs.body}) {
      ZAZAVID_MESH_TRY(be.zero(a, sizeof(float) * nbmax * M));
    }
  }
  u64* vcnt = buf.template get<u64>(2 * nbmax * rows);
  u64* voff = buf.template get<u64>(2 * nbmax * rows);
  u64* tcnt = buf.template get<u64>(nbmax * rows);
  u64* toff = buf.template get<u64>(nbmax * rows);
  trim* trims = buf.template get<trim>(nbmax * rows);
  u64* carry_off = buf.template get<u64>(rows);
  trim* carry_trims = buf.template get<trim>(rows);
  u64* busy = buf.template get<u64>(nbmax * rows * busy_words(g.nx));
  if (busy == nullptr || vcnt == nullptr || voff == nullptr || tcnt == nullptr || toff == nullptr ||
      trims == nullptr || carry_off == nullptr || carry_trims == nullptr) {
    return mesh_no_memory;
  }
  // The coordinate tables, computed once on the host (the same bits as on a device).
  {
    const int n[3] = {g.nx, g.ny, g.nz};
    const float lo[3] = {g.lo.x, g.lo.y, g.lo.z}, hi[3] = {g.hi.x, g.hi.y, g.hi.z};
    std::vector<float> table;
    for (int a = 0; a < 3; ++a) {
      const size_t at = table.size();
      for (long long i = 0; i <= n[a] + 1; ++i) table.push_back(grid_coord(lo[a], hi[a], i, n[a]));
      for (long long i = 0; i <= n[a]; ++i)
        table.push_back(grid_mid(table[at + i], table[at + i + 1]));
    }
    float* coords = buf.template get<float>(static_cast<long long>(table.size()));
    if (coords == nullptr) return mesh_no_memory;
    ZAZAVID_MESH_TRY(be.from_host(coords, table.data(), sizeof(float) * table.size()));
    const float* t = coords;
    const float** out_tables[3][2] = {{&fs.x, &fs.xm}, {&fs.y, &fs.ym}, {&fs.z, &fs.zm}};
    for (int a = 0; a < 3; ++a) {
      *out_tables[a][0] = t;
      *out_tables[a][1] = t + n[a] + 2;
      t += 2 * static_cast<long long>(n[a]) + 3;
    }
  }
  // The cells' tables, made once; a device gets a copy.
  static const std::unique_ptr<cell_tables> host_tabs = make_cell_tables();
  const cell_tables* tabs = host_tabs.get();
  if (tabs == nullptr) return mesh_no_memory;
  if (B::on_device) {
    cell_tables* dev = buf.template get<cell_tables>(1);
    if (dev == nullptr) return mesh_no_memory;
    ZAZAVID_MESH_TRY(be.from_host(dev, host_tabs.get(), sizeof(cell_tables)));
    tabs = dev;
  }
  // Device output of one step, grown as needed (a device that cannot write host memory).
  float* vdev = nullptr;
  int* tdev = nullptr;
  long long vdev_cap = 0, tdev_cap = 0;

  stage_clock clock;
  long long vbase = 0, tbase = 0, carry_base = 0;
  const step_grid sg0{g.nx, g.ny, g.nz, 0, iso, fs.x, fs.y, fs.z, fs.xm, fs.ym, fs.zm};
  step_grid sg = sg0;

  // The output grows in place in out's vectors; a step's walks write its part there directly
  // (host walks, or a device that writes host memory) or into device buffers that are then
  // copied there. A field function's mesh grows step by step; its first reservation assumes a
  // quarter of a triangle per cell (more than most surfaces need at fine grids), up to the count
  // limit. A sampled field takes one step on most grids and so one exact allocation.
  const double cells = static_cast<double>(g.nx) * g.ny * g.nz;
  const double first_tris = function_field && nbmax < g.nz
                                ? (cells / 4 < static_cast<double>(limit) ? cells / 4 : limit)
                                : 0.0;
  const size_t first_t = static_cast<size_t>(3 * first_tris);
  const size_t first_v = static_cast<size_t>(3 * first_tris / 2);
  output_room room{opt.max_output_bytes, mapped_v, mapped_t};
  auto output = [&](long long nv, long long nt, double done, float** vout,
                    int** tout) -> mesh_status {
    ZAZAVID_MESH_TRY(room.grow(*out, static_cast<size_t>(3 * (vbase + nv)),
                               static_cast<size_t>(3 * (tbase + nt))));
    grow_to(out->vertices, static_cast<size_t>(3 * (vbase + nv)), done, first_v);
    grow_to(out->triangles, static_cast<size_t>(3 * (tbase + nt)), done, first_t);
    if (be.writes_host_memory()) {
      *vout = out->vertices.data() + 3 * vbase;
      *tout = out->triangles.data() + 3 * tbase;
      // The step's output is written whole next: its pages mapped in ahead, in parallel. A
      // vector that has moved holds nothing mapped in.
      if (out->vertices.data() != vkept) mapped_v = 0;
      if (out->triangles.data() != tkept) mapped_t = 0;
      prefault_beyond(out->vertices.data(), 3 * vbase, 3 * (vbase + nv), mapped_v);
      prefault_beyond(out->triangles.data(), 3 * tbase, 3 * (tbase + nt), mapped_t);
      return mesh_ok;
    }
    if (nv > vdev_cap) {
      if (vdev != nullptr) buf.drop(vdev);
      vdev_cap = nv + nv / 2;
      vdev = buf.template get<float>(3 * vdev_cap);
      if (vdev == nullptr) return mesh_no_memory;
    }
    if (nt > tdev_cap) {
      if (tdev != nullptr) buf.drop(tdev);
      tdev_cap = nt + nt / 2;
      tdev = buf.template get<int>(3 * tdev_cap);
      if (tdev == nullptr) return mesh_no_memory;
    }
    *vout = vdev;
    *tout = tdev;
    return mesh_ok;
  };
  auto fetch = [&](long long nv, long long nt) -> mesh_status {
    if (be.writes_host_memory()) return mesh_ok;
    if (nv > 0) {
      ZAZAVID_MESH_TRY(be.to_host(out->vertices.data() + 3 * vbase, vdev, sizeof(float) * 3 * nv));
    }
    if (nt > 0) {
      ZAZAVID_MESH_TRY(be.to_host(out->triangles.data() + 3 * tbase, tdev, sizeof(int) * 3 * nt));
    }
    return mesh_ok;
  };
  auto fill_step = [&](long long k0, long long nb, int lfirst) -> mesh_status {
    if (!function_field) return mesh_ok;
    fs.k0 = k0;
    fs.nb = static_cast<int>(nb);
    fs.lfirst = lfirst;
    fill(ctx, fs);
    return be.sync();
  };

  // Progress after each stage of a step: the step's share of the slabs, split by the usual
  // cost of its stages (evaluating a field function dominates; else the emit walks do).
  const auto report = [&](long long k0, long long nb, int stage) {
    if (opt.progress == nullptr) return;
    static const double share[2][4] = {{0.0, 0.3, 0.5, 1.0}, {0.6, 0.7, 0.8, 1.0}};
    const double within = share[function_field ? 1 : 0][stage];
    opt.progress(opt.progress_user, (static_cast<double>(k0) + static_cast<double>(nb) * within) /
                                        static_cast<double>(g.nz));
  };

  // Layer 0 alone: its owners' vertices.
  {
    clock.start();
    ZAZAVID_MESH_TRY(fill_step(0, 0, 0));
    clock.stop(0);
    const S src = make_source(fs, 0);
    sg.k0 = 0;
    clock.start();
    ZAZAVID_MESH_TRY(be.run(count_walk<S>{src, sg, 0, true, vcnt, tcnt, trims, busy, tabs}, 32));
    clock.stop(1);
    clock.start();
    u64 nv = 0;
    ZAZAVID_MESH_TRY(be.scan(vcnt, voff, rows, &nv));
    if (static_cast<long long>(nv) > limit) return mesh_too_large;
    clock.stop(2);
    clock.start();
    float* vout = nullptr;
    int* tout = nullptr;
    ZAZAVID_MESH_TRY(output(static_cast<long long>(nv), 0, 0.0, &vout, &tout));
    ZAZAVID_MESH_TRY(be.run(vertex_walk<S>{src, sg, 0, true, voff, trims, busy, tabs, vout}, 32));
    ZAZAVID_MESH_TRY(fetch(static_cast<long long>(nv), 0));
    ZAZAVID_MESH_TRY(be.copy(carry_off, voff, sizeof(u64) * rows));
    ZAZAVID_MESH_TRY(be.copy(carry_trims, trims, sizeof(trim) * rows));
    vbase = static_cast<long long>(nv);
    clock.stop(3);
  }

  for (long long k0 = 0; k0 < g.nz; k0 += nbmax) {
    const long long nb = g.nz - k0 < nbmax ? g.nz - k0 : nbmax;
    if (k0 + nb >= g.nz) clock.want_peak = opt.stages != nullptr;
    clock.start();
    ZAZAVID_MESH_TRY(fill_step(k0, nb, 1));
    clock.stop(0);
    if (function_field) report(k0, nb, 0);
    const S src = make_source(fs, k0);
    sg.k0 = k0;

    clock.start();
    // 128 rows a block: a block reads its rows' layers in longer runs, and fewer rows twice
    // where blocks meet.
    ZAZAVID_MESH_TRY(be.run(count_walk<S>{src, sg, nb, false, vcnt, tcnt, trims, busy, tabs}, 128));
    clock.stop(1);
    report(k0, nb, 1);

    clock.start();
    u64 nv = 0, nt = 0;
    ZAZAVID_MESH_TRY(be.scan(vcnt, voff, 2 * nb * rows, &nv));
    ZAZAVID_MESH_TRY(be.scan(tcnt, toff, nb * rows, &nt));
    if (static_cast<long long>(nv) > limit - vbase || static_cast<long long>(nt) > limit - tbase) {
      return mesh_too_large;
    }
    clock.stop(2);

    clock.start();
    float* vout = nullptr;
    int* tout = nullptr;
    const double done = static_cast<double>(k0 + nb) / static_cast<double>(g.nz);
    ZAZAVID_MESH_TRY(
        output(static_cast<long long>(nv), static_cast<long long>(nt), done, &vout, &tout));
    const vertex_walk<S> vw{src, sg, nb, false, voff, trims, busy, tabs, vout};
    const triangle_walk<S> tw{src,       sg,          nb,         voff,  tcnt, toff, trims,
                              carry_off, carry_trims, carry_base, vbase, tabs, tout, vw};
    ZAZAVID_MESH_TRY(be.run(tw, 32));
    report(k0, nb, 2);
    ZAZAVID_MESH_TRY(fetch(static_cast<long long>(nv), static_cast<long long>(nt)));
    // The step's last layer is the next step's layer 0.
    ZAZAVID_MESH_TRY(be.copy(carry_off, voff + (2 * nb - 1) * rows, sizeof(u64) * rows));
    ZAZAVID_MESH_TRY(be.copy(carry_trims, trims + (nb - 1) * rows, sizeof(trim) * rows));
    if (function_field) {
      ZAZAVID_MESH_TRY(be.copy(fs.corners, fs.corners + nb * M, sizeof(float) * M));
      ZAZAVID_MESH_TRY(be.copy(fs.zface, fs.zface + nb * M, sizeof(float) * M));
    }
    carry_base = vbase;
    vbase += static_cast<long long>(nv);
    tbase += static_cast<long long>(nt);
    clock.stop(3);
    report(k0, nb, 3);
  }

  if (opt.stages != nullptr) {
    opt.stages->clear();
    for (int s = 0; s < 4; ++s) {
      opt.stages->push_back(mesh_stage{clock.names[s], clock.seconds[s], clock.peak[s]});
    }
  }
  return mesh_ok;
}

#undef ZAZAVID_MESH_TRY

// Runs the passes with the source the field calls for.
template <typename B>
mesh_status run_with(B& be, const mesh_grid& g, float iso, const float* sampled, field_fill_fn fill,
                     const void* ctx, indexed_mesh* out, const mesh_options& opt) {
  field_step fs;
  fs.lo = g.lo;
  fs.hi = g.hi;
  fs.nx = g.nx;
  fs.ny = g.ny;
  fs.nz = g.nz;
  fs.iso = iso;
  fs.nb = 0;
  fs.lfirst = 0;
  fs.k0 = 0;
  fs.M = (static_cast<long long>(g.nx) + 1) * (static_cast<long long>(g.ny) + 1);
  fs.corners = fs.zface = fs.xface = fs.yface = fs.body = nullptr;
  fs.x = fs.y = fs.z = fs.xm = fs.ym = fs.zm = nullptr;
  // A layer this large could never be held (one row of counts per step is the least).
  if (fs.M > (1LL << 40)) return mesh_no_memory;
  const long long row = static_cast<long long>(g.nx) + 1;
  if (sampled != nullptr) {
    const auto make = [sampled, row](const field_step& s, long long k0) {
      return sampled_source{sampled + k0 * s.M, s.M, row};
    };
    return run_passes<B, sampled_source>(be, g, iso, false, make, fs, fill, ctx, out, opt);
  }
  const auto make = [row](const field_step& s, long long) {
    return array_source{s.corners, s.zface, s.xface, s.yface, s.body, s.M, row};
  };
  return run_passes<B, array_source>(be, g, iso, true, make, fs, fill, ctx, out, opt);
}

// Sets the pool size for one call and restores it afterwards.
struct pool_size_guard {
  int previous = 0;
  explicit pool_size_guard(int threads) {
    if (threads > 0) {
      previous = exec::pool_threads();
      exec::set_pool_threads(threads);
    }
  }
  ~pool_size_guard() {
    if (previous > 0) exec::set_pool_threads(previous);
  }
};

}  // namespace

mesh_status mesh_run(const mesh_grid& g, float iso, const float* sampled, bool device,
                     field_fill_fn fill, const void* ctx, indexed_mesh* out,
                     const mesh_options& opt) {
  if (out == nullptr) return mesh_bad_grid;
  mesh_status st = sampled == nullptr && fill == nullptr ? mesh_bad_grid : check_grid(g);
  if (st != mesh_ok) {
    out->vertices.clear();
    out->triangles.clear();
    return st;
  }
  const pool_size_guard pool(opt.threads);
  try {
    if (device) {
      device_backend be;
      st = run_with(be, g, iso, sampled, fill, ctx, out, opt);
    } else {
      host_backend be;
      st = run_with(be, g, iso, sampled, fill, ctx, out, opt);
    }
  } catch (const std::bad_alloc&) {
    st = mesh_no_memory;
  }
  if (st != mesh_ok) {
    out->vertices = mesh_floats();
    out->triangles = mesh_ints();
  }
  return st;
}

}  // namespace detail

mesh_status mesh_sampled_field(const float* values, bool on_device, const mesh_grid& g, float iso,
                               indexed_mesh* out, const mesh_options& opt) {
  if (values == nullptr) {
    if (out != nullptr) *out = indexed_mesh();
    return mesh_bad_grid;
  }
  return detail::mesh_run(g, iso, values, on_device, nullptr, nullptr, out, opt);
}

namespace {

struct builtin {
  const char* name;
  cuvec3f lo, hi;
  float iso;
};

const builtin* find_builtin(const char* name) {
  static const builtin table[] = {
      {"sphere", cuvec3f(-1, -1, -1), cuvec3f(1, 1, 1), 0.0f},
      {"torus", cuvec3f(-1, -1, -1), cuvec3f(1, 1, 1), 0.0f},
      {"gyroid", cuvec3f(-1, -1, -1), cuvec3f(1, 1, 1), 0.0f},
      {"spheres", cuvec3f(-1, -1, -1), cuvec3f(1, 1, 1), 0.0f},
      {"genus2", cuvec3f(-1.4f, -1, -0.5f), cuvec3f(1.4f, 1, 0.5f), 0.0f},
      {"mandelbulb", cuvec3f(-1.3f, -1.3f, -1.3f), cuvec3f(1.3f, 1.3f, 1.3f), 0.0f},
      {"julia", cuvec3f(-1.5f, -1.5f, -1.5f), cuvec3f(1.5f, 1.5f, 1.5f), 0.0f},
  };
  if (name == nullptr) return nullptr;
  for (const builtin& b : table) {
    if (std::strcmp(b.name, name) == 0) return &b;
  }
  return nullptr;
}

}  // namespace

const char* const* builtin_field_names() {
  static const char* const names[] = {"sphere", "torus",      "gyroid", "spheres",
                                      "genus2", "mandelbulb", "julia",  nullptr};
  return names;
}

bool builtin_field_defaults(const char* name, cuvec3f* lo, cuvec3f* hi, float* iso) {
  const builtin* b = find_builtin(name);
  if (b == nullptr) return false;
  if (lo != nullptr) *lo = b->lo;
  if (hi != nullptr) *hi = b->hi;
  if (iso != nullptr) *iso = b->iso;
  return true;
}

mesh_status mesh_builtin_field(const char* name, const mesh_grid& g, float iso, indexed_mesh* out,
                               const mesh_options& opt) {
  const builtin* b = find_builtin(name);
  if (b == nullptr) {
    if (out != nullptr) *out = indexed_mesh();
    return mesh_unknown_field;
  }
  const auto is = [&](const char* n) { return std::strcmp(b->name, n) == 0; };
  if (is("sphere")) return mesh_function_field(sphere_field(), g, iso, out, opt);
  if (is("torus")) return mesh_function_field(torus_field(), g, iso, out, opt);
  if (is("gyroid")) return mesh_function_field(gyroid_field(), g, iso, out, opt);
  if (is("spheres")) return mesh_function_field(spheres_field(), g, iso, out, opt);
  if (is("genus2")) return mesh_function_field(genus2_field(), g, iso, out, opt);
  if (is("mandelbulb")) return mesh_function_field(mandelbulb_field(), g, iso, out, opt);
  return mesh_function_field(julia_field(), g, iso, out, opt);
}

}  // namespace fractallevelset
}  // namespace zazavid
