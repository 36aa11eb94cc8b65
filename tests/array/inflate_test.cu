#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/array/python_pick.hpp"
#include "tests/support/test_support.hpp"
#include "zazavid/array/inflate.hpp"
#include "zazavid/array/png_writer.hpp"

namespace {

using bytes = std::vector<unsigned char>;

struct inflated {
  zazavid::inflate_result result;
  bytes out;
  long long consumed = -1;
};

// Inflates `in`, handed over `piece` bytes at a time (so that codes and stored blocks straddle
// the reads).
inflated inflate(const bytes& in, size_t piece = 1000) {
  inflated r;
  size_t at = 0;
  r.result = zazavid::inflate_raw(
      [&](unsigned char* buf, long long max) -> long long {
        size_t n = in.size() - at;
        if (n > piece) n = piece;
        if (n > static_cast<size_t>(max)) n = static_cast<size_t>(max);
        if (n > 0) std::memcpy(buf, in.data() + at, n);
        at += n;
        return static_cast<long long>(n);
      },
      [&](const unsigned char* p, size_t n) {
        r.out.insert(r.out.end(), p, p + n);
        return true;
      },
      &r.consumed);
  return r;
}

bytes file_bytes(const std::string& path) {
  const std::string s = zazavid_test::read_file(path);
  return bytes(s.begin(), s.end());
}

// Streams made by zlib (through Python) at every level and strategy, so that stored,
// fixed-code and dynamic-code blocks, long and overlapping matches and blocks of one code all
// occur, decode to their input; each stream is followed by bytes that are not its own, which
// the decoder must leave (its consumed count is the stream's length).
TEST(Inflate, DecodesWhatZlibWrites) {
  ZAZAVID_PICK_PYTHON(python, "zlib");
  const std::string base = zazavid_test::work_path("inflate");
  const std::string script =
      "import zlib, random, struct, sys\n"
      "random.seed(5)\n"
      "b = sys.argv[1]\n"
      "cases = {\n"
      "  'empty': b'',\n"
      "  'short': b'abcabcabcabcabd',\n"
      "  'zeros': bytes(300000),\n"
      "  'noise': bytes(random.randrange(256) for _ in range(200000)),\n"
      "  'runs': b''.join(bytes([random.randrange(3)]) * random.randrange(1, 400)\n"
      "                   for _ in range(3000)),\n"
      "  'floats': b''.join(struct.pack('<f', (i % 977) * 0.37) for i in range(60000)),\n"
      "  'periods': b''.join(bytes(range(p)) * 50 for p in range(1, 20)),\n"
      "}\n"
      "names = []\n"
      "for name, data in cases.items():\n"
      "    for level in (0, 1, 9):\n"
      "        for s in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FIXED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE):\n"
      "            c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, s)\n"
      "            z = c.compress(data) + c.flush()\n"
      "            n = '%s_%d_%d' % (name, level, s)\n"
      "            open(b + n + '.z', 'wb').write(z + b'NEXT MEMBER')\n"
      "            open(b + n + '.raw', 'wb').write(data)\n"
      "            names.append('%s %d' % (n, len(z)))\n"
      "open(b + 'list', 'w').write('\\n'.join(names))\n";
  ASSERT_EQ(zazavid_test::run_python_script(python, script, base + "_make.py", base + "_"), 0);
  const std::string list = zazavid_test::read_file(base + "_list");
  size_t start = 0;
  int streams = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    const std::string line = list.substr(start, end - start);
    start = end + 1;
    const std::string name = line.substr(0, line.find(' '));
    const long long length = std::atoll(line.c_str() + line.find(' ') + 1);
    const bytes z = file_bytes(base + "_" + name + ".z");
    const bytes raw = file_bytes(base + "_" + name + ".raw");
    for (size_t piece : {size_t(1), size_t(4093), size_t(1) << 20}) {
      if (piece == 1 && z.size() > 20000) continue;
      const inflated r = inflate(z, piece);
      EXPECT_EQ(r.result, zazavid::inflate_ok) << name << " in pieces of " << piece;
      EXPECT_TRUE(r.out == raw) << name << " in pieces of " << piece;
      EXPECT_EQ(r.consumed, length) << name << " in pieces of " << piece;
    }
    std::remove((base + "_" + name + ".z").c_str());
    std::remove((base + "_" + name + ".raw").c_str());
    ++streams;
  }
  EXPECT_EQ(streams, 7 * 3 * 4);
  std::remove((base + "_list").c_str());
}

// The library's own encoder (fixed codes, greedy matches) round-trips without Python.
TEST(Inflate, DecodesTheLibrarysOwnEncoder) {
  bytes data;
  for (long long i = 0; i < 100000; ++i) data.push_back(static_cast<unsigned char>((i * i) >> 7));
  const std::vector<unsigned char> z = zazavid::zlib_compress(data.data(), data.size());
  // The zlib stream's two header bytes and four trailing check bytes wrap the deflate stream.
  const bytes raw_stream(z.begin() + 2, z.end());
  const inflated r = inflate(raw_stream);
  EXPECT_EQ(r.result, zazavid::inflate_ok);
  EXPECT_TRUE(r.out == data);
  EXPECT_EQ(r.consumed, static_cast<long long>(z.size()) - 6);
}

// Damaged streams end in an error, never in a crash or an endless output, and a stream cut
// anywhere is reported as truncated. The sink can stop the decoding.
TEST(Inflate, RefusesDamagedStreamsAndStopsWhenAsked) {
  bytes data;
  for (int i = 0; i < 20000; ++i)
    data.push_back(static_cast<unsigned char>("abcdefgh"[i % 8] + i / 997));
  const std::vector<unsigned char> z = zazavid::zlib_compress(data.data(), data.size());
  const bytes stream(z.begin() + 2, z.end() - 4);
  for (size_t cut = 0; cut < stream.size(); cut += 7) {
    const inflated r = inflate(bytes(stream.begin(), stream.begin() + cut));
    EXPECT_EQ(r.result, zazavid::inflate_truncated) << "cut at " << cut;
  }
  // Every single bit flipped in the first 64 bytes: an error or other bytes, within bounds.
  for (size_t bit = 0; bit < 64 * 8; ++bit) {
    bytes bad = stream;
    bad[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    const inflated r = inflate(bad);
    EXPECT_LE(r.out.size(), size_t(258) * stream.size() * 8) << "bit " << bit;
  }
  const struct {
    const char* what;
    bytes stream;
    zazavid::inflate_result want;
  } cases[] = {
      // BFINAL 1, BTYPE 3.
      {"block type 3", {0x07}, zazavid::inflate_corrupt},
      // A stored block whose NLEN is not the complement of LEN.
      {"stored LEN/NLEN",
       {0x01, 0x05, 0x00, 0xFA, 0xFE, 'a', 'b', 'c', 'd', 'e'},
       zazavid::inflate_corrupt},
      // A stored block of 5 bytes holding 2.
      {"stored, short", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'}, zazavid::inflate_truncated},
      // Fixed codes: length 3 (symbol 257, 0000001) at distance 1 with nothing decoded yet.
      {"distance past the start", {0x03, 0x02, 0x00}, zazavid::inflate_corrupt},
      // Fixed codes: literal/length symbol 286 (11000110), which no stream may use.
      {"symbol 286", {0x1B, 0x03}, zazavid::inflate_corrupt},
      // Dynamic codes: a code-length code of symbol 16 alone (repeat the last length), used
      // first, with no length before it to repeat.
      {"repeat with nothing before it", {0x05, 0x00, 0x02, 0x00, 0x00}, zazavid::inflate_corrupt},
      {"empty input", {}, zazavid::inflate_truncated},
  };
  for (const auto& c : cases) EXPECT_EQ(inflate(c.stream).result, c.want) << c.what;

  // A sink that stops after its first piece.
  int pieces = 0;
  size_t at = 0;
  bytes many;
  for (int i = 0; i < 3000000; ++i) many.push_back(static_cast<unsigned char>(i % 251));
  const std::vector<unsigned char> mz = zazavid::zlib_compress(many.data(), many.size());
  const zazavid::inflate_result r = zazavid::inflate_raw(
      [&](unsigned char* buf, long long max) -> long long {
        const size_t n = std::min(mz.size() - 2 - at, static_cast<size_t>(max));
        std::memcpy(buf, mz.data() + 2 + at, n);
        at += n;
        return static_cast<long long>(n);
      },
      [&](const unsigned char*, size_t) { return ++pieces < 1; });
  EXPECT_EQ(r, zazavid::inflate_stopped);
  EXPECT_EQ(pieces, 1);
  // A read error.
  EXPECT_EQ(zazavid::inflate_raw([](unsigned char*, long long) -> long long { return -1; },
                                 [](const unsigned char*, size_t) { return true; }),
            zazavid::inflate_read_error);
}

// A fixed-code block written bit by bit, for faults placed where the decoder is in full
// flight: codes go most significant bit first, extra bits least significant first.
struct fixed_block {
  bytes out;
  unsigned long long acc = 0;
  int n = 0;
  fixed_block() { put(0b011, 3); }  // BFINAL 1, BTYPE 01
  void put(unsigned v, int bits) {
    acc |= static_cast<unsigned long long>(v) << n;
    n += bits;
    for (; n >= 8; n -= 8, acc >>= 8) out.push_back(static_cast<unsigned char>(acc));
  }
  void code(unsigned c, int bits) {
    for (int b = bits - 1; b >= 0; --b) put((c >> b) & 1u, 1);
  }
  void symbol(unsigned s) {
    if (s < 144) code(0x30 + s, 8);
    else if (s < 256) code(0x190 + s - 144, 9);
    else if (s < 280) code(s - 256, 7);
    else code(0xC0 + s - 280, 8);
  }
  // A match of length 3 (symbol 257) at distance code dc with its extra bits.
  void match3(unsigned dc, unsigned extra, int extra_bits) {
    symbol(257);
    code(dc, 5);
    put(extra, extra_bits);
  }
  bytes finish() {
    symbol(256);
    if (n > 0) put(0, 8 - n);
    return out;
  }
};

// The checks of the format hold in the middle of a long block as at its start: after 100
// literals (and with 40 more codes after the fault, so that plenty of input follows it), a
// distance one past the start of the output, the unused length symbols 286 and 287 and the
// unused distance codes 30 and 31 are refused, and a distance reaching exactly the first byte
// is taken.
TEST(Inflate, FaultsDeepInABlockAreFoundAsAtItsStart) {
  bytes want;
  for (int i = 0; i < 100; ++i) want.push_back(static_cast<unsigned char>('a' + i % 26));
  const bytes first3(want.begin(), want.begin() + 3);
  want.insert(want.end(), first3.begin(), first3.end());
  for (int i = 0; i < 40; ++i) want.push_back('z');
  const struct {
    const char* what;
    int fault;
    zazavid::inflate_result result;
  } cases[] = {
      {"distance to the first byte", 0, zazavid::inflate_ok},
      {"distance past the start", 1, zazavid::inflate_corrupt},
      {"length symbol 286", 2, zazavid::inflate_corrupt},
      {"length symbol 287", 3, zazavid::inflate_corrupt},
      {"distance code 30", 4, zazavid::inflate_corrupt},
      {"distance code 31", 5, zazavid::inflate_corrupt},
  };
  for (const auto& c : cases) {
    fixed_block b;
    for (int i = 0; i < 100; ++i) b.symbol('a' + i % 26);
    if (c.fault == 0) b.match3(13, 3, 5);
    if (c.fault == 1) b.match3(13, 4, 5);
    if (c.fault == 2) b.symbol(286);
    if (c.fault == 3) b.symbol(287);
    if (c.fault >= 4) {
      b.symbol(257);
      b.code(c.fault == 4 ? 30 : 31, 5);
    }
    for (int i = 0; i < 40; ++i) b.symbol('z');
    const bytes in = b.finish();
    for (size_t piece : {size_t{1}, size_t{1000}}) {
      const inflated r = inflate(in, piece);
      EXPECT_EQ(r.result, c.result) << c.what << ", input in pieces of " << piece;
      if (c.result == zazavid::inflate_ok) {
        EXPECT_TRUE(r.out == want) << c.what;
      }
    }
  }
}

}  // namespace
