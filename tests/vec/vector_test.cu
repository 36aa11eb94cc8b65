// The vector pattern across every family: storage, subscripts, element-wise arithmetic, and the
// dot product, length, unit vector, projection and cross products of the real types.
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>

#include "tests/support/test_support.hpp"
#include "tests/vec/vec_test_util.hpp"

namespace {

using namespace vec_test;
using zazavid::cuvec2;
using zazavid::cuvec2f;
using zazavid::cuvec3;
using zazavid::cuvec3f;
using zazavid::cuvec4;
using zazavid::cuvec4f;

// The free functions of each real vector type under one name.
template <class V>
struct fns;
#define VEC_TEST_FNS(V)                                   \
  template <>                                             \
  struct fns<zazavid::V> {                                \
    static constexpr auto dot = &zazavid::V##_dot;        \
    static constexpr auto norm = &zazavid::V##_norm;      \
    static constexpr auto unit = &zazavid::V##_normalize; \
    static constexpr auto proj = &zazavid::V##_proj;      \
  };
VEC_TEST_FNS(cuvec2)
VEC_TEST_FNS(cuvec2f)
VEC_TEST_FNS(cuvec3)
VEC_TEST_FNS(cuvec3f)
VEC_TEST_FNS(cuvec4)
VEC_TEST_FNS(cuvec4f)
#undef VEC_TEST_FNS

template <class V>
class AnyVector : public ::testing::Test {};
TYPED_TEST_SUITE(AnyVector, AllVectorTypes);

template <class V>
class RealVector : public ::testing::Test {};
TYPED_TEST_SUITE(RealVector, RealVectorTypes);

TYPED_TEST(AnyVector, StorageOrderAndSubscripts) {
  using V = TypeParam;
  using T = elem_t<V>;
  constexpr int n = dim<V>;
  static_assert(sizeof(V) == n * sizeof(T), "nothing stored beyond the components");

  EXPECT_EQ(comps(V()), comps_t<V>{}) << "default is all zero";
  comps_t<V> c;
  for (int k = 0; k < n; ++k) c[k] = static_cast<T>(k + 1);
  V v = make<V>(c);
  EXPECT_EQ(comps(v), c) << "components in constructor order";
  T raw[n];
  std::memcpy(raw, &v, sizeof v);
  for (int k = 0; k < n; ++k) EXPECT_EQ(raw[k], c[k]) << "packed x, y, z, w at position " << k;

  const V& cv = v;
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(reinterpret_cast<const char*>(&v[k]) - reinterpret_cast<const char*>(&v),
              static_cast<long>(k * sizeof(T)))
        << "index " << k;
    EXPECT_EQ(&cv[k], &v[k]) << k;
  }
  // Out-of-range indices reach x, and writing through them touches nothing else.
  for (int k : {n, -1, 100, INT_MIN, INT_MAX}) {
    EXPECT_EQ(&v[k], &v.x) << k;
    EXPECT_EQ(&cv[k], &v.x) << k;
  }
  v[n] = static_cast<T>(42);
  c[0] = static_cast<T>(42);
  EXPECT_EQ(comps(v), c);
}

TYPED_TEST(AnyVector, ElementWiseOperatorsRouteEachComponent) {
  using V = TypeParam;
  using T = elem_t<V>;
  constexpr int n = dim<V>;
  comps_t<V> a{}, b{};
  const T av[] = {7, -7, 9, 100}, bv[] = {2, -2, 4, -3};
  for (int k = 0; k < n; ++k) {
    a[k] = av[k];
    b[k] = bv[k];
  }
  const V va = make<V>(a), vb = make<V>(b);
  const T s = 3;
  comps_t<V> sum, diff, prod, quot, scaled, divs, sdiv, neg;
  for (int k = 0; k < n; ++k) {
    sum[k] = a[k] + b[k];
    diff[k] = a[k] - b[k];
    prod[k] = a[k] * b[k];
    quot[k] = a[k] / b[k];
    scaled[k] = a[k] * s;
    divs[k] = a[k] / s;
    sdiv[k] = s / b[k];
    neg[k] = -a[k];
  }
  EXPECT_EQ(comps(va + vb), sum);
  EXPECT_EQ(comps(va - vb), diff);
  EXPECT_EQ(comps(va * vb), prod);
  EXPECT_EQ(comps(va / vb), quot);
  EXPECT_EQ(comps(va * s), scaled);
  EXPECT_EQ(comps(s * va), scaled);
  EXPECT_EQ(comps(va / s), divs);
  EXPECT_EQ(comps(s / vb), sdiv);
  EXPECT_EQ(comps(-va), neg);

  V t = va;
  EXPECT_EQ(&(t += vb), &t);
  EXPECT_EQ(comps(t), sum);
  t = va;
  EXPECT_EQ(&(t -= vb), &t);
  EXPECT_EQ(comps(t), diff);
  t = va;
  EXPECT_EQ(&(t *= s), &t);
  EXPECT_EQ(comps(t), scaled);
  t = va;
  EXPECT_EQ(&(t /= s), &t);
  EXPECT_EQ(comps(t), divs);
}

TYPED_TEST(RealVector, IeeeEdgesOfArithmetic) {
  using V = TypeParam;
  using T = elem_t<V>;
  constexpr int n = dim<V>;
  const T inf = std::numeric_limits<T>::infinity();
  for (T c : comps(-V())) EXPECT_TRUE(std::signbit(c)) << "negated zero is -0";

  comps_t<V> ones, zeros{}, p;
  for (int k = 0; k < n; ++k) {
    ones[k] = 1;
    p[k] = static_cast<T>(1 << k);  // 1, 2, 4, 8
  }
  for (T c : comps(make<V>(ones) / make<V>(zeros))) EXPECT_EQ(c, inf);
  for (T c : comps(make<V>(zeros) / make<V>(zeros))) EXPECT_TRUE(std::isnan(c));
  const comps_t<V> q = comps(T(2) / make<V>(p));
  for (int k = 0; k < n; ++k) EXPECT_EQ(q[k], T(2) / p[k]) << "scalar over component " << k;
  EXPECT_EQ(q[1], T(1));
  if (n > 2) {
    EXPECT_EQ(q[2], T(0.5));
  }
}

TYPED_TEST(RealVector, DotNormUnitAndProjection) {
  using V = TypeParam;
  using T = elem_t<V>;
  constexpr int n = dim<V>;
  const auto dot = fns<V>::dot;
  const auto norm = fns<V>::norm;
  const auto unit = fns<V>::unit;
  const auto proj = fns<V>::proj;
  auto first = [](double a, double b, double c = 0, double d = 0) {
    comps_t<V> r;
    const double all[] = {a, b, c, d};
    for (int k = 0; k < n; ++k) r[k] = static_cast<T>(all[k]);
    return make<V>(r);
  };

  // Summed left to right: 1e20 cancels before 1 is added in the 3- and 4-component types.
  EXPECT_EQ(dot(first(1, 2, 3, 4), first(5, 6, 7, 8)), T(n == 2 ? 17 : (n == 3 ? 38 : 70)));
  if (n > 2) {
    EXPECT_EQ(dot(first(1e20, -1e20, 1), first(1, 1, 1)), T(1));
  }

  EXPECT_EQ(norm(first(2, 3, 6)), T(n == 2 ? std::sqrt(13.0f) : 7));
  EXPECT_EQ(norm(first(3, 4)), T(5));
  // The length carries float precision in every type: the double types round to float first.
  EXPECT_EQ(norm(first(0.1, 0)), static_cast<T>(0.1f));
  if (std::is_same<T, double>::value) {
    EXPECT_NE(norm(first(0.1, 0)), T(0.1));
  }

  struct {
    double v[4];
    double want[4];  // NaN: that component is NaN
    const char* what;
  } units[] = {
      {{3, 4, 0, 0}, {0.6, 0.8, 0, 0}, "3-4-5"},
      {{0, 0, 0, 0}, {0, 0, 0, 0}, "zero vector"},
      {{NAN, 1, 1, 1}, {0, 0, 0, 0}, "NaN component"},
      {{2e19, 0, 0, 0}, {0, 0, 0, 0}, "squares overflow the float range"},
      {{INFINITY, 1, 0, 0}, {NAN, 0, 0, 0}, "an infinite component"},
      {{1e-23, 1e-23, 1e-23, 1e-23}, {0, 0, 0, 0}, "squares underflow to 0"},
  };
  for (const auto& c : units) {
    const comps_t<V> got = comps(unit(first(c.v[0], c.v[1], c.v[2], c.v[3])));
    for (int k = 0; k < n; ++k) {
      if (std::isnan(c.want[k])) {
        EXPECT_TRUE(std::isnan(got[k])) << c.what << " component " << k;
      } else {
        EXPECT_EQ(got[k], static_cast<T>(c.want[k])) << c.what << " component " << k;
      }
    }
  }
  EXPECT_EQ(norm(first(2e19, 0)), std::numeric_limits<T>::infinity());
  EXPECT_EQ(norm(first(1e-23, 1e-23)), T(0));

  EXPECT_EQ(comps(proj(first(1, 2, 3, 4), V())), comps(V())) << "onto the zero vector";
  EXPECT_EQ(comps(proj(first(1, 2, 3, 4), first(0, 5))), comps(first(0, 2)));
  if (n > 2) {
    EXPECT_EQ(comps(proj(first(1, 2, 3, 4), first(0, 0, 5))), comps(first(0, 0, 3)));
  }
}

TEST(Cross, TwoDimensionalIsSignedArea) {
  struct {
    cuvec2 a, b;
    double want;
  } cases[] = {
      {{1, 0}, {0, 1}, 1}, {{0, 1}, {1, 0}, -1}, {{2, 3}, {4, 6}, 0}, {{1, 2}, {3, 4}, -2}};
  for (const auto& c : cases) {
    EXPECT_EQ(zazavid::cuvec2_cross(c.a, c.b), c.want);
    EXPECT_EQ(zazavid::cuvec2f_cross(cuvec2f(c.a.x, c.a.y), cuvec2f(c.b.x, c.b.y)),
              static_cast<float>(c.want));
  }
}

TEST(Cross, ThreeDimensionalIsRightHanded) {
  struct {
    cuvec3 a, b, want;
  } cases[] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},       {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
      {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},       {{1, 2, 3}, {4, 5, 6}, {-3, 6, -3}},
      {{1.5, -2, 7}, {1.5, -2, 7}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(comps(zazavid::cuvec3_cross(c.a, c.b)), comps(c.want));
    const cuvec3f af(c.a.x, c.a.y, c.a.z), bf(c.b.x, c.b.y, c.b.z);
    const cuvec3f wf(c.want.x, c.want.y, c.want.z);
    EXPECT_EQ(comps(zazavid::cuvec3f_cross(af, bf)), comps(wf));
  }
}

// Double vectors whose float-rounded length differs from the double one.
TEST(DoubleVectorLength, RoundsThroughFloat) {
  const double third = 1.0 / 3.0;
  EXPECT_EQ(zazavid::cuvec3_norm(cuvec3(third, 0, 0)),
            static_cast<double>(static_cast<float>(third)));
  EXPECT_EQ(zazavid::cuvec4_norm(cuvec4(1e20, 0, 0, 0)), HUGE_VAL) << "overflows as a float";
  const cuvec2 u = zazavid::cuvec2_normalize(cuvec2(third, 0));
  EXPECT_EQ(u.x, third / static_cast<double>(static_cast<float>(third)));
  EXPECT_NE(u.x, 1.0) << "divided by the widened float length";
}

}  // namespace
