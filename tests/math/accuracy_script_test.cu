// The accuracy measurement (make accuracy): the helper program prints the library's and
// std::complex's results exactly, and the script turns them into the table. The measured errors
// are documentation and are not checked here.
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/array/python_pick.hpp"
#include "tests/support/test_support.hpp"
#include "zazavid/math/veroz_comp128.hpp"
#include "zazavid/math/veroz_comp64.hpp"
#include "zazavid/vec/cuvec3.hpp"
#include "zazavid/vec/cuvec4f.hpp"

namespace {

namespace cmp = zazavid::cmp;
using Values = std::vector<double>;

const char* const kComplexFunctions[] = {"exp",  "log",  "pow", "sin", "cos", "tan", "sinh",
                                         "cosh", "tanh", "mul", "div", "abs", "arg", "csgn"};
const char* const kMatrixTypes[] = {"cumat2f", "cumat2", "cumat3f", "cumat3", "cumat4f", "cumat4"};
const char* const kVectorTypes[] = {"cuvec2f", "cuvec2", "cuvec3f", "cuvec3", "cuvec4f", "cuvec4"};

// Every (function, type) the helper covers, as "function type".
std::vector<std::string> expected_rows() {
  std::vector<std::string> rows;
  for (const char* f : kComplexFunctions)
    for (const char* t : {"cucomp64", "cucomp128"}) rows.push_back(std::string(f) + " " + t);
  for (const char* t : kMatrixTypes)
    for (const char* f : {"det", "inverse"}) rows.push_back(std::string(f) + " " + t);
  for (const char* t : kVectorTypes)
    for (const char* f : {"norm", "normalize"}) rows.push_back(std::string(f) + " " + t);
  return rows;
}

std::string helper() { return zazavid_test::program_path("zazavid_accuracy"); }
std::string script() { return std::string(ZAZAVID_SOURCE_DIR) + "/scripts/zazavid_accuracy.py"; }

std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = s.find(sep, from)) != std::string::npos; from = at + sep.size())
    out.push_back(s.substr(from, at - from));
  out.push_back(s.substr(from));
  return out;
}

Values numbers(const std::string& field) {
  Values v;
  std::istringstream in(field);
  std::string t;
  while (in >> t) v.push_back(std::strtod(t.c_str(), nullptr));
  return v;
}

// Bit for bit, any NaN matching any NaN.
bool same(const Values& a, const Values& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (std::isnan(a[k]) && std::isnan(b[k])) continue;
    uint64_t x, y;
    std::memcpy(&x, &a[k], 8);
    std::memcpy(&y, &b[k], 8);
    if (x != y) return false;
  }
  return true;
}

// The library's and std::complex's results of one complex line, recomputed from its inputs.
template <typename C>
bool complex_results(const std::string& fn, const Values& in, Values* lib, Values* ref) {
  using R = decltype(C::re);
  using S = std::complex<R>;
  const R re = static_cast<R>(in[0]), im = static_cast<R>(in[1]);
  const C a(re, im);
  const S sa(re, im);
  const C b = in.size() == 4 ? C(R(in[2]), R(in[3])) : C();
  const S sb = in.size() == 4 ? S(R(in[2]), R(in[3])) : S();
  if (fn == "abs" || fn == "arg") {
    *lib = {fn == "abs" ? cmp::abs(a) : cmp::arg(a)};
    *ref = {fn == "abs" ? std::abs(sa) : std::arg(sa)};
    return true;
  }
  struct Fn {
    const char* name;
    C (*lib)(const C&, const C&);
    S (*ref)(const S&, const S&);
  };
  const Fn fns[] = {
      {"exp", [](const C& z, const C&) { return cmp::exp(z); },
       [](const S& z, const S&) { return std::exp(z); }},
      {"log", [](const C& z, const C&) { return cmp::log(z); },
       [](const S& z, const S&) { return std::log(z); }},
      {"sin", [](const C& z, const C&) { return cmp::sin(z); },
       [](const S& z, const S&) { return std::sin(z); }},
      {"cos", [](const C& z, const C&) { return cmp::cos(z); },
       [](const S& z, const S&) { return std::cos(z); }},
      {"tan", [](const C& z, const C&) { return cmp::tan(z); },
       [](const S& z, const S&) { return std::tan(z); }},
      {"sinh", [](const C& z, const C&) { return cmp::sinh(z); },
       [](const S& z, const S&) { return std::sinh(z); }},
      {"cosh", [](const C& z, const C&) { return cmp::cosh(z); },
       [](const S& z, const S&) { return std::cosh(z); }},
      {"tanh", [](const C& z, const C&) { return cmp::tanh(z); },
       [](const S& z, const S&) { return std::tanh(z); }},
      {"csgn", [](const C& z, const C&) { return cmp::csgn(z); },
       [](const S& z, const S&) { return z / std::abs(z); }},
      {"mul", [](const C& x, const C& y) { return x * y; },
       [](const S& x, const S& y) { return x * y; }},
      {"div", [](const C& x, const C& y) { return x / y; },
       [](const S& x, const S& y) { return x / y; }},
      {"pow", [](const C& x, const C& y) { return cmp::pow(x, y); },
       [](const S& x, const S& y) { return std::pow(x, y); }},
  };
  for (const Fn& f : fns) {
    if (fn != f.name) continue;
    const C z = f.lib(a, b);
    const S w = f.ref(sa, sb);
    *lib = {z.re, z.im};
    *ref = {w.real(), w.imag()};
    return true;
  }
  return false;
}

// The helper's lines must hold the inputs exactly (the script computes the true values from
// them) and, beside them, exactly what the library and std::complex give for those inputs, with
// matrices in storage order.
TEST(AccuracyHelper, PrintsInputsAndResultsExactly) {
  int status = -1;
  const std::string out = zazavid_test::run_command(helper() + " --quick", &status);
  ASSERT_EQ(status, 0);
  std::set<std::string> seen;
  int checked = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> f = split(line, " | ");
    ASSERT_EQ(f.size(), 4u) << line;
    std::istringstream head(f[0]);
    std::string fn, type, region, tag;
    head >> fn >> type >> region >> tag;
    seen.insert(fn + " " + type);
    const Values in = numbers(f[1]), lib = numbers(f[2]);
    Values want_lib, want_ref;
    bool known = true;
    if (type == "cucomp64") {
      known = complex_results<cmp::cucomp64>(fn, in, &want_lib, &want_ref);
    } else if (type == "cucomp128") {
      known = complex_results<cmp::cucomp128>(fn, in, &want_lib, &want_ref);
    } else if (type == "cumat4f" && in.size() == 16) {
      float p[16];
      for (int k = 0; k < 16; ++k) p[k] = static_cast<float>(in[k]);
      const zazavid::cumat4f m(p);
      const zazavid::cumat4f r = m.inverse();
      if (fn == "det") want_lib = {m.det()};
      if (fn == "inverse") want_lib.assign(r.m, r.m + 16);
    } else if (type == "cuvec3" && in.size() == 3) {
      const zazavid::cuvec3 v(in[0], in[1], in[2]);
      const zazavid::cuvec3 u = zazavid::cuvec3_normalize(v);
      if (fn == "norm") want_lib = {zazavid::cuvec3_norm(v)};
      if (fn == "normalize") want_lib = {u.x, u.y, u.z};
    } else {
      continue;  // the other matrix and vector types follow the same two patterns
    }
    ASSERT_TRUE(known) << "unknown function in: " << line;
    EXPECT_TRUE(same(lib, want_lib)) << line;
    if (!want_ref.empty()) {
      EXPECT_TRUE(same(numbers(f[3]), want_ref)) << line;
    } else {
      EXPECT_EQ(f[3], "-") << line;
    }
    ++checked;
  }
  EXPECT_GT(checked, 100);
  for (const std::string& row : expected_rows()) EXPECT_EQ(seen.count(row), 1u) << row;

  const std::string bad = zazavid_test::run_command(helper() + " --fast 2>&1", &status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(bad.find("unknown argument '--fast'"), std::string::npos) << bad;
}

// A markdown row split into its cells, without the outer bars.
std::vector<std::string> cells(const std::string& row) {
  return split(row.substr(2, row.size() - 4), " | ");
}

bool is_ulps(const std::string& s) {
  if (s == "–") return true;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  return end != s.c_str() && *end == '\0' && v >= 0;
}

TEST(AccuracyScript, PrintsTheTableOnAFewInputs) {
  const std::string python = zazavid_test::python_with("mpmath");
  if (python.empty()) {
    GTEST_SKIP() << "no python3 (on PATH or /usr/bin) imports mpmath "
                    "(pip install mpmath, or Debian's python3-mpmath)";
  }
  int status = -1;
  const std::string out = zazavid_test::run_command(
      python + " " + script() + " --quick --by-region --helper " + helper() + " 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  const std::string header =
      "| function | type | inputs | well-scaled max ulp | max ulp | 99.9% ulp | NaN/inf | "
      "worst input | std well-scaled max ulp | std max ulp | std 99.9% ulp | std NaN/inf | "
      "std worst input |";
  ASSERT_NE(out.find(header + "\n"), std::string::npos) << out;

  std::istringstream lines(out);
  std::set<std::string> rows;
  std::string identity4;  // the by-region row of cumat4's identity multiples
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 2, "| ") != 0 || line == header || line.find("| function |") == 0) continue;
    const std::vector<std::string> c = cells(line);
    if (c.size() == 13) {
      rows.insert(c[0] + " " + c[1]);
      // inputs, then the ulp columns of the library and of std::complex.
      EXPECT_GT(std::atoi(c[2].c_str()), 0) << line;
      for (int k : {3, 4, 5, 8, 9, 10}) EXPECT_TRUE(is_ulps(c[k])) << "cell " << k << ": " << line;
      const bool complex = c[1].compare(0, 6, "cucomp") == 0;
      EXPECT_EQ(c[9] == "–", !complex) << line;
    } else if (c.size() == 12 && c[0] == "inverse" && c[1] == "cumat4" && c[2] == "identity") {
      identity4 = line;
    } else {
      EXPECT_EQ(c.size(), 12u) << line;
    }
  }
  for (const std::string& row : expected_rows()) EXPECT_EQ(rows.count(row), 1u) << row;
  // 0.01 times the identity has a determinant below the 4x4 inverse's singular threshold: its
  // infinities count as non-finite results although the true inverse is finite.
  EXPECT_NE(identity4.find(" | 1, e.g. 0.01*I | "), std::string::npos) << identity4;
}

TEST(AccuracyScript, SaysHowToGetMpmath) {
  const std::string python = zazavid_test::python_with("");
  if (python.empty()) GTEST_SKIP() << "no python3 on PATH or in /usr/bin";
  // A module of that name that fails to import stands in for a machine without mpmath.
  const std::string dir = zazavid_test::work_path("no_mpmath");
  int status = -1;
  zazavid_test::run_command("mkdir -p " + dir, &status);
  ASSERT_EQ(status, 0);
  std::ofstream(dir + "/mpmath.py") << "raise ImportError('no mpmath here')\n";
  const std::string out = zazavid_test::run_command("PYTHONPATH=" + dir + " " + python + " " +
                                                        script() + " --quick --helper " + helper() +
                                                        " 2>&1 >" + dir + "/stdout.txt",
                                                    &status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(out.find("pip install mpmath"), std::string::npos) << out;
  EXPECT_EQ(zazavid_test::read_file(dir + "/stdout.txt"), "");
  zazavid_test::run_command("rm -rf " + dir, &status);
}

}  // namespace
