// 8-lane operations: the plain forms give the results of scalar 64-bit arithmetic on edge values,
// and the AVX2 forms the bits of the plain forms.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "zazavid/util/veroz_simd.hpp"

namespace {

using zazavid::exec::isa_avx2;
using zazavid::exec::isa_generic;
namespace simd = zazavid::simd;

// Operands and multipliers around 0, 1, powers of two, all ones, and mixed patterns.
std::vector<uint32_t> edge_values() {
  std::vector<uint32_t> v = {0u,          1u,          2u,          3u,          0x7FFFFFFFu,
                             0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu, 0xD2511F53u,
                             0xCD9E8D57u, 0x9E3779B9u, 0xBB67AE85u, 0x0000FFFFu, 0xFFFF0000u,
                             0x55555555u, 0xAAAAAAAAu, 0x12345678u};
  for (int s = 0; s < 32; ++s) v.push_back(1u << s);
  return v;
}

// Eight-lane operand sets: each edge value in turn at every lane, beside its neighbours.
std::vector<std::vector<uint32_t>> lane_sets(const std::vector<uint32_t>& e) {
  std::vector<std::vector<uint32_t>> sets;
  for (size_t i = 0; i < e.size(); ++i) {
    std::vector<uint32_t> a(8);
    for (int j = 0; j < 8; ++j) a[j] = e[(i + j * 5) % e.size()];
    sets.push_back(a);
  }
  return sets;
}

using L = simd::u32x8_lanes;

L lanes(const std::vector<uint32_t>& a) {
  L r;
  for (int j = 0; j < 8; ++j) r.v[j] = a[j];
  return r;
}

// What every lane of each operation must hold, from 64-bit scalar arithmetic.
TEST(Simd, PlainFormsGiveTheScalarResults) {
  const std::vector<uint32_t> e = edge_values();
  const isa_generic g;
  for (const auto& av : lane_sets(e)) {
    const L a = lanes(av);
    const L b = lanes({av[3], av[0], av[7], av[1], av[6], av[2], av[5], av[4]});
    const L lt = simd::below(g, a, b);
    const L sum = simd::add(g, a, b);
    const L x = simd::bxor(g, a, b);
    const L an = simd::band(g, a, b);
    const L o = simd::bor(g, a, b);
    const L r = simd::ramp(g, av[0]);
    for (int j = 0; j < 8; ++j) {
      EXPECT_EQ(lt.v[j], a.v[j] < b.v[j] ? 1u : 0u) << a.v[j] << " < " << b.v[j];
      EXPECT_EQ(sum.v[j], static_cast<uint32_t>(uint64_t{a.v[j]} + b.v[j]));
      EXPECT_EQ(x.v[j], a.v[j] ^ b.v[j]);
      EXPECT_EQ(an.v[j], a.v[j] & b.v[j]);
      EXPECT_EQ(o.v[j], a.v[j] | b.v[j]);
      EXPECT_EQ(r.v[j], static_cast<uint32_t>(uint64_t{av[0]} + j));
    }
    for (const uint32_t m : e) {
      L hi, lo;
      simd::mulhilo(g, a, m, hi, lo);
      for (int j = 0; j < 8; ++j) {
        const uint64_t p = static_cast<uint64_t>(a.v[j]) * m;
        EXPECT_EQ(hi.v[j], static_cast<uint32_t>(p >> 32)) << a.v[j] << " * " << m;
        EXPECT_EQ(lo.v[j], static_cast<uint32_t>(p)) << a.v[j] << " * " << m;
      }
    }
    for (const int sh : {0, 1, 8, 31}) {
      const L y = simd::shr(g, a, sh);
      const simd::f32x8_lanes f = simd::to_float_scaled(g, y, 0x1p-24f);
      for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(y.v[j], a.v[j] >> sh);
        EXPECT_EQ(f.v[j], static_cast<float>(static_cast<int32_t>(a.v[j] >> sh)) * 0x1p-24f);
      }
    }
  }
  L rows[4];
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 8; ++j) rows[k].v[j] = 100u * j + k;  // word k of item j
  }
  simd::transpose4x8(g, rows);
  for (int q = 0; q < 4; ++q) {
    for (int j = 0; j < 8; ++j) {
      const int flat = 8 * q + j;
      EXPECT_EQ(rows[q].v[j], 100u * (flat / 4) + flat % 4) << "row " << q << " lane " << j;
    }
  }
}

#if ZAZAVID_EXEC_AVX2
// Runs in a function compiled for AVX2 (the forms cannot be inlined elsewhere). Results come
// back as plain lanes.
struct avx2_results {
  L lt, sum, x, an, o, r, hi, lo, y, rows[4];
  simd::f32x8_lanes f;
};

__attribute__((target("avx2"))) avx2_results run_avx2(const L& al, const L& bl, uint32_t m,
                                                      int sh, const L (&rows)[4]) {
  const isa_avx2 v;
  const auto a = simd::load(v, al.v);
  const auto b = simd::load(v, bl.v);
  avx2_results o;
  simd::store(v, simd::below(v, a, b), o.lt.v);
  simd::store(v, simd::add(v, a, b), o.sum.v);
  simd::store(v, simd::bxor(v, a, b), o.x.v);
  simd::store(v, simd::band(v, a, b), o.an.v);
  simd::store(v, simd::bor(v, a, b), o.o.v);
  simd::store(v, simd::ramp(v, al.v[0]), o.r.v);
  simd::u32x8<isa_avx2> hi, lo;
  simd::mulhilo(v, a, m, hi, lo);
  simd::store(v, hi, o.hi.v);
  simd::store(v, lo, o.lo.v);
  const auto y = simd::shr(v, a, sh);
  simd::store(v, y, o.y.v);
  simd::store(v, simd::to_float_scaled(v, y, 0x1p-24f), o.f.v);
  simd::u32x8<isa_avx2> t[4];
  for (int k = 0; k < 4; ++k) t[k] = simd::load(v, rows[k].v);
  simd::transpose4x8(v, t);
  for (int k = 0; k < 4; ++k) simd::store(v, t[k], o.rows[k].v);
  return o;
}

void expect_lanes(const L& got, const L& want, const char* what) {
  for (int j = 0; j < 8; ++j) EXPECT_EQ(got.v[j], want.v[j]) << what << ", lane " << j;
}
#endif

TEST(Simd, Avx2FormsMatchThePlainForms) {
  if (!simd::avx2_available()) GTEST_SKIP() << "no AVX2 forms in this build or on this CPU";
#if ZAZAVID_EXEC_AVX2
  const std::vector<uint32_t> e = edge_values();
  const isa_generic g;
  for (const auto& av : lane_sets(e)) {
    const L a = lanes(av);
    const L b = lanes({av[5], av[0], av[7], av[1], av[6], av[2], av[3], av[4]});
    L rows[4];
    for (int k = 0; k < 4; ++k) rows[k] = lanes({av[k], av[k + 1], av[k + 2], av[k + 3], av[7 - k],
                                                 av[6 - k], av[5 - k], av[4 - k]});
    for (const uint32_t m : e) {
      for (const int sh : {0, 8, 31}) {
        const avx2_results o = run_avx2(a, b, m, sh, rows);
        expect_lanes(o.lt, simd::below(g, a, b), "below");
        expect_lanes(o.sum, simd::add(g, a, b), "add");
        expect_lanes(o.x, simd::bxor(g, a, b), "xor");
        expect_lanes(o.an, simd::band(g, a, b), "and");
        expect_lanes(o.o, simd::bor(g, a, b), "or");
        expect_lanes(o.r, simd::ramp(g, av[0]), "ramp");
        L hi, lo;
        simd::mulhilo(g, a, m, hi, lo);
        expect_lanes(o.hi, hi, "high product");
        expect_lanes(o.lo, lo, "low product");
        const L y = simd::shr(g, a, sh);
        expect_lanes(o.y, y, "shift");
        const simd::f32x8_lanes f = simd::to_float_scaled(g, y, 0x1p-24f);
        for (int j = 0; j < 8; ++j) EXPECT_EQ(o.f.v[j], f.v[j]) << "float, lane " << j;
        L t[4] = {rows[0], rows[1], rows[2], rows[3]};
        simd::transpose4x8(g, t);
        for (int k = 0; k < 4; ++k) expect_lanes(o.rows[k], t[k], "transpose");
      }
    }
  }
#endif
}

// Double lanes: the mean of two float lane sets and its narrowing, against scalar double code,
// with each lane distinct so a lane out of place shows. Compared as bits (NaN included).
std::vector<float> float_edges() {
  const float inf = std::numeric_limits<float>::infinity();
  return {0.0f,     -0.0f,   1.0f,    -1.0f,  0.1f,     3.0e38f, -3.0e38f, 1e-45f,
          1.2e-38f, inf,     -inf,    std::nanf(""), 0.0625f, -0.0625f, 16777217.0f, 7.5f};
}

uint32_t bits_of(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

#if ZAZAVID_EXEC_AVX2
__attribute__((target("avx2"))) simd::f32x8_lanes mean_avx2(const simd::f32x8_lanes& a,
                                                             const simd::f32x8_lanes& b,
                                                             double scale) {
  const isa_avx2 v;
  const auto wa = simd::widen(v, simd::load(v, a.v));
  const auto wb = simd::widen(v, simd::load(v, b.v));
  simd::f32x8_lanes o;
  simd::store(v, simd::narrow(v, simd::mul(v, simd::add(v, wa, wb), scale)), o.v);
  return o;
}
#endif

TEST(Simd, DoubleLanesRoundAsScalarDoubles) {
  const std::vector<float> e = float_edges();
  const isa_generic g;
  for (size_t i = 0; i < e.size(); ++i) {
    simd::f32x8_lanes a, b;
    for (int j = 0; j < 8; ++j) {
      a.v[j] = e[(i + j) % e.size()];
      b.v[j] = e[(i + 3 * j + 1) % e.size()];
    }
    for (const double scale : {0.25, 0.125, 1.0 / 3}) {
      const simd::f32x8_lanes m =
          simd::narrow(g, simd::mul(g, simd::add(g, simd::widen(g, a), simd::widen(g, b)), scale));
      for (int j = 0; j < 8; ++j) {
        const float want =
            static_cast<float>((static_cast<double>(a.v[j]) + static_cast<double>(b.v[j])) * scale);
        EXPECT_EQ(bits_of(m.v[j]), bits_of(want)) << a.v[j] << " + " << b.v[j] << ", lane " << j;
      }
#if ZAZAVID_EXEC_AVX2
      if (simd::avx2_available()) {
        const simd::f32x8_lanes w = mean_avx2(a, b, scale);
        for (int j = 0; j < 8; ++j) EXPECT_EQ(bits_of(w.v[j]), bits_of(m.v[j])) << "lane " << j;
      }
#endif
    }
  }
}

}  // namespace
