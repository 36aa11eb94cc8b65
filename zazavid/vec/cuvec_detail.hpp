// Formulas shared by the vector and matrix types of every precision: the matrix product, the
// 3x3 and 4x4 determinants and cofactors written out term by term, and the wrap-around integer
// arithmetic. Each type's header calls them and states its own rules (singular thresholds,
// precision of lengths and angles) itself.
#pragma once

#include "zazavid/util/veroz_runtime.hpp"

namespace zazavid {
namespace vec_detail {

// Storage position i + n*j of element (i, j), formed without overflow; a position outside
// 0 to n*n-1 gives 0.
template <int N>
__host__ __device__ inline int position(const int& i, const int& j) {
  const long long p = static_cast<long long>(i) + static_cast<long long>(N) * j;
  return (p >= 0 && p < N * N) ? static_cast<int>(p) : 0;
}

// Storage subscript: positions 0 to n*n-1, any other position gives 0.
template <int N>
__host__ __device__ inline int storage(const int& k) {
  return (k >= 0 && k < N * N) ? k : 0;
}

template <typename T, int K>
__host__ __device__ inline void fill(T* r, const T& v) {
  for (int k = 0; k < K; ++k) r[k] = v;
}

// r = a*b for column-major n x n matrices; r(i, j) = a(i,0)*b(0,j) + ... + a(i,n-1)*b(n-1,j),
// summed left to right, rows outer and columns inner. r must not alias a or b.
template <typename T, int N>
__host__ __device__ inline void mat_mul(const T* a, const T* b, T* r) {
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      T s = a[i] * b[N * j];
      for (int k = 1; k < N; ++k) s += a[i + N * k] * b[k + N * j];
      r[i + N * j] = s;
    }
  }
}

// 3x3 determinant of a column-major matrix: from 0, add a00*a11*a22, a01*a12*a20, a02*a10*a21,
// then subtract a11*a20*a02, a12*a21*a00, a22*a10*a01, each product formed left to right.
template <typename T>
__host__ __device__ inline T det3(const T* m) {
  const T a00 = m[0], a10 = m[1], a20 = m[2];
  const T a01 = m[3], a11 = m[4], a21 = m[5];
  const T a02 = m[6], a12 = m[7], a22 = m[8];
  T d = 0;
  d += a00 * a11 * a22;
  d += a01 * a12 * a20;
  d += a02 * a10 * a21;
  d -= a11 * a20 * a02;
  d -= a12 * a21 * a00;
  d -= a22 * a10 * a01;
  return d;
}

// r = the transposed cofactor matrix of m times the reciprocal rd (the inverse when rd = 1/det).
template <typename T>
__host__ __device__ inline void adjugate3_scaled(const T* m, const T& rd, T* r) {
  const T a00 = m[0], a10 = m[1], a20 = m[2];
  const T a01 = m[3], a11 = m[4], a21 = m[5];
  const T a02 = m[6], a12 = m[7], a22 = m[8];
  r[0] = (a11 * a22 - a21 * a12) * rd;
  r[1] = -(a10 * a22 - a12 * a20) * rd;
  r[2] = (a10 * a21 - a20 * a11) * rd;
  r[3] = -(a01 * a22 - a02 * a21) * rd;
  r[4] = (a00 * a22 - a02 * a20) * rd;
  r[5] = -(a00 * a21 - a01 * a20) * rd;
  r[6] = (a01 * a12 - a02 * a11) * rd;
  r[7] = -(a00 * a12 - a02 * a10) * rd;
  r[8] = (a00 * a11 - a01 * a10) * rd;
}

// 4x4 determinant of a column-major matrix: the 24 signed products of four elements, one per
// permutation of the columns (in lexicographic order), accumulated left to right.
template <typename T>
__host__ __device__ inline T det4(const T* m) {
  const T a00 = m[0], a10 = m[1], a20 = m[2], a30 = m[3];
  const T a01 = m[4], a11 = m[5], a21 = m[6], a31 = m[7];
  const T a02 = m[8], a12 = m[9], a22 = m[10], a32 = m[11];
  const T a03 = m[12], a13 = m[13], a23 = m[14], a33 = m[15];
  T d = a00 * a11 * a22 * a33;
  d -= a00 * a11 * a23 * a32;
  d -= a00 * a12 * a21 * a33;
  d += a00 * a12 * a23 * a31;
  d += a00 * a13 * a21 * a32;
  d -= a00 * a13 * a22 * a31;
  d -= a01 * a10 * a22 * a33;
  d += a01 * a10 * a23 * a32;
  d += a01 * a12 * a20 * a33;
  d -= a01 * a12 * a23 * a30;
  d -= a01 * a13 * a20 * a32;
  d += a01 * a13 * a22 * a30;
  d += a02 * a10 * a21 * a33;
  d -= a02 * a10 * a23 * a31;
  d -= a02 * a11 * a20 * a33;
  d += a02 * a11 * a23 * a30;
  d += a02 * a13 * a20 * a31;
  d -= a02 * a13 * a21 * a30;
  d -= a03 * a10 * a21 * a32;
  d += a03 * a10 * a22 * a31;
  d += a03 * a11 * a20 * a32;
  d -= a03 * a11 * a22 * a30;
  d -= a03 * a12 * a20 * a31;
  d += a03 * a12 * a21 * a30;
  return d;
}

// Cofactor of element (R, C) of a column-major 4x4 matrix: the determinant of the 3x3 minor left
// when row R and column C are struck out, as six triple products, negated when R + C is odd.
template <int R, int C, typename T>
__host__ __device__ inline T cofactor4(const T* m) {
  constexpr int r0 = R == 0 ? 1 : 0, r1 = R <= 1 ? 2 : 1, r2 = R <= 2 ? 3 : 2;
  constexpr int c0 = C == 0 ? 1 : 0, c1 = C <= 1 ? 2 : 1, c2 = C <= 2 ? 3 : 2;
  const T b00 = m[r0 + 4 * c0], b01 = m[r0 + 4 * c1], b02 = m[r0 + 4 * c2];
  const T b10 = m[r1 + 4 * c0], b11 = m[r1 + 4 * c1], b12 = m[r1 + 4 * c2];
  const T b20 = m[r2 + 4 * c0], b21 = m[r2 + 4 * c1], b22 = m[r2 + 4 * c2];
  T d = b00 * b11 * b22;
  d += b01 * b12 * b20;
  d += b02 * b10 * b21;
  d -= b02 * b11 * b20;
  d -= b00 * b12 * b21;
  d -= b01 * b10 * b22;
  return (R + C) % 2 == 0 ? d : -d;
}

// r(i, j) = cofactor (j, i) of m times rd, for column-major 4x4 matrices.
template <typename T>
__host__ __device__ inline void adjugate4_scaled(const T* m, const T& rd, T* r) {
  r[0] = cofactor4<0, 0>(m) * rd;
  r[1] = cofactor4<0, 1>(m) * rd;
  r[2] = cofactor4<0, 2>(m) * rd;
  r[3] = cofactor4<0, 3>(m) * rd;
  r[4] = cofactor4<1, 0>(m) * rd;
  r[5] = cofactor4<1, 1>(m) * rd;
  r[6] = cofactor4<1, 2>(m) * rd;
  r[7] = cofactor4<1, 3>(m) * rd;
  r[8] = cofactor4<2, 0>(m) * rd;
  r[9] = cofactor4<2, 1>(m) * rd;
  r[10] = cofactor4<2, 2>(m) * rd;
  r[11] = cofactor4<2, 3>(m) * rd;
  r[12] = cofactor4<3, 0>(m) * rd;
  r[13] = cofactor4<3, 1>(m) * rd;
  r[14] = cofactor4<3, 2>(m) * rd;
  r[15] = cofactor4<3, 3>(m) * rd;
}

// 32-bit two's complement arithmetic taken modulo 2^32 through unsigned operations, so that no
// signed overflow occurs.
__host__ __device__ inline int wrap_add(const int& a, const int& b) {
  return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}
__host__ __device__ inline int wrap_sub(const int& a, const int& b) {
  return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b));
}
__host__ __device__ inline int wrap_mul(const int& a, const int& b) {
  return static_cast<int>(static_cast<unsigned>(a) * static_cast<unsigned>(b));
}
__host__ __device__ inline int wrap_neg(const int& a) {
  return static_cast<int>(0u - static_cast<unsigned>(a));
}

// Quotient truncated toward zero. The divisions callers must avoid still give a value rather
// than trap: a zero divisor gives 0, the most negative int divided by -1 wraps to itself.
__host__ __device__ inline int quot(const int& a, const int& b) {
  if (b == 0) return 0;
  if (b == -1) return wrap_neg(a);
  return a / b;
}

}  // namespace vec_detail
}  // namespace zazavid
