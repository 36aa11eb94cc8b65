#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/array/python_pick.hpp"
#include "tests/support/test_support.hpp"
#include "zazavid/array/fwrite_ndarray.hpp"
#include "zazavid/fractallevelset/levelset_mesher.hpp"

namespace {

namespace fls = zazavid::fractallevelset;

struct run_result {
  int status = -1;
  std::string out, err;
};

// A fresh empty directory in the test work directory.
std::string fresh_dir(const std::string& name) {
  const std::string d = zazavid_test::work_path(name);
  EXPECT_EQ(mkdir(d.c_str(), 0755), 0) << d;
  return d;
}

std::vector<std::string> dir_entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.push_back(e->d_name);
    }
  }
  closedir(d);
  return names;
}

void remove_tree(const std::string& dir) {
  for (const std::string& n : dir_entries(dir)) {
    const std::string p = dir + "/" + n;
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      remove_tree(p);
    } else {
      std::remove(p.c_str());
    }
  }
  rmdir(dir.c_str());
}

// Runs zazavid_mesh with args in dir (its temporary files go there too), with an optional
// environment prefix such as "ZAZAVID_PYTHON=... ".
run_result mesh(const std::string& args, const std::string& dir, const std::string& env = "") {
  run_result r;
  const std::string err = dir + "/../" + std::to_string(getpid()) + "_stderr.txt";
  r.out = zazavid_test::run_command("cd " + dir + " && TMPDIR=" + dir + " " + env +
                                        zazavid_test::program_path("zazavid_mesh") + " " + args +
                                        " 2>" + err,
                                    &r.status);
  r.err = zazavid_test::read_file(err);
  std::remove(err.c_str());
  return r;
}

// The value after "key" on a line of the program's report that starts with it; empty when absent.
std::string report_value(const std::string& out, const std::string& key) {
  const std::string text = "\n" + out;
  const size_t at = text.find("\n" + key + " ");
  if (at == std::string::npos) return "";
  const size_t start = text.find_first_not_of(' ', at + 1 + key.size());
  return text.substr(start, text.find('\n', start) - start);
}

long long report_number(const std::string& out, const std::string& key) {
  const std::string v = report_value(out, key);
  return v.empty() ? -1 : std::atoll(v.c_str());
}

uint32_t u32(const std::string& s, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

void write_file(const std::string& path, const std::string& bytes) {
  FILE* fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), fp), bytes.size());
  std::fclose(fp);
}

// Writes fwrite_ndarray records of the given shapes, each filled with values(i).
template <typename Fn>
void write_records(const std::string& path, const std::vector<std::vector<int>>& shapes,
                   Fn values) {
  FILE* fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  for (const std::vector<int>& dims : shapes) {
    zazavid::cuarray<int> shape;
    shape.resize(static_cast<int>(dims.size()));
    int n = 1;
    for (size_t k = 0; k < dims.size(); ++k) {
      shape.data[k] = dims[k];
      n *= dims[k];
    }
    zazavid::cuarray<float> v;
    v.resize(n);
    for (int i = 0; i < n; ++i) v.data[i] = values(i);
    ASSERT_EQ(zazavid::fwrite_ndarray(fp, &shape, &v), zazavid::veroz_success);
  }
  std::fclose(fp);
}

TEST(ZazavidMesh, BadInputGetsOneMessageStatusTwoAndNoFile) {
  const std::string fixtures = fresh_dir("fixtures");
  const std::string flat = fixtures + "/flat.bin";
  write_records(flat, {{4, 6}, {24}}, [](int i) { return float(i); });
  const std::string thin = fixtures + "/thin.bin";
  write_records(thin, {{1, 5, 5}}, [](int i) { return float(i) - 12; });
  const std::string cut = fixtures + "/cut.bin";
  write_records(cut, {{4, 4, 4}}, [](int i) { return float(i) - 30; });
  const std::string bytes = zazavid_test::read_file(cut);
  write_file(cut, bytes.substr(0, bytes.size() - 4));
  const std::string text = fixtures + "/notes.npy";
  write_file(text, "these are notes, not an array\n");
  const std::string good = fixtures + "/good.bin";
  write_records(good, {{5, 5, 5}}, [](int i) { return float(i) - 60; });
  const std::string a_dir = fixtures + "/folder.stl";
  ASSERT_EQ(mkdir(a_dir.c_str(), 0755), 0);

  struct Case {
    std::string args;
    std::string message;  // part of the one line on standard error
    std::string env = "";
  };
  const Case cases[] = {
      {"", "no FIELD given"},
      {"-o m.stl", "no FIELD given"},
      {"nosuchfield -o m.stl", "unknown field 'nosuchfield'"},
      {"sphere --bogus -o m.stl", "unknown option '--bogus'"},
      {"sphere -x", "unknown option '-x'"},
      {"sphere torus -o m.stl", "unexpected argument 'torus'"},
      {"sphere --n 0 -o m.stl", "at least 1, not 0"},
      {"sphere --n -4 -o m.stl", "at least 1, not -4"},
      {"sphere --n 8 8 0 -o m.stl", "at least 1, not 0"},
      {"sphere --n abc -o m.stl", "'abc' is not a whole number"},
      {"sphere --n 12x -o m.stl", "'12x' is not a whole number"},
      {"sphere --n 1.5 -o m.stl", "'1.5' is not a whole number"},
      {"sphere -o m.stl --n", "--n needs a value"},
      {"sphere -o m.stl --n 8 8", "one value N or three values"},
      {"sphere --n 8 8 -o m.stl", "one value N or three values"},
      {"sphere --n 99999999999 -o m.stl", "past the limit"},
      {"sphere --n 2000000000 -o m.stl --preview m.png", "cannot mesh: "},
      {"sphere --box 0 0 0 1 1 0 -o m.stl", "zero extent along z"},
      {"sphere --box -1 2 0 1 2 1 -o m.stl", "zero extent along y"},
      {"sphere --box 1 0 0 -1 1 1 -o m.stl", "inverted along x"},
      {"sphere --box 0 0 0 1 1 -o m.stl", "six numbers"},
      {"sphere --box 0 0 0 1 1 one -o m.stl", "'one' is not a finite number"},
      {"sphere --box 0 0 0 1 1 inf -o m.stl", "'inf' is not a finite number"},
      {"sphere --iso abc -o m.stl", "--iso: 'abc' is not a finite number"},
      {"sphere --iso 1e99 -o m.stl", "--iso: '1e99' is not a finite number"},
      {"sphere -o", "-o needs a value"},
      {"sphere -o ''", "-o needs a file name"},
      {"sphere -o m.obj", "unknown output extension '.obj'"},
      {"sphere -o mesh", "has no extension"},
      {"sphere -o /nonexistent_dir/m.stl", "no directory '/nonexistent_dir'"},
      {"sphere -o " + a_dir, "it is a directory"},
      {"sphere --ascii -o m.ply", "--ascii applies to STL output only"},
      {"sphere --ascii", "--ascii needs -o FILE.stl"},
      {"sphere --threads 0 -o m.stl", "--threads: 0 is not between"},
      {"sphere --threads many -o m.stl", "'many' is not a whole number"},
      {"sphere --preview m.jpg -o m.stl", "does not end in .png"},
      {"sphere --preview '' -o m.stl", "--preview needs a file name"},
      {"sphere --preview /nonexistent_dir/m.png -o m.stl", "no directory"},
      {fixtures + "/missing.npy -o m.stl", "missing.npy: no such file"},
      {"missing.npy -o m.stl", "missing.npy: no such file"},
      {fixtures + " -o m.stl", "is a directory"},
      {text + " -o m.stl", "neither a .npy file nor a file of fwrite_ndarray records"},
      {flat + " -o m.stl", "holds no 3-d record"},
      {cut + " -o m.stl", "is truncated"},
      {thin + " -o m.stl", "shape (1, 5, 5) has an extent below 2"},
      {good + " --n 8 -o m.stl", "--n applies to built-in fields"},
      {good + " --box 0 0 0 0 1 1 -o m.ply", "zero extent along x"},
  };
  for (const Case& c : cases) {
    const std::string dir = fresh_dir("bad");
    const run_result r = mesh(c.args, dir, c.env);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(r.err.rfind("zazavid_mesh: ", 0), 0u) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
    EXPECT_TRUE(dir_entries(dir).empty()) << c.args << ": left " << dir_entries(dir)[0];
    remove_tree(dir);
  }
  EXPECT_TRUE(dir_entries(a_dir).empty());
  remove_tree(fixtures);
}

TEST(ZazavidMesh, BuiltinFieldWritesFilesWithThePrintedCounts) {
  ZAZAVID_REQUIRE_DEVICE();  // field functions run on the device
  const std::string dir = fresh_dir("builtin");
  const run_result stl = mesh("sphere --n 24 -o s.stl", dir);
  ASSERT_EQ(stl.status, 0) << stl.err;
  EXPECT_EQ(stl.err, "") << "standard error is no terminal: no progress bar";
  const long long triangles = report_number(stl.out, "triangles");
  const long long vertices = report_number(stl.out, "vertices");
  EXPECT_GT(triangles, 1000);
  EXPECT_EQ(report_number(stl.out, "cells"), 24) << stl.out;
  EXPECT_EQ(report_value(stl.out, "cells"), "24 x 24 x 24 = 13824");
  EXPECT_EQ(report_value(stl.out, "closed"), "yes") << stl.out;
  EXPECT_EQ(report_number(stl.out, "euler"), 2);
  EXPECT_EQ(report_number(stl.out, "components"), 1);
  EXPECT_NE(stl.out.find("\n  write "), std::string::npos) << stl.out;

  // The files hold what was printed.
  const std::string s = zazavid_test::read_file(dir + "/s.stl");
  ASSERT_GE(s.size(), 84u);
  EXPECT_EQ(u32(s, 80), triangles);
  EXPECT_EQ(s.size(), 84 + 50 * static_cast<size_t>(triangles));

  const run_result ply = mesh("sphere --n 24 -o s.ply --threads 3", dir);
  ASSERT_EQ(ply.status, 0) << ply.err;
  EXPECT_EQ(report_number(ply.out, "triangles"), triangles);
  EXPECT_EQ(report_number(ply.out, "vertices"), vertices);
  const std::string p = zazavid_test::read_file(dir + "/s.ply");
  const size_t end = p.find("end_header\n");
  ASSERT_NE(end, std::string::npos);
  const std::string header = p.substr(0, end);
  EXPECT_NE(header.find("element vertex " + std::to_string(vertices) + "\n"), std::string::npos)
      << header;
  EXPECT_NE(header.find("element face " + std::to_string(triangles) + "\n"), std::string::npos)
      << header;

  const run_result ascii = mesh("sphere --n 24 --ascii -o a.stl", dir);
  ASSERT_EQ(ascii.status, 0) << ascii.err;
  const std::string a = zazavid_test::read_file(dir + "/a.stl");
  long long facets = 0;
  for (size_t at = a.find("facet normal"); at != std::string::npos;
       at = a.find("facet normal", at + 1)) {
    ++facets;
  }
  EXPECT_EQ(facets, triangles);

  // The program's binary STL is the library's, for the field's own box and iso value, at any
  // thread count.
  fls::mesh_grid g;
  float iso = 0;
  ASSERT_TRUE(fls::builtin_field_defaults("sphere", &g.lo, &g.hi, &iso));
  g.nx = g.ny = g.nz = 24;
  fls::indexed_mesh m;
  ASSERT_EQ(fls::mesh_builtin_field("sphere", g, iso, &m), fls::mesh_ok);
  const std::string lib = dir + "/lib.stl";
  ASSERT_EQ(fls::write_binary_stl(m, lib.c_str()), zazavid::veroz_success);
  EXPECT_EQ(zazavid_test::read_file(lib), s);
  const fls::mesh_report rep = fls::mesh_check(m);
  EXPECT_EQ(report_value(stl.out, "area"), [&] {
    char t[64];
    std::snprintf(t, sizeof t, "%.9g", rep.area);
    return std::string(t);
  }());
  const run_result one = mesh("sphere --n 24 --threads 1 -o one.stl", dir);
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(zazavid_test::read_file(dir + "/one.stl"), s);

  // Box, iso and per-axis counts reach the mesher: a smaller sphere on a finer x axis.
  const run_result own = mesh("sphere --n 20 16 12 --box -1 -1 -1 1 1 1 --iso -0.25 -o o.stl", dir);
  ASSERT_EQ(own.status, 0) << own.err;
  g = fls::mesh_grid{zazavid::cuvec3f(-1, -1, -1), zazavid::cuvec3f(1, 1, 1), 20, 16, 12};
  ASSERT_EQ(fls::mesh_builtin_field("sphere", g, -0.25f, &m), fls::mesh_ok);
  ASSERT_EQ(fls::write_binary_stl(m, lib.c_str()), zazavid::veroz_success);
  EXPECT_EQ(zazavid_test::read_file(dir + "/o.stl"), zazavid_test::read_file(lib));
  EXPECT_EQ(report_value(own.out, "cells"), "20 x 16 x 12 = 3840");

  // No -o: a report and no file.
  const std::string quiet = fresh_dir("noout");
  const run_result none = mesh("torus --n 16", quiet);
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_GT(report_number(none.out, "triangles"), 0);
  EXPECT_TRUE(dir_entries(quiet).empty());
  remove_tree(quiet);
  remove_tree(dir);
}

// An ellipsoid off the centre of a grid with different counts per axis, so that a mix-up of
// the axes or of the box changes the mesh. Corner values in C order of (z, y, x).
std::vector<float> ellipsoid(int nx, int ny, int nz) {
  std::vector<float> v;
  for (int k = 0; k <= nz; ++k) {
    for (int j = 0; j <= ny; ++j) {
      for (int i = 0; i <= nx; ++i) {
        const float x = (i - 0.55f * nx) / (0.35f * nx), y = (j - 0.45f * ny) / (0.3f * ny),
                    z = (k - 0.5f * nz) / (0.4f * nz);
        v.push_back(x * x + y * y + z * z - 1.0f);
      }
    }
  }
  return v;
}

// The AVX2 clone of the CPU back end (lane forms, row runs tested 8 nodes at a time, bit
// counts) writes the bytes of the plain clone, which ZAZAVID_NO_AVX2 selects: built-in fields
// with and without a lane form and a sampled field, on grids whose rows are no multiple of 8.
TEST(ZazavidMesh, Avx2CloneWritesTheBytesOfThePlainOne) {
  ZAZAVID_REQUIRE_DEVICE();  // field functions run on the device
  const std::string dir = fresh_dir("clones");
  const std::string torus = dir + "/torus.bin";
  const int n = 45;
  write_records(torus, {{n, n, n}}, [n](int v) {
    const float x = (v % n) / 22.0f - 1, y = (v / n % n) / 22.0f - 1, z = (v / n / n) / 22.0f - 1;
    const float q = std::sqrt(x * x + z * z) - 0.6f;
    return std::sqrt(q * q + y * y) - 0.25f;
  });
  // A sampled field wider than two blocks of 64 columns and not a multiple of 8, rounded to
  // 1/16 so whole shells equal the iso value, with scattered NaN.
  const int gx = 139, gy = 75, gz = 70;
  write_records(dir + "/quantised.bin", {{gz, gy, gx}}, [=](int v) {
    if (v % 997 == 5) return std::nanf("");
    const float x = (v % gx) * 0.11f, y = (v / gx % gy) * 0.13f, z = (v / gx / gy) * 0.12f;
    const float g =
        std::sin(x) * std::cos(y) + std::sin(y) * std::cos(z) + std::sin(z) * std::cos(x);
    return std::round(g * 16) / 16;
  });
  // A field of the values that trip meshers, scattered over a smooth one (a sphere): the iso
  // value and its neighbour, signed zeros, infinities, NaN, a subnormal and the float extremes,
  // whose face and body means in lanes must round as the plain means do.
  const float inf = std::numeric_limits<float>::infinity();
  const float odd[] = {
      0.0f, std::nextafter(0.0f, 1.0f), -0.0f, inf, -inf, std::nanf(""), 1e-40f, FLT_MAX, -FLT_MAX};
  const int px = 150, py = 20, pz = 18;
  write_records(dir + "/palette.bin", {{pz, py, px}}, [&](int v) {
    const unsigned h = static_cast<unsigned>(v) * 2654435761u;
    if ((h >> 28) < 3) return odd[(h >> 8) % 9];
    const float x = (v % px) / 70.0f - 1, y = (v / px % py) / 9.0f - 1,
                z = (v / px / py) / 8.0f - 1;
    return x * x + y * y + z * z - 0.8f;
  });
  for (const std::string args :
       {"mandelbulb --n 61", "gyroid --n 37", "genus2 --n 43", "julia --n 29", "torus.bin",
        "quantised.bin --iso 0.0625", "quantised.bin", "palette.bin"}) {
    const run_result wide = mesh(args + " -o wide.ply", dir);
    const run_result plain = mesh(args + " -o plain.ply", dir, "ZAZAVID_NO_AVX2=1 ");
    ASSERT_EQ(wide.status, 0) << args << ": " << wide.err;
    ASSERT_EQ(plain.status, 0) << args << ": " << plain.err;
    EXPECT_GT(report_number(wide.out, "triangles"), 1000) << args;
    const std::string a = zazavid_test::read_file(dir + "/wide.ply");
    EXPECT_FALSE(a.empty()) << args;
    EXPECT_TRUE(a == zazavid_test::read_file(dir + "/plain.ply")) << args;
  }
  remove_tree(dir);
}

TEST(ZazavidMesh, ArrayFilesMeshLikeTheLibraryCall) {
  const int nx = 20, ny = 16, nz = 12;
  const std::vector<float> values = ellipsoid(nx, ny, nz);
  const std::string dir = fresh_dir("array");
  // A 1-d record first: the program meshes the first 3-d record.
  write_records(dir + "/field.bin", {{5}, {nz + 1, ny + 1, nx + 1}},
                [&](int i) { return values[static_cast<size_t>(i) % values.size()]; });
  const run_result r = mesh("field.bin -o f.stl", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(report_value(r.out, "cells"), "20 x 16 x 12 = 3840");
  EXPECT_EQ(report_value(r.out, "closed"), "yes");
  EXPECT_EQ(report_number(r.out, "euler"), 2);

  // The default box: cubic cells, longest side 1; iso 0.
  fls::mesh_grid g{zazavid::cuvec3f(0, 0, 0), zazavid::cuvec3f(1.0f, 16.0f / 20, 12.0f / 20), nx,
                   ny, nz};
  fls::indexed_mesh m;
  ASSERT_EQ(fls::mesh_sampled_field(values.data(), false, g, 0.0f, &m), fls::mesh_ok);
  EXPECT_EQ(report_number(r.out, "triangles"), m.triangle_count());
  const std::string lib = dir + "/lib.stl";
  ASSERT_EQ(fls::write_binary_stl(m, lib.c_str()), zazavid::veroz_success);
  const std::string expected = zazavid_test::read_file(lib);
  EXPECT_EQ(zazavid_test::read_file(dir + "/f.stl"), expected);

  // --box and --iso override the defaults.
  const run_result boxed = mesh("field.bin --box -2 -1 0 2 1 3 --iso 0.5 -o b.stl", dir);
  ASSERT_EQ(boxed.status, 0) << boxed.err;
  g.lo = zazavid::cuvec3f(-2, -1, 0);
  g.hi = zazavid::cuvec3f(2, 1, 3);
  ASSERT_EQ(fls::mesh_sampled_field(values.data(), false, g, 0.5f, &m), fls::mesh_ok);
  ASSERT_EQ(fls::write_binary_stl(m, lib.c_str()), zazavid::veroz_success);
  EXPECT_EQ(zazavid_test::read_file(dir + "/b.stl"), zazavid_test::read_file(lib));

  // The same values saved by numpy, as float32 and as float64, mesh to the same bytes.
  const std::string python = zazavid_test::python_with("numpy");
  if (python.empty()) {
    remove_tree(dir);
    GTEST_SKIP() << "no python3 imports numpy: .npy input from numpy not checked";
  }
  write_file(dir + "/raw.f4", std::string(reinterpret_cast<const char*>(values.data()),
                                          values.size() * sizeof(float)));
  write_file(dir + "/save.py",
             "import numpy as np\n"
             "a = np.fromfile('raw.f4', '<f4').reshape(13, 17, 21)\n"
             "np.save('f4.npy', a)\n"
             "np.save('f8.npy', a.astype(np.float64))\n");
  int status = -1;
  zazavid_test::run_command("cd " + dir + " && " + python + " save.py", &status);
  ASSERT_EQ(status, 0);
  for (const char* npy : {"f4.npy", "f8.npy"}) {
    const run_result n = mesh(std::string(npy) + " -o n.stl", dir);
    ASSERT_EQ(n.status, 0) << npy << ": " << n.err;
    EXPECT_EQ(zazavid_test::read_file(dir + "/n.stl"), expected) << npy;
  }
  remove_tree(dir);
}

// An array with no value on each side of the iso value (a 0/1 mask at the default iso 0, say)
// meshes to nothing, with exit status 0 and a note on standard error that gives its range.
TEST(ZazavidMesh, EmptyMeshFromAnArraySaysWhy) {
  const std::string dir = fresh_dir("empty_note");
  // A 0/1 mask: a block of ones inside zeros.
  write_records(dir + "/mask.bin", {{6, 6, 6}}, [](int i) {
    const int x = i % 6, y = i / 6 % 6, z = i / 36;
    return x > 1 && x < 4 && y > 1 && y < 4 && z > 1 && z < 4 ? 1.0f : 0.0f;
  });
  write_records(dir + "/nan.bin", {{3, 3, 3}}, [](int) { return std::nanf(""); });
  write_records(dir + "/half_nan.bin", {{3, 3, 3}},
                [](int i) { return i % 2 ? std::nanf("") : 2.0f; });
  const struct {
    const char* args;
    const char* note;  // empty: a mesh, and no note
  } cases[] = {
      {"mask.bin",
       "no value of the array (0 to 1) is below the iso value 0, so none of it is "
       "inside; give --iso between its values"},
      {"mask.bin --iso 5",
       "every value of the array (0 to 1) is below the iso value 5, so all "
       "of it is inside"},
      {"mask.bin --iso -1", "no value of the array (0 to 1) is below the iso value -1,"},
      {"nan.bin --iso 1", "every value of the array is NaN"},
      {"half_nan.bin --iso 1", "no value of the array (2 to 2, and NaN) is below the iso value 1"},
      {"mask.bin --iso 0.5", ""},
  };
  for (const auto& c : cases) {
    const run_result r = mesh(c.args, dir);
    EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
    if (*c.note == '\0') {
      EXPECT_GT(report_number(r.out, "triangles"), 0) << c.args;
      EXPECT_EQ(r.err, "") << c.args;
    } else {
      EXPECT_EQ(report_number(r.out, "triangles"), 0) << c.args;
      EXPECT_EQ(r.err.rfind("zazavid_mesh: the mesh is empty: ", 0), 0u) << c.args << ": " << r.err;
      EXPECT_NE(r.err.find(c.note), std::string::npos) << c.args << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
    }
  }
  remove_tree(dir);
}

// On a terminal (a pseudo-terminal from script(1)), a run of more than a second shows the bar
// while meshing and then names each later stage on its line.
TEST(ZazavidMesh, ProgressShowsOnATerminal) {
  ZAZAVID_REQUIRE_DEVICE();  // built-in fields
  int status = -1;
  zazavid_test::run_command("script -qec true /dev/null >/dev/null 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "no script(1) to run the program on a terminal";
  const std::string dir = fresh_dir("terminal");
  // One thread, so that meshing takes more than a second.
  const std::string out = zazavid_test::run_command(
      "cd " + dir + " && script -qec '" + zazavid_test::program_path("zazavid_mesh") +
          " mandelbulb --n 320 --threads 1 -o m.ply --preview m.png' /dev/null",
      &status);
  ASSERT_EQ(status, 0) << out;
  for (const char* shown : {"\rmeshing [", "100%", "\rchecking the mesh ...",
                            "\rwriting m.ply ...", "\rdrawing m.png ..."}) {
    EXPECT_NE(out.find(shown), std::string::npos) << shown;
  }
  EXPECT_NE(out.find("closed      yes"), std::string::npos) << out;
  EXPECT_EQ(dir_entries(dir), (std::vector<std::string>{"m.ply", "m.png"}));
  remove_tree(dir);
}

TEST(ZazavidMesh, PreviewDrawsAPng) {
  ZAZAVID_REQUIRE_DEVICE();  // built-in fields
  const std::string dir = fresh_dir("preview");
  auto png_size = [](const std::string& png, uint32_t* w, uint32_t* h) {
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
    *w = __builtin_bswap32(u32(png, 16));
    *h = __builtin_bswap32(u32(png, 20));
    return true;
  };
  // Without -o only the picture is written.
  const run_result r = mesh("torus --n 32 --preview t.png", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir_entries(dir), std::vector<std::string>{"t.png"});
  uint32_t w = 0, h = 0;
  const std::string png = zazavid_test::read_file(dir + "/t.png");
  ASSERT_TRUE(png_size(png, &w, &h));
  EXPECT_EQ(w, 900u);
  EXPECT_EQ(h, 900u);
  EXPECT_GT(png.size(), 100000u) << "a drawing, not a blank page";
  EXPECT_NE(r.out.find("\npreview     t.png\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  preview "), std::string::npos) << "its stage: " << r.out;

  // Beside a PLY and a binary STL output, and for an empty mesh (the plain background).
  for (const char* args :
       {"genus2 --n 32 -o g.ply --preview g.png", "spheres --n 32 -o s.stl --preview s.png",
        "sphere --n 16 --iso -100 --preview e.png"}) {
    const run_result o = mesh(args, dir);
    ASSERT_EQ(o.status, 0) << args << ": " << o.err;
  }
  for (const char* p : {"g.png", "s.png", "e.png"}) {
    ASSERT_TRUE(png_size(zazavid_test::read_file(dir + "/" + p), &w, &h)) << p;
  }
  EXPECT_LT(zazavid_test::read_file(dir + "/e.png").size(), 50000u) << "a blank page";
  EXPECT_EQ(dir_entries(dir).size(), 6u);
  remove_tree(dir);
}

// A run that fails after it has begun writing (a file on a full device: a link to /dev/full)
// leaves the files that were at its targets as they were, and nothing beside them: the mesh
// written beside the check and the preview, and the one written in turn (one thread). A mesh
// written to a device (through a link to /dev/null) stays where it went.
TEST(ZazavidMesh, AFailedRunLeavesTheFilesThatWereThere) {
  ZAZAVID_REQUIRE_DEVICE();  // built-in fields
  struct stat st;
  if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full";
  const std::string dir = fresh_dir("failed_run");
  ASSERT_EQ(symlink("/dev/full", (dir + "/full.png").c_str()), 0);
  ASSERT_EQ(symlink("/dev/full", (dir + "/full.stl").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (dir + "/null.stl").c_str()), 0);
  const std::vector<std::string> names = {"full.png", "full.stl", "m.png", "m.stl", "null.stl"};
  // The preview's rename fails after the mesh's has replaced m.stl: the earlier m.stl comes back.
  const std::string no_png_rename =
      std::string("ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" LD_PRELOAD=") +
      ZAZAVID_RENAME_FAULT_LIB + " ";
  struct Case {
    const char* args;
    const char* message;
    std::string env = "";
  };
  const Case cases[] = {
      {"-o m.stl --preview m.png", "cannot write the preview to 'm.png'", no_png_rename},
      {"-o m.stl --preview m.png --threads 1", "cannot write the preview to 'm.png'",
       no_png_rename},
      {"-o m.stl --preview full.png", "cannot write the preview to 'full.png'"},
      {"-o full.stl --preview m.png", "cannot write the mesh to 'full.stl'"},
      {"-o m.stl --preview full.png --threads 1", "cannot write the preview to 'full.png'"},
      {"-o full.stl --preview m.png --threads 1", "cannot write the mesh to 'full.stl'"},
      {"-o full.stl", "cannot write the mesh to 'full.stl'"},
      // A device is written directly, and never removed (nor a link to it).
      {"-o null.stl --preview full.png", "cannot write the preview to 'full.png'"},
  };
  for (const Case& c : cases) {
    write_file(dir + "/m.stl", "the mesh of an earlier run");
    write_file(dir + "/m.png", "the picture of an earlier run");
    const run_result r = mesh(std::string("sphere --n 24 ") + c.args, dir, c.env);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.err, std::string("zazavid_mesh: ") + c.message + "\n") << c.args;
    EXPECT_EQ(zazavid_test::read_file(dir + "/m.stl"), "the mesh of an earlier run") << c.args;
    EXPECT_EQ(zazavid_test::read_file(dir + "/m.png"), "the picture of an earlier run") << c.args;
    std::vector<std::string> left = dir_entries(dir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, names) << c.args;
  }
  // With no earlier m.stl, the run whose preview cannot be renamed leaves none either.
  std::remove((dir + "/m.stl").c_str());
  const run_result r = mesh("sphere --n 24 -o m.stl --preview m.png", dir, no_png_rename);
  EXPECT_EQ(r.status, 2);
  std::vector<std::string> left = dir_entries(dir);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"full.png", "full.stl", "m.png", "null.stl"}));
  remove_tree(dir);
}

// A memory cgroup made under this process's own (v2, or v1's memory hierarchy) with a limit of
// `bytes`: its directory, or empty when none can be made here (not root, no writable cgroup
// file system, a v2 parent without the memory controller).
std::string limited_cgroup(long long bytes) {
  const std::string list = zazavid_test::read_file("/proc/self/cgroup");
  std::string v1, v2;
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    const std::string line = list.substr(at, end - at);
    at = end + 1;
    const size_t c1 = line.find(':'), c2 = line.find(':', c1 + 1);
    if (c1 == std::string::npos || c2 == std::string::npos) continue;
    const std::string ctl = "," + line.substr(c1 + 1, c2 - c1 - 1) + ",";
    if (ctl.find(",memory,") != std::string::npos) v1 = line.substr(c2 + 1);
    if (line.compare(0, 3, "0::") == 0) v2 = line.substr(c2 + 1);
  }
  const std::string name = "/zazavid_test_" + std::to_string(getpid());
  struct way {
    std::string dir, limit_file;
  } ways[] = {{"/sys/fs/cgroup/memory" + v1 + name, "memory.limit_in_bytes"},
              {"/sys/fs/cgroup" + v2 + name, "memory.max"}};
  for (const way& w : ways) {
    if (mkdir(w.dir.c_str(), 0755) != 0) continue;
    struct stat st;
    if (stat((w.dir + "/cgroup.procs").c_str(), &st) != 0) {  // a plain directory, no cgroup
      rmdir(w.dir.c_str());
      continue;
    }
    FILE* f = std::fopen((w.dir + "/" + w.limit_file).c_str(), "w");
    const bool ok = f != nullptr && std::fprintf(f, "%lld\n", bytes) > 0;
    if (f != nullptr && std::fclose(f) != 0) continue;
    if (ok) return w.dir;
    rmdir(w.dir.c_str());
  }
  return "";
}

// A mesh that outgrows the memory the program may have gets the one message and status 2,
// where the system's OOM killer would otherwise stop it without a word (a memory cgroup
// of 400 MB here; the gyroid's mesh at 400^3 takes about 380 MB, its preview as much again).
TEST(ZazavidMesh, MeshOutgrowingMemoryGetsAMessageNotTheOomKiller) {
  ZAZAVID_REQUIRE_DEVICE();       // built-in fields
  ZAZAVID_REQUIRE_ADDRESS_CAP();  // the sanitizers' own memory would count against the limit
  const std::string cg = limited_cgroup(400000000);
  if (cg.empty()) GTEST_SKIP() << "no memory cgroup can be made here (this needs root)";
  const std::string dir = fresh_dir("oom");
  const std::string procs = cg + "/cgroup.procs";
  const std::string inside = "sh -c 'echo $$ > " + procs + " && exec \"$0\" \"$@\"' ";
  for (const char* args : {"gyroid --n 400 -o g.stl", "gyroid --n 400 -o g.ply --preview g.png"}) {
    const run_result r = mesh(args, dir, inside);
    EXPECT_EQ(r.status, 2) << args << ": " << r.err;
    EXPECT_EQ(r.err.rfind("zazavid_mesh: cannot mesh: out of memory (the mesh may take up to ", 0),
              0u)
        << args << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
    EXPECT_TRUE(dir_entries(dir).empty()) << args;
  }
  // An array file larger than the memory free: refused as it is opened, before its elements
  // are read (a sparse .npy of 500 MB, shape (500, 500, 500) float32, that takes no disk).
  const std::string fixtures = fresh_dir("oom_fixtures");
  const std::string big = fixtures + "/big.npy";
  {
    std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (500, 500, 500), }";
    dict.resize(128 - 10 - 1, ' ');
    const std::string header = std::string("\x93NUMPY\x01\x00\x76\x00", 10) + dict + "\n";
    write_file(big, header);
    ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(header.size()) + 500000000), 0);
  }
  const run_result r = mesh(big + " -o g.stl", dir, inside);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("big.npy: not enough memory for its 125000000 elements (0.47 GiB as "
                       "float32, "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(dir_entries(dir).empty());
  // Within the limit the same program meshes as usual.
  const run_result small = mesh("gyroid --n 100 -o g.stl", dir, inside);
  EXPECT_EQ(small.status, 0) << small.err;
  rmdir(cg.c_str());
  remove_tree(dir);
  remove_tree(fixtures);
}

}  // namespace
