// cuvec4: the double-precision 4-vector and the 4x4 matrix cumat4, plain value types for host and
// device code. Every operation is defined inline here, so calls from any unit cost only their
// arithmetic.
#pragma once

#include <cmath>
#include <type_traits>

#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/vec/cuvec_detail.hpp"

namespace zazavid {

struct cuvec4 {
  double x, y, z, w;

  __host__ __device__ cuvec4() : x(0.0), y(0.0), z(0.0), w(0.0) {}
  __host__ __device__ cuvec4(const double& vx, const double& vy, const double& vz, const double& vw)
      : x(vx), y(vy), z(vz), w(vw) {}
  ~cuvec4() = default;

  // Index 0, 1, 2, 3 reach x, y, z, w; every other index, negative ones included, reaches x.
  __host__ __device__ double& operator[](const int& i) {
    return i == 1 ? y : (i == 2 ? z : (i == 3 ? w : x));
  }
  __host__ __device__ const double& operator[](const int& i) const {
    return i == 1 ? y : (i == 2 ? z : (i == 3 ? w : x));
  }

  __host__ __device__ cuvec4 operator+(const cuvec4& b) const {
    return cuvec4(x + b.x, y + b.y, z + b.z, w + b.w);
  }
  __host__ __device__ cuvec4 operator-(const cuvec4& b) const {
    return cuvec4(x - b.x, y - b.y, z - b.z, w - b.w);
  }
  // Element-wise product and quotient.
  __host__ __device__ cuvec4 operator*(const cuvec4& b) const {
    return cuvec4(x * b.x, y * b.y, z * b.z, w * b.w);
  }
  __host__ __device__ cuvec4 operator/(const cuvec4& b) const {
    return cuvec4(x / b.x, y / b.y, z / b.z, w / b.w);
  }

  __host__ __device__ cuvec4& operator+=(const cuvec4& b) {
    x += b.x;
    y += b.y;
    z += b.z;
    w += b.w;
    return *this;
  }
  __host__ __device__ cuvec4& operator-=(const cuvec4& b) {
    x -= b.x;
    y -= b.y;
    z -= b.z;
    w -= b.w;
    return *this;
  }
  __host__ __device__ cuvec4& operator*=(const double& s) {
    x *= s;
    y *= s;
    z *= s;
    w *= s;
    return *this;
  }
  __host__ __device__ cuvec4& operator/=(const double& s) {
    x /= s;
    y /= s;
    z /= s;
    w /= s;
    return *this;
  }
};

static_assert(sizeof(cuvec4) == 32 && std::is_trivially_copyable<cuvec4>::value,
              "cuvec4 is four packed doubles, copied byte for byte");

__host__ __device__ inline cuvec4 operator*(const cuvec4& v, const double& s) {
  return cuvec4(v.x * s, v.y * s, v.z * s, v.w * s);
}
__host__ __device__ inline cuvec4 operator*(const double& s, const cuvec4& v) {
  return cuvec4(v.x * s, v.y * s, v.z * s, v.w * s);
}
// Four true divisions, never a multiplication by the reciprocal.
__host__ __device__ inline cuvec4 operator/(const cuvec4& v, const double& s) {
  return cuvec4(v.x / s, v.y / s, v.z / s, v.w / s);
}
__host__ __device__ inline cuvec4 operator/(const double& s, const cuvec4& v) {
  return cuvec4(s / v.x, s / v.y, s / v.z, s / v.w);
}
__host__ __device__ inline cuvec4 operator-(const cuvec4& v) {
  return cuvec4(-v.x, -v.y, -v.z, -v.w);
}

// ((a.x * b.x + a.y * b.y) + a.z * b.z) + a.w * b.w
__host__ __device__ inline double cuvec4_dot(const cuvec4& a, const cuvec4& b) {
  return ((a.x * b.x + a.y * b.y) + a.z * b.z) + a.w * b.w;
}

// Single precision by design: the sum of squares is rounded to float and its float square
// root widened back, so the length carries float precision (and overflows like a float).
__host__ __device__ inline double cuvec4_norm(const cuvec4& v) {
  return static_cast<double>(
      ::sqrtf(static_cast<float>(((v.x * v.x + v.y * v.y) + v.z * v.z) + v.w * v.w)));
}

// The unit vector; (0, 0, 0, 0) when the length is zero or NaN.
__host__ __device__ inline cuvec4 cuvec4_normalize(const cuvec4& v) {
  const double n = cuvec4_norm(v);
  if (n > 0.0) return cuvec4(v.x / n, v.y / n, v.z / n, v.w / n);
  return cuvec4();
}

// a projected onto the direction of b; (0, 0, 0, 0) when b has no positive length.
__host__ __device__ inline cuvec4 cuvec4_proj(const cuvec4& a, const cuvec4& b) {
  const cuvec4 u = cuvec4_normalize(b);
  const double d = cuvec4_dot(a, u);
  return cuvec4(u.x * d, u.y * d, u.z * d, u.w * d);
}

// 4x4 matrix of doubles, stored column-major: element (i, j) at position i + 4*j.
struct cumat4 {
  double m[16];

  __host__ __device__ cumat4() : m{} {}
  // Elements row by row (a01 is row 0, column 1), stored column-major.
  __host__ __device__ cumat4(const double& a00, const double& a01, const double& a02,
                             const double& a03, const double& a10, const double& a11,
                             const double& a12, const double& a13, const double& a20,
                             const double& a21, const double& a22, const double& a23,
                             const double& a30, const double& a31, const double& a32,
                             const double& a33)
      : m{a00, a10, a20, a30, a01, a11, a21, a31, a02, a12, a22, a32, a03, a13, a23, a33} {}
  // 16 elements in storage (column-major) order, unlike the element constructor.
  __host__ __device__ cumat4(const double* p)
      : m{p[0], p[1], p[2],  p[3],  p[4],  p[5],  p[6],  p[7],
          p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]} {}
  ~cumat4() = default;

  // Positions 0 to 15; any other position, negative ones included, reaches position 0.
  __host__ __device__ double& operator[](const int& k) { return m[vec_detail::storage<4>(k)]; }
  __host__ __device__ const double& operator[](const int& k) const {
    return m[vec_detail::storage<4>(k)];
  }
  // Row i, column j: position i + 4*j, checked only as a combined position.
  __host__ __device__ double& operator()(const int& i, const int& j) {
    return m[vec_detail::position<4>(i, j)];
  }
  __host__ __device__ const double& operator()(const int& i, const int& j) const {
    return m[vec_detail::position<4>(i, j)];
  }
  __host__ __device__ double& at(const int& i, const int& j) {
    return m[vec_detail::position<4>(i, j)];
  }
  __host__ __device__ const double& at(const int& i, const int& j) const {
    return m[vec_detail::position<4>(i, j)];
  }
  __host__ __device__ double* data() { return m; }
  __host__ __device__ const double* data() const { return m; }

  __host__ __device__ cumat4 operator+(const cumat4& b) const {
    cumat4 r;
    for (int k = 0; k < 16; ++k) r.m[k] = m[k] + b.m[k];
    return r;
  }
  __host__ __device__ cumat4 operator-(const cumat4& b) const {
    cumat4 r;
    for (int k = 0; k < 16; ++k) r.m[k] = m[k] - b.m[k];
    return r;
  }
  // Matrix product: (A*B)(i, j) summed over k from 0 upwards.
  __host__ __device__ cumat4 operator*(const cumat4& b) const {
    cumat4 r;
    vec_detail::mat_mul<double, 4>(m, b.m, r.m);
    return r;
  }

  __host__ __device__ cumat4& operator+=(const cumat4& b) {
    for (int k = 0; k < 16; ++k) m[k] += b.m[k];
    return *this;
  }
  __host__ __device__ cumat4& operator-=(const cumat4& b) {
    for (int k = 0; k < 16; ++k) m[k] -= b.m[k];
    return *this;
  }
  __host__ __device__ cumat4& operator*=(const double& s) {
    for (int k = 0; k < 16; ++k) m[k] *= s;
    return *this;
  }
  __host__ __device__ cumat4& operator/=(const double& s) {
    for (int k = 0; k < 16; ++k) m[k] /= s;
    return *this;
  }
  // From the values both operands held before the call, so a *= a squares a.
  __host__ __device__ cumat4& operator*=(const cumat4& b) {
    *this = *this * b;
    return *this;
  }

  __host__ __device__ cumat4 transpose() const {
    cumat4 r;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) r.m[i + 4 * j] = m[j + 4 * i];
    return r;
  }

  __host__ __device__ double det() const { return vec_detail::det4<double>(m); }
  // The cofactors times r = 1/d. Unlike the smaller sizes, every determinant of magnitude up
  // to 1e-7 (compared in double), and a NaN one, counts as singular: sixteen +infinity.
  __host__ __device__ cumat4 inverse() const {
    const double d = det();
    cumat4 r;
    if (d > 1e-7 || d < -1e-7) {
      vec_detail::adjugate4_scaled<double>(m, 1.0 / d, r.m);
    } else {
      vec_detail::fill<double, 16>(r.m, HUGE_VAL);
    }
    return r;
  }
};

static_assert(sizeof(cumat4) == 128 && std::is_trivially_copyable<cumat4>::value,
              "cumat4 is 16 packed doubles, copied byte for byte");

__host__ __device__ inline cumat4 operator*(const cumat4& a, const double& s) {
  cumat4 r;
  for (int k = 0; k < 16; ++k) r.m[k] = a.m[k] * s;
  return r;
}
__host__ __device__ inline cumat4 operator*(const double& s, const cumat4& a) {
  cumat4 r;
  for (int k = 0; k < 16; ++k) r.m[k] = a.m[k] * s;
  return r;
}
__host__ __device__ inline cumat4 operator/(const cumat4& a, const double& s) {
  cumat4 r;
  for (int k = 0; k < 16; ++k) r.m[k] = a.m[k] / s;
  return r;
}
__host__ __device__ inline cumat4 operator-(const cumat4& a) {
  cumat4 r;
  for (int k = 0; k < 16; ++k) r.m[k] = -a.m[k];
  return r;
}
// Column vector: r_i = (a(i,0)*v.x + a(i,1)*v.y) + ..., summed left to right.
__host__ __device__ inline cuvec4 operator*(const cumat4& a, const cuvec4& v) {
  return cuvec4(((a.m[0] * v.x + a.m[4] * v.y) + a.m[8] * v.z) + a.m[12] * v.w,
                ((a.m[1] * v.x + a.m[5] * v.y) + a.m[9] * v.z) + a.m[13] * v.w,
                ((a.m[2] * v.x + a.m[6] * v.y) + a.m[10] * v.z) + a.m[14] * v.w,
                ((a.m[3] * v.x + a.m[7] * v.y) + a.m[11] * v.z) + a.m[15] * v.w);
}
// Row vector: r_j = (v.x*a(0,j) + v.y*a(1,j)) + ..., summed left to right.
__host__ __device__ inline cuvec4 operator*(const cuvec4& v, const cumat4& a) {
  return cuvec4(((v.x * a.m[0] + v.y * a.m[1]) + v.z * a.m[2]) + v.w * a.m[3],
                ((v.x * a.m[4] + v.y * a.m[5]) + v.z * a.m[6]) + v.w * a.m[7],
                ((v.x * a.m[8] + v.y * a.m[9]) + v.z * a.m[10]) + v.w * a.m[11],
                ((v.x * a.m[12] + v.y * a.m[13]) + v.z * a.m[14]) + v.w * a.m[15]);
}

}  // namespace zazavid
