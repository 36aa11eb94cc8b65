// inflate_raw: a decoder of raw deflate streams (RFC 1951: stored, fixed-code and dynamic-code
// blocks, matches up to 32 KiB back), for the compressed members of .npz archives. It pulls the
// compressed bytes through a callback and pushes the decoded bytes out through another, in
// pieces, so an archive member of any size is decoded in constant memory (about 400 KiB: its
// input and output buffers and its code tables).
#pragma once

#include <cstddef>
#include <functional>

namespace zazavid {

enum inflate_result {
  inflate_ok = 0,         // the final block ended
  inflate_stopped = 1,    // write returned false
  inflate_corrupt = 2,    // not a valid deflate stream (a bad block type, code, length or distance)
  inflate_truncated = 3,  // the input ended before the final block did
  inflate_read_error = 4,  // read returned a negative count
};

// read(buf, max) stores up to max bytes of input into buf and returns how many (0 at the end of
// the input, negative on an error). write(data, n) takes the next n decoded bytes (n > 0) and
// returns false to stop the decoding. Input after the final block is left unread, but may have
// been pulled into the decoder's buffer: *consumed (when not null) gets the count of input bytes
// the stream itself took, up to its final block's last byte.
inflate_result inflate_raw(const std::function<long long(unsigned char*, long long)>& read,
                           const std::function<bool(const unsigned char*, size_t)>& write,
                           long long* consumed = nullptr);

}  // namespace zazavid
