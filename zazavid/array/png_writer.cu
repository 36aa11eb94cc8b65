#include "zazavid/array/png_writer.hpp"

#include <cstdint>
#include <cstring>

#include "zazavid/array/deflate_format.hpp"

namespace zazavid {

namespace {

// Bits into bytes, least significant bit first (deflate's order).
struct bit_writer {
  std::vector<unsigned char>& out;
  uint64_t acc = 0;
  int count = 0;
  explicit bit_writer(std::vector<unsigned char>& o) : out(o) {}
  void put(unsigned bits, int n) {
    acc |= static_cast<uint64_t>(bits) << count;
    count += n;
    while (count >= 8) {
      out.push_back(static_cast<unsigned char>(acc));
      acc >>= 8;
      count -= 8;
    }
  }
  void flush() {
    if (count > 0) out.push_back(static_cast<unsigned char>(acc));
    acc = 0;
    count = 0;
  }
};

using deflate::dist_base;
using deflate::dist_extra;
using deflate::length_base;
using deflate::length_extra;
using deflate::max_match;
using deflate::window;

// The fixed codes, made once: each literal/length symbol's and distance code's bits as they go
// out (reversed, since Huffman codes go most significant bit first), and the length and
// distance code of every match length and distance.
struct fixed_tables {
  unsigned symbol_bits[288];
  unsigned char symbol_len[288];
  unsigned dist_bits[30];
  unsigned char length_code[max_match + 1];
  unsigned char dist_code_low[256];   // distances 1 to 256
  unsigned char dist_code_high[256];  // distances 257 to 32768, by (dist - 1) >> 7
  static unsigned reversed(unsigned code, int n) {
    unsigned r = 0;
    for (int k = 0; k < n; ++k) r |= ((code >> k) & 1u) << (n - 1 - k);
    return r;
  }
  fixed_tables() {
    for (unsigned s = 0; s < 288; ++s) {
      const unsigned code = s < 144   ? 0x30 + s
                            : s < 256 ? 0x190 + (s - 144)
                            : s < 280 ? s - 256
                                      : 0xC0 + (s - 280);
      const int n = deflate::fixed_literal_length(s);
      symbol_bits[s] = reversed(code, n);
      symbol_len[s] = static_cast<unsigned char>(n);
    }
    for (unsigned d = 0; d < 30; ++d) dist_bits[d] = reversed(d, 5);
    for (unsigned len = 3; len <= max_match; ++len) {
      int lc = 28;
      while (length_base[lc] > len) --lc;
      length_code[len] = static_cast<unsigned char>(lc);
    }
    const auto code_of = [](unsigned dist) {
      int dc = 29;
      while (dist_base[dc] > dist) --dc;
      return static_cast<unsigned char>(dc);
    };
    for (unsigned d = 1; d <= 256; ++d) dist_code_low[d - 1] = code_of(d);
    // Codes from 257 on span whole multiples of 128 distances, so (dist - 1) >> 7 tells them.
    for (unsigned k = 2; k < 256; ++k) dist_code_high[k] = code_of((k << 7) + 1);
  }
};

const fixed_tables& tables() {
  static const fixed_tables t;
  return t;
}

// The fixed literal/length code of symbol s (0 .. 287).
inline void put_symbol(bit_writer& w, const fixed_tables& t, unsigned s) {
  w.put(t.symbol_bits[s], t.symbol_len[s]);
}

inline void put_match(bit_writer& w, const fixed_tables& t, unsigned length, unsigned dist) {
  const int lc = t.length_code[length];
  put_symbol(w, t, 257 + lc);
  if (length_extra[lc] != 0) w.put(length - length_base[lc], length_extra[lc]);
  const int dc = dist <= 256 ? t.dist_code_low[dist - 1] : t.dist_code_high[(dist - 1) >> 7];
  w.put(t.dist_bits[dc], 5);
  if (dist_extra[dc] != 0) w.put(dist - dist_base[dc], dist_extra[dc]);
}

constexpr int hash_bits = 15;

inline unsigned hash3(const unsigned char* p) {
  const unsigned v = p[0] | p[1] << 8 | p[2] << 16;
  return (v * 2654435761u) >> (32 - hash_bits);
}

unsigned adler32(const unsigned char* data, size_t n) {
  unsigned a = 1, b = 0;
  while (n > 0) {
    const size_t k = n < 5552 ? n : 5552;  // the largest run whose sums cannot overflow
    for (size_t i = 0; i < k; ++i) {
      a += data[i];
      b += a;
    }
    a %= 65521;
    b %= 65521;
    data += k;
    n -= k;
  }
  return b << 16 | a;
}

void put_be32(std::vector<unsigned char>& out, unsigned v) {
  out.push_back(static_cast<unsigned char>(v >> 24));
  out.push_back(static_cast<unsigned char>(v >> 16));
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v));
}

void put_chunk(std::vector<unsigned char>& out, const char* type, const unsigned char* data,
               size_t n) {
  put_be32(out, static_cast<unsigned>(n));
  const size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  if (n != 0) out.insert(out.end(), data, data + n);
  put_be32(out, crc32_update(0, out.data() + at, n + 4));
}

}  // namespace

std::vector<unsigned char> zlib_compress(const unsigned char* data, size_t n) {
  std::vector<unsigned char> out;
  out.reserve(n / 4 + 64);
  out.push_back(0x78);  // deflate, 32 KiB window
  out.push_back(0x01);  // fastest level; the check bits make 0x7801 a multiple of 31
  const fixed_tables& t = tables();
  bit_writer w(out);
  w.put(1, 1);  // the final block
  w.put(1, 2);  // fixed codes
  std::vector<long long> head(size_t(1) << hash_bits, -1);
  size_t i = 0;
  while (i < n) {
    unsigned best = 0;
    size_t dist = 0;
    if (i + 3 <= n) {
      const unsigned h = hash3(data + i);
      const long long cand = head[h];
      head[h] = static_cast<long long>(i);
      if (cand >= 0 && i - static_cast<size_t>(cand) <= window) {
        const size_t limit = n - i < max_match ? n - i : max_match;
        const unsigned char* a = data + cand;
        const unsigned char* b = data + i;
        size_t len = 0;
        while (len < limit && a[len] == b[len]) ++len;
        if (len >= 3) {
          best = static_cast<unsigned>(len);
          dist = i - static_cast<size_t>(cand);
        }
      }
    }
    if (best == 0) {
      put_symbol(w, t, data[i]);
      ++i;
      continue;
    }
    put_match(w, t, best, static_cast<unsigned>(dist));
    // The positions inside the match go into the table too, so runs keep matching.
    for (size_t k = i + 1; k < i + best && k + 3 <= n; ++k) {
      head[hash3(data + k)] = static_cast<long long>(k);
    }
    i += best;
  }
  put_symbol(w, t, 256);  // end of block
  w.flush();
  put_be32(out, adler32(data, n));
  return out;
}

std::vector<unsigned char> png_encode_rgb(const unsigned char* rgb, int width, int height) {
  if (rgb == nullptr || width < 1 || height < 1) return {};
  const size_t stride = static_cast<size_t>(width) * 3;
  // Each row: the filter type (1, Sub), then each byte less the byte one pixel to its left.
  std::vector<unsigned char> rows((stride + 1) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const unsigned char* src = rgb + stride * static_cast<size_t>(y);
    unsigned char* dst = rows.data() + (stride + 1) * static_cast<size_t>(y);
    dst[0] = 1;
    for (size_t k = 0; k < stride; ++k) {
      dst[1 + k] = static_cast<unsigned char>(src[k] - (k >= 3 ? src[k - 3] : 0));
    }
  }
  const std::vector<unsigned char> z = zlib_compress(rows.data(), rows.size());
  std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  unsigned char ihdr[13];
  const unsigned wh[2] = {static_cast<unsigned>(width), static_cast<unsigned>(height)};
  for (int k = 0; k < 2; ++k) {
    for (int b = 0; b < 4; ++b) ihdr[4 * k + b] = static_cast<unsigned char>(wh[k] >> (24 - 8 * b));
  }
  ihdr[8] = 8;   // bits per sample
  ihdr[9] = 2;   // colour type: RGB
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering
  ihdr[12] = 0;  // no interlace
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);
  put_chunk(out, "IDAT", z.data(), z.size());
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace zazavid
