#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/array/python_pick.hpp"
#include "tests/support/test_support.hpp"
#include "zazavid/array/fwrite_ndarray.hpp"
#include "zazavid/array/ndarray_reader.hpp"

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
  for (const Case c : {Case{1, "<f4", 2, 3, 7}, Case{1, "<f8", 2, 3, 7}, Case{2, "<f4", 2, 3, 7},
                       Case{3, "<f8", 2, 3, 7}, Case{1, "<f4", 3, 301, 1001},
                       Case{3, "<f8", 3, 301, 1001}}) {
    const long long n = c.z * c.y * c.x;
    const std::string shape = "(" + std::to_string(c.z) + ", " + std::to_string(c.y) + ", " +
                              std::to_string(c.x) + ")";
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
      {"npy int32", npy(1, dict("<i4", "(2, 3, 4)"), f4_24), "dtype '<i4'"},
      {"npy big-endian", npy(1, dict(">f4", "(2, 3, 4)"), f4_24), "dtype '>f4'"},
      {"npy structured",
       npy(1,
           "{'descr': [('a', '<f4')], 'fortran_order': False, 'shape': "
           "(2, 3, 4), }",
           f4_24),
       "(structured)"},
      {"npy 2-d", npy(1, dict("<f4", "(4, 6)"), f4_24), "2-d array of shape (4, 6)"},
      {"npy 1-d", npy(1, dict("<f4", "(24,)"), f4_24), "1-d array of shape (24,)"},
      {"npy 4-d", npy(1, dict("<f4", "(1, 2, 3, 4)"), f4_24), "4-d array"},
      {"npy fortran order", npy(1, dict("<f4", "(2, 3, 4)", true), f4_24), "Fortran order"},
      {"npy shape past 2^63", npy(1, dict("<f4", "(1099511627776, 1099511627776, 2)"), f4_24),
       "too large"},
      {"npy size beyond 2^63 digits", npy(1, dict("<f4", "(99999999999999999999, 1, 1)"), f4_24),
       "too large"},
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
      "np.save(b + '_int.npy', a.astype(np.int32))\n"
      "np.save(b + '_f2.npy', a.astype(np.float16))\n"
      "np.save(b + '_flat.npy', a.reshape(12, 5).astype(np.float32))\n"
      "np.save(b + '_big.npy', a.astype('>f4'))\n";
  const std::string script_path = base + ".py";
  write_bytes(script_path, script);
  int status = -1;
  zazavid_test::run_command(python + " " + script_path + " " + base, &status);
  ASSERT_EQ(status, 0);

  for (const char* ok : {"_f4", "_f8", "_v2", "_v3", "_sliced"}) {
    ndarray3f a;
    std::string error;
    ASSERT_TRUE(zazavid::read_ndarray3f(base + ok + ".npy", &a, &error)) << ok << ": " << error;
    expect_pattern(a, 3, 5, 4, ok);
  }
  struct Refused {
    const char* suffix;
    const char* reason;
  };
  for (const Refused r :
       {Refused{"_fortran", "Fortran order"}, Refused{"_int", "dtype '<i4'"},
        Refused{"_f2", "dtype '<f2'"}, Refused{"_flat", "2-d array of shape (12, 5)"},
        Refused{"_big", "dtype '>f4'"}}) {
    ndarray3f a;
    std::string error;
    EXPECT_FALSE(zazavid::read_ndarray3f(base + r.suffix + ".npy", &a, &error)) << r.suffix;
    EXPECT_NE(error.find(r.reason), std::string::npos) << r.suffix << ": " << error;
  }
  for (const char* s :
       {"_f4", "_f8", "_v2", "_v3", "_sliced", "_fortran", "_int", "_f2", "_flat", "_big"}) {
    std::remove((base + s + ".npy").c_str());
  }
  std::remove(script_path.c_str());
}

}  // namespace
