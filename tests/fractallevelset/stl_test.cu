#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/array/python_pick.hpp"
#include "tests/support/test_support.hpp"
#include "zazavid/fractallevelset/zolcufracls_bagoftriangles.hpp"
#include "zazavid/util/veroz_workerpool.hpp"

namespace {

using zazavid::fractallevelset::bagoftriangles;

void fill(bagoftriangles* bag, const std::vector<float>& v) {
  bag->tris.resize(static_cast<int>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) bag->tris.data[i] = v[i];
}

std::string printf_g6(double v) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%1.6g", v);
  return buf;
}

std::string fast_g6(double v) {
  char buf[64];
  const int n = zazavid::fractallevelset::detail::format_g6(v, buf);
  return std::string(buf, n);
}

TEST(StlFile, MatchesTheGoldenFileAndIgnoresTrailingFloats) {
  bagoftriangles bag;
  fill(&bag, {0,    0,     0,  1, 0,      0, 0, 1, 0,          // normal 0 0 1
              0,    0,     0,  0, 1,      0, 1, 0, 0,          // reversed: 0 0 -1
              0,    0,     0,  1, 0,      0, 0, 1, 1,          // 0 -0.707107 0.707107
              1.5f, 2.25f, -3, 4, 5.125f, 6, 7, 8, 9.000001f,  // more digits than six
              0,    0,     0,  1, 1,      1, 2, 2, 2,          // collinear: normal 0 0 0
              5,    6,     7,  8});                            // no complete triangle
  const std::string path = zazavid_test::work_path("edge.stl");
  EXPECT_EQ(bag.save_stl(path.c_str()), zazavid::veroz_success);
  EXPECT_EQ(
      zazavid_test::read_file(path),
      zazavid_test::read_file(zazavid_test::source_path("fractallevelset/stl_edge_cases.golden")));
  std::remove(path.c_str());
}

TEST(StlFile, FewerThanNineFloatsWriteHeaderAndFooterOnly) {
  for (int n : {0, 1, 8}) {
    bagoftriangles bag;
    fill(&bag, std::vector<float>(n, 1.0f));
    const std::string path = zazavid_test::work_path("empty.stl");
    EXPECT_EQ(bag.save_stl(path.c_str()), zazavid::veroz_success);
    EXPECT_EQ(zazavid_test::read_file(path), "solid levelset\nendsolid levelset\n") << n;
    std::remove(path.c_str());
  }
}

TEST(StlFile, ReportsFailuresToOpenAndToWrite) {
  bagoftriangles bag;
  fill(&bag, std::vector<float>(9 * 10000, 0.25f));
  const std::string missing = zazavid_test::work_path("no_such_dir") + "/x.stl";
  std::string out = zazavid_test::capture_stdout(
      [&] { EXPECT_EQ(bag.save_stl(missing.c_str()), zazavid::veroz_failure); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(zazavid_test::read_file(missing), "");
  // A full disk: large output fails while writing, a tiny one only when the file is closed.
  EXPECT_EQ(bag.save_stl("/dev/full"), zazavid::veroz_failure);
  bagoftriangles tiny;
  EXPECT_EQ(tiny.save_stl("/dev/full"), zazavid::veroz_failure);
}

// Many facets, formatted in parallel and written in batches: the file is what printf makes of
// them facet by facet, for any number of threads (more facets than a batch holds, the last
// batch partial).
TEST(StlFile, LargeBagsWriteEveryFacetInOrderAtAnyThreadCount) {
  const int count = 70001;
  std::vector<float> v(9 * static_cast<size_t>(count));
  uint32_t s = 362436069u;
  for (float& x : v) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    x = static_cast<float>(s % 4096) / 512.0f - 4.0f;  // dyadic: many exact six-digit ties
  }
  bagoftriangles bag;
  fill(&bag, v);
  std::string want = "solid levelset\n";
  for (int i = 0; i < count; ++i) {
    zazavid::fractallevelset::triangle t;
    for (int k = 0; k < 3; ++k) {
      t.p[k] = zazavid::cuvec3f(v[9 * i + 3 * k], v[9 * i + 3 * k + 1], v[9 * i + 3 * k + 2]);
    }
    const auto line = [&](const char* head, const zazavid::cuvec3f& p) {
      want += head + printf_g6(p.x) + " " + printf_g6(p.y) + " " + printf_g6(p.z) + "\n";
    };
    line("facet normal ", t.normal());
    want += "\touter loop\n";
    for (int k = 0; k < 3; ++k) line("\t\tvertex ", t.p[k]);
    want += "\tendloop\nendfacet\n";
  }
  want += "endsolid levelset\n";
  const int saved = zazavid::exec::pool_threads();
  for (int threads : {1, 3, 8}) {
    zazavid::exec::set_pool_threads(threads);
    const std::string path = zazavid_test::work_path("large.stl");
    EXPECT_EQ(bag.save_stl(path.c_str()), zazavid::veroz_success);
    EXPECT_TRUE(zazavid_test::read_file(path) == want) << threads << " threads";
    std::remove(path.c_str());
  }
  zazavid::exec::set_pool_threads(saved);
}

TEST(StlNumbers, FormatLikePrintf) {
  const float fmax = std::numeric_limits<float>::max();
  const float denorm = std::numeric_limits<float>::denorm_min();
  const double special[] = {0.0,
                            -0.0,
                            1.0,
                            -1.0,
                            0.1,
                            1e-4,
                            9.99999e-5,
                            0.0001234565,
                            1e-5,
                            123456,
                            999999,
                            999999.5,
                            9999995,
                            1234565,
                            std::nextafter(1234565.0, 0.0),
                            std::nextafter(1234565.0, 2e6),
                            0.001953125,   // 2^-9: 195312.5 at six digits, an exact tie
                            0.0009765625,  // 2^-10: 976562.5
                            std::nextafter(0.001953125, 0.0),
                            std::nextafter(0.001953125, 1.0),
                            100000.5,
                            100001.5,
                            2.5,
                            1e6,
                            1e-7,
                            1e15,
                            1e16,
                            1e26,
                            1e27,
                            1e28,
                            1.23456789e-16,
                            9.0000009536743164,
                            fmax,
                            -fmax,
                            denorm,
                            1.17549435e-38,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(),
                            -std::numeric_limits<double>::quiet_NaN()};
  for (double v : special) EXPECT_EQ(fast_g6(v), printf_g6(v)) << v;

  // Arbitrary float bit patterns, then floats around every six-digit rounding tie of several
  // decades (the cases where one rounding step too many would show).
  uint32_t s = 2463534242u;
  int mismatches = 0;
  for (int i = 0; i < 1000000 && mismatches < 10; ++i) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    float f;
    std::memcpy(&f, &s, sizeof f);
    const double v = static_cast<double>(f);
    if (fast_g6(v) != printf_g6(v)) {
      ++mismatches;
      ADD_FAILURE() << "bits " << s << ": " << fast_g6(v) << " vs " << printf_g6(v);
    }
  }
  for (int e = -12; e <= 12 && mismatches < 10; ++e) {
    for (int d = 100000; d < 1000000; d += 997) {
      const float mid = static_cast<float>((d + 0.5) * std::pow(10.0, e - 5));
      float f = std::nextafter(mid, 0.0f);
      for (int k = 0; k < 3; ++k, f = std::nextafter(f, 1e30f)) {
        const double v = static_cast<double>(f);
        if (fast_g6(v) != printf_g6(v)) {
          ++mismatches;
          ADD_FAILURE() << v << ": " << fast_g6(v) << " vs " << printf_g6(v);
        }
      }
    }
  }
}

TEST(StlFile, NumpyStlStrictAsciiReaderReadsTheSameTriangles) {
  ZAZAVID_PICK_PYTHON(python, "numpy stl");
  bagoftriangles bag;
  const int count = 200;
  std::vector<float> v(9 * count);
  uint32_t s = 88172645u;
  for (float& x : v) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    x = (static_cast<float>(s >> 8) / 16777216.0f - 0.5f) *
        std::ldexp(1.0f, static_cast<int>(s % 40) - 20);
  }
  fill(&bag, v);
  const std::string path = zazavid_test::work_path("read.stl");
  const std::string errors = zazavid_test::work_path("read.err");
  ASSERT_EQ(bag.save_stl(path.c_str()), zazavid::veroz_success);

  const std::string script =
      "import sys; from stl import mesh, Mode; "
      "m = mesh.Mesh.from_file(sys.argv[1], calculate_normals=False, mode=Mode.ASCII, "
      "speedups=False); "
      "name = m.name.decode() if isinstance(m.name, bytes) else m.name; "
      "print(name, len(m.vectors)); "
      "print(' '.join('%.9g' % x for x in m.vectors.ravel())); "
      "print(' '.join('%.9g' % x for x in m.normals.ravel()))";
  int status = -1;
  const std::string out = zazavid_test::run_command(
      python + " -B -c \"" + script + "\" " + path + " 2>" + errors, &status);
  ASSERT_EQ(status, 0) << zazavid_test::read_file(errors);

  // What the file says, parsed as a float: the reader must have read exactly that.
  std::vector<float> want_vertices, want_normals;
  for (int i = 0; i < count; ++i) {
    zazavid::fractallevelset::triangle t;
    for (int k = 0; k < 3; ++k) {
      t.p[k] = zazavid::cuvec3f(v[9 * i + 3 * k], v[9 * i + 3 * k + 1], v[9 * i + 3 * k + 2]);
    }
    const zazavid::cuvec3f n = t.normal();
    for (float x : {n.x, n.y, n.z})
      want_normals.push_back(std::strtof(fast_g6(x).c_str(), nullptr));
    for (int k = 0; k < 9; ++k) {
      want_vertices.push_back(std::strtof(fast_g6(v[9 * i + k]).c_str(), nullptr));
    }
  }
  std::istringstream in(out);
  std::string name;
  int read_count = 0;
  in >> name >> read_count;
  EXPECT_EQ(name, "levelset");
  ASSERT_EQ(read_count, count);
  std::vector<float> got_vertices(9 * count), got_normals(3 * count);
  for (float& x : got_vertices) in >> x;
  for (float& x : got_normals) in >> x;
  EXPECT_EQ(got_vertices, want_vertices);
  EXPECT_EQ(got_normals, want_normals);
  std::remove(path.c_str());
  std::remove(errors.c_str());
}

}  // namespace
