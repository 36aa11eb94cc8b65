// cucomp128 and cucomp64: every table runs on both types, with the float type's own thresholds.
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "tests/math/comp_test_util.hpp"
#include "tests/support/test_support.hpp"

namespace {

using zazavid::cmp::cucomp128;
using zazavid::cmp::cucomp64;

static_assert(sizeof(cucomp128) == 16 && sizeof(cucomp64) == 8, "two parts, nothing else");
static_assert(!std::is_convertible<cucomp64, cucomp128>::value &&
                  !std::is_convertible<cucomp128, cucomp64>::value,
              "no conversion between the two precisions");
static_assert(std::is_convertible<double, cucomp128>::value &&
                  std::is_convertible<float, cucomp64>::value,
              "a real converts to a complex");

template <class T>
class Comp : public ::testing::Test {};
using CompTypes = ::testing::Types<comp_test::c128, comp_test::c64>;
TYPED_TEST_SUITE(Comp, CompTypes);

const double qnan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

template <class C>
C mk(double re, double im) {
  using R = decltype(C().re);
  return C(static_cast<R>(re), static_cast<R>(im));
}

TYPED_TEST(Comp, ConstructionAndSubscript) {
  using C = typename TypeParam::C;
  using R = typename TypeParam::R;
  const C zero;
  EXPECT_TRUE(zero.re == 0 && zero.im == 0);
  C z(R(3));
  EXPECT_TRUE(z.re == 3 && z.im == 0);
  z = C(R(1), R(2));
  z = R(-4);  // assignment from a real clears the imaginary part
  EXPECT_TRUE(z.re == -4 && z.im == 0);

  // A literal index selects the const form; a variable index the mutable one.
  static_assert(std::is_same<decltype(z[0]), const R&>::value, "literal index is const");
  int k0 = 0;
  static_assert(std::is_same<decltype(z[k0]), R&>::value, "int& index is mutable");

  const struct {
    int k;
    bool reaches_re;
  } cases[] = {{0, true}, {1, false}, {2, false}, {-1, false}, {INT_MIN, false}, {INT_MAX, false}};
  for (const auto& c : cases) {
    C a(R(1), R(2));
    int k = c.k;
    a[k] = R(9);
    EXPECT_EQ(a.re, c.reaches_re ? R(9) : R(1)) << "index " << c.k;
    EXPECT_EQ(a.im, c.reaches_re ? R(2) : R(9)) << "index " << c.k;
    const C b(R(5), R(6));
    EXPECT_EQ(b[c.k], c.reaches_re ? R(5) : R(6)) << "index " << c.k;
  }
}

TYPED_TEST(Comp, ComparisonsAreLexicographicAndNanAware) {
  using C = typename TypeParam::C;
  const struct {
    double ar, ai, br, bi;
    bool eq, gt, lt;  // !=, >=, <= follow from these
  } cases[] = {
      {1, 2, 1, 2, true, false, false},       {1, 2, 1, 1, false, true, false},
      {2, 0, 1, 5, false, true, false},       {1, 5, 2, 0, false, false, true},
      {-0.0, 0, 0, -0.0, true, false, false}, {qnan, 0, qnan, 0, false, false, false},
      {qnan, 0, 1, 0, false, false, false},   {1, qnan, 1, 0, false, false, false},
      {1, qnan, 2, 0, false, false, true},    {inf, 0, 1e30, 0, false, true, false},
  };
  for (const auto& c : cases) {
    const C a = mk<C>(c.ar, c.ai), b = mk<C>(c.br, c.bi);
    SCOPED_TRACE(::testing::Message()
                 << "(" << c.ar << "," << c.ai << ") vs (" << c.br << "," << c.bi << ")");
    EXPECT_EQ(a == b, c.eq);
    EXPECT_EQ(a != b, !c.eq);
    EXPECT_EQ(a > b, c.gt);
    EXPECT_EQ(a < b, c.lt);
    EXPECT_EQ(a >= b, c.eq || c.gt);
    EXPECT_EQ(a <= b, c.eq || c.lt);
  }
}

TYPED_TEST(Comp, Classification) {
  using C = typename TypeParam::C;
  using R = typename TypeParam::R;
  const double big = std::numeric_limits<R>::max();
  const struct {
    double re, im;
    bool nan, inf, real, imag, zero;
  } cases[] = {
      {0, 0, false, false, true, true, true},         {-0.0, 0, false, false, true, true, true},
      {0, -0.0, false, false, true, true, true},      {1, 0, false, false, true, false, false},
      {0, -1, false, false, false, true, false},      {1, 1, false, false, false, false, false},
      {qnan, 0, true, false, true, false, false},     {0, qnan, true, false, false, true, false},
      {inf, 0, false, true, true, false, false},      {0, -inf, false, true, false, true, false},
      {big, -big, false, false, false, false, false}, {qnan, inf, true, true, false, false, false},
  };
  for (const auto& c : cases) {
    const C z = mk<C>(c.re, c.im);
    SCOPED_TRACE(::testing::Message() << "(" << c.re << "," << c.im << ")");
    EXPECT_EQ(z.isnan(), c.nan);
    EXPECT_EQ(z.isinf(), c.inf);
    EXPECT_EQ(z.isreal(), c.real);
    EXPECT_EQ(z.isimag(), c.imag);
    EXPECT_EQ(z.iszero(), c.zero);
  }
}

TYPED_TEST(Comp, ArgumentRangeAndBranchCut) {
  using C = typename TypeParam::C;
  using R = typename TypeParam::R;
  const double pi = zazavid::pi;
  const double tiny = std::is_same<R, float>::value ? 1e-30 : 1e-200;  // squares underflow
  const struct {
    double re, im, want;
  } cases[] = {
      {1, 0, 0},           {0, 1, pi / 2},
      {-1, 0, pi},         {0, -1, 1.5 * pi},
      {-1, -1, 1.25 * pi}, {1, -1, 1.75 * pi},
      {-1, -0.0, pi},      {1, 1e-3, std::atan(1e-3)},
      {0, 0, 0},           {-0.0, -0.0, 0},
      {qnan, 1, 0},        {1, qnan, 0},
      {tiny, tiny, 0},     {1, -1e-3, 2 * pi - std::atan(1e-3)},
  };
  for (const auto& c : cases) {
    const C z = mk<C>(c.re, c.im);
    SCOPED_TRACE(::testing::Message() << "(" << c.re << "," << c.im << ")");
    const R a = z.arg();
    EXPECT_NEAR(a, c.want, 4 * std::numeric_limits<R>::epsilon() * c.want);
    EXPECT_GE(a, R(0));
    EXPECT_EQ(arg(z), a);
    EXPECT_FALSE(std::signbit(a));
  }
  // A negative zero imaginary part above a positive real part keeps atan2's -0.
  EXPECT_TRUE(std::signbit(mk<C>(1, -0.0).arg()));
  EXPECT_EQ(mk<C>(1, -0.0).arg(), R(0));
}

TYPED_TEST(Comp, MagnitudeConjugateAndParts) {
  using C = typename TypeParam::C;
  using R = typename TypeParam::R;
  const C z(R(3), R(-4));
  EXPECT_EQ(z.mag(), R(5));
  EXPECT_EQ(z.abs(), R(5));
  EXPECT_EQ(abs(z), R(5));
  EXPECT_EQ(real(z), R(3));
  EXPECT_EQ(imag(z), R(-4));
  EXPECT_TRUE(conj(z) == C(R(3), R(4)) && z.conj() == conj(z));
  EXPECT_TRUE(std::signbit(conj(C(R(1), R(0))).im));
  const C n = -C(R(0), R(0));
  EXPECT_TRUE(std::signbit(n.re) && std::signbit(n.im));
  // No rescaling: the squares overflow.
  const R big = std::numeric_limits<R>::max() / 2;
  EXPECT_EQ(C(big, R(0)).mag(), std::numeric_limits<R>::infinity());
}

TYPED_TEST(Comp, ArithmeticWithComplexAndRealOperands) {
  using C = typename TypeParam::C;
  using R = typename TypeParam::R;
  const C a(R(1), R(2)), b(R(3), R(4)), one1(R(1), R(1));
  const R s = 2;
  const struct {
    const char* what;
    C got;
    double re, im;
  } cases[] = {
      {"a+b", a + b, 4, 6},
      {"a-b", a - b, -2, -2},
      {"a*b", a * b, -5, 10},
      {"a/b", a / b, 11.0 / 25, 2.0 / 25},
      {"z+s", one1 + s, 3, 1},
      {"z-s", one1 - R(1), 0, 1},
      {"s-z", R(1) - one1, 0, -1},
      {"s+z", s + a, 3, 2},
      {"z*s", a * s, 2, 4},
      {"s*z", s * a, 2, 4},
      {"z/s", a / s, 0.5, 1},
      {"s/z", s / one1, 1, -1},
      {"s/z with a real z", R(6) / C(R(-3), R(0)), -2, 0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(c.got.re, c.re, 2 * std::numeric_limits<R>::epsilon()) << c.what;
    EXPECT_NEAR(c.got.im, c.im, 2 * std::numeric_limits<R>::epsilon()) << c.what;
  }
  // A zero divisor is not guarded.
  const C q = one1 / C();
  EXPECT_TRUE(std::isnan(q.re) && std::isnan(q.im));
  // An int operand picks the real overload, not the complex product: (inf, 1) * 2 keeps 2 in
  // the imaginary part, where (inf, 1) * (2, 0) would give inf * 0 = NaN.
  const C w = C(std::numeric_limits<R>::infinity(), R(1)) * 2;
  EXPECT_EQ(w.im, R(2));
  EXPECT_TRUE(std::isnan((C(std::numeric_limits<R>::infinity(), R(1)) * C(R(2))).im));
}

TYPED_TEST(Comp, CompoundOperatorsUseOldValuesWhenAliased) {
  using C = typename TypeParam::C;
  using R = typename TypeParam::R;
  const double values[][2] = {{1, 1}, {3, -4}, {-0.5, 2.25}, {1e-3, 7}, {-6, 0}};
  for (const auto& v : values) {
    const C a0 = mk<C>(v[0], v[1]);
    SCOPED_TRACE(::testing::Message() << "(" << v[0] << "," << v[1] << ")");
    C a = a0;
    a *= a;
    EXPECT_TRUE(a == a0 * a0);
    a = a0;
    a /= a;
    EXPECT_NEAR(a.re, 1, 2 * std::numeric_limits<R>::epsilon());
    EXPECT_NEAR(a.im, 0, 2 * std::numeric_limits<R>::epsilon());
    a = a0;
    a += a;
    EXPECT_TRUE(a == a0 * R(2));
    a = a0;
    a -= a;
    EXPECT_TRUE(a.iszero());
    // Unaliased complex operands agree with the binary operators.
    const C b(R(0.75), R(-1.5));
    a = a0;
    EXPECT_TRUE((a *= b) == a0 * b);
    a = a0;
    EXPECT_TRUE((a /= b) == a0 / b);
  }
  // A real operand: += and -= change only the real part, *= and /= scale both.
  C z(R(1), R(2));
  z += 5;
  EXPECT_TRUE(z == C(R(6), R(2)));
  z -= R(1);
  EXPECT_TRUE(z == C(R(5), R(2)));
  z *= R(2);
  EXPECT_TRUE(z == C(R(10), R(4)));
  z /= R(4);
  EXPECT_TRUE(z == C(R(2.5), R(1)));
  // (inf, 1) += 1 stays (inf, 1): the real overload never touches the imaginary part.
  C w(std::numeric_limits<R>::infinity(), R(1));
  (w += R(1)) += R(1);
  EXPECT_EQ(w.im, R(1));
}

TYPED_TEST(Comp, ExpAndLogEdgesAndRoundTrip) {
  using C = typename TypeParam::C;
  using R = typename TypeParam::R;
  const R eps = std::numeric_limits<R>::epsilon();
  EXPECT_TRUE(exp(C()) == C(R(1), R(0)));
  const C l0 = log(C());
  EXPECT_TRUE(l0.re == -std::numeric_limits<R>::infinity() && l0.im == 0);
  const C lm1 = log(C(R(-1), R(0)));
  EXPECT_EQ(lm1.re, R(0));
  EXPECT_NEAR(lm1.im, zazavid::pi, 2 * eps);
  EXPECT_NEAR(log(C(R(0), R(-2))).im, 1.5 * zazavid::pi, 4 * eps);  // in [0, 2 pi)

  const double big = std::is_same<R, float>::value ? 1e15 : 1e100;
  const double values[][2] = {{1, 0},     {0, 1},     {-1, 0},    {0, -1},     {3, -4},
                              {-2, -0.5}, {1e-3, -5}, {-7, 1e-4}, {big, -big}, {1 / big, 2 / big}};
  for (const auto& v : values) {
    const C z = mk<C>(v[0], v[1]);
    const C back = exp(log(z));
    // The error of log|z| is scaled by exp: allow for the size of the logarithm.
    EXPECT_TRUE(comp_test::near(back, comp_test::ref(z),
                                4 * (1 + std::fabs(std::log(std::abs(comp_test::ref(z)))))))
        << "(" << v[0] << "," << v[1] << ")";
  }
}

TYPED_TEST(Comp, PowZeroBaseAndBranch) {
  using C = typename TypeParam::C;
  using R = typename TypeParam::R;
  const R eps = std::numeric_limits<R>::epsilon();
  const C zero_results[][2] = {
      {C(), C()},
      {C(), C(R(1))},
      {C(), C(R(-1))},
      {C(), C(R(2), R(3))},
      {C(), mk<C>(qnan, 0)},
      {mk<C>(qnan, 0), C(R(1))},
      {mk<C>(1, qnan), C(R(2))},
  };
  for (const auto& c : zero_results) {
    const C p = pow(c[0], c[1]);
    EXPECT_TRUE(p.re == 0 && p.im == 0 && !std::signbit(p.re) && !std::signbit(p.im))
        << "pow((" << c[0].re << "," << c[0].im << "), (" << c[1].re << "," << c[1].im << "))";
  }
  const double bases[][2] = {{2, 0}, {-3, 0.5}, {0, -1}, {1e-3, 9}};
  for (const auto& b : bases) {
    EXPECT_TRUE(pow(mk<C>(b[0], b[1]), C()) == C(R(1), R(0))) << b[0] << "," << b[1];
  }
  const C r = pow(C(R(-1), R(0)), C(R(0.5), R(0)));
  EXPECT_NEAR(r.re, 0, 2 * eps);
  EXPECT_NEAR(r.im, 1, 2 * eps);
  // arg (1, -1) is 7 pi / 4, so its square root lands in the second quadrant.
  const C h = pow(C(R(1), R(-1)), C(R(0.5), R(0)));
  EXPECT_LT(h.re, 0);
  EXPECT_GT(h.im, 0);
  EXPECT_TRUE(comp_test::near(h * h, std::complex<double>(1, -1), 8));
}

TYPED_TEST(Comp, OverflowThresholds) {
  using C = typename TypeParam::C;
  using R = typename TypeParam::R;
  const R lo = R(TypeParam::exp_finite), hi = R(TypeParam::exp_overflows);
  const C fin = exp(C(lo, R(0)));
  EXPECT_TRUE(std::isfinite(fin.re) && fin.im == 0);
  const C ovf = exp(C(hi, R(0)));
  EXPECT_EQ(ovf.re, std::numeric_limits<R>::infinity());
  EXPECT_TRUE(std::isnan(ovf.im));
  // cosh and sinh halve by a complex division, which turns (inf, NaN) into (NaN, NaN).
  for (const C h : {cosh(C(hi, R(0))), sinh(C(hi, R(0)))}) {
    EXPECT_TRUE(std::isnan(h.re) && std::isnan(h.im));
  }
  for (const double sign : {1.0, -1.0}) {
    for (const double x : {0.0, 0.7, -2.0}) {
      SCOPED_TRACE(::testing::Message() << "x " << x << " sign " << sign);
      const C z = mk<C>(x, sign * hi);
      const C s = sin(z), c = cos(z);
      EXPECT_TRUE(std::isnan(s.re) && std::isnan(s.im));
      EXPECT_TRUE(std::isnan(c.re) && std::isnan(c.im));
      // Well inside the range both are finite (the halving itself overflows within ln 2 of it).
      const C zi = mk<C>(x, sign * (TypeParam::exp_finite - 1));
      EXPECT_TRUE(std::isfinite(sin(zi).re) && std::isfinite(sin(zi).im));
      EXPECT_TRUE(std::isfinite(cos(zi).re) && std::isfinite(cos(zi).im));
    }
  }
}

TYPED_TEST(Comp, Csgn) {
  using C = typename TypeParam::C;
  using R = typename TypeParam::R;
  const R eps = std::numeric_limits<R>::epsilon();
  const struct {
    double re, im, want_re, want_im;
  } cases[] = {{0, 0, 0, 0}, {3, 4, 0.6, 0.8}, {-2, 0, -1, 0}, {0, -5, 0, -1}, {qnan, 1, 0, 0}};
  for (const auto& c : cases) {
    const C s = csgn(mk<C>(c.re, c.im));
    EXPECT_NEAR(s.re, c.want_re, eps) << c.re << "," << c.im;
    EXPECT_NEAR(s.im, c.want_im, eps) << c.re << "," << c.im;
  }
}

// The identities against std::complex, for ordinary values away from the cancellation near 0.
TYPED_TEST(Comp, ElementaryFunctionsMatchStdComplex) {
  using C = typename TypeParam::C;
  using R = typename TypeParam::R;
  using S = std::complex<double>;
  const double values[][2] = {{0.5, 0.7}, {-1.3, 0.4}, {2.5, -1.1}, {-0.8, -2.2}, {3.0, 1.5},
                              {1.2, 0.0}, {-2.0, 0.0}, {0.9, -3.7}, {-4.4, 2.9},  {6.0, -0.6}};
  const struct {
    const char* name;
    C (*ours)(const C&);
    S (*theirs)(const S&);
    double ulps;  // pow's error grows with the size of log(a) * b
  } fns[] = {
      {"exp", [](const C& z) { return exp(z); }, [](const S& z) { return std::exp(z); }, 8},
      {"log", [](const C& z) { return log(z); },
       [](const S& z) {
         const S l = std::log(z);  // imaginary part in (-pi, pi]; ours lies in [0, 2 pi)
         return l.imag() < 0 ? S(l.real(), l.imag() + 2 * zazavid::pi) : l;
       },
       8},
      {"sin", [](const C& z) { return sin(z); }, [](const S& z) { return std::sin(z); }, 8},
      {"cos", [](const C& z) { return cos(z); }, [](const S& z) { return std::cos(z); }, 8},
      {"tan", [](const C& z) { return tan(z); }, [](const S& z) { return std::tan(z); }, 8},
      {"sinh", [](const C& z) { return sinh(z); }, [](const S& z) { return std::sinh(z); }, 8},
      {"cosh", [](const C& z) { return cosh(z); }, [](const S& z) { return std::cosh(z); }, 8},
      {"tanh", [](const C& z) { return tanh(z); }, [](const S& z) { return std::tanh(z); }, 8},
      // An integer power does not depend on the branch of the logarithm; a complex one takes
      // the imaginary part of log in [0, 2 pi).
      {"pow 3", [](const C& z) { return pow(z, C(R(3))); },
       [](const S& z) { return std::pow(z, S(3)); }, 32},
      {"pow (0.3, -0.8)", [](const C& z) { return pow(z, C(R(0.3), R(-0.8))); },
       [](const S& z) {
         const S l = std::log(z);
         return std::exp((l.imag() < 0 ? S(l.real(), l.imag() + 2 * zazavid::pi) : l) *
                         S(0.3, -0.8));
       },
       32},
  };
  for (const auto& f : fns) {
    for (const auto& v : values) {
      const C z = mk<C>(v[0], v[1]);
      EXPECT_TRUE(comp_test::near(f.ours(z), f.theirs(comp_test::ref(z)), f.ulps))
          << f.name << "(" << v[0] << "," << v[1] << ")";
    }
  }
}

// The float logarithm takes its imaginary part from the double-precision argument, so it is
// still there when the float magnitude underflows, while arg() gives 0.
TEST(Comp64, LogImaginaryPartFromDoubleArgument) {
  const cucomp64 z(1e-30f, 1e-30f);
  EXPECT_EQ(z.mag(), 0.0f);
  EXPECT_EQ(z.arg(), 0.0f);
  const cucomp64 l = log(z);
  EXPECT_EQ(l.re, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(l.im, static_cast<float>(zazavid::pi / 4));
  // Below the cut the double sum is rounded once: arg (0, -1) is 3 pi / 2 as a float.
  EXPECT_EQ(log(cucomp64(0.0f, -1.0f)).im, static_cast<float>(1.5 * zazavid::pi));
  EXPECT_NEAR(cucomp64(0.0f, -1.0f).arg(), 4.712389f, 1e-6f);
  // A value where adding 2 pi in floats would round one place higher than doing it in double.
  const cucomp64 w(0.999999523f, -0.000999999931f);
  const double t = ::atan2f(w.im, w.re);
  EXPECT_EQ(w.arg(), static_cast<float>(t + 2 * zazavid::pi));
  EXPECT_NE(w.arg(), ::atan2f(w.im, w.re) + 2 * zazavid::pif);
}

TEST(CompSelfcheck, WholeOutputMatchesGolden) {
  const struct {
    const char* name;
    const char* golden;
  } cases[] = {{"test_cucomp128_1", "math/comp128_selfcheck.golden"},
               {"test_cucomp64_1", "math/comp64_selfcheck.golden"}};
  for (const auto& c : cases) {
    const std::string want = zazavid_test::read_file(zazavid_test::source_path(c.golden));
    ASSERT_FALSE(want.empty()) << c.golden;
    int status = -1;
    const std::string got = zazavid_test::run_command(
        zazavid_test::program_path("zazavid_selfcheck") + " " + c.name, &status);
    EXPECT_EQ(status, 0) << c.name;
    EXPECT_EQ(got, want) << c.name;
  }
}

}  // namespace
