#include "zazavid/array/inflate.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include "zazavid/array/deflate_format.hpp"

namespace zazavid {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the bit reader loads input bytes eight at a time as a little-endian word");

constexpr int max_bits = 15;   // the longest code
constexpr int fast_bits = 10;  // codes up to this long are decoded by one table look-up
constexpr size_t chunk = 262144;  // decoded bytes handed out at a time (at most)

using deflate::dist_base;
using deflate::dist_extra;
using deflate::length_base;
using deflate::length_extra;
using deflate::window;

// A canonical Huffman code: the number of codes of each length, the symbols in code order, and
// a table of the codes up to fast_bits long indexed by the next fast_bits input bits.
struct huffman {
  short count[max_bits + 1];
  short symbol[320];
  // (symbol << 4) | length for the codes up to fast_bits long; 0 where a longer code starts.
  unsigned short fast[1 << fast_bits];

  // From the code length of each of n symbols (0: unused). Returns 0 for a complete code, a
  // positive count of missing codes for an incomplete one, -1 for an over-subscribed one.
  int build(const unsigned char* lengths, int n) {
    std::memset(count, 0, sizeof count);
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    if (count[0] == n) {
      std::memset(fast, 0, sizeof fast);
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
    // lowest).
    std::memset(fast, 0, sizeof fast);
    unsigned code = 0;
    int index = 0;
    for (int len = 1; len <= fast_bits; ++len) {
      for (int k = 0; k < count[len]; ++k, ++code, ++index) {
        unsigned rev = 0;
        for (int b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
        const unsigned short entry = static_cast<unsigned short>((symbol[index] << 4) | len);
        for (unsigned f = rev; f < (1u << fast_bits); f += 1u << len) fast[f] = entry;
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

  // The next symbol of code h, or -1 (status_ set) for an invalid code or the input's end.
  int decode(const huffman& h) {
    if (!need(max_bits)) return -1;
    const unsigned short e = h.fast[bitbuf_ & ((1u << fast_bits) - 1)];
    if (e != 0) {
      bits(e & 15);
      return e >> 4;
    }
    // A code longer than fast_bits, one bit at a time in canonical order.
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= max_bits; ++len) {
      code |= static_cast<int>((bitbuf_ >> (len - 1)) & 1u);
      const int c = h.count[len];
      if (code - c < first) {
        bits(len);
        return h.symbol[index + (code - first)];
      }
      index += c;
      first += c;
      first <<= 1;
      code <<= 1;
    }
    status_ = inflate_corrupt;
    return -1;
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
        lit.build(l, 288);
        unsigned char d[30];
        std::memset(d, 5, sizeof d);
        dist.build(d, 30);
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
    if (lencode.build(lengths, 19) != 0) return inflate_corrupt;  // must be complete
    int k = 0;
    while (k < nlen + ndist) {
      const int sym = decode(lencode);
      if (sym < 0) return status_;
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
    if (!usable(lit, lit.build(lengths, nlen))) return inflate_corrupt;
    if (!usable(dist, dist.build(lengths + nlen, ndist))) return inflate_corrupt;
    return codes_block(lit, dist);
  }

  inflate_result codes_block(const huffman& lit, const huffman& dist) {
    for (;;) {
      const int sym = decode(lit);
      if (sym < 0) return status_;
      if (sym < 256) {
        if (!room(1)) return inflate_stopped;
        out_[pos_++] = static_cast<unsigned char>(sym);
        ++total_;
        continue;
      }
      if (sym == 256) return overrun() ? inflate_truncated : inflate_ok;
      const int lc = sym - 257;
      if (lc >= 29) return inflate_corrupt;
      if (!need(length_extra[lc])) return status_;
      const unsigned len = length_base[lc] + bits(length_extra[lc]);
      const int dc = decode(dist);
      if (dc < 0) return status_;
      if (dc >= 30) return inflate_corrupt;
      if (!need(dist_extra[dc])) return status_;
      const size_t d = dist_base[dc] + bits(dist_extra[dc]);
      if (d > total_) return inflate_corrupt;             // before the start of the output
      if (!room(deflate::max_match + 8)) return inflate_stopped;  // eight-byte copies run over
      unsigned char* to = out_.data() + pos_;
      const unsigned char* from = to - d;
      if (d >= len) {
        std::memcpy(to, from, len);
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
