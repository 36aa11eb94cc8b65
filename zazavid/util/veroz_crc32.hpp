// CRC-32 (ISO-HDLC, as zip, gzip and PNG use it: reflected, polynomial 0xEDB88320, inverted in
// and out). On x86-64 processors with carry-less multiplication (PCLMULQDQ) long runs are
// folded 64 bytes per step with it, elsewhere (and for short runs) eight bytes per step by
// table look-ups; both give the same value.
#pragma once

#include <cstddef>

namespace zazavid {

// The CRC-32 of n bytes, continuing from crc (0 to start).
unsigned crc32_update(unsigned crc, const unsigned char* data, size_t n);

// The table form alone (what crc32_update takes on processors without carry-less
// multiplication), for comparing the two.
unsigned crc32_update_portable(unsigned crc, const unsigned char* data, size_t n);

// The CRC-32 of a run of bytes A followed by a run B of length_b bytes, from crc_a (A's CRC)
// and crc_b (B's), so that parts of a long run can be checked in parallel and joined in order.
unsigned crc32_combine(unsigned crc_a, unsigned crc_b, unsigned long long length_b);

}  // namespace zazavid
