// cuvec4i: the 4-vector of 32-bit ints, a plain value type for host and device code.
// Every operation is defined inline here, so calls from any unit cost only their arithmetic.
#pragma once

#include <type_traits>

#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/vec/cuvec_detail.hpp"

namespace zazavid {

// Does integer arithmetic component by component, with the arithmetic operators handing matching
// components to the vec_detail helpers, which settle overflow and zero divisors. The binary
// operators build a new vector, while the compound ones write into the left operand and return it,
// so calls can be chained. Compound addition and subtraction take a vector, but compound
// multiplication and division take one int. The scalar operators after the struct are free
// functions, which lets the int stand on the left.
struct cuvec4i {
  int x, y, z, w;

  __host__ __device__ cuvec4i() : x(0), y(0), z(0), w(0) {}
  __host__ __device__ cuvec4i(const int& vx, const int& vy, const int& vz, const int& vw)
      : x(vx), y(vy), z(vz), w(vw) {}
  // Defaulting the destructor here keeps the type trivially copyable; a body, even an empty one,
  // would fail the assertion below the struct.
  ~cuvec4i() = default;

  // Index 0, 1, 2, 3 reach x, y, z, w; every other index, negative ones included, reaches x.
  __host__ __device__ int& operator[](const int& i) {
    // Returns a reference to the member itself, so v[2] = 7 sets z. The final branch serves index
    // 0 and the out-of-range ones alike, so v[4] = 7 overwrites x.
    return i == 1 ? y : (i == 2 ? z : (i == 3 ? w : x));
  }
  __host__ __device__ const int& operator[](const int& i) const {
    return i == 1 ? y : (i == 2 ? z : (i == 3 ? w : x));
  }

  // Sums, differences and products wrap modulo 2^32.
  __host__ __device__ cuvec4i operator+(const cuvec4i& b) const {
    return cuvec4i(vec_detail::wrap_add(x, b.x), vec_detail::wrap_add(y, b.y),
                   vec_detail::wrap_add(z, b.z), vec_detail::wrap_add(w, b.w));
  }
  __host__ __device__ cuvec4i operator-(const cuvec4i& b) const {
    return cuvec4i(vec_detail::wrap_sub(x, b.x), vec_detail::wrap_sub(y, b.y),
                   vec_detail::wrap_sub(z, b.z), vec_detail::wrap_sub(w, b.w));
  }
  __host__ __device__ cuvec4i operator*(const cuvec4i& b) const {
    // Componentwise, not a dot product: (1, 2, 3, 4) * (5, 6, 7, 8) gives (5, 12, 21, 32).
    return cuvec4i(vec_detail::wrap_mul(x, b.x), vec_detail::wrap_mul(y, b.y),
                   vec_detail::wrap_mul(z, b.z), vec_detail::wrap_mul(w, b.w));
  }
  // Quotients truncate toward zero.
  __host__ __device__ cuvec4i operator/(const cuvec4i& b) const {
    // A zero divisor yields 0 in its own component only: (7, -7, 9, 5) / (2, 2, 0, -1) gives (3,
    // -3, 0, -5).
    return cuvec4i(vec_detail::quot(x, b.x), vec_detail::quot(y, b.y), vec_detail::quot(z, b.z),
                   vec_detail::quot(w, b.w));
  }

  __host__ __device__ cuvec4i& operator+=(const cuvec4i& b) {
    // Each line reads only the component of b that it updates here, so v += v correctly doubles v.
    x = vec_detail::wrap_add(x, b.x);
    y = vec_detail::wrap_add(y, b.y);
    z = vec_detail::wrap_add(z, b.z);
    w = vec_detail::wrap_add(w, b.w);
    return *this;
  }
  __host__ __device__ cuvec4i& operator-=(const cuvec4i& b) {
    x = vec_detail::wrap_sub(x, b.x);
    y = vec_detail::wrap_sub(y, b.y);
    z = vec_detail::wrap_sub(z, b.z);
    w = vec_detail::wrap_sub(w, b.w);
    return *this;
  }
  __host__ __device__ cuvec4i& operator*=(const int& s) {
    x = vec_detail::wrap_mul(x, s);
    y = vec_detail::wrap_mul(y, s);
    z = vec_detail::wrap_mul(z, s);
    w = vec_detail::wrap_mul(w, s);
    return *this;
  }
  __host__ __device__ cuvec4i& operator/=(const int& s) {
    x = vec_detail::quot(x, s);
    y = vec_detail::quot(y, s);
    z = vec_detail::quot(z, s);
    w = vec_detail::quot(w, s);
    return *this;
  }
};

// Adding a member or a virtual function breaks the build here, before any code relying on the
// 16-byte layout can misread it.
static_assert(sizeof(cuvec4i) == 16 && std::is_trivially_copyable<cuvec4i>::value,
              "cuvec4i is four packed ints, copied byte for byte");

__host__ __device__ inline cuvec4i operator*(const cuvec4i& v, const int& s) {
  return cuvec4i(vec_detail::wrap_mul(v.x, s), vec_detail::wrap_mul(v.y, s),
                 vec_detail::wrap_mul(v.z, s), vec_detail::wrap_mul(v.w, s));
}
__host__ __device__ inline cuvec4i operator*(const int& s, const cuvec4i& v) {
  return cuvec4i(vec_detail::wrap_mul(v.x, s), vec_detail::wrap_mul(v.y, s),
                 vec_detail::wrap_mul(v.z, s), vec_detail::wrap_mul(v.w, s));
}
__host__ __device__ inline cuvec4i operator/(const cuvec4i& v, const int& s) {
  return cuvec4i(vec_detail::quot(v.x, s), vec_detail::quot(v.y, s), vec_detail::quot(v.z, s),
                 vec_detail::quot(v.w, s));
}
__host__ __device__ inline cuvec4i operator/(const int& s, const cuvec4i& v) {
  // The components are the divisors here: 12 / (5, 0, -1, -7) gives (2, 0, -12, -1).
  return cuvec4i(vec_detail::quot(s, v.x), vec_detail::quot(s, v.y), vec_detail::quot(s, v.z),
                 vec_detail::quot(s, v.w));
}
// The most negative int negates to itself.
__host__ __device__ inline cuvec4i operator-(const cuvec4i& v) {
  return cuvec4i(vec_detail::wrap_neg(v.x), vec_detail::wrap_neg(v.y), vec_detail::wrap_neg(v.z),
                 vec_detail::wrap_neg(v.w));
}

}  // namespace zazavid
