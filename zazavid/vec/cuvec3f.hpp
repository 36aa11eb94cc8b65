// cuvec3f: the single-precision 3-vector and the 3x3 matrix cumat3f, plain value types for host and
// device code. Every operation is defined inline here, so calls from any unit cost only their
// arithmetic.
#pragma once

#include <cmath>
#include <type_traits>

#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/vec/cuvec_detail.hpp"

namespace zazavid {

struct cuvec3f {
  float x, y, z;

  __host__ __device__ cuvec3f() : x(0.0f), y(0.0f), z(0.0f) {}
  __host__ __device__ cuvec3f(const float& vx, const float& vy, const float& vz)
      : x(vx), y(vy), z(vz) {}
  ~cuvec3f() = default;

  // Index 0, 1, 2 reach x, y, z; every other index, negative ones included, reaches x.
  __host__ __device__ float& operator[](const int& i) { return i == 1 ? y : (i == 2 ? z : x); }
  __host__ __device__ const float& operator[](const int& i) const {
    return i == 1 ? y : (i == 2 ? z : x);
  }

  __host__ __device__ cuvec3f operator+(const cuvec3f& b) const {
    return cuvec3f(x + b.x, y + b.y, z + b.z);
  }
  __host__ __device__ cuvec3f operator-(const cuvec3f& b) const {
    return cuvec3f(x - b.x, y - b.y, z - b.z);
  }
  // Element-wise product and quotient.
  __host__ __device__ cuvec3f operator*(const cuvec3f& b) const {
    return cuvec3f(x * b.x, y * b.y, z * b.z);
  }
  __host__ __device__ cuvec3f operator/(const cuvec3f& b) const {
    return cuvec3f(x / b.x, y / b.y, z / b.z);
  }

  __host__ __device__ cuvec3f& operator+=(const cuvec3f& b) {
    x += b.x;
    y += b.y;
    z += b.z;
    return *this;
  }
  __host__ __device__ cuvec3f& operator-=(const cuvec3f& b) {
    x -= b.x;
    y -= b.y;
    z -= b.z;
    return *this;
  }
  __host__ __device__ cuvec3f& operator*=(const float& s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  __host__ __device__ cuvec3f& operator/=(const float& s) {
    x /= s;
    y /= s;
    z /= s;
    return *this;
  }
};

static_assert(sizeof(cuvec3f) == 12 && std::is_trivially_copyable<cuvec3f>::value,
              "cuvec3f is three packed floats, copied byte for byte");

__host__ __device__ inline cuvec3f operator*(const cuvec3f& v, const float& s) {
  return cuvec3f(v.x * s, v.y * s, v.z * s);
}
__host__ __device__ inline cuvec3f operator*(const float& s, const cuvec3f& v) {
  return cuvec3f(v.x * s, v.y * s, v.z * s);
}
// Three true divisions, never a multiplication by the reciprocal.
__host__ __device__ inline cuvec3f operator/(const cuvec3f& v, const float& s) {
  return cuvec3f(v.x / s, v.y / s, v.z / s);
}
__host__ __device__ inline cuvec3f operator/(const float& s, const cuvec3f& v) {
  return cuvec3f(s / v.x, s / v.y, s / v.z);
}
__host__ __device__ inline cuvec3f operator-(const cuvec3f& v) { return cuvec3f(-v.x, -v.y, -v.z); }

// (a.x * b.x + a.y * b.y) + a.z * b.z
__host__ __device__ inline float cuvec3f_dot(const cuvec3f& a, const cuvec3f& b) {
  return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

// Right-handed: cross((1,0,0), (0,1,0)) = (0,0,1).
__host__ __device__ inline cuvec3f cuvec3f_cross(const cuvec3f& a, const cuvec3f& b) {
  return cuvec3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// No rescaling: components above about 1.84e19 overflow the squares to +infinity.
__host__ __device__ inline float cuvec3f_norm(const cuvec3f& v) {
  return ::sqrtf((v.x * v.x + v.y * v.y) + v.z * v.z);
}

// The unit vector; (0, 0, 0) when the length is zero or NaN.
__host__ __device__ inline cuvec3f cuvec3f_normalize(const cuvec3f& v) {
  const float n = cuvec3f_norm(v);
  if (n > 0.0f) return cuvec3f(v.x / n, v.y / n, v.z / n);
  return cuvec3f();
}

// a projected onto the direction of b; (0, 0, 0) when b has no positive length.
__host__ __device__ inline cuvec3f cuvec3f_proj(const cuvec3f& a, const cuvec3f& b) {
  const cuvec3f u = cuvec3f_normalize(b);
  const float d = cuvec3f_dot(a, u);
  return cuvec3f(u.x * d, u.y * d, u.z * d);
}

// 3x3 matrix of floats, stored column-major: element (i, j) at position i + 3*j.
struct cumat3f {
  float m[9];

  __host__ __device__ cumat3f() : m{} {}
  // Elements row by row (a01 is row 0, column 1), stored column-major.
  __host__ __device__ cumat3f(const float& a00, const float& a01, const float& a02,
                              const float& a10, const float& a11, const float& a12,
                              const float& a20, const float& a21, const float& a22)
      : m{a00, a10, a20, a01, a11, a21, a02, a12, a22} {}
  // 9 elements in storage (column-major) order, unlike the element constructor.
  __host__ __device__ cumat3f(const float* p)
      : m{p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]} {}
  ~cumat3f() = default;

  // Positions 0 to 8; any other position, negative ones included, reaches position 0.
  __host__ __device__ float& operator[](const int& k) { return m[vec_detail::storage<3>(k)]; }
  __host__ __device__ const float& operator[](const int& k) const {
    return m[vec_detail::storage<3>(k)];
  }
  // Row i, column j: position i + 3*j, checked only as a combined position.
  __host__ __device__ float& operator()(const int& i, const int& j) {
    return m[vec_detail::position<3>(i, j)];
  }
  __host__ __device__ const float& operator()(const int& i, const int& j) const {
    return m[vec_detail::position<3>(i, j)];
  }
  __host__ __device__ float& at(const int& i, const int& j) {
    return m[vec_detail::position<3>(i, j)];
  }
  __host__ __device__ const float& at(const int& i, const int& j) const {
    return m[vec_detail::position<3>(i, j)];
  }
  __host__ __device__ float* data() { return m; }
  __host__ __device__ const float* data() const { return m; }

  __host__ __device__ cumat3f operator+(const cumat3f& b) const {
    cumat3f r;
    for (int k = 0; k < 9; ++k) r.m[k] = m[k] + b.m[k];
    return r;
  }
  __host__ __device__ cumat3f operator-(const cumat3f& b) const {
    cumat3f r;
    for (int k = 0; k < 9; ++k) r.m[k] = m[k] - b.m[k];
    return r;
  }
  // Matrix product: (A*B)(i, j) summed over k from 0 upwards.
  __host__ __device__ cumat3f operator*(const cumat3f& b) const {
    cumat3f r;
    vec_detail::mat_mul<float, 3>(m, b.m, r.m);
    return r;
  }

  __host__ __device__ cumat3f& operator+=(const cumat3f& b) {
    for (int k = 0; k < 9; ++k) m[k] += b.m[k];
    return *this;
  }
  __host__ __device__ cumat3f& operator-=(const cumat3f& b) {
    for (int k = 0; k < 9; ++k) m[k] -= b.m[k];
    return *this;
  }
  __host__ __device__ cumat3f& operator*=(const float& s) {
    for (int k = 0; k < 9; ++k) m[k] *= s;
    return *this;
  }
  __host__ __device__ cumat3f& operator/=(const float& s) {
    for (int k = 0; k < 9; ++k) m[k] /= s;
    return *this;
  }
  // From the values both operands held before the call, so a *= a squares a.
  __host__ __device__ cumat3f& operator*=(const cumat3f& b) {
    *this = *this * b;
    return *this;
  }

  __host__ __device__ cumat3f transpose() const {
    cumat3f r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r.m[i + 3 * j] = m[j + 3 * i];
    return r;
  }

  __host__ __device__ float det() const { return vec_detail::det3<float>(m); }
  // The cofactors times r = 1/d. Only d == 0 counts as singular and gives nine +infinity;
  // a NaN d gives NaN elements.
  __host__ __device__ cumat3f inverse() const {
    const float d = det();
    cumat3f r;
    if (d == 0.0f) {
      vec_detail::fill<float, 9>(r.m, HUGE_VALF);
    } else {
      vec_detail::adjugate3_scaled<float>(m, 1.0f / d, r.m);
    }
    return r;
  }
};

static_assert(sizeof(cumat3f) == 36 && std::is_trivially_copyable<cumat3f>::value,
              "cumat3f is 9 packed floats, copied byte for byte");

__host__ __device__ inline cumat3f operator*(const cumat3f& a, const float& s) {
  cumat3f r;
  for (int k = 0; k < 9; ++k) r.m[k] = a.m[k] * s;
  return r;
}
__host__ __device__ inline cumat3f operator*(const float& s, const cumat3f& a) {
  cumat3f r;
  for (int k = 0; k < 9; ++k) r.m[k] = a.m[k] * s;
  return r;
}
__host__ __device__ inline cumat3f operator/(const cumat3f& a, const float& s) {
  cumat3f r;
  for (int k = 0; k < 9; ++k) r.m[k] = a.m[k] / s;
  return r;
}
__host__ __device__ inline cumat3f operator-(const cumat3f& a) {
  cumat3f r;
  for (int k = 0; k < 9; ++k) r.m[k] = -a.m[k];
  return r;
}
// Column vector: r_i = (a(i,0)*v.x + a(i,1)*v.y) + ..., summed left to right.
__host__ __device__ inline cuvec3f operator*(const cumat3f& a, const cuvec3f& v) {
  return cuvec3f((a.m[0] * v.x + a.m[3] * v.y) + a.m[6] * v.z,
                 (a.m[1] * v.x + a.m[4] * v.y) + a.m[7] * v.z,
                 (a.m[2] * v.x + a.m[5] * v.y) + a.m[8] * v.z);
}
// Row vector: r_j = (v.x*a(0,j) + v.y*a(1,j)) + ..., summed left to right.
__host__ __device__ inline cuvec3f operator*(const cuvec3f& v, const cumat3f& a) {
  return cuvec3f((v.x * a.m[0] + v.y * a.m[1]) + v.z * a.m[2],
                 (v.x * a.m[3] + v.y * a.m[4]) + v.z * a.m[5],
                 (v.x * a.m[6] + v.y * a.m[7]) + v.z * a.m[8]);
}

__host__ __device__ inline cumat3f cumat3f_eye() {
  return cumat3f(1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
}
__host__ __device__ inline cumat3f cumat3f_zeros() { return cumat3f(); }

// The antisymmetric matrix with rows (0, z, -y), (-z, 0, x), (y, -x, 0): hodge_dual(v) * w is
// the cross product w x v, the reverse order of cuvec3f_cross(v, w).
__host__ __device__ inline cumat3f hodge_dual(const cuvec3f& v) {
  return cumat3f(0.0f, v.z, -v.y, -v.z, 0.0f, v.x, v.y, -v.x, 0.0f);
}
// The vector of the antisymmetric part of a; the symmetric part is discarded, and
// hodge_dual(hodge_dual(v)) equals v.
__host__ __device__ inline cuvec3f hodge_dual(const cumat3f& a) {
  return cuvec3f((a(1, 2) - a(2, 1)) * 0.5f, (a(2, 0) - a(0, 2)) * 0.5f,
                 (a(0, 1) - a(1, 0)) * 0.5f);
}

// R = I + sin(angle)*K + (1 - cos(angle))*K^2 with K = hodge_dual(unit axis), formed as
// ((0 + sin*K) - cos*K^2) + (K^2 + I). R*v turns v by -angle about the axis (clockwise seen
// from the axis tip), v*R by +angle. An axis without positive length gives the identity.
__host__ __device__ inline cumat3f rotmat_from_axisangle(const cuvec3f& axis, const float& angle) {
  cumat3f k = hodge_dual(cuvec3f_normalize(axis));
  const float s = ::sinf(angle), c = ::cosf(angle);
  cumat3f r;
  r += k * s;
  k = k * k;
  r -= k * c;
  r += (k + cumat3f_eye());
  return r;
}

// Self-check of the vector logic; it has nothing to report and prints nothing.
void test_cudavectf_logic1();

}  // namespace zazavid
