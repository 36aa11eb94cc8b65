#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zazavid/util/veroz_crc32.hpp"

namespace {

// The CRC-32 straight from its definition, one bit at a time.
unsigned bitwise_crc32(const unsigned char* p, size_t n) {
  unsigned reg = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    reg ^= p[i];
    for (int b = 0; b < 8; ++b) reg = (reg & 1u) ? 0xEDB88320u ^ (reg >> 1) : reg >> 1;
  }
  return ~reg;
}

// Every length up to 1100 bytes (the table form below 256, the folding form from there where
// the processor has it: every count of whole 64-byte steps, 16-byte steps and bytes left), at
// every alignment, continued from a CRC or not; and runs whose bytes are all zero or all ones.
// The table form alone must agree at every length too.
TEST(Crc32, MatchesTheBitwiseDefinitionAtAnyLengthAndAlignment) {
  std::vector<unsigned char> data(1100 + 16);
  uint32_t state = 2463534242u;
  for (unsigned char& c : data) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<unsigned char>(state);
  }
  for (size_t align = 0; align < 16; ++align) {
    const unsigned char* p = data.data() + align;
    for (size_t n = 0; n <= 1100; ++n) {
      const unsigned want = bitwise_crc32(p, n);
      ASSERT_EQ(zazavid::crc32_update(0, p, n), want) << n << " bytes at alignment " << align;
      ASSERT_EQ(zazavid::crc32_update_portable(0, p, n), want)
          << n << " bytes at alignment " << align << ", table form";
      if (n >= 3) {
        ASSERT_EQ(zazavid::crc32_update(zazavid::crc32_update(0, p, 3), p + 3, n - 3),
                  bitwise_crc32(p, n))
            << n << " bytes at alignment " << align << ", continued after 3";
      }
    }
  }
  for (unsigned char fill : {0x00, 0xFF}) {
    const std::vector<unsigned char> same(100000, fill);
    const unsigned want = bitwise_crc32(same.data(), same.size());
    EXPECT_EQ(zazavid::crc32_update(0, same.data(), same.size()), want) << "bytes " << int(fill);
    EXPECT_EQ(zazavid::crc32_update_portable(0, same.data(), same.size()), want)
        << "bytes " << int(fill) << ", table form";
  }
}

}  // namespace
