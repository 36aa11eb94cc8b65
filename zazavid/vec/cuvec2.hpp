// cuvec2: the double-precision 2-vector and the 2x2 matrix cumat2, plain value types for host and
// device code. Every operation is defined inline here, so calls from any unit cost only their
// arithmetic.
#pragma once

#include <cmath>
#include <type_traits>

#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/vec/cuvec_detail.hpp"

namespace zazavid {

struct cuvec2 {
  double x, y;

  __host__ __device__ cuvec2() : x(0.0), y(0.0) {}
  __host__ __device__ cuvec2(const double& vx, const double& vy) : x(vx), y(vy) {}
  ~cuvec2() = default;

  // Index 0, 1 reach x, y; every other index, negative ones included, reaches x.
  __host__ __device__ double& operator[](const int& i) { return i == 1 ? y : x; }
  __host__ __device__ const double& operator[](const int& i) const { return i == 1 ? y : x; }

  __host__ __device__ cuvec2 operator+(const cuvec2& b) const { return cuvec2(x + b.x, y + b.y); }
  __host__ __device__ cuvec2 operator-(const cuvec2& b) const { return cuvec2(x - b.x, y - b.y); }
  // Element-wise product and quotient.
  __host__ __device__ cuvec2 operator*(const cuvec2& b) const { return cuvec2(x * b.x, y * b.y); }
  __host__ __device__ cuvec2 operator/(const cuvec2& b) const { return cuvec2(x / b.x, y / b.y); }

  __host__ __device__ cuvec2& operator+=(const cuvec2& b) {
    x += b.x;
    y += b.y;
    return *this;
  }
  __host__ __device__ cuvec2& operator-=(const cuvec2& b) {
    x -= b.x;
    y -= b.y;
    return *this;
  }
  __host__ __device__ cuvec2& operator*=(const double& s) {
    x *= s;
    y *= s;
    return *this;
  }
  __host__ __device__ cuvec2& operator/=(const double& s) {
    x /= s;
    y /= s;
    return *this;
  }
};

static_assert(sizeof(cuvec2) == 16 && std::is_trivially_copyable<cuvec2>::value,
              "cuvec2 is two packed doubles, copied byte for byte");

__host__ __device__ inline cuvec2 operator*(const cuvec2& v, const double& s) {
  return cuvec2(v.x * s, v.y * s);
}
__host__ __device__ inline cuvec2 operator*(const double& s, const cuvec2& v) {
  return cuvec2(v.x * s, v.y * s);
}
// Two true divisions, never a multiplication by the reciprocal.
__host__ __device__ inline cuvec2 operator/(const cuvec2& v, const double& s) {
  return cuvec2(v.x / s, v.y / s);
}
__host__ __device__ inline cuvec2 operator/(const double& s, const cuvec2& v) {
  return cuvec2(s / v.x, s / v.y);
}
__host__ __device__ inline cuvec2 operator-(const cuvec2& v) { return cuvec2(-v.x, -v.y); }

// a.x * b.x + a.y * b.y
__host__ __device__ inline double cuvec2_dot(const cuvec2& a, const cuvec2& b) {
  return a.x * b.x + a.y * b.y;
}

// The scalar a.x*b.y - a.y*b.x: positive when b lies counterclockwise of a.
__host__ __device__ inline double cuvec2_cross(const cuvec2& a, const cuvec2& b) {
  return a.x * b.y - a.y * b.x;
}

// Single precision by design: the sum of squares is rounded to float and its float square
// root widened back, so the length carries float precision (and overflows like a float).
__host__ __device__ inline double cuvec2_norm(const cuvec2& v) {
  return static_cast<double>(::sqrtf(static_cast<float>(v.x * v.x + v.y * v.y)));
}

// The unit vector; (0, 0) when the length is zero or NaN.
__host__ __device__ inline cuvec2 cuvec2_normalize(const cuvec2& v) {
  const double n = cuvec2_norm(v);
  if (n > 0.0) return cuvec2(v.x / n, v.y / n);
  return cuvec2();
}

// a projected onto the direction of b; (0, 0) when b has no positive length.
__host__ __device__ inline cuvec2 cuvec2_proj(const cuvec2& a, const cuvec2& b) {
  const cuvec2 u = cuvec2_normalize(b);
  const double d = cuvec2_dot(a, u);
  return cuvec2(u.x * d, u.y * d);
}

// 2x2 matrix of doubles, stored column-major: element (i, j) at position i + 2*j.
struct cumat2 {
  double m[4];

  __host__ __device__ cumat2() : m{} {}
  // Elements row by row (a01 is row 0, column 1), stored column-major.
  __host__ __device__ cumat2(const double& a00, const double& a01, const double& a10,
                             const double& a11)
      : m{a00, a10, a01, a11} {}
  // 4 elements in storage (column-major) order, unlike the element constructor.
  __host__ __device__ cumat2(const double* p) : m{p[0], p[1], p[2], p[3]} {}
  ~cumat2() = default;

  // Positions 0 to 3; any other position, negative ones included, reaches position 0.
  __host__ __device__ double& operator[](const int& k) { return m[vec_detail::storage<2>(k)]; }
  __host__ __device__ const double& operator[](const int& k) const {
    return m[vec_detail::storage<2>(k)];
  }
  // Row i, column j: position i + 2*j, checked only as a combined position.
  __host__ __device__ double& operator()(const int& i, const int& j) {
    return m[vec_detail::position<2>(i, j)];
  }
  __host__ __device__ const double& operator()(const int& i, const int& j) const {
    return m[vec_detail::position<2>(i, j)];
  }
  __host__ __device__ double& at(const int& i, const int& j) {
    return m[vec_detail::position<2>(i, j)];
  }
  __host__ __device__ const double& at(const int& i, const int& j) const {
    return m[vec_detail::position<2>(i, j)];
  }
  __host__ __device__ double* data() { return m; }
  __host__ __device__ const double* data() const { return m; }

  __host__ __device__ cumat2 operator+(const cumat2& b) const {
    cumat2 r;
    for (int k = 0; k < 4; ++k) r.m[k] = m[k] + b.m[k];
    return r;
  }
  __host__ __device__ cumat2 operator-(const cumat2& b) const {
    cumat2 r;
    for (int k = 0; k < 4; ++k) r.m[k] = m[k] - b.m[k];
    return r;
  }
  // Matrix product: (A*B)(i, j) summed over k from 0 upwards.
  __host__ __device__ cumat2 operator*(const cumat2& b) const {
    cumat2 r;
    vec_detail::mat_mul<double, 2>(m, b.m, r.m);
    return r;
  }

  __host__ __device__ cumat2& operator+=(const cumat2& b) {
    for (int k = 0; k < 4; ++k) m[k] += b.m[k];
    return *this;
  }
  __host__ __device__ cumat2& operator-=(const cumat2& b) {
    for (int k = 0; k < 4; ++k) m[k] -= b.m[k];
    return *this;
  }
  __host__ __device__ cumat2& operator*=(const double& s) {
    for (int k = 0; k < 4; ++k) m[k] *= s;
    return *this;
  }
  __host__ __device__ cumat2& operator/=(const double& s) {
    for (int k = 0; k < 4; ++k) m[k] /= s;
    return *this;
  }
  // From the values both operands held before the call, so a *= a squares a.
  __host__ __device__ cumat2& operator*=(const cumat2& b) {
    *this = *this * b;
    return *this;
  }

  __host__ __device__ cumat2 transpose() const {
    cumat2 r;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) r.m[i + 2 * j] = m[j + 2 * i];
    return r;
  }

  // (a00*a11 + 0) - a01*a10
  __host__ __device__ double det() const { return (m[0] * m[3] + 0.0) - m[2] * m[1]; }
  // Four true divisions by the determinant d, each numerator's sign flipped first where
  // needed (so zero off-diagonals come out -0). Only d == 0 counts as singular and gives
  // four +infinity; a NaN d gives NaN elements.
  __host__ __device__ cumat2 inverse() const {
    const double d = det();
    if (d == 0.0) return cumat2(HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL);
    return cumat2(m[3] / d, (-m[2]) / d, (-m[1]) / d, m[0] / d);
  }
};

static_assert(sizeof(cumat2) == 32 && std::is_trivially_copyable<cumat2>::value,
              "cumat2 is 4 packed doubles, copied byte for byte");

__host__ __device__ inline cumat2 operator*(const cumat2& a, const double& s) {
  cumat2 r;
  for (int k = 0; k < 4; ++k) r.m[k] = a.m[k] * s;
  return r;
}
__host__ __device__ inline cumat2 operator*(const double& s, const cumat2& a) {
  cumat2 r;
  for (int k = 0; k < 4; ++k) r.m[k] = a.m[k] * s;
  return r;
}
__host__ __device__ inline cumat2 operator/(const cumat2& a, const double& s) {
  cumat2 r;
  for (int k = 0; k < 4; ++k) r.m[k] = a.m[k] / s;
  return r;
}
__host__ __device__ inline cumat2 operator-(const cumat2& a) {
  cumat2 r;
  for (int k = 0; k < 4; ++k) r.m[k] = -a.m[k];
  return r;
}
// Column vector: r_i = (a(i,0)*v.x + a(i,1)*v.y) + ..., summed left to right.
__host__ __device__ inline cuvec2 operator*(const cumat2& a, const cuvec2& v) {
  return cuvec2(a.m[0] * v.x + a.m[2] * v.y, a.m[1] * v.x + a.m[3] * v.y);
}
// Row vector: r_j = (v.x*a(0,j) + v.y*a(1,j)) + ..., summed left to right.
__host__ __device__ inline cuvec2 operator*(const cuvec2& v, const cumat2& a) {
  return cuvec2(v.x * a.m[0] + v.y * a.m[1], v.x * a.m[2] + v.y * a.m[3]);
}

// Rows (cos t, -sin t), (sin t, cos t): R*v turns v counterclockwise by t.
// The sine and cosine are single precision, of t rounded to float, so the elements carry
// float precision.
__host__ __device__ inline cumat2 cumat2_rot_from_angle(const double& t) {
  const float tf = static_cast<float>(t);
  const double c = ::cosf(tf), s = ::sinf(tf);
  return cumat2(c, -s, s, c);
}

// Self-check of the 2-vector logic; it has nothing to report and prints nothing.
void test_cuvec2_1();

}  // namespace zazavid
