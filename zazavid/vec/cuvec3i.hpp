// cuvec3i: the 3-vector of 32-bit ints, a plain value type for host and device code.
// Every operation is defined inline here, so calls from any unit cost only their arithmetic.
#pragma once

#include <type_traits>

#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/vec/cuvec_detail.hpp"

namespace zazavid {

// Three-component integer arithmetic in which each result component depends only on the matching
// operand components or a shared scalar. The work goes through the vec_detail helpers instead of
// the built-in operators, because signed overflow is undefined behaviour in C++. Binary operators
// return a new vector, while the compound assignments update the object in place and return it for
// chaining.
struct cuvec3i {
  int x, y, z;

  // Zeroes the components, which plain int members would otherwise leave indeterminate.
  __host__ __device__ cuvec3i() : x(0), y(0), z(0) {}
  __host__ __device__ cuvec3i(const int& vx, const int& vy, const int& vz) : x(vx), y(vy), z(vz) {}
  // Defaulted so that the type stays trivially copyable; a destructor with its own body would fail
  // the static_assert below.
  ~cuvec3i() = default;

  // Index 0, 1, 2 reach x, y, z; every other index, negative ones included, reaches x.
  __host__ __device__ int& operator[](const int& i) { return i == 1 ? y : (i == 2 ? z : x); }
  __host__ __device__ const int& operator[](const int& i) const {
    return i == 1 ? y : (i == 2 ? z : x);
  }

  // Sums, differences and products wrap modulo 2^32.
  __host__ __device__ cuvec3i operator+(const cuvec3i& b) const {
    // For example, 2147483647 + 1 in a component gives -2147483648.
    return cuvec3i(vec_detail::wrap_add(x, b.x), vec_detail::wrap_add(y, b.y),
                   vec_detail::wrap_add(z, b.z));
  }
  __host__ __device__ cuvec3i operator-(const cuvec3i& b) const {
    return cuvec3i(vec_detail::wrap_sub(x, b.x), vec_detail::wrap_sub(y, b.y),
                   vec_detail::wrap_sub(z, b.z));
  }
  // Element-wise, neither a dot nor a cross product: (1, 2, 3) * (4, 5, 6) = (4, 10, 18).
  __host__ __device__ cuvec3i operator*(const cuvec3i& b) const {
    return cuvec3i(vec_detail::wrap_mul(x, b.x), vec_detail::wrap_mul(y, b.y),
                   vec_detail::wrap_mul(z, b.z));
  }
  // Quotients truncate toward zero.
  __host__ __device__ cuvec3i operator/(const cuvec3i& b) const {
    // For example, (-7, 7, 9) / (2, -2, 3) = (-3, -3, 3).
    return cuvec3i(vec_detail::quot(x, b.x), vec_detail::quot(y, b.y), vec_detail::quot(z, b.z));
  }

  // Each component reads only its own counterpart, so v += v correctly doubles v.
  __host__ __device__ cuvec3i& operator+=(const cuvec3i& b) {
    x = vec_detail::wrap_add(x, b.x);
    y = vec_detail::wrap_add(y, b.y);
    z = vec_detail::wrap_add(z, b.z);
    return *this;
  }
  __host__ __device__ cuvec3i& operator-=(const cuvec3i& b) {
    x = vec_detail::wrap_sub(x, b.x);
    y = vec_detail::wrap_sub(y, b.y);
    z = vec_detail::wrap_sub(z, b.z);
    return *this;
  }
  __host__ __device__ cuvec3i& operator*=(const int& s) {
    x = vec_detail::wrap_mul(x, s);
    y = vec_detail::wrap_mul(y, s);
    z = vec_detail::wrap_mul(z, s);
    return *this;
  }
  __host__ __device__ cuvec3i& operator/=(const int& s) {
    x = vec_detail::quot(x, s);
    y = vec_detail::quot(y, s);
    z = vec_detail::quot(z, s);
    return *this;
  }
};

// Adding a member, a virtual function or padding stops the build here.
static_assert(sizeof(cuvec3i) == 12 && std::is_trivially_copyable<cuvec3i>::value,
              "cuvec3i is three packed ints, copied byte for byte");

__host__ __device__ inline cuvec3i operator*(const cuvec3i& v, const int& s) {
  return cuvec3i(vec_detail::wrap_mul(v.x, s), vec_detail::wrap_mul(v.y, s),
                 vec_detail::wrap_mul(v.z, s));
}
// Wrapping products commute, so s * v equals v * s even on overflow.
__host__ __device__ inline cuvec3i operator*(const int& s, const cuvec3i& v) {
  return cuvec3i(vec_detail::wrap_mul(v.x, s), vec_detail::wrap_mul(v.y, s),
                 vec_detail::wrap_mul(v.z, s));
}
__host__ __device__ inline cuvec3i operator/(const cuvec3i& v, const int& s) {
  return cuvec3i(vec_detail::quot(v.x, s), vec_detail::quot(v.y, s), vec_detail::quot(v.z, s));
}
// The scalar is the dividend for each component: 12 / (2, 3, 5) = (6, 4, 2).
__host__ __device__ inline cuvec3i operator/(const int& s, const cuvec3i& v) {
  return cuvec3i(vec_detail::quot(s, v.x), vec_detail::quot(s, v.y), vec_detail::quot(s, v.z));
}
// The most negative int negates to itself.
__host__ __device__ inline cuvec3i operator-(const cuvec3i& v) {
  return cuvec3i(vec_detail::wrap_neg(v.x), vec_detail::wrap_neg(v.y), vec_detail::wrap_neg(v.z));
}

}  // namespace zazavid
