#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "tests/array/python_pick.hpp"
#include "tests/support/test_support.hpp"
#include "zazavid/array/fwrite_ndarray.hpp"
#include "zazavid/array/ndarray_reader.hpp"
#include "zazavid/array/png_writer.hpp"

namespace {

using zazavid::ndarray3f;

// The test pattern: element i of an array in C order holds i / 4 - 3, exact in float and double.
float pattern(long long i) { return static_cast<float>(i) * 0.25f - 3.0f; }

void write_bytes(const std::string& path, const std::string& bytes) {
  FILE* fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), fp), bytes.size());
  std::fclose(fp);
}

template <typename T>
std::string raw(const std::vector<T>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

template <typename T>
std::string pattern_bytes(long long n) {
  std::vector<T> v;
  for (long long i = 0; i < n; ++i) v.push_back(static_cast<T>(pattern(i)));
  return raw(v);
}

// The pattern of a z x y x x array in C order, laid out in Fortran order (the first axis
// fastest), as a transposed array is saved.
template <typename T>
std::vector<T> fortran_pattern(long long z, long long y, long long x) {
  std::vector<T> v;
  for (long long k = 0; k < x; ++k) {
    for (long long j = 0; j < y; ++j) {
      for (long long i = 0; i < z; ++i) v.push_back(static_cast<T>(pattern((i * y + j) * x + k)));
    }
  }
  return v;
}

// A .npy file: magic, version, header length, the header dictionary padded with spaces and a
// newline to a multiple of 64 bytes, then the data.
std::string npy(int major, const std::string& dict, const std::string& data) {
  const size_t prefix = major == 1 ? 10 : 12;
  std::string header = dict;
  while ((prefix + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  std::string s = "\x93NUMPY";
  s += static_cast<char>(major);
  s += '\0';
  const uint32_t len = static_cast<uint32_t>(header.size());
  s += static_cast<char>(len & 0xff);
  s += static_cast<char>((len >> 8) & 0xff);
  if (major != 1) {
    s += static_cast<char>((len >> 16) & 0xff);
    s += static_cast<char>(len >> 24);
  }
  return s + header + data;
}

std::string dict(const std::string& descr, const std::string& shape, bool fortran = false) {
  return "{'descr': '" + descr + "', 'fortran_order': " + (fortran ? "True" : "False") +
         ", 'shape': " + shape + ", }";
}

// fwrite_ndarray records built by hand (the writer refuses a shape that does not match its
// elements, which the reader must still survive).
std::string record(const std::vector<int32_t>& dims, const std::string& elements) {
  std::vector<int32_t> head{static_cast<int32_t>(dims.size())};
  head.insert(head.end(), dims.begin(), dims.end());
  return raw(head) + elements;
}

void expect_pattern(const ndarray3f& a, long long z, long long y, long long x,
                    const std::string& what) {
  EXPECT_EQ(a.shape[0], z) << what;
  EXPECT_EQ(a.shape[1], y) << what;
  EXPECT_EQ(a.shape[2], x) << what;
  ASSERT_EQ(static_cast<long long>(a.values.size()), z * y * x) << what;
  for (long long i = 0; i < z * y * x; ++i) {
    ASSERT_EQ(a.values[i], pattern(i)) << what << ", element " << i;
  }
}

TEST(NdarrayReader, ReadsFirstThreeDimensionalRecordTheLibraryWrote) {
  const std::string path = zazavid_test::work_path("records.bin");
  FILE* fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  auto put = [&](const std::vector<int>& dims, long long n, float offset) {
    zazavid::cuarray<int> shape;
    shape.resize(static_cast<int>(dims.size()));
    for (size_t i = 0; i < dims.size(); ++i) shape.data[i] = dims[i];
    zazavid::cuarray<float> values;
    values.resize(static_cast<int>(n));
    for (long long i = 0; i < n; ++i) values.data[i] = pattern(i) + offset;
    EXPECT_EQ(zazavid::fwrite_ndarray(fp, &shape, &values), zazavid::veroz_success);
  };
  // Records of other dimensions come first and are skipped, the empty ones included; the second
  // 3-d record is left alone.
  put({5, 7}, 35, 100.0f);
  put({4, -1}, 0, 0.0f);
  put({2, 0, 3}, 0, 0.0f);
  put({6}, 6, 50.0f);
  put({3, 4, 5}, 60, 0.0f);
  put({2, 2, 2}, 8, 9.0f);
  std::fclose(fp);

  ndarray3f a;
  std::string error;
  ASSERT_TRUE(zazavid::read_ndarray3f(path, &a, &error)) << error;
  // The first 3-d record is the empty 2 x 0 x 3 one.
  EXPECT_EQ(a.shape[0], 2);
  EXPECT_EQ(a.shape[1], 0);
  EXPECT_EQ(a.shape[2], 3);
  EXPECT_TRUE(a.values.empty());
  std::remove(path.c_str());

  // Without the empty record, the 3 x 4 x 5 one is read.
  fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  put({5, 7}, 35, 100.0f);
  put({6}, 6, 50.0f);
  put({3, 4, 5}, 60, 0.0f);
  put({2, 2, 2}, 8, 9.0f);
  std::fclose(fp);
  ASSERT_TRUE(zazavid::read_ndarray3f(path, &a, &error)) << error;
  expect_pattern(a, 3, 4, 5, "records");
  std::remove(path.c_str());
}

TEST(NdarrayReader, ReadsNpyVersionsAndWidths) {
  struct Case {
    int major;
    const char* descr;
    long long z, y, x;
  };
  // The large arrays span several of the reader's parallel blocks (1 MiB of float32 or 2 MiB of
  // float64 each), the last one partly filled.
  for (const Case c :
       {Case{1, "<f4", 2, 3, 7}, Case{1, "<f8", 2, 3, 7}, Case{2, "<f4", 2, 3, 7},
        Case{3, "<f8", 2, 3, 7}, Case{1, "<f4", 3, 301, 1001}, Case{3, "<f8", 3, 301, 1001}}) {
    const long long n = c.z * c.y * c.x;
    const std::string shape =
        "(" + std::to_string(c.z) + ", " + std::to_string(c.y) + ", " + std::to_string(c.x) + ")";
    const std::string what = "version " + std::to_string(c.major) + " " + c.descr + " " + shape;
    const std::string data =
        std::string(c.descr) == "<f4" ? pattern_bytes<float>(n) : pattern_bytes<double>(n);
    const std::string path = zazavid_test::work_path("v.npy");
    write_bytes(path, npy(c.major, dict(c.descr, shape), data));
    ndarray3f a;
    std::string error;
    ASSERT_TRUE(zazavid::read_ndarray3f(path, &a, &error)) << what << ": " << error;
    expect_pattern(a, c.z, c.y, c.x, what);
    std::remove(path.c_str());
  }
  // Fortran order: element (i, j, k) at i + Z (j + Y k) in the file, read into C order. The
  // larger ones are read in several pieces, partial ones at every edge: 67 x 45 x 33 in pieces
  // of 16 planes of k, 600 x 40 x 20 also in pieces of j, 16500 x 2 x 17 also in pieces of i.
  for (const Case c :
       {Case{1, "<f4", 2, 3, 7}, Case{1, "<f8", 1, 1, 5}, Case{3, "<f4", 67, 45, 33},
        Case{2, "<f8", 5, 0, 3}, Case{1, "<f4", 600, 40, 20}, Case{1, "<f8", 600, 40, 20},
        Case{1, "<f4", 16500, 2, 17}, Case{3, "<f8", 16500, 2, 17}}) {
    std::vector<float> f4;
    std::vector<double> f8;
    for (long long k = 0; k < c.x; ++k) {
      for (long long j = 0; j < c.y; ++j) {
        for (long long i = 0; i < c.z; ++i) {
          f4.push_back(pattern((i * c.y + j) * c.x + k));
          f8.push_back(pattern((i * c.y + j) * c.x + k));
        }
      }
    }
    const std::string shape =
        "(" + std::to_string(c.z) + ", " + std::to_string(c.y) + ", " + std::to_string(c.x) + ")";
    const std::string what = std::string("Fortran order ") + c.descr + " " + shape;
    const std::string path = zazavid_test::work_path("fortran.npy");
    write_bytes(path, npy(c.major, dict(c.descr, shape, true),
                          std::string(c.descr) == "<f4" ? raw(f4) : raw(f8)));
    ndarray3f a;
    std::string error;
    ASSERT_TRUE(zazavid::read_ndarray3f(path, &a, &error)) << what << ": " << error;
    expect_pattern(a, c.z, c.y, c.x, what);
    std::remove(path.c_str());
  }
  // Keys in another order, double quotes, no trailing comma, an extra key.
  const std::string path = zazavid_test::work_path("keys.npy");
  write_bytes(path, npy(1,
                        "{\"shape\": (1,2,2), \"extra\": [1, (2, 3)], \"fortran_order\": False,"
                        " \"descr\": \"<f4\"}",
                        pattern_bytes<float>(4)));
  ndarray3f a;
  std::string error;
  ASSERT_TRUE(zazavid::read_ndarray3f(path, &a, &error)) << error;
  expect_pattern(a, 1, 2, 2, "reordered keys");
  std::remove(path.c_str());
}

// Integer, bool, half and big-endian element types become float: exactly where float holds the
// value, rounded to nearest past 2^24. Each array spans more than one of the reader's blocks
// and conversion chunks (2^18 elements, 32 KiB), with the edge values of its type first.
TEST(NdarrayReader, ReadsIntegerBoolHalfAndBigEndianElementsAsFloat) {
  struct Case {
    const char* descr;
    int width;
    std::vector<uint64_t> bits;  // the edge elements' bit patterns (the low `width` bytes)
    std::vector<float> want;     // their values
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"|u1", 1, {0, 1, 255}, {0, 1, 255}},
      {"|i1", 1, {0x80, 0xff, 0x7f}, {-128, -1, 127}},
      {"|b1", 1, {0, 1, 2}, {0, 1, 1}},
      {"<u2", 2, {0, 65535, 258}, {0, 65535, 258}},
      {"<i2", 2, {0x8000, 0xffff, 0x7fff}, {-32768, -1, 32767}},
      {">i2", 2, {0x8000, 0xffff, 0x0102}, {-32768, -1, 258}},
      {"<i4", 4, {0x80000000u, 16777217u, 16777219u}, {-2147483648.0f, 16777216, 16777220}},
      {"<u4", 4, {0xffffffffu, 0, 3}, {4294967296.0f, 0, 3}},
      {"<i8", 8, {0x8000000000000000ull, 0xffffffffffffffffull, 5}, {-9.223372e18f, -1, 5}},
      {"<u8", 8, {0xffffffffffffffffull, 1, 0}, {1.8446744e19f, 1, 0}},
      // float16: the largest, the smallest subnormal, -0, infinity, NaN, 1 + 2^-10.
      {"<f2",
       2,
       {0x7bff, 0x0001, 0x8000, 0x7c00, 0x7e00, 0x3c01},
       {65504, 5.9604645e-8f, -0.0f, INFINITY, nan, 1.0009765625f}},
      {">f4", 4, {0x3f800000, 0xff800000}, {1.0f, -INFINITY}},
      {">f8", 8, {0x3ff0000000000000ull, 0x3fb999999999999aull}, {1.0f, 0.1f}},
  };
  for (const Case& c : cases) {
    // The edge elements, then 1.0 (floats), i % 2 (bools) or i % 100 (integers) for element i,
    // each written little- or big-endian as the dtype says.
    const long long n = 3 * 174763;  // 2 * 2^18 + 1
    const bool big = c.descr[0] == '>';
    std::string data;
    const auto put = [&](uint64_t v) {
      for (int b = 0; b < c.width; ++b) {
        const int shift = 8 * (big ? c.width - 1 - b : b);
        data += static_cast<char>((v >> shift) & 0xff);
      }
    };
    for (uint64_t v : c.bits) put(v);
    const uint64_t one_f2 = 0x3c00, one_f4 = 0x3f800000, one_f8 = 0x3ff0000000000000ull;
    for (long long i = static_cast<long long>(c.bits.size()); i < n; ++i) {
      const char k = c.descr[1];
      put(k == 'f'   ? (c.width == 2   ? one_f2
                        : c.width == 4 ? one_f4
                                       : one_f8)
          : k == 'b' ? static_cast<uint64_t>(i % 2)
                     : static_cast<uint64_t>(i % 100));
    }
    const std::string path = zazavid_test::work_path("dtype.npy");
    write_bytes(path, npy(1, dict(c.descr, "(1, 3, " + std::to_string(n / 3) + ")"), data));
    ndarray3f a;
    std::string error;
    ASSERT_TRUE(zazavid::read_ndarray3f(path, &a, &error)) << c.descr << ": " << error;
    ASSERT_EQ(static_cast<long long>(a.values.size()), n) << c.descr;
    for (size_t i = 0; i < c.want.size(); ++i) {
      if (std::isnan(c.want[i])) {
        EXPECT_TRUE(std::isnan(a.values[i])) << c.descr << ", element " << i;
      } else {
        EXPECT_EQ(a.values[i], c.want[i]) << c.descr << ", element " << i;
        EXPECT_EQ(std::signbit(a.values[i]), std::signbit(c.want[i])) << c.descr << ", " << i;
      }
    }
    long long wrong = 0;
    for (long long i = static_cast<long long>(c.bits.size()); i < n; ++i) {
      const char k = c.descr[1];
      const float want = k == 'f'   ? 1.0f
                         : k == 'b' ? static_cast<float>(i % 2)
                                    : static_cast<float>(i % 100);
      wrong += a.values[i] != want;
    }
    EXPECT_EQ(wrong, 0) << c.descr;
    std::remove(path.c_str());
  }
}

TEST(NdarrayReader, RefusesBadFilesWithClearReasons) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;  // part of the message
  };
  const std::string f4_24 = pattern_bytes<float>(24);
  const Case cases[] = {
      {"empty file", "", "is empty"},
      {"only 2-d records", record({2, 3}, pattern_bytes<float>(6)) + record({1}, "abcd"),
       "holds no 3-d record"},
      {"3-d elements cut short", record({2, 3, 4}, f4_24.substr(0, 90)), "is truncated"},
      {"dimensions cut short", record({7}, "").substr(0, 6), "is truncated"},
      {"dims of a 3-d record cut short", record({2, 3, 4}, "").substr(0, 10), "is truncated"},
      {"shape past 2^63 elements", record({2147483647, 2147483647, 2147483647}, f4_24),
       "too large"},
      {"big shape, small file", record({100000, 100000, 100000}, f4_24), "is truncated"},
      {"negative extent in the 3-d record", record({2, -3, 4}, ""), "negative extent"},
      {"negative ndim (not an array file)", "\xff\xff\xff\xff text", "neither a .npy file"},
      {"text file", "a plain text file that is no array\n", "neither a .npy file"},
      {"40 dimensions, file ends", raw(std::vector<int32_t>{40, 2, 2}), "is truncated"},
      {"npy complex64", npy(1, dict("<c8", "(2, 3, 4)"), f4_24), "dtype '<c8'"},
      {"npy text", npy(1, dict("<U1", "(2, 3, 4)"), f4_24), "dtype '<U1'"},
      {"npy float128", npy(1, dict("<f16", "(2, 3, 4)"), f4_24), "dtype '<f16'"},
      {"npy no byte order for int32", npy(1, dict("|i4", "(2, 3, 4)"), f4_24), "dtype '|i4'"},
      {"npy int16 data too short", npy(1, dict("<i2", "(2, 3, 4)"), f4_24.substr(0, 46)),
       "is truncated"},
      {"npy structured",
       npy(1,
           "{'descr': [('a', '<f4')], 'fortran_order': False, 'shape': "
           "(2, 3, 4), }",
           f4_24),
       "(structured)"},
      {"npy 2-d", npy(1, dict("<f4", "(4, 6)"), f4_24), "2-d array of shape (4, 6)"},
      {"npy 1-d", npy(1, dict("<f4", "(24,)"), f4_24), "1-d array of shape (24,)"},
      {"npy 4-d", npy(1, dict("<f4", "(1, 2, 3, 4)"), f4_24), "4-d array"},
      {"npy fortran order, data too short",
       npy(1, dict("<f4", "(2, 3, 4)", true), f4_24.substr(0, 92)), "is truncated"},
      {"npy shape past 2^63", npy(1, dict("<f4", "(1099511627776, 1099511627776, 2)"), f4_24),
       "too large"},
      {"npy size beyond 2^63 digits", npy(1, dict("<f4", "(99999999999999999999, 1, 1)"), f4_24),
       "too large"},
      {"npy empty, other extents past 2^63",
       npy(1, dict("<f4", "(0, 9999999999, 9999999999)"), f4_24), "too large to read"},
      {"npy big shape, small file", npy(1, dict("<f4", "(100000, 100000, 100000)"), f4_24),
       "is truncated"},
      {"npy data one element short", npy(1, dict("<f4", "(2, 3, 4)"), f4_24.substr(0, 92)),
       "is truncated"},
      {"npy f8 data too short", npy(2, dict("<f8", "(2, 3, 4)"), f4_24), "is truncated"},
      {"npy version 4", "\x93NUMPY\x04" + npy(1, dict("<f4", "(2, 3, 4)"), f4_24).substr(7),
       "version 4.0"},
      {"npy header cut short", npy(1, dict("<f4", "(2, 3, 4)"), "").substr(0, 40), "is truncated"},
      {"npy preamble cut short", "\x93NUMPY\x01", "is truncated"},
      {"npy header not a dict", npy(1, "['descr', '<f4']", f4_24), "malformed .npy header"},
      {"npy header without shape", npy(1, "{'descr': '<f4', 'fortran_order': False}", f4_24),
       "malformed .npy header"},
      {"npy unterminated string", npy(1, "{'descr: '<f4'", f4_24), "malformed .npy header"},
      {"npy shape of names", npy(1, dict("<f4", "('a', 'b', 'c')"), f4_24),
       "malformed .npy header"},
  };
  for (const Case& c : cases) {
    const std::string path = zazavid_test::work_path("bad.bin");
    write_bytes(path, c.bytes);
    ndarray3f a;
    a.values.assign(5, 1.0f);
    std::string error;
    EXPECT_FALSE(zazavid::read_ndarray3f(path, &a, &error)) << c.name;
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << c.name << ": " << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.name << ": " << error;
    EXPECT_TRUE(a.values.empty()) << c.name;
    EXPECT_EQ(a.shape[0], 0) << c.name;
    std::remove(path.c_str());
  }

  // Paths that are no readable file.
  ndarray3f a;
  std::string error;
  const std::string missing = zazavid_test::work_path("missing.npy");
  EXPECT_FALSE(zazavid::read_ndarray3f(missing, &a, &error));
  EXPECT_EQ(error, missing + ": no such file");
  const std::string dir = zazavid_test::work_path("dir.npy");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  EXPECT_FALSE(zazavid::read_ndarray3f(dir, &a, &error));
  EXPECT_EQ(error, dir + ": is a directory, not an array file");
  rmdir(dir.c_str());
}

// A zip archive built by hand, as numpy's savez (stored members) and savez_compressed
// (deflated members, here through the library's own encoder) write them, with the faults the
// reader must find put in on request.
struct zip_entry {
  std::string name, content;
  bool deflate = false;
  unsigned flags = 0;
  int method = -1;  // -1: 8 when deflate, else 0
  bool bad_crc = false;
  size_t cut = 0;  // bytes of the member's data left out (its recorded sizes are those left)
  long long claimed = -1;  // the decoded size recorded, when not the true one
};

std::string le(uint64_t v, int bytes) {
  std::string s;
  for (int k = 0; k < bytes; ++k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
  return s;
}

// With zip64, the central directory's sizes and offsets and the end record's counts are
// saturated and given in ZIP64 records instead, as zip writers do for members past 4 GiB.
std::string zip_bytes(const std::vector<zip_entry>& entries, bool zip64 = false) {
  std::string out, cd;
  for (const zip_entry& e : entries) {
    const unsigned char* c = reinterpret_cast<const unsigned char*>(e.content.data());
    uint32_t crc = zazavid::crc32_update(0, c, e.content.size());
    if (e.bad_crc) crc ^= 0x10;
    std::string data = e.content;
    if (e.deflate) {
      const std::vector<unsigned char> z = zazavid::zlib_compress(c, e.content.size());
      data.assign(z.begin() + 2, z.end() - 4);  // the raw deflate stream inside the zlib one
    }
    data.resize(data.size() - e.cut);
    const uint64_t size = e.claimed >= 0 ? e.claimed : e.deflate ? e.content.size() : data.size();
    const unsigned method = e.method >= 0 ? e.method : e.deflate ? 8 : 0;
    const uint64_t offset = out.size();
    out += le(0x04034b50, 4) + le(20, 2) + le(e.flags, 2) + le(method, 2) + le(0, 4) + le(crc, 4) +
           le(data.size(), 4) + le(e.content.size(), 4) + le(e.name.size(), 2) + le(0, 2) + e.name +
           data;
    const uint64_t sat = 0xFFFFFFFFu;
    cd += le(0x02014b50, 4) + le(45, 2) + le(45, 2) + le(e.flags, 2) + le(method, 2) + le(0, 4) +
          le(crc, 4) + le(zip64 ? sat : data.size(), 4) + le(zip64 ? sat : size, 4) +
          le(e.name.size(), 2) + le(zip64 ? 28 : 0, 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) +
          le(zip64 ? sat : offset, 4) + e.name;
    if (zip64) {
      cd += le(1, 2) + le(24, 2) + le(size, 8) + le(data.size(), 8) + le(offset, 8);
    }
  }
  const uint64_t cd_offset = out.size(), n = entries.size();
  out += cd;
  if (zip64) {
    const uint64_t z_offset = out.size();
    out += le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) + le(n, 8) +
           le(n, 8) + le(cd.size(), 8) + le(cd_offset, 8);
    out += le(0x07064b50, 4) + le(0, 4) + le(z_offset, 8) + le(1, 4);
    return out + le(0x06054b50, 4) + le(0, 4) + le(0xFFFF, 2) + le(0xFFFF, 2) + le(0xFFFFFFFFu, 4) +
           le(0xFFFFFFFFu, 4) + le(0, 2);
  }
  return out + le(0x06054b50, 4) + le(0, 4) + le(n, 2) + le(n, 2) + le(cd.size(), 4) +
         le(cd_offset, 4) + le(0, 2);
}

// A .npy file whose preamble and header take an odd number of bytes, so that the elements of a
// deflated member start and end inside the decoder's pieces at odd offsets.
std::string npy_odd(const std::string& dict, const std::string& data) {
  std::string header = dict;
  while ((10 + header.size() + 1) % 2 == 0 || header.size() < 200) header += ' ';
  header += '\n';
  return "\x93NUMPY\x01" + std::string(1, '\0') + le(header.size(), 2) + header + data;
}

TEST(NdarrayReader, ReadsNpzArchivesStoredOrDeflated) {
  const long long z = 37, y = 41, x = 43, n = z * y * x;  // deflated: more than one piece
  std::vector<float> f4;
  std::vector<double> f8;
  for (long long i = 0; i < n; ++i) {
    f4.push_back(pattern(i));
    f8.push_back(pattern(i));
  }
  const std::vector<double> fortran = fortran_pattern<double>(z, y, x);
  const std::string shape = "(37, 41, 43)";
  const std::string flat = npy(1, dict("<f4", "(2, 3)"), pattern_bytes<float>(6));
  const std::string path = zazavid_test::work_path("archive.npz");
  const struct {
    const char* what;
    std::vector<zip_entry> entries;
    bool zip64;
  } cases[] = {
      {"stored f4", {{"arr_0.npy", npy(1, dict("<f4", shape), raw(f4))}}, false},
      {"deflated f8", {{"arr_0.npy", npy(1, dict("<f8", shape), raw(f8)), true}}, false},
      {"deflated f8, odd header",
       {{"arr_0.npy", npy_odd(dict("<f8", shape), raw(f8)), true}},
       false},
      {"deflated Fortran order",
       {{"v.npy", npy(2, dict("<f8", shape, true), raw(fortran)), true}},
       false},
      {"2-d member first, then others",
       {{"readme.txt", "not an array"},
        {"flat.npy", flat, true},
        {"vol.npy", npy(1, dict("<f4", shape), raw(f4)), true},
        {"later.npy", npy(1, dict("<f4", "(1, 1, 1)"), pattern_bytes<float>(1))}},
       false},
      {"ZIP64 records, stored", {{"arr_0.npy", npy(1, dict("<f4", shape), raw(f4))}}, true},
      {"ZIP64 records, deflated",
       {{"flat.npy", flat}, {"arr_0.npy", npy(1, dict("<f8", shape), raw(f8)), true}},
       true},
  };
  for (const auto& c : cases) {
    write_bytes(path, zip_bytes(c.entries, c.zip64));
    ndarray3f a;
    std::string error;
    ASSERT_TRUE(zazavid::read_ndarray3f(path, &a, &error)) << c.what << ": " << error;
    expect_pattern(a, z, y, x, c.what);
  }

  // What the reader refuses, and why.
  const std::string good = npy(1, dict("<f4", "(2, 3, 4)"), pattern_bytes<float>(24));
  zip_entry crc{"a.npy", good, true};
  crc.bad_crc = true;
  zip_entry stored_crc{"a.npy", good};
  stored_crc.bad_crc = true;
  zip_entry encrypted{"a.npy", good};
  encrypted.flags = 1;
  zip_entry bzip2{"a.npy", good};
  bzip2.method = 12;
  zip_entry cut{"a.npy", good, true};
  cut.cut = 20;
  zip_entry short_stored{"a.npy", good};
  short_stored.cut = 8;
  zip_entry two_sizes{"a.npy", good};
  two_sizes.claimed = static_cast<long long>(good.size()) + 1;
  zip_entry wrong_size{"a.npy", good, true};
  wrong_size.claimed = static_cast<long long>(good.size()) + 1;
  const std::string whole = zip_bytes({{"a.npy", good, true}});
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;
  } refused[] = {
      {"cut before its end record", whole.substr(0, whole.size() - 10),
       "is not a readable zip archive: its end record is missing"},
      {"deflated, wrong CRC", zip_bytes({crc}), "member 'a.npy' fails its CRC-32 check"},
      {"stored, wrong CRC", zip_bytes({stored_crc}), "member 'a.npy' fails its CRC-32 check"},
      {"encrypted", zip_bytes({encrypted}), "member 'a.npy' encrypted"},
      {"bzip2", zip_bytes({bzip2}), "compressed with method 12 (stored and deflated"},
      {"deflated stream cut", zip_bytes({cut}), "not a valid deflate stream (it ends too soon)"},
      {"stored member cut", zip_bytes({short_stored}), "member 'a.npy' that is truncated"},
      {"stored, two sizes", zip_bytes({two_sizes}), "stored member 'a.npy' records two sizes"},
      {"deflated, size recorded wrong", zip_bytes({wrong_size}),
       "member 'a.npy' records 225 bytes, its header and shape (2, 3, 4) make 224"},
      {"member not .npy", zip_bytes({{"a.npy", "plain text, not an array"}}),
       "member 'a.npy' that is not a .npy file"},
      {"deflated member not .npy", zip_bytes({{"a.npy", std::string(100, 'x'), true}}),
       "member 'a.npy' that is not a .npy file"},
      {"no .npy member", zip_bytes({{"a.txt", "hello"}}), "is a zip archive with no .npy member"},
      {"empty archive", zip_bytes({}), "is a zip archive with no .npy member"},
      {"2-d arrays only", zip_bytes({{"a.npy", flat}, {"b.npy", flat, true}}),
       "holds no 3-d array (2 arrays of other dimensions)"},
      {"deflated member's dtype",
       zip_bytes({{"c.npy", npy(1, dict("<c8", "(1, 1, 1)"), "12345678"), true}}),
       "member 'c.npy' that has dtype '<c8'"},
  };
  for (const auto& r : refused) {
    write_bytes(path, r.bytes);
    ndarray3f a;
    a.values.assign(5, 1.0f);
    std::string error;
    EXPECT_FALSE(zazavid::read_ndarray3f(path, &a, &error)) << r.what;
    EXPECT_NE(error.find(r.reason), std::string::npos) << r.what << ": " << error;
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << r.what << ": " << error;
    EXPECT_TRUE(a.values.empty()) << r.what;
  }
  std::remove(path.c_str());
}

// A stored member is read in parallel parts (blocks of C order, runs of Fortran order), whose
// CRCs are joined in order: the whole member must check out, and one byte changed anywhere in
// it (the header, a block, the last element, bytes after the elements) must fail the check.
TEST(NdarrayReader, StoredNpzMembersFailTheirCrcWhereverTheyAreDamaged) {
  const long long z = 70, y = 64, x = 64, n = z * y * x;  // C order: more than one block
  std::vector<float> f4;
  std::vector<double> f8;
  for (long long i = 0; i < n; ++i) {
    f4.push_back(pattern(i));
    f8.push_back(pattern(i));
  }
  // Fortran order: 37 x 41 x 43 is read in pieces of every i and j, 600 x 40 x 20 in pieces of
  // a range of j, so that the runs are read out of file order.
  const std::vector<double> fortran8 = fortran_pattern<double>(37, 41, 43);
  const std::vector<float> fortran4 = fortran_pattern<float>(600, 40, 20);
  std::vector<float> big_endian = f4;
  for (float& v : big_endian) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    b = __builtin_bswap32(b);
    std::memcpy(&v, &b, 4);
  }
  const std::string shape = "(70, 64, 64)";
  const struct {
    const char* what;
    std::string member;
    long long z, y, x;
  } cases[] = {
      {"f4, C order", npy(1, dict("<f4", shape), raw(f4)), z, y, x},
      {"f8, C order", npy(1, dict("<f8", shape), raw(f8)), z, y, x},
      {">f4, C order", npy(1, dict(">f4", shape), raw(big_endian)), z, y, x},
      {"f8, Fortran order", npy(1, dict("<f8", "(37, 41, 43)", true), raw(fortran8)), 37, 41, 43},
      {"f4, Fortran order", npy(3, dict("<f4", "(600, 40, 20)", true), raw(fortran4)), 600, 40, 20},
      {"f4, bytes after the elements", npy(1, dict("<f4", shape), raw(f4)) + "tail", z, y, x},
  };
  const std::string path = zazavid_test::work_path("damaged.npz");
  for (const auto& c : cases) {
    const std::string name = "vol.npy";
    const std::string whole = zip_bytes({{name, c.member}});
    write_bytes(path, whole);
    ndarray3f a;
    std::string error;
    ASSERT_TRUE(zazavid::read_ndarray3f(path, &a, &error)) << c.what << ": " << error;
    expect_pattern(a, c.z, c.y, c.x, c.what);
    const size_t data = 30 + name.size(), size = c.member.size();
    // The last byte of the header's padding, a third and a half of the way in, the last byte.
    for (size_t at : {c.member.find('\n') - 1, size / 3, size / 2 + 1, size - 1}) {
      std::string damaged = whole;
      damaged[data + at] ^= 0x40;
      write_bytes(path, damaged);
      EXPECT_FALSE(zazavid::read_ndarray3f(path, &a, &error)) << c.what << ", byte " << at;
      EXPECT_NE(error.find("member 'vol.npy' fails its CRC-32 check"), std::string::npos)
          << c.what << ", byte " << at << ": " << error;
    }
  }
  std::remove(path.c_str());
}

// Progress comes from the calling thread only, never goes back, stays within [0, 1] and ends
// at 1, for every kind of file; a deflated member reports as its compressed bytes are read.
TEST(NdarrayReader, ReportsProgressFromTheCallingThread) {
  const long long z = 70, y = 64, x = 64, n = z * y * x;  // more than one block of the pool
  std::vector<float> f4;
  for (long long i = 0; i < n; ++i) f4.push_back(pattern(i));
  const std::vector<float> fortran = fortran_pattern<float>(z, y, x);
  const std::string shape = "(70, 64, 64)";
  const std::string member = npy(1, dict("<f4", shape), raw(f4));
  const struct {
    const char* what;
    std::string bytes;
    size_t at_least;  // calls
  } cases[] = {
      {".npy, C order", member, 1},
      {".npy, Fortran order", npy(1, dict("<f4", shape, true), raw(fortran)), 1},
      {"records", record({70, 64, 64}, raw(f4)), 1},
      {".npz, stored", zip_bytes({{"v.npy", member}}), 1},
      {".npz, deflated", zip_bytes({{"v.npy", member, true}}), 3},
  };
  struct seen {
    std::thread::id caller = std::this_thread::get_id();
    std::vector<double> fractions;
    bool other_thread = false;
  };
  const std::string path = zazavid_test::work_path("progress.bin");
  for (const auto& c : cases) {
    write_bytes(path, c.bytes);
    seen s;
    ndarray3f a;
    std::string error;
    ASSERT_TRUE(zazavid::read_ndarray3f(
        path, &a, &error,
        [](void* user, double f) {
          seen* p = static_cast<seen*>(user);
          if (std::this_thread::get_id() != p->caller) p->other_thread = true;
          p->fractions.push_back(f);
        },
        &s))
        << c.what << ": " << error;
    expect_pattern(a, z, y, x, c.what);
    EXPECT_FALSE(s.other_thread) << c.what;
    ASSERT_GE(s.fractions.size(), c.at_least) << c.what;
    EXPECT_EQ(s.fractions.back(), 1.0) << c.what;
    for (size_t k = 0; k < s.fractions.size(); ++k) {
      EXPECT_GE(s.fractions[k], k == 0 ? 0.0 : s.fractions[k - 1]) << c.what << ", call " << k;
      EXPECT_LE(s.fractions[k], 1.0) << c.what << ", call " << k;
    }
  }
  std::remove(path.c_str());
}

// numpy's own archives: savez (stored) and savez_compressed (deflated, several arrays).
TEST(NdarrayReader, ReadsTheNpzFilesOfNumpy) {
  ZAZAVID_PICK_PYTHON(python, "numpy");
  const std::string base = zazavid_test::work_path("npz");
  const std::string script =
      "import numpy as np\n"
      "import sys\n"
      "b = sys.argv[1]\n"
      "a = (np.arange(30 * 50 * 40) * 0.25 - 3).reshape(30, 50, 40)\n"
      "np.savez(b + '_st.npz', a.astype(np.float32))\n"
      "np.savez_compressed(b + '_cz.npz', labels=np.arange(7), vol=a,\n"
      "                    other=np.zeros((2, 2, 2)))\n"
      "np.savez_compressed(b + '_ct.npz', ct=np.asfortranarray(a.astype(np.float32)))\n";
  ASSERT_EQ(zazavid_test::run_python_script(python, script, base + ".py", base), 0);
  for (const char* f : {"_st", "_cz", "_ct"}) {
    ndarray3f a;
    std::string error;
    ASSERT_TRUE(zazavid::read_ndarray3f(base + f + ".npz", &a, &error)) << f << ": " << error;
    expect_pattern(a, 30, 50, 40, f);
    std::remove((base + f + ".npz").c_str());
  }
}

TEST(NdarrayReader, ReadsWhatNumpyWritesAndRefusesWhatItCannotUse) {
  ZAZAVID_PICK_PYTHON(python, "numpy");
  const std::string base = zazavid_test::work_path("np");
  // The pattern in C order; the refused files hold arrays numpy would save as they are.
  const std::string script =
      "import numpy as np\n"
      "import sys\n"
      "b = sys.argv[1]\n"
      "a = (np.arange(3 * 5 * 4) * 0.25 - 3).reshape(3, 5, 4)\n"
      "np.save(b + '_f4.npy', a.astype(np.float32))\n"
      "np.save(b + '_f8.npy', a)\n"
      "for v in ((2, 0), (3, 0)):\n"
      "    with open(b + '_v%d.npy' % v[0], 'wb') as f:\n"
      "        np.lib.format.write_array(f, a.astype(np.float32), version=v)\n"
      "np.save(b + '_sliced.npy', np.ascontiguousarray(a[:, ::-1, :][:, ::-1, :]))\n"
      "np.save(b + '_fortran.npy', np.asfortranarray(a.astype(np.float32)))\n"
      "np.save(b + '_transposed.npy', np.ascontiguousarray(a.transpose()).transpose())\n"
      "np.save(b + '_f2.npy', a.astype(np.float16))\n"
      "np.save(b + '_big4.npy', a.astype('>f4'))\n"
      "np.save(b + '_big8.npy', a.astype('>f8'))\n"
      "i = (np.arange(3 * 5 * 4) - 30).reshape(3, 5, 4)\n"
      "for t in ('int8', 'int16', 'int32', 'int64', '>i2'):\n"
      "    np.save(b + '_' + t.replace('>', 'big') + '.npy', i.astype(t))\n"
      "for t in ('uint8', 'uint16', 'uint32', 'uint64'):\n"
      "    np.save(b + '_' + t + '.npy', (i + 30).astype(t))\n"
      "np.save(b + '_bool.npy', i % 3 == 0)\n"
      "np.save(b + '_c8.npy', a.astype(np.complex64))\n"
      "np.save(b + '_flat.npy', a.reshape(12, 5).astype(np.float32))\n";
  const std::string script_path = base + ".py";
  write_bytes(script_path, script);
  int status = -1;
  zazavid_test::run_command(python + " " + script_path + " " + base, &status);
  ASSERT_EQ(status, 0);

  for (const char* ok : {"_f4", "_f8", "_v2", "_v3", "_sliced", "_f2", "_big4", "_big8", "_fortran",
                         "_transposed"}) {
    ndarray3f a;
    std::string error;
    ASSERT_TRUE(zazavid::read_ndarray3f(base + ok + ".npy", &a, &error)) << ok << ": " << error;
    expect_pattern(a, 3, 5, 4, ok);
  }
  // Integers and bools: element k holds k - 30 (signed), k (unsigned), k % 3 == 0 (bool).
  struct Integral {
    const char* suffix;
    int offset;
  };
  for (const Integral t : {Integral{"_int8", -30}, Integral{"_int16", -30}, Integral{"_int32", -30},
                           Integral{"_int64", -30}, Integral{"_bigi2", -30}, Integral{"_uint8", 0},
                           Integral{"_uint16", 0}, Integral{"_uint32", 0}, Integral{"_uint64", 0},
                           Integral{"_bool", 1000}}) {
    ndarray3f a;
    std::string error;
    ASSERT_TRUE(zazavid::read_ndarray3f(base + t.suffix + ".npy", &a, &error))
        << t.suffix << ": " << error;
    ASSERT_EQ(a.values.size(), 60u) << t.suffix;
    EXPECT_EQ(a.shape[0], 3) << t.suffix;
    for (int k = 0; k < 60; ++k) {
      const float want =
          t.offset == 1000 ? (k % 3 == 0 ? 1.0f : 0.0f) : static_cast<float>(k + t.offset);
      ASSERT_EQ(a.values[k], want) << t.suffix << ", element " << k;
    }
  }
  struct Refused {
    const char* suffix;
    const char* reason;
  };
  for (const Refused r :
       {Refused{"_c8", "dtype '<c8'"}, Refused{"_flat", "2-d array of shape (12, 5)"}}) {
    ndarray3f a;
    std::string error;
    EXPECT_FALSE(zazavid::read_ndarray3f(base + r.suffix + ".npy", &a, &error)) << r.suffix;
    EXPECT_NE(error.find(r.reason), std::string::npos) << r.suffix << ": " << error;
  }
  for (const char* s :
       {"_f4",     "_f8",     "_v2",     "_v3",    "_sliced", "_fortran", "_transposed", "_f2",
        "_big4",   "_big8",   "_int8",   "_int16", "_int32",  "_int64",   "_bigi2",      "_uint8",
        "_uint16", "_uint32", "_uint64", "_bool",  "_c8",     "_flat"}) {
    std::remove((base + s + ".npy").c_str());
  }
  std::remove(script_path.c_str());
}

}  // namespace
