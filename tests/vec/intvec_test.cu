// The integer vectors: arithmetic modulo 2^32 and quotients truncated toward zero.
#include <climits>

#include "tests/support/test_support.hpp"
#include "tests/vec/vec_test_util.hpp"

namespace {

using namespace vec_test;
using zazavid::cuvec2i;
using zazavid::cuvec3i;
using zazavid::cuvec4i;

// Each case is checked on every integer vector type, in every component.
struct case2 {
  int a, b, want;
  const char* what;
};

template <class V>
V splat(int v) {
  comps_t<V> c;
  c.fill(v);
  return make<V>(c);
}

template <class V>
void check_all(const V& got, int want, const char* what) {
  for (int c : comps(got)) EXPECT_EQ(c, want) << what << " (" << dim<V> << " components)";
}

template <class V>
void wrap_cases() {
  const case2 sums[] = {{INT_MAX, 1, INT_MIN, "INT_MAX + 1"},
                        {INT_MIN, -1, INT_MAX, "INT_MIN + -1"},
                        {INT_MAX, INT_MAX, -2, "INT_MAX + INT_MAX"}};
  const case2 diffs[] = {{INT_MIN, 1, INT_MAX, "INT_MIN - 1"},
                         {INT_MAX, -1, INT_MIN, "INT_MAX - -1"},
                         {0, INT_MIN, INT_MIN, "0 - INT_MIN"}};
  const case2 prods[] = {{65536, 65536, 0, "2^16 * 2^16"},
                         {INT_MAX, 2, -2, "INT_MAX * 2"},
                         {INT_MIN, -1, INT_MIN, "INT_MIN * -1"},
                         {46341, 46341, -2147479015, "46341 * 46341"}};
  for (const auto& c : sums) {
    check_all(splat<V>(c.a) + splat<V>(c.b), c.want, c.what);
    V t = splat<V>(c.a);
    check_all(t += splat<V>(c.b), c.want, c.what);
  }
  for (const auto& c : diffs) {
    check_all(splat<V>(c.a) - splat<V>(c.b), c.want, c.what);
    V t = splat<V>(c.a);
    check_all(t -= splat<V>(c.b), c.want, c.what);
  }
  for (const auto& c : prods) {
    check_all(splat<V>(c.a) * splat<V>(c.b), c.want, c.what);
    check_all(splat<V>(c.a) * c.b, c.want, c.what);
    check_all(c.b * splat<V>(c.a), c.want, c.what);
    V t = splat<V>(c.a);
    check_all(t *= c.b, c.want, c.what);
  }
  check_all(-splat<V>(INT_MIN), INT_MIN, "-INT_MIN");
  check_all(-splat<V>(INT_MAX), -INT_MAX, "-INT_MAX");
}

template <class V>
void quotient_cases() {
  const case2 quots[] = {{7, 2, 3, "7 / 2"},
                         {-7, 2, -3, "-7 / 2"},
                         {-7, -2, 3, "-7 / -2"},
                         {7, -2, -3, "7 / -2"},
                         {1, 4, 0, "1 / 4"},
                         {-1, 4, 0, "-1 / 4"},
                         {INT_MIN, 2, INT_MIN / 2, "INT_MIN / 2"},
                         {INT_MIN, INT_MIN, 1, "INT_MIN / INT_MIN"},
                         // Outside the domain callers may use: defined values, never a trap.
                         {5, 0, 0, "5 / 0"},
                         {INT_MIN, -1, INT_MIN, "INT_MIN / -1"}};
  for (const auto& c : quots) {
    check_all(splat<V>(c.a) / splat<V>(c.b), c.want, c.what);
    check_all(splat<V>(c.a) / c.b, c.want, c.what);
    check_all(c.a / splat<V>(c.b), c.want, c.what);
    V t = splat<V>(c.a);
    check_all(t /= c.b, c.want, c.what);
  }
}

TEST(IntVector, ArithmeticWrapsModulo2To32) {
  wrap_cases<cuvec2i>();
  wrap_cases<cuvec3i>();
  wrap_cases<cuvec4i>();
}

TEST(IntVector, QuotientsTruncateTowardZero) {
  quotient_cases<cuvec2i>();
  quotient_cases<cuvec3i>();
  quotient_cases<cuvec4i>();
}

TEST(IntVector, MixedComponentCases) {
  EXPECT_EQ(comps(cuvec2i(INT_MAX, 0) + cuvec2i(1, 0)), comps(cuvec2i(INT_MIN, 0)));
  EXPECT_EQ(comps(cuvec2i(7, -7) / 2), comps(cuvec2i(3, -3)));
  EXPECT_EQ(comps(2 / cuvec2i(3, -1)), comps(cuvec2i(0, -2)));
  EXPECT_EQ(comps(cuvec2i(-7, 7) / cuvec2i(2, -2)), comps(cuvec2i(-3, -3)));
  EXPECT_EQ(comps(cuvec3i(1, 2, 3) / 4), comps(cuvec3i(0, 0, 0)));
  EXPECT_EQ(comps(cuvec4i(1, 2, 3, 4) * cuvec4i(5, 6, 7, 8)), comps(cuvec4i(5, 12, 21, 32)));
  EXPECT_EQ(comps(-cuvec3i(INT_MIN, 0, -5)), comps(cuvec3i(INT_MIN, 0, 5)));
}

}  // namespace
