// cuvec3: the double-precision 3-vector and the 3x3 matrix cumat3, plain value types for host and
// device code. Every operation is defined inline here, so calls from any unit cost only their
// arithmetic.
#pragma once

#include <cmath>
#include <type_traits>

#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/vec/cuvec_detail.hpp"

namespace zazavid {

struct cuvec3 {
  double x, y, z;

  __host__ __device__ cuvec3() : x(0.0), y(0.0), z(0.0) {}
  __host__ __device__ cuvec3(const double& vx, const double& vy, const double& vz)
      : x(vx), y(vy), z(vz) {}
  ~cuvec3() = default;

  // Index 0, 1, 2 reach x, y, z; every other index, negative ones included, reaches x.
  __host__ __device__ double& operator[](const int& i) { return i == 1 ? y : (i == 2 ? z : x); }
  __host__ __device__ const double& operator[](const int& i) const {
    return i == 1 ? y : (i == 2 ? z : x);
  }

  __host__ __device__ cuvec3 operator+(const cuvec3& b) const {
    return cuvec3(x + b.x, y + b.y, z + b.z);
  }
  __host__ __device__ cuvec3 operator-(const cuvec3& b) const {
    return cuvec3(x - b.x, y - b.y, z - b.z);
  }
  // Element-wise product and quotient.
  __host__ __device__ cuvec3 operator*(const cuvec3& b) const {
    return cuvec3(x * b.x, y * b.y, z * b.z);
  }
  __host__ __device__ cuvec3 operator/(const cuvec3& b) const {
    return cuvec3(x / b.x, y / b.y, z / b.z);
  }

  __host__ __device__ cuvec3& operator+=(const cuvec3& b) {
    x += b.x;
    y += b.y;
    z += b.z;
    return *this;
  }
  __host__ __device__ cuvec3& operator-=(const cuvec3& b) {
    x -= b.x;
    y -= b.y;
    z -= b.z;
    return *this;
  }
  __host__ __device__ cuvec3& operator*=(const double& s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  __host__ __device__ cuvec3& operator/=(const double& s) {
    x /= s;
    y /= s;
    z /= s;
    return *this;
  }
};

static_assert(sizeof(cuvec3) == 24 && std::is_trivially_copyable<cuvec3>::value,
              "cuvec3 is three packed doubles, copied byte for byte");

__host__ __device__ inline cuvec3 operator*(const cuvec3& v, const double& s) {
  return cuvec3(v.x * s, v.y * s, v.z * s);
}
__host__ __device__ inline cuvec3 operator*(const double& s, const cuvec3& v) {
  return cuvec3(v.x * s, v.y * s, v.z * s);
}
// Three true divisions, never a multiplication by the reciprocal.
__host__ __device__ inline cuvec3 operator/(const cuvec3& v, const double& s) {
  return cuvec3(v.x / s, v.y / s, v.z / s);
}
__host__ __device__ inline cuvec3 operator/(const double& s, const cuvec3& v) {
  return cuvec3(s / v.x, s / v.y, s / v.z);
}
__host__ __device__ inline cuvec3 operator-(const cuvec3& v) { return cuvec3(-v.x, -v.y, -v.z); }

// (a.x * b.x + a.y * b.y) + a.z * b.z
__host__ __device__ inline double cuvec3_dot(const cuvec3& a, const cuvec3& b) {
  return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

// Right-handed: cross((1,0,0), (0,1,0)) = (0,0,1).
__host__ __device__ inline cuvec3 cuvec3_cross(const cuvec3& a, const cuvec3& b) {
  return cuvec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Single precision by design: the sum of squares is rounded to float and its float square
// root widened back, so the length carries float precision (and overflows like a float).
__host__ __device__ inline double cuvec3_norm(const cuvec3& v) {
  return static_cast<double>(::sqrtf(static_cast<float>((v.x * v.x + v.y * v.y) + v.z * v.z)));
}

// The unit vector; (0, 0, 0) when the length is zero or NaN.
__host__ __device__ inline cuvec3 cuvec3_normalize(const cuvec3& v) {
  const double n = cuvec3_norm(v);
  if (n > 0.0) return cuvec3(v.x / n, v.y / n, v.z / n);
  return cuvec3();
}

// a projected onto the direction of b; (0, 0, 0) when b has no positive length.
__host__ __device__ inline cuvec3 cuvec3_proj(const cuvec3& a, const cuvec3& b) {
  const cuvec3 u = cuvec3_normalize(b);
  const double d = cuvec3_dot(a, u);
  return cuvec3(u.x * d, u.y * d, u.z * d);
}

// 3x3 matrix of doubles, stored column-major: element (i, j) at position i + 3*j.
struct cumat3 {
  double m[9];

  __host__ __device__ cumat3() : m{} {}
  // Elements row by row (a01 is row 0, column 1), stored column-major.
  __host__ __device__ cumat3(const double& a00, const double& a01, const double& a02,
                             const double& a10, const double& a11, const double& a12,
                             const double& a20, const double& a21, const double& a22)
      : m{a00, a10, a20, a01, a11, a21, a02, a12, a22} {}
  // 9 elements in storage (column-major) order, unlike the element constructor.
  __host__ __device__ cumat3(const double* p)
      : m{p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]} {}
  ~cumat3() = default;

  // Positions 0 to 8; any other position, negative ones included, reaches position 0.
  __host__ __device__ double& operator[](const int& k) { return m[vec_detail::storage<3>(k)]; }
  __host__ __device__ const double& operator[](const int& k) const {
    return m[vec_detail::storage<3>(k)];
  }
  // Row i, column j: position i + 3*j, checked only as a combined position.
  __host__ __device__ double& operator()(const int& i, const int& j) {
    return m[vec_detail::position<3>(i, j)];
  }
  __host__ __device__ const double& operator()(const int& i, const int& j) const {
    return m[vec_detail::position<3>(i, j)];
  }
  __host__ __device__ double& at(const int& i, const int& j) {
    return m[vec_detail::position<3>(i, j)];
  }
  __host__ __device__ const double& at(const int& i, const int& j) const {
    return m[vec_detail::position<3>(i, j)];
  }
  __host__ __device__ double* data() { return m; }
  __host__ __device__ const double* data() const { return m; }

  __host__ __device__ cumat3 operator+(const cumat3& b) const {
    cumat3 r;
    for (int k = 0; k < 9; ++k) r.m[k] = m[k] + b.m[k];
    return r;
  }
  __host__ __device__ cumat3 operator-(const cumat3& b) const {
    cumat3 r;
    for (int k = 0; k < 9; ++k) r.m[k] = m[k] - b.m[k];
    return r;
  }
  // Matrix product: (A*B)(i, j) summed over k from 0 upwards.
  __host__ __device__ cumat3 operator*(const cumat3& b) const {
    cumat3 r;
    vec_detail::mat_mul<double, 3>(m, b.m, r.m);
    return r;
  }

  __host__ __device__ cumat3& operator+=(const cumat3& b) {
    for (int k = 0; k < 9; ++k) m[k] += b.m[k];
    return *this;
  }
  __host__ __device__ cumat3& operator-=(const cumat3& b) {
    for (int k = 0; k < 9; ++k) m[k] -= b.m[k];
    return *this;
  }
  __host__ __device__ cumat3& operator*=(const double& s) {
    for (int k = 0; k < 9; ++k) m[k] *= s;
    return *this;
  }
  __host__ __device__ cumat3& operator/=(const double& s) {
    for (int k = 0; k < 9; ++k) m[k] /= s;
    return *this;
  }
  // From the values both operands held before the call, so a *= a squares a.
  __host__ __device__ cumat3& operator*=(const cumat3& b) {
    *this = *this * b;
    return *this;
  }

  __host__ __device__ cumat3 transpose() const {
    cumat3 r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r.m[i + 3 * j] = m[j + 3 * i];
    return r;
  }

  __host__ __device__ double det() const { return vec_detail::det3<double>(m); }
  // The cofactors times r = 1/d. Only d == 0 counts as singular and gives nine +infinity;
  // a NaN d gives NaN elements.
  __host__ __device__ cumat3 inverse() const {
    const double d = det();
    cumat3 r;
    if (d == 0.0) {
      vec_detail::fill<double, 9>(r.m, HUGE_VAL);
    } else {
      vec_detail::adjugate3_scaled<double>(m, 1.0 / d, r.m);
    }
    return r;
  }
};

static_assert(sizeof(cumat3) == 72 && std::is_trivially_copyable<cumat3>::value,
              "cumat3 is 9 packed doubles, copied byte for byte");

__host__ __device__ inline cumat3 operator*(const cumat3& a, const double& s) {
  cumat3 r;
  for (int k = 0; k < 9; ++k) r.m[k] = a.m[k] * s;
  return r;
}
__host__ __device__ inline cumat3 operator*(const double& s, const cumat3& a) {
  cumat3 r;
  for (int k = 0; k < 9; ++k) r.m[k] = a.m[k] * s;
  return r;
}
__host__ __device__ inline cumat3 operator/(const cumat3& a, const double& s) {
  cumat3 r;
  for (int k = 0; k < 9; ++k) r.m[k] = a.m[k] / s;
  return r;
}
__host__ __device__ inline cumat3 operator-(const cumat3& a) {
  cumat3 r;
  for (int k = 0; k < 9; ++k) r.m[k] = -a.m[k];
  return r;
}
// Column vector: r_i = (a(i,0)*v.x + a(i,1)*v.y) + ..., summed left to right.
__host__ __device__ inline cuvec3 operator*(const cumat3& a, const cuvec3& v) {
  return cuvec3((a.m[0] * v.x + a.m[3] * v.y) + a.m[6] * v.z,
                (a.m[1] * v.x + a.m[4] * v.y) + a.m[7] * v.z,
                (a.m[2] * v.x + a.m[5] * v.y) + a.m[8] * v.z);
}
// Row vector: r_j = (v.x*a(0,j) + v.y*a(1,j)) + ..., summed left to right.
__host__ __device__ inline cuvec3 operator*(const cuvec3& v, const cumat3& a) {
  return cuvec3((v.x * a.m[0] + v.y * a.m[1]) + v.z * a.m[2],
                (v.x * a.m[3] + v.y * a.m[4]) + v.z * a.m[5],
                (v.x * a.m[6] + v.y * a.m[7]) + v.z * a.m[8]);
}

__host__ __device__ inline cumat3 cumat3_eye() {
  return cumat3(1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0);
}
__host__ __device__ inline cumat3 cumat3_zeros() { return cumat3(); }

// The antisymmetric matrix with rows (0, z, -y), (-z, 0, x), (y, -x, 0): hodge_dual(v) * w is
// the cross product w x v, the reverse order of cuvec3_cross(v, w).
__host__ __device__ inline cumat3 hodge_dual(const cuvec3& v) {
  return cumat3(0.0, v.z, -v.y, -v.z, 0.0, v.x, v.y, -v.x, 0.0);
}
// The vector of the antisymmetric part of a; the symmetric part is discarded, and
// hodge_dual(hodge_dual(v)) equals v.
__host__ __device__ inline cuvec3 hodge_dual(const cumat3& a) {
  return cuvec3((a(1, 2) - a(2, 1)) * 0.5, (a(2, 0) - a(0, 2)) * 0.5, (a(0, 1) - a(1, 0)) * 0.5);
}

// R = I + sin(angle)*K + (1 - cos(angle))*K^2 with K = hodge_dual(unit axis), formed as
// ((0 + sin*K) - cos*K^2) + (K^2 + I). R*v turns v by -angle about the axis (clockwise seen
// from the axis tip), v*R by +angle. An axis without positive length gives the identity.
// The sine and cosine are single precision, of the angle rounded to float.
__host__ __device__ inline cumat3 rotmat_from_axisangle(const cuvec3& axis, const double& angle) {
  cumat3 k = hodge_dual(cuvec3_normalize(axis));
  const float af = static_cast<float>(angle);
  const double s = ::sinf(af), c = ::cosf(af);
  cumat3 r;
  r += k * s;
  k = k * k;
  r -= k * c;
  r += (k + cumat3_eye());
  return r;
}

// Self-check of the vector logic; it has nothing to report and prints nothing.
void test_cudavect_logic1();

}  // namespace zazavid
