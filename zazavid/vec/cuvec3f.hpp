// cuvec3f: the single-precision 3-vector, a plain value type for host and device code.
// Every operation is defined inline here, so calls from any unit cost only their arithmetic.
#pragma once

#include <cmath>

#include "zazavid/util/veroz_runtime.hpp"

namespace zazavid {

struct cuvec3f {
  float x, y, z;

  __host__ __device__ cuvec3f() : x(0.0f), y(0.0f), z(0.0f) {}
  __host__ __device__ cuvec3f(const float& vx, const float& vy, const float& vz)
      : x(vx), y(vy), z(vz) {}
  ~cuvec3f() = default;

  // Index 0, 1, 2 reach x, y, z; every other index reaches x.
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

static_assert(sizeof(cuvec3f) == 12, "cuvec3f is three packed floats");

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

// (a.x*b.x + a.y*b.y) + a.z*b.z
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

// The unit vector; (0,0,0) when the length is zero or NaN.
__host__ __device__ inline cuvec3f cuvec3f_normalize(const cuvec3f& v) {
  const float n = cuvec3f_norm(v);
  if (n > 0.0f) return cuvec3f(v.x / n, v.y / n, v.z / n);
  return cuvec3f();
}

// a projected onto the direction of b; (0,0,0) when b has no positive length.
__host__ __device__ inline cuvec3f cuvec3f_proj(const cuvec3f& a, const cuvec3f& b) {
  const cuvec3f u = cuvec3f_normalize(b);
  const float d = cuvec3f_dot(a, u);
  return cuvec3f(u.x * d, u.y * d, u.z * d);
}

// Self-check of the vector logic; it has nothing to report and prints nothing.
void test_cudavectf_logic1();

}  // namespace zazavid
