// Counter-based random fills: element i of a buffer is a pure function of (key, stream,
// first + i) through Philox4x32-10, so a fill gives the same numbers on every machine, pool size,
// launch shape and device, a fill of [a, b) equals the slice [a, b) of a fill of [0, b), and
// nothing is carried from one fill to the next.
//
// Word i of stream s under key k (i an unbounded index, s and k 64-bit):
//   word(k, s, i) = philox4x32_10({lo(i / 4), hi(i / 4), lo(s), hi(s)}, {lo(k), hi(k)})[i mod 4]
// where lo and hi are the low and high 32 bits. Value j of each kind, all exact integer
// arithmetic and exact conversions except the normals:
//   randui32  word j
//   randf     (word j >> 8) * 2^-24                                   in [0, 1 - 2^-24]
//   rand      ((word 2j >> 5) * 2^26 + (word 2j+1 >> 6)) * 2^-53       in [0, 1 - 2^-53]
//   randint   low + floor(x * w / 2^64), x = word 2j * 2^32 + word 2j+1, w = high - low + 1
//             (1 to 2^32): no modulo; each result's probability is within 2^-32 (relative) of
//             1 / w. low > high is read as [high, low].
//   randnf    Box-Muller on the pair m of values 2m and 2m+1: u1 = ((word 2m >> 8) + 1) * 2^-24,
//             u2 = ((word 2m+1 >> 8) + 1) * 2^-24, both in (0, 1]; r = sqrt(-2 log u1); value
//             2m = r cos(2 pi u2), value 2m+1 = r sin(2 pi u2). |value| <= 5.77.
//   randn     the same with u1 = (x + 1) * 2^-53 from words 4m and 4m+1 (x the 53 bits of rand)
//             and u2 from words 4m+2 and 4m+3. |value| <= 8.58.
// The normals use portable::log and portable::sincos2pi and rn:: operations, so host and GPU
// agree bit for bit there too.
//
// Fills: buf holds n elements (a device buffer for dbuff_, host memory for hbuff_); element i
// becomes value first + i of the stream. Each returns veroz_success, or veroz_failure for bad
// arguments (n < 0, a null buf with n > 0, first + n above 2^64), writing nothing, or when the
// runtime reports an error (printed as "dbuff_counter_randf: cuda error ..."). Device fills wait
// for their kernels. Host fills run on the execution layer's worker pool.
#pragma once

#include <cstdint>

#include "zazavid/math/portable_math.hpp"
#include "zazavid/math/veroz_common.hpp"
#include "zazavid/random/philox.hpp"
#include "zazavid/util/veroz_rounding.hpp"
#include "zazavid/util/veroz_runtime.hpp"

namespace zazavid {
namespace random {

int dbuff_counter_randui32(uint32_t* buf, long long n, uint64_t key, uint64_t stream,
                           uint64_t first);
int dbuff_counter_randf(float* buf, long long n, uint64_t key, uint64_t stream, uint64_t first);
int dbuff_counter_rand(double* buf, long long n, uint64_t key, uint64_t stream, uint64_t first);
int dbuff_counter_randnf(float* buf, long long n, uint64_t key, uint64_t stream, uint64_t first);
int dbuff_counter_randn(double* buf, long long n, uint64_t key, uint64_t stream, uint64_t first);
int dbuff_counter_randint(int* buf, long long n, int low, int high, uint64_t key, uint64_t stream,
                          uint64_t first);

int hbuff_counter_randui32(uint32_t* buf, long long n, uint64_t key, uint64_t stream,
                           uint64_t first);
int hbuff_counter_randf(float* buf, long long n, uint64_t key, uint64_t stream, uint64_t first);
int hbuff_counter_rand(double* buf, long long n, uint64_t key, uint64_t stream, uint64_t first);
int hbuff_counter_randnf(float* buf, long long n, uint64_t key, uint64_t stream, uint64_t first);
int hbuff_counter_randn(double* buf, long long n, uint64_t key, uint64_t stream, uint64_t first);
int hbuff_counter_randint(int* buf, long long n, int low, int high, uint64_t key, uint64_t stream,
                          uint64_t first);

// Kernels of the device fills for any launch shape: the threads of the grid share the buffer
// and write exactly what the fill writes. Bad arguments write nothing.
__global__ void dbuff_counter_randui32_kf(uint32_t* buf, long long n, uint64_t key, uint64_t stream,
                                          uint64_t first);
__global__ void dbuff_counter_randf_kf(float* buf, long long n, uint64_t key, uint64_t stream,
                                       uint64_t first);
__global__ void dbuff_counter_rand_kf(double* buf, long long n, uint64_t key, uint64_t stream,
                                      uint64_t first);
__global__ void dbuff_counter_randnf_kf(float* buf, long long n, uint64_t key, uint64_t stream,
                                        uint64_t first);
__global__ void dbuff_counter_randn_kf(double* buf, long long n, uint64_t key, uint64_t stream,
                                       uint64_t first);
__global__ void dbuff_counter_randint_kf(int* buf, long long n, int low, int high, uint64_t key,
                                         uint64_t stream, uint64_t first);

namespace detail {

// The Philox block b of a stream: words 4b to 4b + 3.
__host__ __device__ __forceinline__ philox4x32_ctr counter_block(uint64_t key, uint64_t stream,
                                                                 uint64_t b) {
  const philox4x32_ctr c{{static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32),
                          static_cast<uint32_t>(stream), static_cast<uint32_t>(stream >> 32)}};
  const philox4x32_key k{{static_cast<uint32_t>(key), static_cast<uint32_t>(key >> 32)}};
  return philox4x32_10(c, k);
}

// Blocks b to b + 7 of a stream at once: word q of block b + j lands in x[q][j]. Isa is the
// execution layer's tag; the words are those of counter_block either way (lane j of x[q]).
template <typename Isa>
__host__ __device__ __forceinline__ void counter_blocks_x8(Isa isa, uint64_t key, uint64_t stream,
                                                           uint64_t b, simd::u32x8<Isa> (&x)[4]) {
  const uint32_t blo = static_cast<uint32_t>(b);
  x[0] = simd::ramp(isa, blo);
  x[1] = simd::add(isa, simd::splat(isa, static_cast<uint32_t>(b >> 32)),
                   simd::below(isa, x[0], simd::splat(isa, blo)));
  x[2] = simd::splat(isa, static_cast<uint32_t>(stream));
  x[3] = simd::splat(isa, static_cast<uint32_t>(stream >> 32));
  const philox4x32_key k{{static_cast<uint32_t>(key), static_cast<uint32_t>(key >> 32)}};
  philox4x32_10_x8(isa, x, k);
}

// Uniforms in [0, 1) and (0, 1] from the top 24 bits of a word.
__host__ __device__ __forceinline__ float unit_f(uint32_t w) {
  return rn::mul(static_cast<float>(static_cast<int32_t>(w >> 8)), 0x1p-24f);
}
__host__ __device__ __forceinline__ float unit_open_f(uint32_t w) {
  return rn::mul(static_cast<float>(static_cast<int32_t>((w >> 8) + 1u)), 0x1p-24f);
}

// Uniforms in [0, 1) and (0, 1] from 27 bits of a and 26 bits of b (the sums are exact).
__host__ __device__ __forceinline__ double unit_d(uint32_t a, uint32_t b) {
  return rn::add(rn::mul(static_cast<double>(static_cast<int32_t>(a >> 5)), 0x1p-27),
                 rn::mul(static_cast<double>(static_cast<int32_t>(b >> 6)), 0x1p-53));
}
__host__ __device__ __forceinline__ double unit_open_d(uint32_t a, uint32_t b) {
  return rn::add(rn::mul(static_cast<double>(static_cast<int32_t>(a >> 5)), 0x1p-27),
                 rn::mul(static_cast<double>(static_cast<int32_t>((b >> 6) + 1u)), 0x1p-53));
}

// low + floor((a 2^32 + b) * (wm1 + 1) / 2^64) with 32 x 32 -> 64-bit products only.
__host__ __device__ __forceinline__ int int_in(uint32_t a, uint32_t b, int low, uint32_t wm1) {
  const uint64_t lo = static_cast<uint64_t>(b) * wm1 + b;
  const uint64_t hi = static_cast<uint64_t>(a) * wm1 + a + (lo >> 32);
  return static_cast<int>(static_cast<uint32_t>(low) + static_cast<uint32_t>(hi >> 32));
}

template <typename T>
__host__ __device__ __forceinline__ void box_muller(T u1, T u2, T* z0, T* z1) {
  const T r = rn::sqrt(rn::mul(T(-2), portable::log(u1)));
  T s, c;
  portable::sincos2pi(u2, &s, &c);
  *z0 = rn::mul(r, c);
  *z1 = rn::mul(r, s);
}

// The values of one Philox block, a fixed number per block for each kind.
template <typename T, int N>
struct counter_group {
  T v[N];
};

struct counter_ui32_kind {
  using value_type = uint32_t;
  static constexpr int per_block = 4;
  using group = counter_group<uint32_t, 4>;
  __host__ __device__ __forceinline__ group make(const philox4x32_ctr& w) const {
    return group{{w.w[0], w.w[1], w.w[2], w.w[3]}};
  }
  // The 32 values of eight blocks from counter_blocks_x8, in block order.
  template <typename Isa>
  __host__ __device__ __forceinline__ void make_x8(Isa isa, simd::u32x8<Isa> (&x)[4],
                                                   uint32_t* out) const {
    simd::transpose4x8(isa, x);
    for (int q = 0; q < 4; ++q) simd::store(isa, x[q], out + 8 * q);
  }
};

struct counter_randf_kind {
  using value_type = float;
  static constexpr int per_block = 4;
  using group = counter_group<float, 4>;
  __host__ __device__ __forceinline__ group make(const philox4x32_ctr& w) const {
    return group{{unit_f(w.w[0]), unit_f(w.w[1]), unit_f(w.w[2]), unit_f(w.w[3])}};
  }
  template <typename Isa>
  __host__ __device__ __forceinline__ void make_x8(Isa isa, simd::u32x8<Isa> (&x)[4],
                                                   float* out) const {
    simd::transpose4x8(isa, x);
    for (int q = 0; q < 4; ++q) {
      simd::store(isa, simd::to_float_scaled(isa, simd::shr(isa, x[q], 8), 0x1p-24f), out + 8 * q);
    }
  }
};

struct counter_rand_kind {
  using value_type = double;
  static constexpr int per_block = 2;
  using group = counter_group<double, 2>;
  __host__ __device__ __forceinline__ group make(const philox4x32_ctr& w) const {
    return group{{unit_d(w.w[0], w.w[1]), unit_d(w.w[2], w.w[3])}};
  }
};

struct counter_randnf_kind {
  using value_type = float;
  static constexpr int per_block = 4;
  using group = counter_group<float, 4>;
  __host__ __device__ __forceinline__ group make(const philox4x32_ctr& w) const {
    group g;
    box_muller(unit_open_f(w.w[0]), unit_open_f(w.w[1]), &g.v[0], &g.v[1]);
    box_muller(unit_open_f(w.w[2]), unit_open_f(w.w[3]), &g.v[2], &g.v[3]);
    return g;
  }
};

struct counter_randn_kind {
  using value_type = double;
  static constexpr int per_block = 2;
  using group = counter_group<double, 2>;
  __host__ __device__ __forceinline__ group make(const philox4x32_ctr& w) const {
    group g;
    box_muller(unit_open_d(w.w[0], w.w[1]), unit_open_d(w.w[2], w.w[3]), &g.v[0], &g.v[1]);
    return g;
  }
};

struct counter_randint_kind {
  using value_type = int;
  static constexpr int per_block = 2;
  using group = counter_group<int, 2>;
  int low;
  uint32_t wm1;  // width - 1
  __host__ __device__ static counter_randint_kind of(int low, int high) {
    if (low > high) {
      const int t = low;
      low = high;
      high = t;
    }
    return counter_randint_kind{low, static_cast<uint32_t>(high) - static_cast<uint32_t>(low)};
  }
  __host__ __device__ __forceinline__ group make(const philox4x32_ctr& w) const {
    return group{{int_in(w.w[0], w.w[1], low, wm1), int_in(w.w[2], w.w[3], low, wm1)}};
  }
};

// Value i of a kind's stream.
template <typename K>
__host__ __device__ inline typename K::value_type counter_value(const K& kind, uint64_t key,
                                                                uint64_t stream, uint64_t i) {
  const auto g = kind.make(counter_block(key, stream, i / K::per_block));
  return g.v[i % K::per_block];
}

}  // namespace detail

// Single values of the streams above, for code that draws them one at a time.
__host__ __device__ inline uint32_t counter_randui32(uint64_t key, uint64_t stream, uint64_t i) {
  return detail::counter_value(detail::counter_ui32_kind{}, key, stream, i);
}
__host__ __device__ inline float counter_randf(uint64_t key, uint64_t stream, uint64_t i) {
  return detail::counter_value(detail::counter_randf_kind{}, key, stream, i);
}
__host__ __device__ inline double counter_rand(uint64_t key, uint64_t stream, uint64_t i) {
  return detail::counter_value(detail::counter_rand_kind{}, key, stream, i);
}
__host__ __device__ inline float counter_randnf(uint64_t key, uint64_t stream, uint64_t i) {
  return detail::counter_value(detail::counter_randnf_kind{}, key, stream, i);
}
__host__ __device__ inline double counter_randn(uint64_t key, uint64_t stream, uint64_t i) {
  return detail::counter_value(detail::counter_randn_kind{}, key, stream, i);
}
__host__ __device__ inline int counter_randint(int low, int high, uint64_t key, uint64_t stream,
                                               uint64_t i) {
  return detail::counter_value(detail::counter_randint_kind::of(low, high), key, stream, i);
}

}  // namespace random
}  // namespace zazavid
