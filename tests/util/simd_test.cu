// 8-lane helpers: the AVX2 forms give the bits of the plain forms, and both the bits of the
// 64-bit products, on edge values of the operands and the multiplier.
#include <cstdint>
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

TEST(Simd, PlainMulhiloGivesTheProductHalves) {
  const std::vector<uint32_t> e = edge_values();
  for (const auto& a : lane_sets(e)) {
    for (const uint32_t m : e) {
      uint32_t hi[8], lo[8], hx[8], lx[8];
      const uint32_t x[8] = {0u, 1u, 0xFFFFFFFFu, 0x80000000u, 7u, 0x12345678u, 0xDEADBEEFu, 42u};
      simd::mulhilo32x8(isa_generic{}, a.data(), m, hi, lo);
      simd::mulhilo_xor32x8(isa_generic{}, a.data(), m, x, 0x9E3779B9u, hx, lx);
      for (int j = 0; j < 8; ++j) {
        const uint64_t p = static_cast<uint64_t>(a[j]) * m;
        EXPECT_EQ(hi[j], static_cast<uint32_t>(p >> 32)) << a[j] << " * " << m;
        EXPECT_EQ(lo[j], static_cast<uint32_t>(p)) << a[j] << " * " << m;
        EXPECT_EQ(hx[j], static_cast<uint32_t>(p >> 32) ^ x[j] ^ 0x9E3779B9u) << a[j] << " * " << m;
        EXPECT_EQ(lx[j], static_cast<uint32_t>(p)) << a[j] << " * " << m;
      }
    }
  }
}

TEST(Simd, Avx2MulhiloMatchesThePlainForm) {
  if (!simd::avx2_available()) GTEST_SKIP() << "no AVX2 forms in this build or on this CPU";
  const std::vector<uint32_t> e = edge_values();
  for (const auto& a : lane_sets(e)) {
    for (const uint32_t m : e) {
      for (const uint32_t k : {0u, 0xFFFFFFFFu, 0xBB67AE85u}) {
        const uint32_t x[8] = {a[7], a[6], a[5], a[4], a[3], a[2], a[1], a[0]};
        uint32_t hi0[8], lo0[8], hi1[8], lo1[8], hx0[8], lx0[8], hx1[8], lx1[8];
        simd::mulhilo32x8(isa_generic{}, a.data(), m, hi0, lo0);
        simd::mulhilo32x8(isa_avx2{}, a.data(), m, hi1, lo1);
        simd::mulhilo_xor32x8(isa_generic{}, a.data(), m, x, k, hx0, lx0);
        simd::mulhilo_xor32x8(isa_avx2{}, a.data(), m, x, k, hx1, lx1);
        for (int j = 0; j < 8; ++j) {
          EXPECT_EQ(hi1[j], hi0[j]) << "lane " << j << ": " << a[j] << " * " << m;
          EXPECT_EQ(lo1[j], lo0[j]) << "lane " << j << ": " << a[j] << " * " << m;
          EXPECT_EQ(hx1[j], hx0[j]) << "lane " << j << ": " << a[j] << " * " << m;
          EXPECT_EQ(lx1[j], lx0[j]) << "lane " << j << ": " << a[j] << " * " << m;
        }
      }
    }
  }
}

}  // namespace
