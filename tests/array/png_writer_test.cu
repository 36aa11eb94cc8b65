#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/array/python_pick.hpp"
#include "tests/support/test_support.hpp"
#include "zazavid/array/png_writer.hpp"

namespace {

void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), fp), bytes.size());
  std::fclose(fp);
}

// Reads a PNG file with python's own zlib: every chunk's CRC, the header, the rows with their
// filters undone; prints the pixels' bytes as hex. With Pillow importable it also decodes the
// file with Pillow and prints "pillow differs" when that disagrees.
const char* const decode_py = R"(
import struct, sys, zlib
d = open(sys.argv[1], 'rb').read()
assert d[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
p, idat, names = 8, b'', []
while p < len(d):
    n, = struct.unpack('>I', d[p:p + 4])
    t, body = d[p + 4:p + 8], d[p + 8:p + 8 + n]
    crc, = struct.unpack('>I', d[p + 8 + n:p + 12 + n])
    assert zlib.crc32(t + body) == crc, 'crc of ' + str(t)
    names.append(t.decode())
    if t == b'IHDR':
        w, h, depth, colour, comp, filt, lace = struct.unpack('>IIBBBBB', body)
        assert (depth, colour, comp, filt, lace) == (8, 2, 0, 0, 0), 'header'
    if t == b'IDAT':
        idat += body
    p += 12 + n
assert p == len(d) and names[0] == 'IHDR' and names[-1] == 'IEND', names
rows, s, out = zlib.decompress(idat), 3 * w, bytearray()
assert len(rows) == h * (s + 1), 'row bytes'
for y in range(h):
    f, r = rows[y * (s + 1)], bytearray(rows[y * (s + 1) + 1:(y + 1) * (s + 1)])
    assert f == 1, 'filter'
    for k in range(3, s):
        r[k] = (r[k] + r[k - 3]) & 255
    out += r
print(w, h, out.hex())
try:
    from PIL import Image
    im = Image.open(sys.argv[1])
    if im.mode != 'RGB' or im.size != (w, h) or im.tobytes() != bytes(out):
        print('pillow differs')
except ImportError:
    pass
)";

std::string hex(const std::vector<unsigned char>& v) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : v) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

TEST(PngWriter, PythonReadsBackEveryPixel) {
  // Pillow when some python3 has it (an independent decoder), else any python3.
  std::string python = zazavid_test::python_with("PIL");
  if (python.empty()) python = zazavid_test::python_with("zlib");
  if (python.empty()) GTEST_SKIP() << "no python3 on PATH or in /usr/bin";
  const std::string script = zazavid_test::work_path("png_decode.py");
  {
    FILE* fp = std::fopen(script.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    std::fputs(decode_py, fp);
    std::fclose(fp);
  }
  struct Case {
    const char* name;
    int w, h;
    int (*pixel)(int x, int y, int c, std::mt19937& r);
  };
  const Case cases[] = {
      {"one pixel", 1, 1, [](int, int, int c, std::mt19937&) { return 40 + c; }},
      // Runs longer than the longest match, on a background, with noise that matches nothing.
      {"flat, gradient and noise", 301, 173,
       [](int x, int y, int c, std::mt19937& r) {
         if (x > 100 && x < 200) return static_cast<int>(r() & 255);
         return y < 50 ? 200 + c : (x * 7 + y + c) & 255;
       }},
      // Noise rows that repeat 40 KiB apart, beyond deflate's window: nothing may match.
      {"repeats past the window", 13600, 3,
       [](int x, int, int c, std::mt19937&) {
         const unsigned v = (static_cast<unsigned>(x) * 3u + c) * 2654435761u;
         return static_cast<int>((v >> 13) & 255u);
       }},
      {"one column", 1, 300, [](int, int y, int c, std::mt19937&) { return (y / 3 + c) & 255; }},
  };
  for (const Case& c : cases) {
    std::mt19937 r(7);
    std::vector<unsigned char> rgb(static_cast<size_t>(c.w) * c.h * 3);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        for (int k = 0; k < 3; ++k) rgb[(static_cast<size_t>(y) * c.w + x) * 3 + k] =
            static_cast<unsigned char>(c.pixel(x, y, k, r));
      }
    }
    const std::vector<unsigned char> png = zazavid::png_encode_rgb(rgb.data(), c.w, c.h);
    const std::string path = zazavid_test::work_path("case.png");
    write_bytes(path, png);
    int status = -1;
    const std::string out = zazavid_test::run_command(python + " " + script + " " + path, &status);
    ASSERT_EQ(status, 0) << c.name;
    EXPECT_EQ(out, std::to_string(c.w) + " " + std::to_string(c.h) + " " + hex(rgb) + "\n")
        << c.name;
    std::remove(path.c_str());
  }
  std::remove(script.c_str());
}

TEST(PngWriter, PlainAreasCompressAndBadSizesAreRefused) {
  // 900 x 900 of one colour: the Sub filter makes zeros of it and matches take them in runs.
  std::vector<unsigned char> rgb(900 * 900 * 3);
  for (size_t k = 0; k < rgb.size(); ++k) rgb[k] = static_cast<unsigned char>(240 + k % 3);
  EXPECT_LT(zazavid::png_encode_rgb(rgb.data(), 900, 900).size(), 40000u);
  EXPECT_TRUE(zazavid::png_encode_rgb(rgb.data(), 0, 5).empty());
  EXPECT_TRUE(zazavid::png_encode_rgb(rgb.data(), 5, -1).empty());
  EXPECT_TRUE(zazavid::png_encode_rgb(nullptr, 5, 5).empty());
}

TEST(PngWriter, Crc32OfTheCheckString) {
  const std::string s = "123456789";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  EXPECT_EQ(zazavid::crc32_update(0, p, s.size()), 0xCBF43926u);
  EXPECT_EQ(zazavid::crc32_update(zazavid::crc32_update(0, p, 4), p + 4, 5), 0xCBF43926u);
  EXPECT_EQ(
      zazavid::crc32_combine(zazavid::crc32_update(0, p, 4), zazavid::crc32_update(0, p + 4, 5), 5),
      0xCBF43926u);
}

// The CRCs of the parts of a run, joined in order, give the CRC of the whole run, for parts of
// any length (none, a byte, a few MiB) and any number of them.
TEST(PngWriter, Crc32OfPartsCombineToTheWhole) {
  std::vector<unsigned char> data(3 << 20);
  unsigned state = 12345;
  for (unsigned char& c : data)
    c = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 23);
  const unsigned whole = zazavid::crc32_update(0, data.data(), data.size());
  const std::vector<std::vector<size_t>> cuts = {{0},
                                                 {1},
                                                 {7},
                                                 {8},
                                                 {4093},
                                                 {1 << 20},
                                                 {data.size() - 1},
                                                 {data.size()},
                                                 {3, 3, 4096},
                                                 {1, 2, 3, 5, 8, 13, 2 << 20}};
  for (const std::vector<size_t>& c : cuts) {
    unsigned joined = 0;
    size_t from = 0;
    std::vector<size_t> ends = c;
    ends.push_back(data.size());
    for (size_t to : ends) {
      joined = zazavid::crc32_combine(
          joined, zazavid::crc32_update(0, data.data() + from, to - from), to - from);
      from = to;
    }
    EXPECT_EQ(joined, whole) << "parts ending at " << c.front() << " and " << c.size() - 1
                             << " more";
  }
  // One byte changed anywhere changes the joined CRC as it changes the whole one.
  data[2 << 20] ^= 4;
  EXPECT_EQ(zazavid::crc32_combine(
                zazavid::crc32_update(0, data.data(), 1 << 20),
                zazavid::crc32_update(0, data.data() + (1 << 20), data.size() - (1 << 20)),
                data.size() - (1 << 20)),
            zazavid::crc32_update(0, data.data(), data.size()));
  EXPECT_NE(zazavid::crc32_update(0, data.data(), data.size()), whole);
}

}  // namespace
