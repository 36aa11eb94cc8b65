// The matrix pattern across the 2x2, 3x3 and 4x4 types of both precisions: storage order,
// access, products against a naive reference, determinant and inverse with their singular
// rules, and the rotations and hodge_dual conversions.
#include <climits>
#include <cmath>
#include <limits>

#include "tests/support/test_support.hpp"
#include "tests/vec/vec_test_util.hpp"
#include "zazavid/math/veroz_common.hpp"

namespace {

using namespace vec_test;
using zazavid::cumat2;
using zazavid::cumat2f;
using zazavid::cumat3;
using zazavid::cumat3f;
using zazavid::cumat4;
using zazavid::cumat4f;
using zazavid::cuvec2;
using zazavid::cuvec3;
using zazavid::cuvec3f;

template <class M>
class Matrix : public ::testing::Test {};
TYPED_TEST_SUITE(Matrix, MatrixTypes);

// Laplace expansion along the first row, in long double.
long double det_ref(const long double (&a)[4][4], int n) {
  if (n == 1) return a[0][0];
  long double sum = 0;
  for (int c = 0; c < n; ++c) {
    long double minor[4][4];
    for (int i = 1; i < n; ++i)
      for (int j = 0, k = 0; j < n; ++j)
        if (j != c) minor[i - 1][k++] = a[i][j];
    sum += ((c % 2) ? -a[0][c] : a[0][c]) * det_ref(minor, n - 1);
  }
  return sum;
}

template <class M>
M diag(const double (&d)[4]) {
  M a;
  for (int i = 0; i < order<M>; ++i) a.m[i + order<M> * i] = static_cast<melem_t<M>>(d[i]);
  return a;
}

TYPED_TEST(Matrix, ConstructorsAndStorageOrder) {
  using M = TypeParam;
  using T = melem_t<M>;
  constexpr int n = order<M>;
  static_assert(sizeof(M) == n * n * sizeof(T), "nothing stored beyond the elements");
  for (int k = 0; k < n * n; ++k) EXPECT_EQ(M().m[k], T(0));

  elems_t<M> v;
  for (int k = 0; k < n * n; ++k) v[k] = static_cast<T>(k + 1);
  // Arguments row by row, storage column-major: argument k is element (k / n, k % n).
  const M rows = make_rows<M>(v);
  const M cols(v.data());
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      EXPECT_EQ(rows(i, j), v[n * i + j]) << i << "," << j;
      EXPECT_EQ(rows.data()[i + n * j], v[n * i + j]) << i << "," << j;
      EXPECT_EQ(cols(i, j), v[i + n * j]) << "array taken in storage order";
      EXPECT_EQ(cols.at(i, j), cols(i, j));
    }
  }
  EXPECT_EQ(rows.data(), &rows.m[0]);
}

TYPED_TEST(Matrix, OutOfRangeAccessStaysInTheObject) {
  using M = TypeParam;
  constexpr int n = order<M>;
  M a = sample<M>(1);
  const M& ca = a;
  // Position 2^32 + 1, which 32-bit arithmetic would wrap to 1.
  const int wj = n == 4 ? (1 << 30) : INT_MAX;
  const int wi = static_cast<int>(4294967297LL - static_cast<long long>(n) * wj);
  struct {
    int i, j, pos;
  } cases[] = {
      {n, 0, n},  // combined position n: element (0, 1)
      {0, n, 0},  // position n*n
      {-1, 0, 0},
      {0, -1, 0},
      {-1, 1, n - 1},  // combined position n - 1: element (n-1, 0)
      {n * n - 1, 0, n * n - 1},
      {INT_MAX, INT_MAX, 0},
      {INT_MIN, INT_MIN, 0},
      {wi, wj, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(&a(c.i, c.j), &a.m[c.pos]) << c.i << "," << c.j;
    EXPECT_EQ(&a.at(c.i, c.j), &a.m[c.pos]) << c.i << "," << c.j;
    EXPECT_EQ(&ca(c.i, c.j), &a.m[c.pos]) << c.i << "," << c.j;
    EXPECT_EQ(&ca.at(c.i, c.j), &a.m[c.pos]) << c.i << "," << c.j;
  }
  for (int k : {n * n, -1, 100, INT_MIN, INT_MAX}) {
    EXPECT_EQ(&a[k], &a.m[0]) << k;
    EXPECT_EQ(&ca[k], &a.m[0]) << k;
  }
  for (int k = 0; k < n * n; ++k) EXPECT_EQ(&ca[k], &a.m[k]);
}

TYPED_TEST(Matrix, ProductsMatchNaiveReference) {
  using M = TypeParam;
  using V = mvec_t<M>;
  using T = melem_t<M>;
  constexpr int n = order<M>;
  const M a = sample<M>(2), b = sample<M>(3);
  comps_t<V> vc;
  for (int k = 0; k < n; ++k) vc[k] = static_cast<T>(0.75 * k - 1.25);
  const V v = make<V>(vc);

  // Sums taken left to right from the k = 0 term, so the results are exact matches.
  const M ab = a * b;
  const comps_t<V> av = comps(a * v), va = comps(v * a);
  for (int i = 0; i < n; ++i) {
    T row = el(a, i, 0) * vc[0], col = vc[0] * el(a, 0, i);
    for (int k = 1; k < n; ++k) {
      row = row + el(a, i, k) * vc[k];
      col = col + vc[k] * el(a, k, i);
    }
    EXPECT_EQ(av[i], row) << "A*v component " << i;
    EXPECT_EQ(va[i], col) << "v*A component " << i;
    for (int j = 0; j < n; ++j) {
      T s = el(a, i, 0) * el(b, 0, j);
      for (int k = 1; k < n; ++k) s = s + el(a, i, k) * el(b, k, j);
      EXPECT_EQ(el(ab, i, j), s) << "(A*B)(" << i << "," << j << ")";
      EXPECT_EQ(el(a.transpose(), i, j), el(a, j, i));
    }
  }

  // Each sum starts from its first product: products of -0 stay -0.
  M minus_one;
  for (int k = 0; k < n * n; ++k) minus_one.m[k] = T(-1);
  const M negzero = minus_one * M();
  const comps_t<V> negzero_v = comps(minus_one * V()), negzero_r = comps(V() * minus_one);
  for (int k = 0; k < n * n; ++k) EXPECT_TRUE(std::signbit(negzero.m[k])) << "position " << k;
  for (int k = 0; k < n; ++k) EXPECT_TRUE(std::signbit(negzero_v[k]) && std::signbit(negzero_r[k]));

  M sq = a;
  EXPECT_EQ(&(sq *= sq), &sq);
  const M aa = a * a;
  for (int k = 0; k < n * n; ++k) EXPECT_EQ(sq.m[k], aa.m[k]) << "A *= A squares A, position " << k;
  M c = a;
  c *= b;
  for (int k = 0; k < n * n; ++k) EXPECT_EQ(c.m[k], ab.m[k]) << "A *= B, position " << k;
}

TYPED_TEST(Matrix, ElementWiseAndScalarOperators) {
  using M = TypeParam;
  using T = melem_t<M>;
  constexpr int n = order<M>;
  const M a = sample<M>(4), b = sample<M>(5);
  const T s = static_cast<T>(-1.5);
  const M sum = a + b, diff = a - b, as = a * s, sa = s * a, ad = a / s, neg = -a;
  M t1 = a, t2 = a, t3 = a, t4 = a;
  EXPECT_EQ(&(t1 += b), &t1);
  EXPECT_EQ(&(t2 -= b), &t2);
  EXPECT_EQ(&(t3 *= s), &t3);
  EXPECT_EQ(&(t4 /= s), &t4);
  for (int k = 0; k < n * n; ++k) {
    EXPECT_EQ(sum.m[k], a.m[k] + b.m[k]);
    EXPECT_EQ(diff.m[k], a.m[k] - b.m[k]);
    EXPECT_EQ(as.m[k], a.m[k] * s);
    EXPECT_EQ(sa.m[k], a.m[k] * s);
    EXPECT_EQ(ad.m[k], a.m[k] / s) << "a true division, position " << k;
    EXPECT_TRUE(same_bits(neg.m[k], -a.m[k]));
    EXPECT_EQ(t1.m[k], sum.m[k]);
    EXPECT_EQ(t2.m[k], diff.m[k]);
    EXPECT_EQ(t3.m[k], as.m[k]);
    EXPECT_EQ(t4.m[k], ad.m[k]);
  }
  EXPECT_TRUE(std::signbit((-M()).m[0]));
}

TYPED_TEST(Matrix, DeterminantAndInverse) {
  using M = TypeParam;
  using T = melem_t<M>;
  constexpr int n = order<M>;
  const T inf = std::numeric_limits<T>::infinity();

  // Integer matrices with known determinants.
  const double known[3][17] = {
      {1, 2, 3, 4, -2},
      {2, -3, 1, 2, 0, -1, 1, 4, 5, 49},
      {1, 0, 2, -1, 3, 0, 0, 5, 2, 1, 4, -3, 1, 0, 5, 0, 30},
  };
  elems_t<M> e;
  for (int k = 0; k < n * n; ++k) e[k] = static_cast<T>(known[n - 2][k]);
  M a = make_rows<M>(e);
  EXPECT_EQ(a.det(), static_cast<T>(known[n - 2][n * n]));

  // A * inverse(A) is the identity up to rounding, and A is left unchanged.
  const M before = a;
  const M prod = a * a.inverse();
  for (int k = 0; k < n * n; ++k) EXPECT_EQ(a.m[k], before.m[k]);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      EXPECT_NEAR(el(prod, i, j), i == j ? 1.0 : 0.0, tol<T>(100)) << i << "," << j;

  // Dense matrices: every term of the expansion counts.
  for (int seed = 10; seed < 14; ++seed) {
    M g = sample<M>(seed);
    long double ref[4][4];
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) ref[i][j] = el(g, i, j);
    const long double want = det_ref(ref, n);
    EXPECT_NEAR(g.det(), static_cast<double>(want), tol<T>(200)) << "seed " << seed;
    const M gp = g * g.inverse();
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        EXPECT_NEAR(el(gp, i, j), i == j ? 1.0 : 0.0, tol<T>(2000)) << "seed " << seed;
  }

  const M d = diag<M>({2, 4, 8, 16});
  const M di = d.inverse();
  EXPECT_EQ(d.det(), static_cast<T>(n == 2 ? 8 : (n == 3 ? 64 : 1024)));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_EQ(el(di, i, j), i == j ? T(1) / T(2 << i) : T(0));

  const M eye = diag<M>({1, 1, 1, 1});
  EXPECT_EQ(eye.det(), T(1));
  for (int k = 0; k < n * n; ++k)
    EXPECT_EQ(eye.inverse().m[k], eye.m[k]) << "identity inverts to itself";

  // Exactly singular: the zero matrix, and two equal rows.
  elems_t<M> dup = e;
  for (int j = 0; j < n; ++j) dup[n + j] = dup[j];
  for (const M& s : {M(), make_rows<M>(dup)}) {
    EXPECT_EQ(M(s).det(), T(0));
    for (int k = 0; k < n * n; ++k) EXPECT_EQ(s.inverse().m[k], inf) << "position " << k;
  }

  // A NaN element: NaN everywhere for the 2x2 and 3x3 inverses, +infinity for the 4x4.
  M withnan = a;
  withnan.m[n + 1] = std::numeric_limits<T>::quiet_NaN();
  EXPECT_TRUE(std::isnan(withnan.det()));
  for (int k = 0; k < n * n; ++k) {
    const T got = withnan.inverse().m[k];
    if (n == 4) {
      EXPECT_EQ(got, inf) << "position " << k;
    } else {
      EXPECT_TRUE(std::isnan(got)) << "position " << k;
    }
  }
}

TEST(Inverse, SingularThresholdBySize) {
  struct {
    double last;    // last diagonal element; the others are 1
    bool inverts4;  // cumat4
    bool inverts4f;
  } cases[] = {
      {1e-8, false, false},
      {-1e-8, false, false},
      {1e-7, false, true},  // 1e-7 rounded to float
                            // lies just above the
                            // double 1e-7
      {-1e-7, false, true},
      {2e-7, true, true},
      {-2e-7, true, true},
      {0.0, false, false},
  };
  for (const auto& c : cases) {
    const cumat4 a = diag<cumat4>({1, 1, 1, c.last});
    const cumat4f af = diag<cumat4f>({1, 1, 1, c.last});
    EXPECT_EQ(a.inverse()(3, 3) != HUGE_VAL, c.inverts4) << c.last;
    EXPECT_EQ(af.inverse()(3, 3) != HUGE_VALF, c.inverts4f) << c.last;
    if (c.inverts4) {
      EXPECT_EQ(a.inverse()(3, 3), 1.0 / c.last);
    }
    if (!c.inverts4) {
      EXPECT_EQ(a.inverse()(0, 1), HUGE_VAL) << "all sixteen are infinite";
    }
    // The 3x3 and 2x2 inverses treat only an exact zero as singular.
    const cumat3 b = diag<cumat3>({1, 1, c.last, 0});
    const cumat2f bf = diag<cumat2f>({1, c.last, 0, 0});
    if (c.last != 0) {
      EXPECT_EQ(b.inverse()(2, 2), 1.0 / c.last) << c.last;
      EXPECT_EQ(bf.inverse()(1, 1), 1.0f / static_cast<float>(c.last)) << c.last;
    }
  }
}

TEST(Inverse, TwoByTwoFlipsNumeratorSigns) {
  const cumat2 a(2, 0, 0, 4);
  const cumat2f af(2, 0, 0, 4);
  const cumat2 ai = a.inverse();
  const cumat2f afi = af.inverse();
  EXPECT_EQ(ai(0, 0), 0.5);
  EXPECT_EQ(ai(1, 1), 0.25);
  EXPECT_TRUE(same_bits(ai(0, 1), -0.0));
  EXPECT_TRUE(same_bits(ai(1, 0), -0.0));
  EXPECT_TRUE(same_bits(afi(0, 1), -0.0f));
  EXPECT_TRUE(same_bits(afi(1, 0), -0.0f));
  // Four true divisions by the determinant, not multiplications by its reciprocal: each of
  // these quotients differs from x * (1 / -40).
  const double num[4] = {3, -7, -7, 3};
  const cumat2 ci = cumat2(3, 7, 7, 3).inverse();
  for (int k = 0; k < 4; ++k) {
    EXPECT_NE(num[k] / -40.0, num[k] * (1.0 / -40.0)) << "the case tells the two apart";
    EXPECT_EQ(ci.m[k], num[k] / -40.0) << "position " << k;
  }
  // The determinant adds +0 to the first product, so a -0 product comes out +0.
  EXPECT_FALSE(std::signbit(cumat2(-1, 0, 0, 0).det()));
  EXPECT_FALSE(std::signbit(cumat2f(-1, 0, 0, 0).det()));
}

TEST(Rotation2, TwoByTwoIsCounterclockwiseInFloatPrecision) {
  const double half_pi = zazavid::pi / 2.0;
  const cumat2 r = zazavid::cumat2_rot_from_angle(half_pi);
  const cumat2f rf = zazavid::cumat2f_rot_from_angle(static_cast<float>(half_pi));
  EXPECT_NEAR(r(0, 0), -4.37113883e-8, 1e-15) << "the float cosine, not the double one";
  EXPECT_EQ(r(1, 0), 1.0);
  EXPECT_EQ(r(0, 1), -1.0);
  EXPECT_EQ(r(1, 1), r(0, 0));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(rf.m[k], static_cast<float>(r.m[k])) << k;
  const cuvec2 turned = r * cuvec2(1, 0);
  EXPECT_NEAR(turned.x, 0.0, 1e-7);
  EXPECT_EQ(turned.y, 1.0) << "counterclockwise";
  const cumat2 zero = zazavid::cumat2_rot_from_angle(0.0);
  EXPECT_EQ(comps(zero * cuvec2(0.3, -0.7)), comps(cuvec2(0.3, -0.7)));
}

template <class M>
class Rotation3 : public ::testing::Test {};
using Mat3Types = ::testing::Types<cumat3, cumat3f>;
TYPED_TEST_SUITE(Rotation3, Mat3Types);

TYPED_TEST(Rotation3, AxisAngleHandednessAndDegenerateAxes) {
  using M = TypeParam;
  using V = mvec_t<M>;
  using T = melem_t<M>;
  const T half_pi = static_cast<T>(zazavid::pi / 2.0);
  const M r = zazavid::rotmat_from_axisangle(vec<V>(0, 0, 5), half_pi);
  const double want[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(r(i, j), want[i][j], 1e-7) << i << "," << j;
  // The cosine is single precision in both types.
  EXPECT_NEAR(r(0, 0), -4.37113883e-8, 1e-14);

  // R*v turns by -angle about the axis, v*R by +angle.
  const comps_t<V> col = comps(r * vec<V>(1, 0, 0)), row = comps(vec<V>(1, 0, 0) * r);
  EXPECT_NEAR(col[1], -1.0, 1e-7);
  EXPECT_NEAR(row[1], 1.0, 1e-7);

  // A general axis: orthogonal, determinant 1, the axis fixed.
  const V axis = vec<V>(1, -2, 0.5);
  M g = zazavid::rotmat_from_axisangle(axis, static_cast<T>(0.7));
  const M ggt = g * g.transpose();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(ggt(i, j), i == j ? 1.0 : 0.0, 1e-6);
  EXPECT_NEAR(g.det(), 1.0, 1e-6);
  const comps_t<V> fixed = comps(g * axis), a = comps(axis);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(fixed[k], a[k], 1e-6);

  // No positive length, or a zero angle: exactly the identity.
  const T nan = std::numeric_limits<T>::quiet_NaN();
  const M eye = diag<M>({1, 1, 1, 1});
  const struct {
    V axis;
    T angle;
  } ident[] = {{V(), T(1.3)}, {V(), T(-2)}, {vec<V>(nan, 1, 0), T(0.4)}, {vec<V>(0, 0, 1), T(0)}};
  for (const auto& c : ident) {
    const M id = zazavid::rotmat_from_axisangle(c.axis, c.angle);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(id.m[k], eye.m[k]) << "angle " << c.angle << " pos " << k;
  }
}

TYPED_TEST(Rotation3, HodgeDualConversions) {
  using M = TypeParam;
  using V = mvec_t<M>;
  using T = melem_t<M>;
  const V v = vec<V>(1, 2, 3);
  const M k = zazavid::hodge_dual(v);
  EXPECT_EQ(comps(k * vec<V>(4, 5, 6)), comps(vec<V>(3, -6, 3))) << "w x v";
  const double rows[3][3] = {{0, 3, -2}, {-3, 0, 1}, {2, -1, 0}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(std::signbit(k(i, i))) << "diagonal is +0";
    for (int j = 0; j < 3; ++j) EXPECT_EQ(k(i, j), static_cast<T>(rows[i][j]));
  }
  const V odd = vec<V>(-0.3, 1e-3, 7.25);
  EXPECT_EQ(comps(zazavid::hodge_dual(zazavid::hodge_dual(odd))), comps(odd));
  // The symmetric part is discarded.
  M mixed = k + diag<M>({5, -1, 2, 0});
  mixed(0, 1) += T(4);
  mixed(1, 0) += T(4);
  EXPECT_EQ(comps(zazavid::hodge_dual(mixed)), comps(v));
}

TEST(Mat3Identity, EyeAndZeros) {
  const cumat3f eye = zazavid::cumat3f_eye();
  cumat3f e2 = eye;
  EXPECT_EQ(e2.det(), 1.0f);
  const cuvec3f v(1.5f, -2e30f, 3e-30f);
  EXPECT_EQ(comps(eye * v), comps(v));
  EXPECT_EQ(comps(v * eye), comps(v));
  cumat3 e3 = zazavid::cumat3_eye();
  EXPECT_EQ(e3.det(), 1.0);
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(zazavid::cumat3f_zeros().m[k], 0.0f);
    EXPECT_EQ(zazavid::cumat3_zeros().m[k], 0.0);
    EXPECT_EQ(e3.m[k], (k % 4 == 0) ? 1.0 : 0.0);
  }
  EXPECT_EQ(comps(e3 * cuvec3(1.5, -2e300, 3e-300)), comps(cuvec3(1.5, -2e300, 3e-300)));
}

}  // namespace
