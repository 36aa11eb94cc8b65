// png_encode_rgb: an 8-bit RGB image as the bytes of a PNG file, with no library beyond the
// standard one. Each row is stored with the Sub filter (a flat run of colour becomes zeros) and
// the rows are compressed by deflate with fixed codes and greedy matches up to 32 KiB back, so a
// drawing on a plain background stays small.
#pragma once

#include <cstddef>
#include <vector>

#include "zazavid/util/veroz_crc32.hpp"  // crc32_update, which the chunks take

namespace zazavid {

// rgb holds width * height * 3 bytes, rows top to bottom, each left to right in R, G, B order.
// Returns the whole file (signature, IHDR, one IDAT, IEND), or an empty vector when width or
// height is below 1 or rgb is null.
std::vector<unsigned char> png_encode_rgb(const unsigned char* rgb, int width, int height);

// The zlib stream (RFC 1950: header, deflate data, Adler-32 of the input) of n bytes, as the
// PNG encoder makes it.
std::vector<unsigned char> zlib_compress(const unsigned char* data, size_t n);

}  // namespace zazavid
