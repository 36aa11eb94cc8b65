// cuvec2f: the single-precision 2-vector and the 2x2 matrix cumat2f, plain value types for host and
// device code. Every operation is defined inline here, so calls from any unit cost only their
// arithmetic.
#pragma once

#include <cmath>
#include <type_traits>

#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/vec/cuvec_detail.hpp"

namespace zazavid {

struct cuvec2f {
  float x, y;

  __host__ __device__ cuvec2f() : x(0.0f), y(0.0f) {}
  __host__ __device__ cuvec2f(const float& vx, const float& vy) : x(vx), y(vy) {}
  ~cuvec2f() = default;

  // Index 0, 1 reach x, y; every other index, negative ones included, reaches x.
  __host__ __device__ float& operator[](const int& i) { return i == 1 ? y : x; }
  __host__ __device__ const float& operator[](const int& i) const { return i == 1 ? y : x; }

  __host__ __device__ cuvec2f operator+(const cuvec2f& b) const {
    return cuvec2f(x + b.x, y + b.y);
  }
  __host__ __device__ cuvec2f operator-(const cuvec2f& b) const {
    return cuvec2f(x - b.x, y - b.y);
  }
  // Element-wise product and quotient.
  __host__ __device__ cuvec2f operator*(const cuvec2f& b) const {
    return cuvec2f(x * b.x, y * b.y);
  }
  __host__ __device__ cuvec2f operator/(const cuvec2f& b) const {
    return cuvec2f(x / b.x, y / b.y);
  }

  __host__ __device__ cuvec2f& operator+=(const cuvec2f& b) {
    x += b.x;
    y += b.y;
    return *this;
  }
  __host__ __device__ cuvec2f& operator-=(const cuvec2f& b) {
    x -= b.x;
    y -= b.y;
    return *this;
  }
  __host__ __device__ cuvec2f& operator*=(const float& s) {
    x *= s;
    y *= s;
    return *this;
  }
  __host__ __device__ cuvec2f& operator/=(const float& s) {
    x /= s;
    y /= s;
    return *this;
  }
};

static_assert(sizeof(cuvec2f) == 8 && std::is_trivially_copyable<cuvec2f>::value,
              "cuvec2f is two packed floats, copied byte for byte");

__host__ __device__ inline cuvec2f operator*(const cuvec2f& v, const float& s) {
  return cuvec2f(v.x * s, v.y * s);
}
__host__ __device__ inline cuvec2f operator*(const float& s, const cuvec2f& v) {
  return cuvec2f(v.x * s, v.y * s);
}
// Two true divisions, never a multiplication by the reciprocal.
__host__ __device__ inline cuvec2f operator/(const cuvec2f& v, const float& s) {
  return cuvec2f(v.x / s, v.y / s);
}
__host__ __device__ inline cuvec2f operator/(const float& s, const cuvec2f& v) {
  return cuvec2f(s / v.x, s / v.y);
}
__host__ __device__ inline cuvec2f operator-(const cuvec2f& v) { return cuvec2f(-v.x, -v.y); }

// a.x * b.x + a.y * b.y
__host__ __device__ inline float cuvec2f_dot(const cuvec2f& a, const cuvec2f& b) {
  return a.x * b.x + a.y * b.y;
}

// The scalar a.x*b.y - a.y*b.x: positive when b lies counterclockwise of a.
__host__ __device__ inline float cuvec2f_cross(const cuvec2f& a, const cuvec2f& b) {
  return a.x * b.y - a.y * b.x;
}

// No rescaling: components above about 1.84e19 overflow the squares to +infinity.
__host__ __device__ inline float cuvec2f_norm(const cuvec2f& v) {
  return ::sqrtf(v.x * v.x + v.y * v.y);
}

// The unit vector; (0, 0) when the length is zero or NaN.
__host__ __device__ inline cuvec2f cuvec2f_normalize(const cuvec2f& v) {
  const float n = cuvec2f_norm(v);
  if (n > 0.0f) return cuvec2f(v.x / n, v.y / n);
  return cuvec2f();
}

// a projected onto the direction of b; (0, 0) when b has no positive length.
__host__ __device__ inline cuvec2f cuvec2f_proj(const cuvec2f& a, const cuvec2f& b) {
  const cuvec2f u = cuvec2f_normalize(b);
  const float d = cuvec2f_dot(a, u);
  return cuvec2f(u.x * d, u.y * d);
}

// 2x2 matrix of floats, stored column-major: element (i, j) at position i + 2*j.
struct cumat2f {
  float m[4];

  __host__ __device__ cumat2f() : m{} {}
  // Elements row by row (a01 is row 0, column 1), stored column-major.
  __host__ __device__ cumat2f(const float& a00, const float& a01, const float& a10,
                              const float& a11)
      : m{a00, a10, a01, a11} {}
  // 4 elements in storage (column-major) order, unlike the element constructor.
  __host__ __device__ cumat2f(const float* p) : m{p[0], p[1], p[2], p[3]} {}
  ~cumat2f() = default;

  // Positions 0 to 3; any other position, negative ones included, reaches position 0.
  __host__ __device__ float& operator[](const int& k) { return m[vec_detail::storage<2>(k)]; }
  __host__ __device__ const float& operator[](const int& k) const {
    return m[vec_detail::storage<2>(k)];
  }
  // Row i, column j: position i + 2*j, checked only as a combined position.
  __host__ __device__ float& operator()(const int& i, const int& j) {
    return m[vec_detail::position<2>(i, j)];
  }
  __host__ __device__ const float& operator()(const int& i, const int& j) const {
    return m[vec_detail::position<2>(i, j)];
  }
  __host__ __device__ float& at(const int& i, const int& j) {
    return m[vec_detail::position<2>(i, j)];
  }
  __host__ __device__ const float& at(const int& i, const int& j) const {
    return m[vec_detail::position<2>(i, j)];
  }
  __host__ __device__ float* data() { return m; }
  __host__ __device__ const float* data() const { return m; }

  __host__ __device__ cumat2f operator+(const cumat2f& b) const {
    cumat2f r;
    for (int k = 0; k < 4; ++k) r.m[k] = m[k] + b.m[k];
    return r;
  }
  __host__ __device__ cumat2f operator-(const cumat2f& b) const {
    cumat2f r;
    for (int k = 0; k < 4; ++k) r.m[k] = m[k] - b.m[k];
    return r;
  }
  // Matrix product: (A*B)(i, j) summed over k from 0 upwards.
  __host__ __device__ cumat2f operator*(const cumat2f& b) const {
    cumat2f r;
    vec_detail::mat_mul<float, 2>(m, b.m, r.m);
    return r;
  }

  __host__ __device__ cumat2f& operator+=(const cumat2f& b) {
    for (int k = 0; k < 4; ++k) m[k] += b.m[k];
    return *this;
  }
  __host__ __device__ cumat2f& operator-=(const cumat2f& b) {
    for (int k = 0; k < 4; ++k) m[k] -= b.m[k];
    return *this;
  }
  __host__ __device__ cumat2f& operator*=(const float& s) {
    for (int k = 0; k < 4; ++k) m[k] *= s;
    return *this;
  }
  __host__ __device__ cumat2f& operator/=(const float& s) {
    for (int k = 0; k < 4; ++k) m[k] /= s;
    return *this;
  }
  // From the values both operands held before the call, so a *= a squares a.
  __host__ __device__ cumat2f& operator*=(const cumat2f& b) {
    *this = *this * b;
    return *this;
  }

  __host__ __device__ cumat2f transpose() const {
    cumat2f r;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) r.m[i + 2 * j] = m[j + 2 * i];
    return r;
  }

  // (a00*a11 + 0) - a01*a10
  __host__ __device__ float det() const { return (m[0] * m[3] + 0.0f) - m[2] * m[1]; }
  // Four true divisions by the determinant d, each numerator's sign flipped first where
  // needed (so zero off-diagonals come out -0). Only d == 0 counts as singular and gives
  // four +infinity; a NaN d gives NaN elements.
  __host__ __device__ cumat2f inverse() const {
    const float d = det();
    if (d == 0.0f) return cumat2f(HUGE_VALF, HUGE_VALF, HUGE_VALF, HUGE_VALF);
    return cumat2f(m[3] / d, (-m[2]) / d, (-m[1]) / d, m[0] / d);
  }
};

static_assert(sizeof(cumat2f) == 16 && std::is_trivially_copyable<cumat2f>::value,
              "cumat2f is 4 packed floats, copied byte for byte");

__host__ __device__ inline cumat2f operator*(const cumat2f& a, const float& s) {
  cumat2f r;
  for (int k = 0; k < 4; ++k) r.m[k] = a.m[k] * s;
  return r;
}
__host__ __device__ inline cumat2f operator*(const float& s, const cumat2f& a) {
  cumat2f r;
  for (int k = 0; k < 4; ++k) r.m[k] = a.m[k] * s;
  return r;
}
__host__ __device__ inline cumat2f operator/(const cumat2f& a, const float& s) {
  cumat2f r;
  for (int k = 0; k < 4; ++k) r.m[k] = a.m[k] / s;
  return r;
}
__host__ __device__ inline cumat2f operator-(const cumat2f& a) {
  cumat2f r;
  for (int k = 0; k < 4; ++k) r.m[k] = -a.m[k];
  return r;
}
// Column vector: r_i = (a(i,0)*v.x + a(i,1)*v.y) + ..., summed left to right.
__host__ __device__ inline cuvec2f operator*(const cumat2f& a, const cuvec2f& v) {
  return cuvec2f(a.m[0] * v.x + a.m[2] * v.y, a.m[1] * v.x + a.m[3] * v.y);
}
// Row vector: r_j = (v.x*a(0,j) + v.y*a(1,j)) + ..., summed left to right.
__host__ __device__ inline cuvec2f operator*(const cuvec2f& v, const cumat2f& a) {
  return cuvec2f(v.x * a.m[0] + v.y * a.m[1], v.x * a.m[2] + v.y * a.m[3]);
}

// Rows (cos t, -sin t), (sin t, cos t): R*v turns v counterclockwise by t.
__host__ __device__ inline cumat2f cumat2f_rot_from_angle(const float& t) {
  const float c = ::cosf(t), s = ::sinf(t);
  return cumat2f(c, -s, s, c);
}

// Self-check of the 2-vector logic; it has nothing to report and prints nothing.
void test_cuvec2f_1();

}  // namespace zazavid
