// cuvec2i: the 2-vector of 32-bit ints, a plain value type for host and device code.
// Every operation is defined inline here, so calls from any unit cost only their arithmetic.
#pragma once

#include <type_traits>

#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/vec/cuvec_detail.hpp"

namespace zazavid {

struct cuvec2i {
  int x, y;

  __host__ __device__ cuvec2i() : x(0), y(0) {}
  __host__ __device__ cuvec2i(const int& vx, const int& vy) : x(vx), y(vy) {}
  ~cuvec2i() = default;

  // Index 0, 1 reach x, y; every other index, negative ones included, reaches x.
  __host__ __device__ int& operator[](const int& i) { return i == 1 ? y : x; }
  __host__ __device__ const int& operator[](const int& i) const { return i == 1 ? y : x; }

  // Sums, differences and products wrap modulo 2^32.
  __host__ __device__ cuvec2i operator+(const cuvec2i& b) const {
    return cuvec2i(vec_detail::wrap_add(x, b.x), vec_detail::wrap_add(y, b.y));
  }
  __host__ __device__ cuvec2i operator-(const cuvec2i& b) const {
    return cuvec2i(vec_detail::wrap_sub(x, b.x), vec_detail::wrap_sub(y, b.y));
  }
  __host__ __device__ cuvec2i operator*(const cuvec2i& b) const {
    return cuvec2i(vec_detail::wrap_mul(x, b.x), vec_detail::wrap_mul(y, b.y));
  }
  // Quotients truncate toward zero.
  __host__ __device__ cuvec2i operator/(const cuvec2i& b) const {
    return cuvec2i(vec_detail::quot(x, b.x), vec_detail::quot(y, b.y));
  }

  __host__ __device__ cuvec2i& operator+=(const cuvec2i& b) {
    x = vec_detail::wrap_add(x, b.x);
    y = vec_detail::wrap_add(y, b.y);
    return *this;
  }
  __host__ __device__ cuvec2i& operator-=(const cuvec2i& b) {
    x = vec_detail::wrap_sub(x, b.x);
    y = vec_detail::wrap_sub(y, b.y);
    return *this;
  }
  __host__ __device__ cuvec2i& operator*=(const int& s) {
    x = vec_detail::wrap_mul(x, s);
    y = vec_detail::wrap_mul(y, s);
    return *this;
  }
  __host__ __device__ cuvec2i& operator/=(const int& s) {
    x = vec_detail::quot(x, s);
    y = vec_detail::quot(y, s);
    return *this;
  }
};

static_assert(sizeof(cuvec2i) == 8 && std::is_trivially_copyable<cuvec2i>::value,
              "cuvec2i is two packed ints, copied byte for byte");

__host__ __device__ inline cuvec2i operator*(const cuvec2i& v, const int& s) {
  return cuvec2i(vec_detail::wrap_mul(v.x, s), vec_detail::wrap_mul(v.y, s));
}
__host__ __device__ inline cuvec2i operator*(const int& s, const cuvec2i& v) {
  return cuvec2i(vec_detail::wrap_mul(v.x, s), vec_detail::wrap_mul(v.y, s));
}
__host__ __device__ inline cuvec2i operator/(const cuvec2i& v, const int& s) {
  return cuvec2i(vec_detail::quot(v.x, s), vec_detail::quot(v.y, s));
}
__host__ __device__ inline cuvec2i operator/(const int& s, const cuvec2i& v) {
  return cuvec2i(vec_detail::quot(s, v.x), vec_detail::quot(s, v.y));
}
// The most negative int negates to itself.
__host__ __device__ inline cuvec2i operator-(const cuvec2i& v) {
  return cuvec2i(vec_detail::wrap_neg(v.x), vec_detail::wrap_neg(v.y));
}

}  // namespace zazavid
