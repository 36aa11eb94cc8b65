// The constants of the deflate format (RFC 1951) shared by the PNG encoder and the inflate
// decoder: the window, the longest match, the base and extra bits of the length and distance
// codes, and the lengths of the fixed literal/length code.
#pragma once

#include <cstddef>

namespace zazavid {
namespace deflate {

constexpr size_t window = 32768;     // matches reach at most this far back
constexpr unsigned max_match = 258;  // the longest match

// Length codes 257 .. 285: match length base and extra bits.
constexpr unsigned short length_base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                            15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                            67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr unsigned char length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance codes 0 .. 29: distance base and extra bits.
constexpr unsigned short dist_base[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr unsigned char dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                          6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The length of symbol s (0 .. 287) in the fixed literal/length code; the fixed distance code
// gives every distance code 5 bits.
constexpr int fixed_literal_length(unsigned s) {
  return s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
}

}  // namespace deflate
}  // namespace zazavid
