#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/array/python_pick.hpp"
#include "tests/support/test_support.hpp"
#include "zazavid/array/fwrite_ndarray.hpp"

namespace {

using zazavid::cuarray;

template <typename T>
cuarray<T> make(const std::vector<T>& v) {
  cuarray<T> a;
  a.resize(static_cast<int>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) a.data[i] = v[i];
  return a;
}

// The expected record bytes, little-endian as the machine is.
std::string words(const std::vector<int32_t>& ints, const std::vector<float>& floats = {}) {
  std::string s(reinterpret_cast<const char*>(ints.data()), ints.size() * 4);
  s.append(reinterpret_cast<const char*>(floats.data()), floats.size() * 4);
  return s;
}

TEST(FwriteNdarray, WritesRecordsOrReportsMismatches) {
  struct Case {
    const char* name;
    std::vector<int> shape;
    std::vector<float> elements;
    std::string bytes;
    std::string message;
    int result;
  };
  const std::vector<float> six{1.5f, -2, 3, 4, 5, 6.25f};
  const Case cases[] = {
      {"2x3", {2, 3}, six, words({2, 2, 3}, six), "", zazavid::veroz_success},
      {"2x0 empty", {2, 0}, {}, words({2, 2, 0}), "", zazavid::veroz_success},
      {"no dims, one element", {}, {7}, words({0}), "", zazavid::veroz_success},
      {"-1 extent, empty", {4, -1}, {}, words({2, 4, -1}), "", zazavid::veroz_success},
      {"2x0 with 3",
       {2, 0},
       {1, 2, 3},
       "",
       "fwrite_ndarray: buffer is size 3, while shape is size 0\n",
       zazavid::veroz_failure},
      {"2x3 with 5",
       {2, 3},
       {1, 2, 3, 4, 5},
       "",
       "fwrite_ndarray: buffer is size 5, while shape is size 6\n",
       zazavid::veroz_failure},
      {"no dims, empty",
       {},
       {},
       "",
       "fwrite_ndarray: buffer is size 0, while shape is size 1\n",
       zazavid::veroz_failure},
  };
  for (const Case& c : cases) {
    const std::string path = zazavid_test::work_path("nd.bin");
    FILE* fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    cuarray<int> shape = make(c.shape);
    cuarray<float> elements = make(c.elements);
    int result = 0;
    const std::string out = zazavid_test::capture_stdout(
        [&] { result = zazavid::fwrite_ndarray(fp, &shape, &elements); });
    std::fclose(fp);
    EXPECT_EQ(out, c.message) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(zazavid_test::read_file(path), c.bytes) << c.name;
    std::remove(path.c_str());
  }
}

TEST(FwriteNdarray, AppendsRecordsBackToBackAndIntElements) {
  const std::string path = zazavid_test::work_path("nd2.bin");
  FILE* fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  cuarray<int> shape = make<int>({3});
  cuarray<int> ints = make<int>({-1, 0, 2147483647});
  cuarray<float> floats = make<float>({0.5f, 1, 2});
  EXPECT_EQ(zazavid::fwrite_ndarray(fp, &shape, &ints), zazavid::veroz_success);
  EXPECT_EQ(zazavid::fwrite_ndarray(fp, &shape, &floats), zazavid::veroz_success);
  std::fclose(fp);
  EXPECT_EQ(zazavid_test::read_file(path),
            words({1, 3, -1, 0, 2147483647}) + words({1, 3}, {0.5f, 1, 2}));
  std::remove(path.c_str());
}

TEST(FwriteNdarray, NullFileAndFullDisk) {
  cuarray<int> shape = make<int>({2});
  cuarray<float> two = make<float>({1, 2});
  int result = 0;
  EXPECT_EQ(zazavid_test::capture_stdout(
                [&] { result = zazavid::fwrite_ndarray<float>(nullptr, &shape, &two); }),
            "fwrite_ndarray: fp=NULL\n");
  EXPECT_EQ(result, zazavid::veroz_failure);

  // A record larger than the stream's buffer reaches the disk inside the call; an unbuffered
  // stream does so for any record. Both must report the failed write.
  cuarray<int> big_shape = make<int>({100, 1000});
  cuarray<float> big;
  big.resize(100000);
  for (bool unbuffered : {false, true}) {
    FILE* fp = std::fopen("/dev/full", "wb");
    ASSERT_NE(fp, nullptr);
    if (unbuffered) std::setvbuf(fp, nullptr, _IONBF, 0);
    EXPECT_EQ(
        zazavid::fwrite_ndarray(fp, unbuffered ? &shape : &big_shape, unbuffered ? &two : &big),
        zazavid::veroz_failure)
        << "unbuffered " << unbuffered;
    std::fclose(fp);
  }
}

TEST(FwriteNdarray, LargeRecordSize) {
  const std::string path = zazavid_test::work_path("nd_large.bin");
  FILE* fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  cuarray<int> shape = make<int>({5000, 5000});
  cuarray<float> elements;
  elements.resize(25000000);
  elements.data[24999999] = 3.0f;
  EXPECT_EQ(zazavid::fwrite_ndarray(fp, &shape, &elements), zazavid::veroz_success);
  EXPECT_EQ(std::fclose(fp), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 100000012);
  std::remove(path.c_str());
}

TEST(FwriteNdarray, PythonReaderReadsEveryRecord) {
  ZAZAVID_PICK_PYTHON(python, "numpy");
  const std::string path = zazavid_test::work_path("nd_py.bin");
  FILE* fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  cuarray<int> s23 = make<int>({2, 3});
  cuarray<float> f23 = make<float>({0.5f, -1, 2, 3.25f, 1e-7f, 6});
  cuarray<int> s4 = make<int>({4});
  cuarray<int> i4 = make<int>({-7, 0, 1, 2147483647});
  cuarray<int> s20 = make<int>({2, 0});
  cuarray<float> none;
  cuarray<int> s0;
  cuarray<float> f1 = make<float>({9});
  zazavid::fwrite_ndarray(fp, &s23, &f23);
  zazavid::fwrite_ndarray(fp, &s4, &i4);
  zazavid::fwrite_ndarray(fp, &s20, &none);
  zazavid::fwrite_ndarray(fp, &s0, &f1);
  std::fclose(fp);

  const std::string script =
      "import sys; sys.path.insert(0, '" + std::string(ZAZAVID_SOURCE_DIR) +
      "/scripts'); import zazavid_ndarray as z; "
      "recs = z.read_ndarrays(sys.argv[1], ['float32', 'int32', 'float32']); "
      "print(len(recs)); "
      "[print(r.dtype, r.shape, [repr(float(x)) if r.dtype.kind == 'f' else int(x) "
      "for x in r.ravel()]) for r in recs]";
  int status = -1;
  const std::string out =
      zazavid_test::run_command(python + " -B -c \"" + script + "\" " + path + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out,
            "4\n"
            "float32 (2, 3) ['0.5', '-1.0', '2.0', '3.25', '1.0000000116860974e-07', '6.0']\n"
            "int32 (4,) [-7, 0, 1, 2147483647]\n"
            "float32 (2, 0) []\n"
            "float32 (0,) []\n");
  std::remove(path.c_str());
}

}  // namespace
