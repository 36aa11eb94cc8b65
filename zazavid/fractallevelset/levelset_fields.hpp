// The fields that ship with the level-set mesher: plain __host__ __device__ callables
// float(cuvec3f), negative inside, for mesh_function_field or for users to copy and change.
//
// Their arithmetic goes through zazavid::rn (one rounding per operation, never a fused
// multiply-add) and the few functions they need beyond that (sine, cosine, logarithm) are
// written here from those operations, so a field rounds the same on the host and on a GPU and
// the meshes agree bit for bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "zazavid/util/veroz_rounding.hpp"
#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/util/veroz_simd.hpp"
#include "zazavid/vec/cuvec3f.hpp"

namespace zazavid {
namespace fractallevelset {

namespace fieldmath {

using rn::add;
using rn::div;
using rn::mul;
using rn::sub;

__host__ __device__ inline float sq(float a) { return mul(a, a); }

__host__ __device__ inline float norm(float x, float y, float z) {
  return rn::sqrt(add(add(sq(x), sq(y)), sq(z)));
}

// sin and cos of r for |r| <= pi/4 (Taylor polynomials, truncation errors below 3e-8).
__host__ __device__ inline float sin_kernel(float r) {
  const float r2 = sq(r);
  float p = 1.0f / 362880.0f;
  p = add(mul(p, r2), -1.0f / 5040.0f);
  p = add(mul(p, r2), 1.0f / 120.0f);
  p = add(mul(p, r2), -1.0f / 6.0f);
  return add(r, mul(mul(p, r2), r));
}
__host__ __device__ inline float cos_kernel(float r) {
  const float r2 = sq(r);
  float p = 1.0f / 40320.0f;
  p = add(mul(p, r2), -1.0f / 720.0f);
  p = add(mul(p, r2), 1.0f / 24.0f);
  p = add(mul(p, r2), -0.5f);
  return add(mul(p, r2), 1.0f);
}

// x = r + q pi/2 with |r| <= pi/4 (about), for |x| below 1e9; returns q mod 4. pi/2 is
// split into three floats whose first two have 12 significant bits, so q times them is exact.
__host__ __device__ inline int reduce_quadrant(float x, float* r) {
  const float q = ::rintf(mul(x, 0.636619747f));  // 2 / pi
  *r = sub(sub(sub(x, mul(q, 1.5703125f)), mul(q, 4.837512969970703e-4f)), mul(q, 7.54978995e-8f));
  return static_cast<int>(static_cast<long long>(q) & 3);
}

__host__ __device__ inline float sin(float x) {
  if (!(fabsf(x) < 1e9f)) return NAN;
  float r;
  switch (reduce_quadrant(x, &r)) {
    case 0:
      return sin_kernel(r);
    case 1:
      return cos_kernel(r);
    case 2:
      return -sin_kernel(r);
    default:
      return -cos_kernel(r);
  }
}
__host__ __device__ inline float cos(float x) {
  if (!(fabsf(x) < 1e9f)) return NAN;
  float r;
  switch (reduce_quadrant(x, &r)) {
    case 0:
      return cos_kernel(r);
    case 1:
      return -sin_kernel(r);
    case 2:
      return -cos_kernel(r);
    default:
      return sin_kernel(r);
  }
}

// Natural logarithm of x > 0 (relative error about 1e-7); -inf for 0, NaN below 0 or for NaN,
// +inf for +inf.
__host__ __device__ inline float log(float x) {
  if (!(x > 0.0f)) return x == 0.0f ? -INFINITY : NAN;
  if (x == INFINITY) return x;
  // x = m * 2^e, m in [0.5, 1), exact: for a normal x its exponent field becomes that of 0.5
  // (frexpf's result, without the call); subnormals go to frexpf.
  int e = 0;
  float m;
  uint32_t w;
  std::memcpy(&w, &x, sizeof w);
  if ((w >> 23) != 0) {
    e = static_cast<int>(w >> 23) - 126;
    w = (w & 0x007FFFFFu) | (126u << 23);
    std::memcpy(&m, &w, sizeof m);
  } else {
    m = ::frexpf(x, &e);
  }
  if (m < 0.70710678f) {
    m = mul(m, 2.0f);
    e -= 1;
  }
  // log m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.172.
  const float s = div(sub(m, 1.0f), add(m, 1.0f));
  const float s2 = sq(s);
  float p = 1.0f / 9.0f;
  p = add(mul(p, s2), 1.0f / 7.0f);
  p = add(mul(p, s2), 1.0f / 5.0f);
  p = add(mul(p, s2), 1.0f / 3.0f);
  const float logm = mul(add(s, mul(mul(p, s2), s)), 2.0f);
  const float ef = static_cast<float>(e);
  // ln 2 split so that e times its first part (12 significant bits) is exact.
  return add(add(mul(ef, 0.693115234375f), logm), mul(ef, 3.19461833e-5f));
}


// log on 8 lanes, bit for bit as log above. Positive normal finite lanes take the same steps
// in lanes; a set holding any other value (zero, a subnormal, a negative, infinity or NaN) does
// those lanes one at a time through log.
template <typename Isa>
__host__ __device__ __forceinline__ simd::f32x8<Isa> log_lanes(Isa isa,
                                                                const simd::f32x8<Isa>& x) {
  using simd::add;
  using simd::mul;
  using simd::splat;
  using simd::sub;
  using V = simd::f32x8<Isa>;
  using U = simd::u32x8<Isa>;
  // Odd: not above the largest subnormal (so NaN too), or above the largest finite float.
  const U odd = simd::bor(isa, simd::bnot(isa, simd::greater(isa, x, splat(isa, 1.17549421e-38f))),
                          simd::greater(isa, x, splat(isa, 3.40282347e38f)));
  const U w = simd::bits(isa, x);
  // e = biased exponent - 126, m = the significand with the exponent of 0.5.
  U e = simd::add(isa, simd::shr(isa, w, 23), splat(isa, static_cast<uint32_t>(-126)));
  V m = simd::from_bits(isa, simd::bor(isa, simd::band(isa, w, splat(isa, 0x007FFFFFu)),
                                       splat(isa, 126u << 23)));
  const U small = simd::greater(isa, splat(isa, 0.70710678f), m);
  m = simd::select(isa, small, mul(isa, m, splat(isa, 2.0f)), m);
  e = simd::add(isa, e, small);  // all ones: minus one
  const V s = simd::div(isa, sub(isa, m, splat(isa, 1.0f)), add(isa, m, splat(isa, 1.0f)));
  const V s2 = simd::square(isa, s);
  V p = splat(isa, 1.0f / 9.0f);
  p = add(isa, mul(isa, p, s2), splat(isa, 1.0f / 7.0f));
  p = add(isa, mul(isa, p, s2), splat(isa, 1.0f / 5.0f));
  p = add(isa, mul(isa, p, s2), splat(isa, 1.0f / 3.0f));
  const V logm = mul(isa, add(isa, s, mul(isa, mul(isa, p, s2), s)), splat(isa, 2.0f));
  const V ef = simd::to_float_scaled(isa, e, 1.0f);
  V r = add(isa, add(isa, mul(isa, ef, splat(isa, 0.693115234375f)), logm),
            mul(isa, ef, splat(isa, 3.19461833e-5f)));
  if (simd::any(isa, odd)) {
    float xs[8], rs[8];
    uint32_t os[8];
    simd::store(isa, x, xs);
    simd::store(isa, r, rs);
    simd::store(isa, odd, os);
    for (int j = 0; j < 8; ++j) {
      if (os[j] != 0u) rs[j] = log(xs[j]);
    }
    r = simd::load(isa, rs);
  }
  return r;
}
}  // namespace fieldmath

// Sphere of radius r about c: the signed distance (so 1-Lipschitz).
struct sphere_field {
  cuvec3f c = cuvec3f(0.0f, 0.0f, 0.0f);
  float r = 0.8f;
  __host__ __device__ float lipschitz() const { return 1.0f; }
  __host__ __device__ float operator()(const cuvec3f& p) const {
    using namespace fieldmath;
    return sub(norm(sub(p.x, c.x), sub(p.y, c.y), sub(p.z, c.z)), r);
  }
};

// Torus about the z axis: tube radius r around the circle of radius R in the plane z = 0.
// The signed distance to the core circle less r, so 1-Lipschitz.
struct torus_field {
  float R = 0.6f;
  float r = 0.25f;
  __host__ __device__ float lipschitz() const { return 1.0f; }
  __host__ __device__ float operator()(const cuvec3f& p) const {
    using namespace fieldmath;
    const float q = sub(rn::sqrt(add(sq(p.x), sq(p.y))), R);
    return sub(rn::sqrt(add(sq(q), sq(p.z))), r);
  }
};

// The gyroid sin(kx) cos(ky) + sin(ky) cos(kz) + sin(kz) cos(kx) with period 2 pi / k: a
// triply periodic surface that the box cuts open. Its gradient is k (cx cy - sz sx,
// cy cz - sx sy, cz cx - sy sz) (sx = sin(kx) and so on); each component is the dot product of
// a unit vector with (cy, sz), (cz, sx) and (cx, sy) respectively, so the squared norm is at most
// k^2 (cy^2 + sz^2 + cz^2 + sx^2 + cx^2 + sy^2) = 3 k^2, reached at the origin: the field is
// sqrt(3) |k|-Lipschitz.
struct gyroid_field {
  float k = 6.28318531f;  // one period per unit length
  __host__ __device__ float lipschitz() const { return rn::mul(1.7320509f, fabsf(k)); }
  __host__ __device__ float operator()(const cuvec3f& p) const {
    using namespace fieldmath;
    const float x = mul(k, p.x), y = mul(k, p.y), z = mul(k, p.z);
    const float sx = fieldmath::sin(x), sy = fieldmath::sin(y), sz = fieldmath::sin(z);
    const float cx = fieldmath::cos(x), cy = fieldmath::cos(y), cz = fieldmath::cos(z);
    return add(add(mul(sx, cy), mul(sy, cz)), mul(sz, cx));
  }
};

// Up to 8 disjoint (or overlapping) balls: the smallest signed distance to their spheres. By
// default two balls apart, a mesh of two components. A minimum of 1-Lipschitz functions is
// 1-Lipschitz.
struct spheres_field {
  static constexpr int max_spheres = 8;
  int count = 2;
  cuvec3f c[max_spheres] = {cuvec3f(-0.5f, 0.0f, 0.0f), cuvec3f(0.5f, 0.1f, 0.0f)};
  float r[max_spheres] = {0.4f, 0.3f};
  __host__ __device__ float lipschitz() const { return 1.0f; }
  __host__ __device__ float operator()(const cuvec3f& p) const {
    using namespace fieldmath;
    float d = INFINITY;
    for (int s = 0; s < count && s < max_spheres; ++s) {
      const float e = sub(norm(sub(p.x, c[s].x), sub(p.y, c[s].y), sub(p.z, c[s].z)), r[s]);
      d = e < d ? e : d;
    }
    return d;
  }
};

// A genus-2 surface: the union of two solid tori about the z axis whose tubes overlap between
// their centres (-a, 0, 0) and (a, 0, 0), leaving both holes open. The smaller of two torus
// distances, so 1-Lipschitz.
struct genus2_field {
  float a = 0.55f;  // half the distance between the centres
  float R = 0.5f;   // radius of each torus's core circle
  float r = 0.22f;  // tube radius
  __host__ __device__ float lipschitz() const { return 1.0f; }
  __host__ __device__ float torus(float x, float y, float z) const {
    using namespace fieldmath;
    const float q = sub(rn::sqrt(add(sq(x), sq(y))), R);
    return sub(rn::sqrt(add(sq(q), sq(z))), r);
  }
  __host__ __device__ float operator()(const cuvec3f& p) const {
    const float d1 = torus(rn::add(p.x, a), p.y, p.z);
    const float d2 = torus(rn::sub(p.x, a), p.y, p.z);
    return d1 < d2 ? d1 : d2;
  }
};

// The power-8 Mandelbulb (y up): the distance estimate 0.5 log|w| |w| / |dw| of the escaping
// orbit w -> w^8 + p, less `offset`, so the zero set is the surface at that distance from the
// set; points whose orbit stays bounded for `iterations` steps give -offset. The power is
// formed from polynomials, without trigonometric functions.
//
// A distance estimate is not a proven Lipschitz bound: where the orbit escapes late it varies
// faster than distance. `lipschitz_scale` is the bound the mesher is told (it evaluates face and
// body centres only near the surface, see mesh_function_field); a value it understates can
// only move the mesh a little (it stays closed and watertight). For the default box and
// parameters the largest difference quotient between a corner and a centre of one cell on
// opposite sides of the surface was measured at 0.62, 0.95, 1.21 and 1.84 for 64^3, 128^3,
// 256^3 and 512^3 cells; the default 2 covers those. INFINITY turns the skipping off.
struct mandelbulb_field {
  int iterations = 8;
  float offset = 0.002f;
  float lipschitz_scale = 2.0f;
  __host__ __device__ float lipschitz() const { return lipschitz_scale; }
  __host__ __device__ float operator()(const cuvec3f& p) const {
    using namespace fieldmath;
    float x = p.x, y = p.y, z = p.z;
    float dr = 1.0f;
    float r2 = add(add(sq(x), sq(y)), sq(z));
    for (int it = 0; it < iterations; ++it) {
      if (r2 > 4.0f) break;  // |w| > 2 escapes
      const float r = rn::sqrt(r2);
      // dr = 8 |w|^7 dr + 1
      dr = add(mul(mul(8.0f, mul(mul(mul(r2, r2), r2), r)), dr), 1.0f);
      const float x2 = sq(x), y2 = sq(y), z2 = sq(z);
      const float x4 = sq(x2), y4 = sq(y2), z4 = sq(z2);
      const float k3 = add(x2, z2);
      // 1 / k3^(7/2); near the y axis the x and z parts of w^8 vanish with k3.
      const float k37 = mul(mul(mul(k3, k3), k3), rn::sqrt(k3));
      const float k2 = k3 > 1e-12f ? div(1.0f, k37) : 0.0f;
      const float k1 =
          add(sub(sub(add(add(x4, y4), z4), mul(6.0f, mul(y2, z2))), mul(6.0f, mul(x2, y2))),
              mul(2.0f, mul(z2, x2)));
      const float k4 = add(sub(x2, y2), z2);
      const float xz = sub(x2, z2);
      const float t1 = add(sub(x4, mul(6.0f, mul(x2, z2))), z4);
      const float nx = mul(mul(mul(mul(mul(mul(64.0f, x), y), z), xz), mul(k4, t1)), mul(k1, k2));
      const float ny = add(mul(mul(mul(-16.0f, y2), k3), sq(k4)), sq(k1));
      const float t2 =
          add(sub(add(sub(sq(x4), mul(28.0f, mul(mul(x4, x2), z2))), mul(70.0f, mul(x4, z4))),
                  mul(28.0f, mul(mul(x2, z2), z4))),
              sq(z4));
      const float nz = mul(mul(mul(-8.0f, y), mul(k4, t2)), mul(k1, k2));
      x = add(p.x, nx);
      y = add(p.y, ny);
      z = add(p.z, nz);
      r2 = add(add(sq(x), sq(y)), sq(z));
    }
    if (!(r2 > 4.0f)) return -offset;
    // 0.5 log|w| |w| / dr = 0.25 log(|w|^2) |w| / dr
    const float de = div(mul(mul(0.25f, fieldmath::log(r2)), rn::sqrt(r2)), dr);
    return sub(de, offset);
  }

  // The same field at 8 N points at once: lane j of x[n], y[n], z[n] gives lane j of out[n],
  // bit for bit as operator() (the same operations in the same order; a lane stops changing when
  // it escapes). The N sets of lanes are independent chains the processor overlaps. The
  // mesher's CPU back end uses it; Isa is the execution layer's instruction-set tag.
  template <int N, typename Isa>
  __host__ __device__ __forceinline__ void eval_lanes(Isa isa, const simd::f32x8<Isa> (&px)[N],
                                                      const simd::f32x8<Isa> (&py)[N],
                                                      const simd::f32x8<Isa> (&pz)[N],
                                                      simd::f32x8<Isa> (&out)[N]) const {
    using simd::add;
    using simd::div;
    using simd::mul;
    using simd::select;
    using simd::splat;
    using simd::square;
    using simd::sub;
    using V = simd::f32x8<Isa>;
    using M = simd::u32x8<Isa>;
    V x[N], y[N], z[N], dr[N], r2[N];
    const V four = splat(isa, 4.0f);
    for (int n = 0; n < N; ++n) {
      x[n] = px[n];
      y[n] = py[n];
      z[n] = pz[n];
      dr[n] = splat(isa, 1.0f);
      r2[n] = add(isa, add(isa, square(isa, x[n]), square(isa, y[n])), square(isa, z[n]));
    }
    for (int it = 0; it < iterations; ++it) {
      M active[N];
      bool more = false;
      for (int n = 0; n < N; ++n) {
        active[n] = simd::bnot(isa, simd::greater(isa, r2[n], four));
        more = more || simd::any(isa, active[n]);
      }
      if (!more) break;
      for (int n = 0; n < N; ++n) {
        const V r = simd::sqrt(isa, r2[n]);
        const V ndr = add(
            isa,
            mul(isa, mul(isa, splat(isa, 8.0f), mul(isa, mul(isa, mul(isa, r2[n], r2[n]), r2[n]), r)),
                dr[n]),
            splat(isa, 1.0f));
        const V x2 = square(isa, x[n]), y2 = square(isa, y[n]), z2 = square(isa, z[n]);
        const V x4 = square(isa, x2), y4 = square(isa, y2), z4 = square(isa, z2);
        const V k3 = add(isa, x2, z2);
        const V k37 = mul(isa, mul(isa, mul(isa, k3, k3), k3), simd::sqrt(isa, k3));
        const V k2 = select(isa, simd::greater(isa, k3, splat(isa, 1e-12f)),
                            div(isa, splat(isa, 1.0f), k37), splat(isa, 0.0f));
        const V k1 = add(isa,
                         sub(isa,
                             sub(isa, add(isa, add(isa, x4, y4), z4),
                                 mul(isa, splat(isa, 6.0f), mul(isa, y2, z2))),
                             mul(isa, splat(isa, 6.0f), mul(isa, x2, y2))),
                         mul(isa, splat(isa, 2.0f), mul(isa, z2, x2)));
        const V k4 = add(isa, sub(isa, x2, y2), z2);
        const V xz = sub(isa, x2, z2);
        const V t1 = add(isa, sub(isa, x4, mul(isa, splat(isa, 6.0f), mul(isa, x2, z2))), z4);
        const V k12 = mul(isa, k1, k2);
        const V nx = mul(
            isa,
            mul(isa,
                mul(isa, mul(isa, mul(isa, mul(isa, splat(isa, 64.0f), x[n]), y[n]), z[n]), xz),
                mul(isa, k4, t1)),
            k12);
        const V ny = add(isa,
                         mul(isa, mul(isa, mul(isa, splat(isa, -16.0f), y2), k3), square(isa, k4)),
                         square(isa, k1));
        const V t2 = add(
            isa,
            sub(isa,
                add(isa,
                    sub(isa, square(isa, x4),
                        mul(isa, splat(isa, 28.0f), mul(isa, mul(isa, x4, x2), z2))),
                    mul(isa, splat(isa, 70.0f), mul(isa, x4, z4))),
                mul(isa, splat(isa, 28.0f), mul(isa, mul(isa, x2, z2), z4))),
            square(isa, z4));
        const V nz = mul(isa, mul(isa, mul(isa, splat(isa, -8.0f), y[n]), mul(isa, k4, t2)), k12);
        const V xn = add(isa, px[n], nx), yn = add(isa, py[n], ny), zn = add(isa, pz[n], nz);
        x[n] = select(isa, active[n], xn, x[n]);
        y[n] = select(isa, active[n], yn, y[n]);
        z[n] = select(isa, active[n], zn, z[n]);
        dr[n] = select(isa, active[n], ndr, dr[n]);
        r2[n] = select(isa, active[n],
                       add(isa, add(isa, square(isa, xn), square(isa, yn)), square(isa, zn)), r2[n]);
      }
    }
    for (int n = 0; n < N; ++n) {
      // Lanes that did not escape take the logarithm of 1 and are replaced by -offset.
      const M escaped = simd::greater(isa, r2[n], four);
      const V lg = fieldmath::log_lanes(isa, select(isa, escaped, r2[n], splat(isa, 1.0f)));
      const V de =
          div(isa, mul(isa, mul(isa, splat(isa, 0.25f), lg), simd::sqrt(isa, r2[n])), dr[n]);
      out[n] = select(isa, escaped, sub(isa, de, splat(isa, offset)), splat(isa, -offset));
    }
  }
};

// A quaternion Julia set q -> q^2 + c in the slice w = 0: the distance estimate
// 0.5 |q| log|q| / |dq| of the escaping orbit less `offset`; bounded orbits give -offset.
// It declares no Lipschitz bound: orbits that escape after the last iteration jump to -offset,
// a step that does not shrink with the cell (measured difference quotients grow as 1 / cell
// size), so every centre is evaluated.
struct julia_field {
  float c[4] = {-0.291f, -0.399f, 0.339f, 0.437f};
  int iterations = 12;
  float offset = 0.002f;
  __host__ __device__ float operator()(const cuvec3f& p) const {
    using namespace fieldmath;
    float a = p.x, b = p.y, cc = p.z, d = 0.0f;
    float md2 = 1.0f;  // |dq|^2
    float q2 = add(add(add(sq(a), sq(b)), sq(cc)), sq(d));
    for (int it = 0; it < iterations; ++it) {
      if (q2 > 256.0f) break;  // |q| > 16 escapes
      md2 = mul(mul(4.0f, q2), md2);
      const float na = add(sub(sub(sub(sq(a), sq(b)), sq(cc)), sq(d)), c[0]);
      const float nb = add(mul(mul(2.0f, a), b), c[1]);
      const float nc = add(mul(mul(2.0f, a), cc), c[2]);
      const float nd = add(mul(mul(2.0f, a), d), c[3]);
      a = na;
      b = nb;
      cc = nc;
      d = nd;
      q2 = add(add(add(sq(a), sq(b)), sq(cc)), sq(d));
    }
    if (!(q2 > 256.0f)) return -offset;
    // 0.5 |q| log|q| / |dq| = 0.25 sqrt(q2 / md2) log(q2)
    const float de = mul(mul(0.25f, rn::sqrt(div(q2, md2))), fieldmath::log(q2));
    return sub(de, offset);
  }
};

}  // namespace fractallevelset
}  // namespace zazavid
