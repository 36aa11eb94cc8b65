#include "zazavid/array/inflate.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include "zazavid/array/deflate_format.hpp"

namespace zazavid {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the bit reader loads input bytes eight at a time as a little-endian word");

constexpr int max_bits = 15;    // the longest code
constexpr int table_bits = 11;  // codes up to this long are decoded by one table look-up
constexpr size_t chunk = 262144;  // decoded bytes handed out at a time (at most)
// Room after a match that its copy may write into: copies go 16 bytes at a time.
constexpr size_t copy_slack = 16;

using deflate::dist_base;
using deflate::dist_extra;
using deflate::length_base;
using deflate::length_extra;
using deflate::window;

// What a code's symbol means, in one 32-bit entry: bits 0-3 the code's length (0: no code of
// up to table_bits starts with these bits), bits 4-7 the extra bits that follow it, bits 8-15
// the kind, bits 16-31 the value (the literal byte, the length or distance base, or the symbol
// itself for the code-length code).
enum entry_kind : uint32_t {
  kind_literal = 1u << 8,
  kind_end = 2u << 8,      // end of block
  kind_invalid = 4u << 8,  // a length or distance symbol the format leaves unused
};
enum class alphabet { code_lengths, literal_length, distance };

uint32_t entry_of(alphabet a, int symbol, int length) {
  uint32_t e = static_cast<uint32_t>(length);
  if (a == alphabet::code_lengths) return e | static_cast<uint32_t>(symbol) << 16;
  if (a == alphabet::distance) {
    if (symbol >= 30) return e | kind_invalid;
    return e | static_cast<uint32_t>(deflate::dist_extra[symbol]) << 4 |
           static_cast<uint32_t>(deflate::dist_base[symbol]) << 16;
  }
  if (symbol < 256) return e | kind_literal | static_cast<uint32_t>(symbol) << 16;
  if (symbol == 256) return e | kind_end;
  if (symbol >= 286) return e | kind_invalid;
  return e | static_cast<uint32_t>(length_extra[symbol - 257]) << 4 |
         static_cast<uint32_t>(length_base[symbol - 257]) << 16;
}

// The low len bits of code (len <= 16) in reverse order.
unsigned reversed(unsigned code, int len) {
  static const struct byte_table {
    unsigned char r[256];
    byte_table() {
      for (unsigned b = 0; b < 256; ++b) {
        unsigned v = 0;
        for (int k = 0; k < 8; ++k) v |= ((b >> k) & 1u) << (7 - k);
        r[b] = static_cast<unsigned char>(v);
      }
    }
  } t;
  return (static_cast<unsigned>(t.r[code & 0xFFu]) << 8 | t.r[(code >> 8) & 0xFFu]) >> (16 - len);
}

// A canonical Huffman code: the number of codes of each length, the symbols in code order, and
// the entries of the codes up to table_bits long indexed by the next table_bits input bits.
struct huffman {
  short count[max_bits + 1];
  short symbol[320];
  alphabet kind = alphabet::code_lengths;
  uint32_t table[1 << table_bits];

  // From the code length of each of n symbols (0: unused). Returns 0 for a complete code, a
  // positive count of missing codes for an incomplete one, -1 for an over-subscribed one.
  int build(const unsigned char* lengths, int n, alphabet a) {
    kind = a;
    std::memset(count, 0, sizeof count);
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    if (count[0] == n) {
      std::memset(table, 0, sizeof table);
      return 0;  // no codes: complete, but any symbol decoded from it is an error
    }
    int left = 1;
    for (int len = 1; len <= max_bits; ++len) {
      left <<= 1;
      left -= count[len];
      if (left < 0) return -1;
    }
    short offs[max_bits + 1];
    offs[1] = 0;
    for (int len = 1; len < max_bits; ++len) offs[len + 1] = offs[len] + count[len];
    for (int s = 0; s < n; ++s) {
      if (lengths[s] != 0) symbol[offs[lengths[s]]++] = static_cast<short>(s);
    }
    // Codes in order: code of length len runs from first[len]; table entries are bit-reversed
    // (deflate sends codes most significant bit first, the bit reader yields the first bit
    // lowest). The table grows with the code length: once the codes of length len are in its
    // first 2^len entries, those are copied to the next 2^len, where the codes one bit longer
    // go. Entries that start a longer code stay 0, from the first two.
    table[0] = table[1] = 0;
    unsigned code = 0;
    int index = 0;
    for (int len = 1; len <= table_bits; ++len) {
      if (len > 1) std::memcpy(table + (1u << (len - 1)), table, sizeof(uint32_t) << (len - 1));
      for (int k = 0; k < count[len]; ++k, ++code, ++index) {
        table[reversed(code, len)] = entry_of(a, symbol[index], len);
      }
      code <<= 1;
    }
    return left;
  }
};

class decoder {
 public:
  decoder(const std::function<long long(unsigned char*, long long)>& read,
          const std::function<bool(const unsigned char*, size_t)>& write)
      : read_(read), write_(write), in_(65536), out_(window + chunk) {}

  inflate_result run(long long* consumed) {
    inflate_result r = inflate_ok;
    for (bool last = false; !last && r == inflate_ok;) {
      if (!need(3)) return status_;
      last = bits(1) != 0;
      const unsigned type = bits(2);
      if (overrun()) return inflate_truncated;
      if (type == 0) {
        r = stored();
      } else if (type == 1) {
        r = fixed();
      } else if (type == 2) {
        r = dynamic();
      } else {
        r = inflate_corrupt;
      }
      if (r == inflate_ok && overrun()) r = inflate_truncated;
    }
    if (r != inflate_ok) return r;
    if (!flush()) return inflate_stopped;
    // Input read, less what waits in the input buffer and the whole unused bytes of the bit
    // buffer (real ones: the padding is not input).
    if (consumed != nullptr) {
      *consumed =
          real_bytes_ - static_cast<long long>(in_len_ - in_pos_) - (bitcnt_ / 8 - padding_);
    }
    return inflate_ok;
  }

 private:
  // Has at least n (up to 57) bits in the bit buffer, reading more input when needed. Past the
  // end of the input zero bytes stand in, a few at most (the stream is then truncated).
  bool need(int n) {
    if (bitcnt_ >= n) return true;
    if (in_len_ - in_pos_ >= 8) {
      // Whole bytes up to 56 bits at once, from one unaligned 8-byte load.
      uint64_t v;
      std::memcpy(&v, in_.data() + in_pos_, 8);
      const int take = (63 - bitcnt_) / 8;
      bitbuf_ |= (v & ((uint64_t(1) << (8 * take)) - 1)) << bitcnt_;
      in_pos_ += static_cast<size_t>(take);
      bitcnt_ += 8 * take;
      if (bitcnt_ >= n) return true;
    }
    while (bitcnt_ < n) {
      if (in_pos_ == in_len_) {
        in_pos_ = 0;
        in_len_ = 0;
        if (!ended_) {
          const long long got = read_(in_.data(), static_cast<long long>(in_.size()));
          if (got < 0) {
            status_ = inflate_read_error;
            return false;
          }
          if (got == 0) ended_ = true;
          in_len_ = static_cast<size_t>(got);
          real_bytes_ += got;
        }
        if (in_len_ == 0) {
          if (++padding_ > 8) {
            status_ = inflate_truncated;
            return false;
          }
          bitbuf_ |= 0;  // a zero byte
          bitcnt_ += 8;
          continue;
        }
      }
      bitbuf_ |= static_cast<uint64_t>(in_[in_pos_++]) << bitcnt_;
      bitcnt_ += 8;
    }
    return true;
  }
  // The next n bits (need(n) done), consumed.
  unsigned bits(int n) {
    const unsigned v = static_cast<unsigned>(bitbuf_ & ((uint64_t(1) << n) - 1));
    bitbuf_ >>= n;
    bitcnt_ -= n;
    return v;
  }
  // True when the bits consumed reach into the zero padding after the input.
  bool overrun() const { return padding_ * 8 > bitcnt_; }

  // The entry of the next code of h (need(max_bits) done), with the code's bits consumed; 0
  // (status_ set) for bits that start no code.
  uint32_t decode(const huffman& h) {
    const uint32_t e = h.table[bitbuf_ & ((1u << table_bits) - 1)];
    if (e & 15u) {
      bits(static_cast<int>(e & 15u));
      return e;
    }
    return decode_long(h);
  }
  // A code longer than table_bits (or none), one bit at a time in canonical order.
  uint32_t decode_long(const huffman& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= max_bits; ++len) {
      code |= static_cast<int>((bitbuf_ >> (len - 1)) & 1u);
      const int c = h.count[len];
      if (code - c < first) {
        bits(len);
        return entry_of(h.kind, h.symbol[index + (code - first)], len);
      }
      index += c;
      first += c;
      first <<= 1;
      code <<= 1;
    }
    status_ = inflate_corrupt;
    return 0;
  }

  // Copies a match of len bytes from d back to `to` (d <= the bytes decoded, room for len +
  // copy_slack), in 16- or 8-byte steps that may write past its end.
  static void copy_match(unsigned char* to, size_t d, unsigned len) {
    const unsigned char* from = to - d;
    if (d >= 16) {
      for (unsigned k = 0; k < len; k += 16) std::memcpy(to + k, from + k, 16);
    } else if (d >= 8) {
      // Overlapping: eight bytes at a time still read only bytes already written.
      for (unsigned k = 0; k < len; k += 8) std::memcpy(to + k, from + k, 8);
    } else {
      // A run repeating every d < 8 bytes: its first 16 bytes one by one, then eight at a
      // time from a multiple of d back that is at least 8.
      const unsigned head = len < 16 ? len : 16;
      unsigned k = 0;
      for (; k < head; ++k) to[k] = from[k];
      const size_t period = d * ((8 + d - 1) / d);
      for (; k < len; k += 8) std::memcpy(to + k, to + k - period, 8);
    }
  }

  // Hands the decoded bytes not yet handed out to write, keeping the last window of them for
  // later matches.
  bool flush() {
    if (pos_ > flushed_ && !write_(out_.data() + flushed_, pos_ - flushed_)) return false;
    flushed_ = pos_;
    return true;
  }
  // Room for n more decoded bytes (n <= chunk).
  bool room(size_t n) {
    if (pos_ + n <= out_.size()) return true;
    if (!flush()) return false;
    std::memmove(out_.data(), out_.data() + pos_ - window, window);
    pos_ = flushed_ = window;
    return true;
  }

  inflate_result stored() {
    // The rest of the current byte is skipped; LEN and NLEN follow.
    bits(bitcnt_ % 8);
    if (!need(32)) return status_;
    const unsigned len = bits(16), nlen = bits(16);
    if (overrun()) return inflate_truncated;
    if ((len ^ 0xFFFFu) != nlen) return inflate_corrupt;
    size_t left = len;
    // Whole bytes still in the bit buffer first, then straight from the input buffer.
    while (left > 0 && bitcnt_ >= 8 + padding_ * 8) {
      if (!room(1)) return inflate_stopped;
      out_[pos_++] = static_cast<unsigned char>(bits(8));
      ++total_;
      --left;
    }
    if (left > 0 && bitcnt_ > 0) return inflate_truncated;  // only padding is left
    while (left > 0) {
      if (in_pos_ == in_len_) {
        if (ended_) return inflate_truncated;
        const long long got = read_(in_.data(), static_cast<long long>(in_.size()));
        if (got < 0) return inflate_read_error;
        if (got == 0) {
          ended_ = true;
          return inflate_truncated;
        }
        in_pos_ = 0;
        in_len_ = static_cast<size_t>(got);
        real_bytes_ += got;
      }
      size_t n = in_len_ - in_pos_;
      if (n > left) n = left;
      if (n > chunk) n = chunk;
      if (!room(n)) return inflate_stopped;
      std::memcpy(out_.data() + pos_, in_.data() + in_pos_, n);
      in_pos_ += n;
      pos_ += n;
      total_ += n;
      left -= n;
    }
    return inflate_ok;
  }

  inflate_result fixed() {
    static const struct fixed_codes {
      huffman lit, dist;
      fixed_codes() {
        unsigned char l[288];
        for (int s = 0; s < 288; ++s) {
          l[s] = static_cast<unsigned char>(deflate::fixed_literal_length(s));
        }
        lit.build(l, 288, alphabet::literal_length);
        unsigned char d[30];
        std::memset(d, 5, sizeof d);
        dist.build(d, 30, alphabet::distance);
      }
    } codes;
    return codes_block(codes.lit, codes.dist);
  }

  inflate_result dynamic() {
    if (!need(14)) return status_;
    const int nlen = static_cast<int>(bits(5)) + 257, ndist = static_cast<int>(bits(5)) + 1;
    const int ncode = static_cast<int>(bits(4)) + 4;
    if (nlen > 286 || ndist > 30) return inflate_corrupt;
    static const unsigned char order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                            11, 4,  12, 3, 13, 2, 14, 1, 15};
    unsigned char lengths[320] = {0};
    for (int k = 0; k < ncode; ++k) {
      if (!need(3)) return status_;
      lengths[order[k]] = static_cast<unsigned char>(bits(3));
    }
    huffman lencode;
    if (lencode.build(lengths, 19, alphabet::code_lengths) != 0) return inflate_corrupt;
    int k = 0;
    while (k < nlen + ndist) {
      if (!need(max_bits)) return status_;
      const uint32_t e = decode(lencode);
      if (e == 0) return status_;
      const int sym = static_cast<int>(e >> 16);
      if (sym < 16) {
        lengths[k++] = static_cast<unsigned char>(sym);
        continue;
      }
      unsigned char value = 0;
      int repeat = 0;
      if (!need(7)) return status_;
      if (sym == 16) {
        if (k == 0) return inflate_corrupt;  // nothing to repeat
        value = lengths[k - 1];
        repeat = 3 + static_cast<int>(bits(2));
      } else if (sym == 17) {
        repeat = 3 + static_cast<int>(bits(3));
      } else {
        repeat = 11 + static_cast<int>(bits(7));
      }
      if (k + repeat > nlen + ndist) return inflate_corrupt;
      while (repeat-- > 0) lengths[k++] = value;
    }
    if (lengths[256] == 0) return inflate_corrupt;  // no end-of-block code
    huffman lit, dist;
    // An incomplete code is allowed only when it is a single code of one bit.
    const auto usable = [](const huffman& h, int left) {
      return left == 0 ||
             (left > 0 && h.count[1] == 1 && left == (1 << max_bits) - (1 << (max_bits - 1)));
    };
    if (!usable(lit, lit.build(lengths, nlen, alphabet::literal_length))) return inflate_corrupt;
    if (!usable(dist, dist.build(lengths + nlen, ndist, alphabet::distance))) {
      return inflate_corrupt;
    }
    return codes_block(lit, dist);
  }

  inflate_result codes_block(const huffman& lit, const huffman& dist) {
    constexpr uint32_t mask = (1u << table_bits) - 1;
    for (;;) {
      // The fast loop, while 16 input bytes and room for a longest match are at hand: one
      // refill per code gives at least 56 bits, which hold three literal codes or a length code,
      // its extra bits, a distance code and its extra bits (48 at most). A literal or length
      // code longer than table_bits goes to the careful path below. The loop's state is held
      // in locals: the decoded bytes are stored through unsigned char, which could alias the
      // members, so the compiler would otherwise reload them after every byte.
      if (in_len_ - in_pos_ >= 16 && pos_ + deflate::max_match + copy_slack <= out_.size()) {
        const unsigned char* in = in_.data();
        unsigned char* out = out_.data();
        const size_t in_end = in_len_ - 8, out_end = out_.size() - deflate::max_match - copy_slack;
        size_t in_pos = in_pos_, pos = pos_;
        const size_t start = pos_;
        const unsigned long long before = total_;
        uint64_t buf = bitbuf_;
        int cnt = bitcnt_;
        inflate_result r = inflate_ok;
        bool ended = false;
        const auto take = [&](uint32_t e) {
          const int n = static_cast<int>(e & 15u);
          buf >>= n;
          cnt -= n;
        };
        while (in_pos < in_end && pos <= out_end) {
          // Refill: whole bytes up to 56 or more bits from one unaligned load, no branch. The
          // load's bytes past those counted land above the counted bits, where they are the
          // input's next bits; the next refill loads them there again, and they are cleared
          // before the careful path reads bytes its own way.
          uint64_t v;
          std::memcpy(&v, in + in_pos, 8);
          buf |= v << cnt;
          in_pos += static_cast<size_t>((63 - cnt) >> 3);
          cnt |= 56;
          uint32_t e = lit.table[buf & mask];
          if ((e & 15u) == 0) break;
          take(e);
          if (e & kind_literal) {
            out[pos++] = static_cast<unsigned char>(e >> 16);
            e = lit.table[buf & mask];
            if (e & kind_literal) {
              take(e);
              out[pos++] = static_cast<unsigned char>(e >> 16);
              e = lit.table[buf & mask];
              if (e & kind_literal) {
                take(e);
                out[pos++] = static_cast<unsigned char>(e >> 16);
              }
            }
            continue;
          }
          if (e & (kind_end | kind_invalid)) {
            ended = true;
            r = (e & kind_end) ? inflate_ok : inflate_corrupt;
            break;
          }
          const int extra = static_cast<int>((e >> 4) & 15u);
          const unsigned len = (e >> 16) + static_cast<unsigned>(buf & ((1u << extra) - 1));
          buf >>= extra;
          cnt -= extra;
          e = dist.table[buf & mask];
          if ((e & 15u) == 0) {
            bitbuf_ = buf;
            bitcnt_ = cnt;
            e = decode_long(dist);
            buf = bitbuf_;
            cnt = bitcnt_;
            if (e == 0) {
              ended = true;
              r = inflate_corrupt;
              break;
            }
          } else {
            take(e);
          }
          if (e & kind_invalid) {
            ended = true;
            r = inflate_corrupt;
            break;
          }
          const int dextra = static_cast<int>((e >> 4) & 15u);
          const size_t d = (e >> 16) + static_cast<size_t>(buf & ((1u << dextra) - 1));
          buf >>= dextra;
          cnt -= dextra;
          if (d > before + (pos - start)) {  // before the start of the output
            ended = true;
            r = inflate_corrupt;
            break;
          }
          copy_match(out + pos, d, len);
          pos += len;
        }
        bitbuf_ = buf & ((uint64_t(1) << cnt) - 1);  // cnt <= 63
        bitcnt_ = cnt;
        in_pos_ = in_pos;
        total_ = before + (pos - start);
        pos_ = pos;
        if (ended) return r;
      }
      // One code the careful way: near the input's end (where zero bytes may stand in after
      // it), near the output buffer's end, or for a long code.
      if (!room(deflate::max_match + copy_slack)) return inflate_stopped;
      if (!need(max_bits)) return status_;
      uint32_t e = decode(lit);
      if (e == 0) return status_;
      if (e & kind_literal) {
        out_[pos_++] = static_cast<unsigned char>(e >> 16);
        ++total_;
        continue;
      }
      if (e & kind_end) return overrun() ? inflate_truncated : inflate_ok;
      if (e & kind_invalid) return inflate_corrupt;
      const int extra = static_cast<int>((e >> 4) & 15u);
      if (!need(extra)) return status_;
      const unsigned len = (e >> 16) + bits(extra);
      if (!need(max_bits)) return status_;
      e = decode(dist);
      if (e == 0) return status_;
      if (e & kind_invalid) return inflate_corrupt;
      const int dextra = static_cast<int>((e >> 4) & 15u);
      if (!need(dextra)) return status_;
      const size_t d = (e >> 16) + bits(dextra);
      if (d > total_) return inflate_corrupt;
      copy_match(out_.data() + pos_, d, len);
      pos_ += len;
      total_ += len;
      if (overrun()) return inflate_truncated;
    }
  }

  const std::function<long long(unsigned char*, long long)>& read_;
  const std::function<bool(const unsigned char*, size_t)>& write_;
  std::vector<unsigned char> in_;
  size_t in_pos_ = 0, in_len_ = 0;
  bool ended_ = false;
  long long real_bytes_ = 0;  // input bytes read
  int padding_ = 0;           // zero bytes put in after the input's end
  uint64_t bitbuf_ = 0;
  int bitcnt_ = 0;
  inflate_result status_ = inflate_truncated;  // why need or decode failed
  std::vector<unsigned char> out_;
  size_t pos_ = 0, flushed_ = 0;
  unsigned long long total_ = 0;  // bytes decoded
};

}  // namespace

inflate_result inflate_raw(const std::function<long long(unsigned char*, long long)>& read,
                           const std::function<bool(const unsigned char*, size_t)>& write,
                           long long* consumed) {
  decoder d(read, write);
  return d.run(consumed);
}

}  // namespace zazavid
