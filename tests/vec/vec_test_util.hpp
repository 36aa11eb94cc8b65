// Generic access to the vector and matrix types for typed tests: element type, size, components
// read through the named members, and construction from arrays.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "zazavid/vec/cuvec2.hpp"
#include "zazavid/vec/cuvec2f.hpp"
#include "zazavid/vec/cuvec2i.hpp"
#include "zazavid/vec/cuvec3.hpp"
#include "zazavid/vec/cuvec3f.hpp"
#include "zazavid/vec/cuvec3i.hpp"
#include "zazavid/vec/cuvec4.hpp"
#include "zazavid/vec/cuvec4f.hpp"
#include "zazavid/vec/cuvec4i.hpp"

namespace vec_test {

template <class V>
using elem_t = std::remove_cv_t<std::remove_reference_t<decltype(std::declval<V&>().x)>>;
template <class V>
constexpr int dim = sizeof(V) / sizeof(elem_t<V>);
template <class V>
using comps_t = std::array<elem_t<V>, dim<V>>;

// The components x, y, z, w as far as the type goes, read by name.
template <class V>
comps_t<V> comps(const V& v) {
  if constexpr (dim<V> == 2) {
    return {v.x, v.y};
  } else if constexpr (dim<V> == 3) {
    return {v.x, v.y, v.z};
  } else {
    return {v.x, v.y, v.z, v.w};
  }
}

// The component constructor applied to c.
template <class V>
V make(const comps_t<V>& c) {
  return std::apply([](const auto&... e) { return V(e...); }, c);
}

// Converts a list of doubles into the vector's element type.
template <class V, class... D>
V vec(D... d) {
  static_assert(sizeof...(D) == dim<V>, "wrong component count");
  return V(static_cast<elem_t<V>>(d)...);
}

// The vector type of the same size and element as a matrix type.
template <class M>
struct vec_of;
template <>
struct vec_of<zazavid::cumat2> {
  using type = zazavid::cuvec2;
};
template <>
struct vec_of<zazavid::cumat2f> {
  using type = zazavid::cuvec2f;
};
template <>
struct vec_of<zazavid::cumat3> {
  using type = zazavid::cuvec3;
};
template <>
struct vec_of<zazavid::cumat3f> {
  using type = zazavid::cuvec3f;
};
template <>
struct vec_of<zazavid::cumat4> {
  using type = zazavid::cuvec4;
};
template <>
struct vec_of<zazavid::cumat4f> {
  using type = zazavid::cuvec4f;
};

template <class M>
using mvec_t = typename vec_of<M>::type;
template <class M>
using melem_t = elem_t<mvec_t<M>>;
template <class M>
constexpr int order = dim<mvec_t<M>>;
template <class M>
using elems_t = std::array<melem_t<M>, order<M> * order<M>>;

// The element constructor applied to row-major values.
template <class M>
M make_rows(const elems_t<M>& rows) {
  return std::apply([](const auto&... e) { return M(e...); }, rows);
}

// Element (i, j) read straight from storage, position i + n*j.
template <class M>
melem_t<M> el(const M& a, int i, int j) {
  return a.m[i + order<M> * j];
}

template <class T>
bool same_bits(T a, T b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// A deterministic matrix with entries spread over [-2, 2), distinct for each seed.
template <class M>
M sample(int seed) {
  M a;
  unsigned s = 12345u + 977u * static_cast<unsigned>(seed);
  for (int k = 0; k < order<M> * order<M>; ++k) {
    s = s * 1664525u + 1013904223u;
    a.m[k] = static_cast<melem_t<M>>(static_cast<double>(s >> 8) / 4194304.0 - 2.0);
  }
  return a;
}

// Lowest-rounding tolerance of the element type, scaled.
template <class T>
double tol(double scale) {
  return scale * (std::is_same<T, float>::value ? 1e-6 : 1e-14);
}

}  // namespace vec_test

using RealVectorTypes = ::testing::Types<zazavid::cuvec2, zazavid::cuvec2f, zazavid::cuvec3,
                                         zazavid::cuvec3f, zazavid::cuvec4, zazavid::cuvec4f>;
using AllVectorTypes = ::testing::Types<zazavid::cuvec2, zazavid::cuvec2f, zazavid::cuvec3,
                                        zazavid::cuvec3f, zazavid::cuvec4, zazavid::cuvec4f,
                                        zazavid::cuvec2i, zazavid::cuvec3i, zazavid::cuvec4i>;
using MatrixTypes = ::testing::Types<zazavid::cumat2, zazavid::cumat2f, zazavid::cumat3,
                                     zazavid::cumat3f, zazavid::cumat4, zazavid::cumat4f>;
