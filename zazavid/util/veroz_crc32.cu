#include "zazavid/util/veroz_crc32.hpp"

#include <cstdint>

// Carry-less multiplication is used on x86-64 (GCC, clang, or nvcc's host compiler), chosen at
// run time; other processors take the table form only.
#if defined(__x86_64__) && defined(__GNUC__)
#define ZAZAVID_CRC32_CLMUL 1
#include <immintrin.h>
#else
#define ZAZAVID_CRC32_CLMUL 0
#endif

namespace zazavid {

namespace {

constexpr unsigned polynomial = 0xEDB88320u;

// Polynomials over GF(2) modulo the CRC's, in its reflected form: bit 31 holds x^0, bit 0
// x^31. The product of a and b modulo the polynomial, by shifts and adds.
unsigned multiply_mod(unsigned a, unsigned b) {
  unsigned product = 0;
  for (unsigned m = 1u << 31; m != 0 && a != 0; m >>= 1) {
    if (a & m) {
      product ^= b;
      a ^= m;
    }
    b = (b & 1u) ? polynomial ^ (b >> 1) : b >> 1;  // b times x
  }
  return product;
}

// x^n modulo the polynomial, by squaring.
unsigned x_power(unsigned long long n) {
  unsigned result = 1u << 31, power = 1u << 30;  // x^0, x^1
  for (; n != 0; n >>= 1, power = multiply_mod(power, power)) {
    if (n & 1u) result = multiply_mod(result, power);
  }
  return result;
}

// Slicing by 8: v[k][b] is the CRC register after byte b followed by k zero bytes, so eight
// bytes are taken in per step by eight independent look-ups. reg is the register itself (the
// CRC inverted).
unsigned table_update(unsigned reg, const unsigned char* data, size_t n) {
  static const struct table {
    unsigned v[8][256];
    table() {
      for (unsigned b = 0; b < 256; ++b) {
        unsigned c = b;
        for (int j = 0; j < 8; ++j) c = (c & 1u) ? polynomial ^ (c >> 1) : c >> 1;
        v[0][b] = c;
      }
      for (unsigned b = 0; b < 256; ++b) {
        for (int k = 1; k < 8; ++k) v[k][b] = v[0][v[k - 1][b] & 0xFFu] ^ (v[k - 1][b] >> 8);
      }
    }
  } t;
  while (n >= 8) {
    const unsigned lo =
        reg ^ (data[0] | data[1] << 8 | data[2] << 16 | static_cast<unsigned>(data[3]) << 24);
    reg = t.v[7][lo & 0xFFu] ^ t.v[6][(lo >> 8) & 0xFFu] ^ t.v[5][(lo >> 16) & 0xFFu] ^
          t.v[4][lo >> 24] ^ t.v[3][data[4]] ^ t.v[2][data[5]] ^ t.v[1][data[6]] ^ t.v[0][data[7]];
    data += 8;
    n -= 8;
  }
  for (size_t i = 0; i < n; ++i) reg = t.v[0][(reg ^ data[i]) & 0xFFu] ^ (reg >> 8);
  return reg;
}

#if ZAZAVID_CRC32_CLMUL
// Folding with carry-less products. A 16-byte block as a little-endian 128-bit value holds the
// coefficient of x^(127 - k) in bit k (the reflected order), so its low half L and high half H
// make L x^64 + H. Moving a block D bits further down the message multiplies it by x^D, which
// modulo the polynomial is L (x^(D+64) mod P) + H (x^D mod P): two 64 x 32-bit products that
// fit in the 128 bits of the block found D bits on, which they are added to. The product of two
// reflected values comes out one place short (times x^-1), which the constants make up by being
// x^(D+63) and x^(D-1). The register is added to the first four bytes, as the table form does,
// and the last block left is taken through the table form.
struct fold_constants {
  __m128i by_512, by_128;
  fold_constants() : by_512(pair(512)), by_128(pair(128)) {}
  static __m128i pair(unsigned d) {
    // A 32-bit reflected polynomial as the 64-bit reflected operand: its bits move up by 32.
    return _mm_set_epi64x(static_cast<long long>(static_cast<uint64_t>(x_power(d - 1)) << 32),
                          static_cast<long long>(static_cast<uint64_t>(x_power(d + 63)) << 32));
  }
};

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// n >= 64. Four blocks are folded side by side, 64 bytes on, then into one another.
__attribute__((target("pclmul,sse4.1"))) unsigned clmul_update(unsigned reg, const unsigned char* p,
                                                               size_t n) {
  static const fold_constants k;
  const auto load = [](const unsigned char* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  };
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x0 = fold(x0, k.by_512, load(p));
    x1 = fold(x1, k.by_512, load(p + 16));
    x2 = fold(x2, k.by_512, load(p + 32));
    x3 = fold(x3, k.by_512, load(p + 48));
  }
  x1 = fold(x0, k.by_128, x1);
  x2 = fold(x1, k.by_128, x2);
  x3 = fold(x2, k.by_128, x3);
  for (; n >= 16; p += 16, n -= 16) x3 = fold(x3, k.by_128, load(p));
  unsigned char last[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x3);
  return table_update(table_update(0, last, 16), p, n);
}

bool clmul_available() {
  static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return yes;
}
#endif

}  // namespace

unsigned crc32_update(unsigned crc, const unsigned char* data, size_t n) {
#if ZAZAVID_CRC32_CLMUL
  if (n >= 256 && clmul_available()) return ~clmul_update(~crc, data, n);
#endif
  return ~table_update(~crc, data, n);
}

unsigned crc32_update_portable(unsigned crc, const unsigned char* data, size_t n) {
  return ~table_update(~crc, data, n);
}

unsigned crc32_combine(unsigned crc_a, unsigned crc_b, unsigned long long length_b) {
  // Appending n bytes multiplies A's remainder by x^(8n) and adds B's; the inversions at the
  // start and end of the two runs cancel, so the finished CRCs combine the same way.
  unsigned factor = 1u << 31, power = x_power(8);  // x^0, x^8
  for (; length_b != 0; length_b >>= 1, power = multiply_mod(power, power)) {
    if (length_b & 1u) factor = multiply_mod(factor, power);
  }
  return multiply_mod(crc_a, factor) ^ crc_b;
}

}  // namespace zazavid
