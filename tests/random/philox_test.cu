// Philox4x32-10 against the authors' published known-answer vectors.
#include <gtest/gtest.h>

#include <cstdint>

#include "zazavid/random/philox.hpp"

namespace {

using zazavid::random::philox4x32_10;

TEST(Philox, KnownAnswers) {
  struct {
    uint32_t ctr[4], key[2], out[4];
  } const cases[] = {
      {{0, 0, 0, 0}, {0, 0}, {0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}},
      {{0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
       {0xffffffff, 0xffffffff},
       {0x408f276d, 0x41c83b0e, 0xa20bc7c6, 0x6d5451fd}},
      {{0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344},
       {0xa4093822, 0x299f31d0},
       {0xd16cfe09, 0x94fdcceb, 0x5001e420, 0x24126ea1}},
  };
  for (const auto& c : cases) {
    const zazavid::random::philox4x32_ctr out =
        philox4x32_10({{c.ctr[0], c.ctr[1], c.ctr[2], c.ctr[3]}}, {{c.key[0], c.key[1]}});
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(out.w[j], c.out[j]) << "counter word 0 " << std::hex << c.ctr[0] << ", word " << j;
    }
  }
}

}  // namespace
