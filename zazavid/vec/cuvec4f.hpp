// cuvec4f: the single-precision 4-vector and the 4x4 matrix cumat4f, plain value types for host and
// device code. Every operation is defined inline here, so calls from any unit cost only their
// arithmetic.
#pragma once

#include <cmath>
#include <type_traits>

#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/vec/cuvec_detail.hpp"

namespace zazavid {

struct cuvec4f {
  float x, y, z, w;

  __host__ __device__ cuvec4f() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
  __host__ __device__ cuvec4f(const float& vx, const float& vy, const float& vz, const float& vw)
      : x(vx), y(vy), z(vz), w(vw) {}
  ~cuvec4f() = default;

  // Index 0, 1, 2, 3 reach x, y, z, w; every other index, negative ones included, reaches x.
  __host__ __device__ float& operator[](const int& i) {
    return i == 1 ? y : (i == 2 ? z : (i == 3 ? w : x));
  }
  __host__ __device__ const float& operator[](const int& i) const {
    return i == 1 ? y : (i == 2 ? z : (i == 3 ? w : x));
  }

  __host__ __device__ cuvec4f operator+(const cuvec4f& b) const {
    return cuvec4f(x + b.x, y + b.y, z + b.z, w + b.w);
  }
  __host__ __device__ cuvec4f operator-(const cuvec4f& b) const {
    return cuvec4f(x - b.x, y - b.y, z - b.z, w - b.w);
  }
  // Element-wise product and quotient.
  __host__ __device__ cuvec4f operator*(const cuvec4f& b) const {
    return cuvec4f(x * b.x, y * b.y, z * b.z, w * b.w);
  }
  __host__ __device__ cuvec4f operator/(const cuvec4f& b) const {
    return cuvec4f(x / b.x, y / b.y, z / b.z, w / b.w);
  }

  __host__ __device__ cuvec4f& operator+=(const cuvec4f& b) {
    x += b.x;
    y += b.y;
    z += b.z;
    w += b.w;
    return *this;
  }
  __host__ __device__ cuvec4f& operator-=(const cuvec4f& b) {
    x -= b.x;
    y -= b.y;
    z -= b.z;
    w -= b.w;
    return *this;
  }
  __host__ __device__ cuvec4f& operator*=(const float& s) {
    x *= s;
    y *= s;
    z *= s;
    w *= s;
    return *this;
  }
  __host__ __device__ cuvec4f& operator/=(const float& s) {
    x /= s;
    y /= s;
    z /= s;
    w /= s;
    return *this;
  }
};

static_assert(sizeof(cuvec4f) == 16 && std::is_trivially_copyable<cuvec4f>::value,
              "cuvec4f is four packed floats, copied byte for byte");

__host__ __device__ inline cuvec4f operator*(const cuvec4f& v, const float& s) {
  return cuvec4f(v.x * s, v.y * s, v.z * s, v.w * s);
}
__host__ __device__ inline cuvec4f operator*(const float& s, const cuvec4f& v) {
  return cuvec4f(v.x * s, v.y * s, v.z * s, v.w * s);
}
// Four true divisions, never a multiplication by the reciprocal.
__host__ __device__ inline cuvec4f operator/(const cuvec4f& v, const float& s) {
  return cuvec4f(v.x / s, v.y / s, v.z / s, v.w / s);
}
__host__ __device__ inline cuvec4f operator/(const float& s, const cuvec4f& v) {
  return cuvec4f(s / v.x, s / v.y, s / v.z, s / v.w);
}
__host__ __device__ inline cuvec4f operator-(const cuvec4f& v) {
  return cuvec4f(-v.x, -v.y, -v.z, -v.w);
}

// ((a.x * b.x + a.y * b.y) + a.z * b.z) + a.w * b.w
__host__ __device__ inline float cuvec4f_dot(const cuvec4f& a, const cuvec4f& b) {
  return ((a.x * b.x + a.y * b.y) + a.z * b.z) + a.w * b.w;
}

// No rescaling: components above about 1.84e19 overflow the squares to +infinity.
__host__ __device__ inline float cuvec4f_norm(const cuvec4f& v) {
  return ::sqrtf(((v.x * v.x + v.y * v.y) + v.z * v.z) + v.w * v.w);
}

// The unit vector; (0, 0, 0, 0) when the length is zero or NaN.
__host__ __device__ inline cuvec4f cuvec4f_normalize(const cuvec4f& v) {
  const float n = cuvec4f_norm(v);
  if (n > 0.0f) return cuvec4f(v.x / n, v.y / n, v.z / n, v.w / n);
  return cuvec4f();
}

// a projected onto the direction of b; (0, 0, 0, 0) when b has no positive length.
__host__ __device__ inline cuvec4f cuvec4f_proj(const cuvec4f& a, const cuvec4f& b) {
  const cuvec4f u = cuvec4f_normalize(b);
  const float d = cuvec4f_dot(a, u);
  return cuvec4f(u.x * d, u.y * d, u.z * d, u.w * d);
}

// 4x4 matrix of floats, stored column-major: element (i, j) at position i + 4*j.
struct cumat4f {
  float m[16];

  __host__ __device__ cumat4f() : m{} {}
  // Elements row by row (a01 is row 0, column 1), stored column-major.
  __host__ __device__ cumat4f(const float& a00, const float& a01, const float& a02,
                              const float& a03, const float& a10, const float& a11,
                              const float& a12, const float& a13, const float& a20,
                              const float& a21, const float& a22, const float& a23,
                              const float& a30, const float& a31, const float& a32,
                              const float& a33)
      : m{a00, a10, a20, a30, a01, a11, a21, a31, a02, a12, a22, a32, a03, a13, a23, a33} {}
  // 16 elements in storage (column-major) order, unlike the element constructor.
  __host__ __device__ cumat4f(const float* p)
      : m{p[0], p[1], p[2],  p[3],  p[4],  p[5],  p[6],  p[7],
          p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]} {}
  ~cumat4f() = default;

  // Positions 0 to 15; any other position, negative ones included, reaches position 0.
  __host__ __device__ float& operator[](const int& k) { return m[vec_detail::storage<4>(k)]; }
  __host__ __device__ const float& operator[](const int& k) const {
    return m[vec_detail::storage<4>(k)];
  }
  // Row i, column j: position i + 4*j, checked only as a combined position.
  __host__ __device__ float& operator()(const int& i, const int& j) {
    return m[vec_detail::position<4>(i, j)];
  }
  __host__ __device__ const float& operator()(const int& i, const int& j) const {
    return m[vec_detail::position<4>(i, j)];
  }
  __host__ __device__ float& at(const int& i, const int& j) {
    return m[vec_detail::position<4>(i, j)];
  }
  __host__ __device__ const float& at(const int& i, const int& j) const {
    return m[vec_detail::position<4>(i, j)];
  }
  __host__ __device__ float* data() { return m; }
  __host__ __device__ const float* data() const { return m; }

  __host__ __device__ cumat4f operator+(const cumat4f& b) const {
    cumat4f r;
    for (int k = 0; k < 16; ++k) r.m[k] = m[k] + b.m[k];
    return r;
  }
  __host__ __device__ cumat4f operator-(const cumat4f& b) const {
    cumat4f r;
    for (int k = 0; k < 16; ++k) r.m[k] = m[k] - b.m[k];
    return r;
  }
  // Matrix product: (A*B)(i, j) summed over k from 0 upwards.
  __host__ __device__ cumat4f operator*(const cumat4f& b) const {
    cumat4f r;
    vec_detail::mat_mul<float, 4>(m, b.m, r.m);
    return r;
  }

  __host__ __device__ cumat4f& operator+=(const cumat4f& b) {
    for (int k = 0; k < 16; ++k) m[k] += b.m[k];
    return *this;
  }
  __host__ __device__ cumat4f& operator-=(const cumat4f& b) {
    for (int k = 0; k < 16; ++k) m[k] -= b.m[k];
    return *this;
  }
  __host__ __device__ cumat4f& operator*=(const float& s) {
    for (int k = 0; k < 16; ++k) m[k] *= s;
    return *this;
  }
  __host__ __device__ cumat4f& operator/=(const float& s) {
    for (int k = 0; k < 16; ++k) m[k] /= s;
    return *this;
  }
  // From the values both operands held before the call, so a *= a squares a.
  __host__ __device__ cumat4f& operator*=(const cumat4f& b) {
    *this = *this * b;
    return *this;
  }

  __host__ __device__ cumat4f transpose() const {
    cumat4f r;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) r.m[i + 4 * j] = m[j + 4 * i];
    return r;
  }

  __host__ __device__ float det() const { return vec_detail::det4<float>(m); }
  // The cofactors times r = 1/d. Unlike the smaller sizes, every determinant of magnitude up
  // to 1e-7 (compared in double), and a NaN one, counts as singular: sixteen +infinity.
  __host__ __device__ cumat4f inverse() const {
    const float d = det();
    cumat4f r;
    if (static_cast<double>(d) > 1e-7 || static_cast<double>(d) < -1e-7) {
      vec_detail::adjugate4_scaled<float>(m, 1.0f / d, r.m);
    } else {
      vec_detail::fill<float, 16>(r.m, HUGE_VALF);
    }
    return r;
  }
};

static_assert(sizeof(cumat4f) == 64 && std::is_trivially_copyable<cumat4f>::value,
              "cumat4f is 16 packed floats, copied byte for byte");

__host__ __device__ inline cumat4f operator*(const cumat4f& a, const float& s) {
  cumat4f r;
  for (int k = 0; k < 16; ++k) r.m[k] = a.m[k] * s;
  return r;
}
__host__ __device__ inline cumat4f operator*(const float& s, const cumat4f& a) {
  cumat4f r;
  for (int k = 0; k < 16; ++k) r.m[k] = a.m[k] * s;
  return r;
}
__host__ __device__ inline cumat4f operator/(const cumat4f& a, const float& s) {
  cumat4f r;
  for (int k = 0; k < 16; ++k) r.m[k] = a.m[k] / s;
  return r;
}
__host__ __device__ inline cumat4f operator-(const cumat4f& a) {
  cumat4f r;
  for (int k = 0; k < 16; ++k) r.m[k] = -a.m[k];
  return r;
}
// Column vector: r_i = (a(i,0)*v.x + a(i,1)*v.y) + ..., summed left to right.
__host__ __device__ inline cuvec4f operator*(const cumat4f& a, const cuvec4f& v) {
  return cuvec4f(((a.m[0] * v.x + a.m[4] * v.y) + a.m[8] * v.z) + a.m[12] * v.w,
                 ((a.m[1] * v.x + a.m[5] * v.y) + a.m[9] * v.z) + a.m[13] * v.w,
                 ((a.m[2] * v.x + a.m[6] * v.y) + a.m[10] * v.z) + a.m[14] * v.w,
                 ((a.m[3] * v.x + a.m[7] * v.y) + a.m[11] * v.z) + a.m[15] * v.w);
}
// Row vector: r_j = (v.x*a(0,j) + v.y*a(1,j)) + ..., summed left to right.
__host__ __device__ inline cuvec4f operator*(const cuvec4f& v, const cumat4f& a) {
  return cuvec4f(((v.x * a.m[0] + v.y * a.m[1]) + v.z * a.m[2]) + v.w * a.m[3],
                 ((v.x * a.m[4] + v.y * a.m[5]) + v.z * a.m[6]) + v.w * a.m[7],
                 ((v.x * a.m[8] + v.y * a.m[9]) + v.z * a.m[10]) + v.w * a.m[11],
                 ((v.x * a.m[12] + v.y * a.m[13]) + v.z * a.m[14]) + v.w * a.m[15]);
}

}  // namespace zazavid
