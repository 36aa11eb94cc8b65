// Evaluates zazavid's complex functions (both types), matrix determinants and inverses and vector
// lengths and unit vectors (every size, both precisions) on a fixed set of inputs, and
// std::complex on the same complex inputs, and prints every input and result exactly, for
// scripts/zazavid_accuracy.py to compare with values computed in high precision.
//
//   zazavid_accuracy [--quick]     (--quick: at most three inputs per region)
//
// One line per evaluation, every number a C99 hex float (float values widened exactly):
//   <function> <type> <region> <tag> | <inputs> | <zazavid results> | <std::complex results or ->
// Matrices are given and returned in storage (column-major) order; a tag names a matrix or vector
// input ("-" when the inputs speak for themselves).
//
// The input set is fixed (seeded generators, no clock) and the same on every machine. Values are
// rounded to three significant digits (the grid to two) and then to the type, so both types see
// the same decimal inputs, except near the zeros of sine and cosine, where each type has its own.
//   complex, one argument (exp log sin cos tan sinh cosh tanh abs arg csgn), by region:
//     grid     both parts on a signed logarithmic grid, 20 magnitudes from 1e-3 to 50
//     tiny     parts of 1e-30 to 1e-4 or 0, and such a part beside one of 0.5 to 2
//     zeros    within an ulp of k*pi and (k+1/2)*pi (k up to 100) with the other part 0 to 1e-2,
//              on the real axis (zeros of sin, cos) and on the imaginary axis (sinh, cosh)
//     large    one part from 10 up to the real exponential's limit (88 float, 709 double), the
//              other 0.5 to 3
//     huge     tan, tanh only: one part from 100 (800 double) up to 1e38 (1e300 double)
//     extreme  abs, arg, log, csgn only: magnitudes whose squares overflow or underflow
//   mul: grid (parts log-uniform on [1e-3, 50]), wide (parts of 1e-15 to 1e15 float, 1e-150 to
//     1e150 double), cancel (the real part nearly cancels);
//   div: grid, scaled (divisors of 1e-30 to 1e30 float, 1e-200 to 1e200 double, over numerators
//     of 1 and of the divisor's size);
//   pow: grid (bases as above, exponents' parts 1e-3 to 4), real (exponents 2, 3, 0.5, -1, 1/3),
//     near1 (bases within 1e-3 of 1);
//   matrices (det, inverse): random (elements uniform on [-1, 1]), scaled (times 1e-10 to 1e10,
//     double also up to 1e-100 and 1e100), singular (a rank-deficient matrix plus 1e-2 to 1e-6,
//     double also 1e-9 and 1e-12, times another), identity (c times the identity, c = 0.01,
//     0.001, 0.015 ... 100), diag (diagonal 1e-4, 1e-2, 1e2, 1e4 and a superdiagonal of ones),
//     hilbert;
//   vectors (norm, normalize): random (components uniform on [-1, 1]), scaled (times 1e-30 to
//     1e30, double also 1e-200 to 1e300), long (lengths 1e19 to 2e19, where a float square
//     overflows).
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "zazavid/math/veroz_comp128.hpp"
#include "zazavid/math/veroz_comp64.hpp"
#include "zazavid/vec/cuvec2.hpp"
#include "zazavid/vec/cuvec2f.hpp"
#include "zazavid/vec/cuvec3.hpp"
#include "zazavid/vec/cuvec3f.hpp"
#include "zazavid/vec/cuvec4.hpp"
#include "zazavid/vec/cuvec4f.hpp"

namespace {

namespace cmp = zazavid::cmp;
using Values = std::vector<double>;

bool quick = false;

// SplitMix64: the fixed stream every random input comes from.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed) {}
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double u01() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  double uniform(double lo, double hi) { return lo + (hi - lo) * u01(); }
  double sign() { return (next() >> 63) ? -1.0 : 1.0; }
  // sign * 10^e with e uniform on [lo, hi].
  double logspread(double lo, double hi) { return sign() * std::pow(10.0, uniform(lo, hi)); }
};

// x rounded to a few significant decimal digits and then to the type, so that inputs read as
// they are written ("0.0018", "1.23e+19") in both precisions.
template <typename T>
double dec(double x, int digits = 3) {
  char s[40];
  std::snprintf(s, sizeof s, "%.*g", digits, x);
  return static_cast<T>(std::strtod(s, nullptr));
}

template <typename T>
const char* comp_name() {
  return std::is_same<T, float>::value ? "cucomp64" : "cucomp128";
}

template <typename T>
using LibComp =
    typename std::conditional<std::is_same<T, float>::value, cmp::cucomp64, cmp::cucomp128>::type;

// In quick mode every region keeps its first, middle and last input.
template <typename P>
std::vector<P> thin(const std::vector<P>& v) {
  if (!quick || v.size() <= 3) return v;
  return {v.front(), v[v.size() / 2], v.back()};
}

void put_values(const Values& v) {
  for (size_t k = 0; k < v.size(); ++k) std::printf("%s%a", k ? " " : "", v[k]);
}

void emit(const char* fn, const char* type, const char* region, const std::string& tag,
          const Values& in, const Values& lib, const Values* ref) {
  std::printf("%s %s %s %s | ", fn, type, region, tag.c_str());
  put_values(in);
  std::printf(" | ");
  put_values(lib);
  std::printf(" | ");
  if (ref) {
    put_values(*ref);
  } else {
    std::printf("-");
  }
  std::printf("\n");
}

struct Pt {
  double re, im;
};
struct Pair {
  Pt a, b;
};
struct Region {
  const char* name;
  std::vector<Pt> pts;
};

template <typename T>
std::vector<double> signed_grid() {
  std::vector<double> g;
  for (int i = 0; i < 20; ++i) {
    const double m = dec<T>(std::pow(10.0, -3.0 + i * std::log10(50e3) / 19), 2);
    g.push_back(m);
    g.push_back(-m);
  }
  return g;
}

template <typename T>
std::vector<Pt> grid_points() {
  std::vector<Pt> p;
  const std::vector<double> g = signed_grid<T>();
  for (double re : g)
    for (double im : g) p.push_back({re, im});
  return p;
}

template <typename T>
std::vector<Pt> tiny_points() {
  const double mags[] = {1e-30, 1e-20, 1e-15, 1e-12, 1e-10, 1e-8, 1e-6, 1e-5, 1e-4};
  std::vector<double> t{0.0};
  for (double m : mags) {
    t.push_back(static_cast<T>(m));
    t.push_back(-static_cast<T>(m));
  }
  std::vector<Pt> p;
  for (double re : t)
    for (double im : t)
      if (re != 0.0 || im != 0.0) p.push_back({re, im});
  for (double s : t) {
    if (s == 0.0) continue;
    for (double o : {0.5, -0.5, 1.0, -1.0, 2.0, -2.0}) {
      p.push_back({s, o});
      p.push_back({o, s});
    }
  }
  return p;
}

// Points within an ulp of k*pi and (k+1/2)*pi in the type's precision, on the real axis and
// turned onto the imaginary axis.
template <typename T>
std::vector<Pt> zero_points() {
  std::vector<double> centres;
  for (int k : {-10, -3, -1, 1, 2, 3, 10, 100}) centres.push_back(static_cast<T>(k * M_PI));
  for (int k : {-10, -3, -1, 0, 1, 2, 3, 10, 100})
    centres.push_back(static_cast<T>((k + 0.5) * M_PI));
  const T smalls[] = {T(0), T(1e-9), T(-1e-9), T(1e-5), T(-1e-5), T(1e-2), T(-1e-2)};
  std::vector<Pt> p;
  for (double c : centres) {
    const T tc = static_cast<T>(c);
    const T near[] = {std::nextafter(tc, T(-1e30)), tc, std::nextafter(tc, T(1e30))};
    for (T x : near)
      for (T s : smalls) {
        p.push_back({x, s});
        p.push_back({s, x});
      }
  }
  return p;
}

// One part large (up to where the real exponential still is finite), the other moderate.
template <typename T>
std::vector<Pt> large_points() {
  const std::vector<double> f{10, 20, 30, 40, 44, 44.5, 45, 46, 50, 60, 70, 80, 85, 88};
  const std::vector<double> d{10, 50, 100, 200, 300, 354, 355, 356, 400, 500, 600, 700, 705, 709};
  std::vector<Pt> p;
  for (double b : std::is_same<T, float>::value ? f : d)
    for (double s : {1.0, -1.0})
      for (double o : {0.5, -0.5, 1.0, -1.0, 3.0, -3.0}) {
        p.push_back({s * b, o});
        p.push_back({o, s * b});
      }
  return p;
}

// Past the exponential's limit: tan and tanh still have finite true values there.
template <typename T>
std::vector<Pt> huge_points() {
  const std::vector<double> f{100, 1e3, 1e4, 1e10, 1e20, 1e30, 1e38};
  const std::vector<double> d{800, 1e3, 1e4, 1e100, 1e200, 1e300};
  std::vector<Pt> p;
  for (double b : std::is_same<T, float>::value ? f : d)
    for (double s : {1.0, -1.0})
      for (double o : {0.5, -0.5, 1.0, -1.0}) {
        p.push_back({static_cast<T>(s * b), o});
        p.push_back({o, static_cast<T>(s * b)});
      }
  return p;
}

// Magnitudes around the overflow and underflow of the squared parts (|z| is formed unscaled).
template <typename T>
std::vector<Pt> extreme_points() {
  const std::vector<double> f{1e-40, 1e-30, 1e-20, 1e19, 2e19, 1e30, 1e38};
  const std::vector<double> d{1e-310, 1e-200, 1e-160, 1e154, 1.4e154, 1e200, 1e300};
  std::vector<Pt> p;
  for (double m : std::is_same<T, float>::value ? f : d) {
    const double t = static_cast<T>(m);
    for (double s : {1.0, -1.0})
      for (double r : {1.0, -1.0}) p.push_back({s * t, r * t});
    for (double s : {1.0, -1.0}) {
      p.push_back({s * t, 0.5});
      p.push_back({0.5, s * t});
    }
  }
  return p;
}

template <typename T>
Values parts(const LibComp<T>& z) {
  return {static_cast<double>(z.re), static_cast<double>(z.im)};
}
template <typename T>
Values parts(const std::complex<T>& z) {
  return {static_cast<double>(z.real()), static_cast<double>(z.imag())};
}

template <typename T>
void complex_unary() {
  using C = LibComp<T>;
  using S = std::complex<T>;
  struct Fn {
    const char* name;
    Values (*lib)(const C&);
    Values (*ref)(const S&);
    bool huge, extreme;
  };
  const Fn fns[] = {
      {"exp", [](const C& z) { return parts<T>(cmp::exp(z)); },
       [](const S& z) { return parts<T>(std::exp(z)); }, false, false},
      {"log", [](const C& z) { return parts<T>(cmp::log(z)); },
       [](const S& z) { return parts<T>(std::log(z)); }, false, true},
      {"sin", [](const C& z) { return parts<T>(cmp::sin(z)); },
       [](const S& z) { return parts<T>(std::sin(z)); }, false, false},
      {"cos", [](const C& z) { return parts<T>(cmp::cos(z)); },
       [](const S& z) { return parts<T>(std::cos(z)); }, false, false},
      {"tan", [](const C& z) { return parts<T>(cmp::tan(z)); },
       [](const S& z) { return parts<T>(std::tan(z)); }, true, false},
      {"sinh", [](const C& z) { return parts<T>(cmp::sinh(z)); },
       [](const S& z) { return parts<T>(std::sinh(z)); }, false, false},
      {"cosh", [](const C& z) { return parts<T>(cmp::cosh(z)); },
       [](const S& z) { return parts<T>(std::cosh(z)); }, false, false},
      {"tanh", [](const C& z) { return parts<T>(cmp::tanh(z)); },
       [](const S& z) { return parts<T>(std::tanh(z)); }, true, false},
      {"abs", [](const C& z) { return Values{static_cast<double>(cmp::abs(z))}; },
       [](const S& z) { return Values{static_cast<double>(std::abs(z))}; }, false, true},
      {"arg", [](const C& z) { return Values{static_cast<double>(cmp::arg(z))}; },
       [](const S& z) { return Values{static_cast<double>(std::arg(z))}; }, false, true},
      // std::complex has no sign function: z / |z| is what a user writes.
      {"csgn", [](const C& z) { return parts<T>(cmp::csgn(z)); },
       [](const S& z) { return parts<T>(z / std::abs(z)); }, false, true},
  };
  const std::vector<Region> common{{"grid", grid_points<T>()},
                                   {"tiny", tiny_points<T>()},
                                   {"zeros", zero_points<T>()},
                                   {"large", large_points<T>()}};
  const Region huge{"huge", huge_points<T>()}, extreme{"extreme", extreme_points<T>()};
  for (const Fn& f : fns) {
    std::vector<const Region*> regions;
    for (const Region& r : common) regions.push_back(&r);
    if (f.huge) regions.push_back(&huge);
    if (f.extreme) regions.push_back(&extreme);
    for (const Region* r : regions) {
      for (const Pt& p : thin(r->pts)) {
        const T re = static_cast<T>(p.re), im = static_cast<T>(p.im);
        const Values ref = f.ref(S(re, im));
        emit(f.name, comp_name<T>(), r->name, "-", {p.re, p.im}, f.lib(C(re, im)), &ref);
      }
    }
  }
}

template <typename T>
Pt grid_point(Rng* g, double lo, double hi) {
  const double re = dec<T>(g->logspread(lo, hi));
  return {re, dec<T>(g->logspread(lo, hi))};
}

template <typename T>
std::vector<Pair> grid_pairs(uint64_t seed, int n, double blo, double bhi) {
  Rng g(seed);
  std::vector<Pair> v;
  for (int i = 0; i < n; ++i) {
    const Pt a = grid_point<T>(&g, -3, std::log10(50.0));
    v.push_back({a, grid_point<T>(&g, blo, bhi)});
  }
  return v;
}

// Products whose real part a.re*b.re - a.im*b.im nearly cancels.
template <typename T>
std::vector<Pair> cancel_pairs() {
  Rng g(7);
  std::vector<Pair> v;
  for (int i = 0; i < 200; ++i) {
    const Pt a = grid_point<T>(&g, -3, std::log10(50.0));
    const double bre = dec<T>(g.logspread(-3, std::log10(50.0)));
    const double bim =
        static_cast<T>(static_cast<T>(a.re) * static_cast<T>(bre) / static_cast<T>(a.im));
    v.push_back({a, {bre, bim}});
  }
  return v;
}

template <typename T>
std::vector<Pair> wide_pairs() {
  const double e = std::is_same<T, float>::value ? 15 : 150;
  Rng g(11);
  std::vector<Pair> v;
  for (int i = 0; i < 200; ++i) {
    const Pt a{static_cast<T>(g.logspread(-e, e)), static_cast<T>(g.logspread(-e, e))};
    const Pt b{static_cast<T>(g.logspread(-e, e)), static_cast<T>(g.logspread(-e, e))};
    v.push_back({a, b});
  }
  return v;
}

// Divisors of magnitude 10^k, over numerators near 1 and numerators of the divisor's size.
template <typename T>
std::vector<Pair> scaled_divisors() {
  const std::vector<int> f{-30, -25, -20, -19, -15, -10, 10, 15, 19, 20, 25, 30};
  const std::vector<int> d{-200, -170, -160, -154, -150, -100, 100, 150, 154, 160, 170, 200};
  Rng g(13);
  std::vector<Pair> v;
  for (int k : std::is_same<T, float>::value ? f : d) {
    const double s = std::pow(10.0, k);
    for (int i = 0; i < 10; ++i) {
      const double bre = dec<T>(g.sign() * s * g.uniform(0.5, 2));
      const Pt b{bre, dec<T>(g.sign() * s * g.uniform(0.5, 2))};
      const double na = i % 2 ? s : 1.0;
      const double are = dec<T>(g.sign() * na * g.uniform(0.5, 2));
      const Pt a{are, dec<T>(g.sign() * na * g.uniform(0.5, 2))};
      v.push_back({a, b});
    }
  }
  return v;
}

template <typename T>
std::vector<Pair> real_exponents() {
  Rng g(17);
  std::vector<Pair> v;
  for (int i = 0; i < 100; ++i) {
    const Pt a = grid_point<T>(&g, -3, std::log10(50.0));
    for (double e : {2.0, 3.0, 0.5, -1.0, 1.0 / 3.0}) v.push_back({a, {static_cast<T>(e), 0.0}});
  }
  return v;
}

template <typename T>
std::vector<Pair> near_one() {
  Rng g(19);
  std::vector<Pair> v;
  for (int i = 0; i < 200; ++i) {
    const double re = static_cast<T>(1.0 + dec<double>(g.logspread(-7, -3)));
    const Pt a{re, dec<T>(g.logspread(-7, -3))};
    v.push_back({a, grid_point<T>(&g, -3, std::log10(4.0))});
  }
  return v;
}

template <typename T>
void complex_binary() {
  using C = LibComp<T>;
  using S = std::complex<T>;
  struct PairRegion {
    const char* name;
    std::vector<Pair> pairs;
  };
  struct Fn {
    const char* name;
    Values (*lib)(const C&, const C&);
    Values (*ref)(const S&, const S&);
    std::vector<PairRegion> regions;
  };
  const double lg50 = std::log10(50.0);
  const Fn fns[] = {
      {"mul",
       [](const C& a, const C& b) { return parts<T>(a * b); },
       [](const S& a, const S& b) { return parts<T>(a * b); },
       {{"grid", grid_pairs<T>(3, 1500, -3, lg50)},
        {"wide", wide_pairs<T>()},
        {"cancel", cancel_pairs<T>()}}},
      {"div",
       [](const C& a, const C& b) { return parts<T>(a / b); },
       [](const S& a, const S& b) { return parts<T>(a / b); },
       {{"grid", grid_pairs<T>(5, 1500, -3, lg50)}, {"scaled", scaled_divisors<T>()}}},
      {"pow",
       [](const C& a, const C& b) { return parts<T>(cmp::pow(a, b)); },
       [](const S& a, const S& b) { return parts<T>(std::pow(a, b)); },
       {{"grid", grid_pairs<T>(9, 1000, -3, std::log10(4.0))},
        {"real", real_exponents<T>()},
        {"near1", near_one<T>()}}},
  };
  for (const Fn& f : fns) {
    for (const PairRegion& r : f.regions) {
      for (const Pair& p : thin(r.pairs)) {
        const S a(static_cast<T>(p.a.re), static_cast<T>(p.a.im));
        const S b(static_cast<T>(p.b.re), static_cast<T>(p.b.im));
        const Values ref = f.ref(a, b);
        emit(f.name, comp_name<T>(), r.name, "-", {p.a.re, p.a.im, p.b.re, p.b.im},
             f.lib(C(a.real(), a.imag()), C(b.real(), b.imag())), &ref);
      }
    }
  }
}

struct Tagged {
  std::string region, tag;
  Values v;
};

std::string pow10_tag(int k) { return "1e" + std::to_string(k); }

// Inputs listed region after region, each region thinned on its own.
std::vector<Tagged> thin_regions(const std::vector<Tagged>& all) {
  std::vector<Tagged> out;
  for (size_t i = 0; i < all.size();) {
    size_t j = i;
    while (j < all.size() && all[j].region == all[i].region) ++j;
    for (const Tagged& t : thin(std::vector<Tagged>(all.begin() + i, all.begin() + j)))
      out.push_back(t);
    i = j;
  }
  return out;
}

// Matrices of n x n elements in storage order.
template <typename T>
std::vector<Tagged> matrix_inputs(int n) {
  const int nn = n * n;
  Rng g(100 + n);
  auto random = [&](Values* m) {
    m->resize(nn);
    for (double& x : *m) x = dec<T>(g.uniform(-1, 1));
  };
  std::vector<Tagged> out;
  std::vector<Values> base(200);
  for (int i = 0; i < 200; ++i) {
    random(&base[i]);
    out.push_back({"random", "R" + std::to_string(i), base[i]});
  }
  std::vector<int> ks{-10, -8, -4, -2, 2, 4, 8, 10};
  if (!std::is_same<T, float>::value) ks.insert(ks.end(), {-100, -80, -40, 40, 80, 100});
  for (int k : ks)
    for (int i = 0; i < 10; ++i) {
      Values m = base[i];
      for (double& x : m) x = dec<T>(x * std::pow(10.0, k));
      out.push_back({"scaled", "R" + std::to_string(i) + "*" + pow10_tag(k), m});
    }
  std::vector<int> ds{-2, -4, -6};
  if (!std::is_same<T, float>::value) ds.insert(ds.end(), {-9, -12});
  for (int k : ds)
    for (int i = 0; i < 5; ++i) {
      // The last row repeats the first (2x2) or is the sum of the first two; then a small
      // multiple of another matrix is added.
      Values m, e;
      random(&m);
      random(&e);
      for (int j = 0; j < n; ++j)
        m[n - 1 + n * j] = n == 2 ? m[n * j] : static_cast<T>(m[0 + n * j] + m[1 + n * j]);
      for (int q = 0; q < nn; ++q) m[q] = static_cast<T>(m[q] + std::pow(10.0, k) * e[q]);
      out.push_back({"singular", "S" + std::to_string(i) + "+" + pow10_tag(k) + "*E", m});
    }
  for (double c : {0.01, 1e-3, 0.015, 0.0178, 0.02, 0.05, 0.1, 0.5, 2.0, 100.0}) {
    Values m(nn, 0.0);
    for (int i = 0; i < n; ++i) m[i + n * i] = static_cast<T>(c);
    char tag[32];
    std::snprintf(tag, sizeof tag, "%g*I", c);
    out.push_back({"identity", tag, m});
  }
  {
    const double d[] = {1e-4, 1e-2, 1e2, 1e4};
    Values m(nn, 0.0);
    for (int i = 0; i < n; ++i) m[i + n * i] = static_cast<T>(d[i]);
    for (int i = 0; i + 1 < n; ++i) m[i + n * (i + 1)] = 1.0;  // one superdiagonal of ones
    out.push_back({"diag", "diag(1e-4,1e-2,..)+U", m});
  }
  {
    Values m(nn);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) m[i + n * j] = static_cast<T>(1.0 / (i + j + 1));
    out.push_back({"hilbert", "hilbert", m});
  }
  return out;
}

template <typename M, typename T, int N>
void matrices(const char* type) {
  for (const Tagged& t : thin_regions(matrix_inputs<T>(N))) {
    T p[N * N];
    for (int k = 0; k < N * N; ++k) p[k] = static_cast<T>(t.v[k]);
    const M m(p);
    emit("det", type, t.region.c_str(), t.tag, t.v, {static_cast<double>(m.det())}, nullptr);
    const M r = m.inverse();
    emit("inverse", type, t.region.c_str(), t.tag, t.v, Values(r.m, r.m + N * N), nullptr);
  }
}

template <typename T>
std::vector<Tagged> vector_inputs(int n) {
  Rng g(200 + n);
  std::vector<Tagged> out;
  std::vector<Values> base(200, Values(n));
  for (int i = 0; i < 200; ++i) {
    for (double& x : base[i]) x = dec<T>(g.uniform(-1, 1));
    out.push_back({"random", "-", base[i]});
  }
  std::vector<int> ks{-30, -20, -19, -18, -10, 10, 18, 19, 20, 30};
  if (!std::is_same<T, float>::value) ks.insert(ks.end(), {-200, -150, -100, 100, 150, 200, 300});
  for (int k : ks)
    for (int i = 0; i < 10; ++i) {
      Values v = base[i];
      for (double& x : v) x = dec<T>(x * std::pow(10.0, k));
      out.push_back({"scaled", "-", v});
    }
  for (double len : {1e19, 1.5e19, 1.8e19, 1.85e19, 1.9e19, 2e19})
    for (int i = 0; i < 5; ++i) {
      const Values& d = base[10 + i];
      double s = 0.0;
      for (double x : d) s += x * x;
      Values v = d;
      for (double& x : v) x = dec<T>(x * len / std::sqrt(s));
      out.push_back({"long", "-", v});
    }
  return out;
}

template <typename T, int N, typename Norm, typename Unit>
void vectors(const char* type, Norm norm, Unit unit) {
  for (const Tagged& t : thin_regions(vector_inputs<T>(N))) {
    T p[N];
    for (int k = 0; k < N; ++k) p[k] = static_cast<T>(t.v[k]);
    emit("norm", type, t.region.c_str(), t.tag, t.v, {static_cast<double>(norm(p))}, nullptr);
    emit("normalize", type, t.region.c_str(), t.tag, t.v, unit(p), nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else {
      std::fprintf(stderr, "zazavid_accuracy: unknown argument '%s' (usage: %s [--quick])\n",
                   argv[i], argv[0]);
      return 2;
    }
  }
  complex_unary<float>();
  complex_unary<double>();
  complex_binary<float>();
  complex_binary<double>();

  using namespace zazavid;
  matrices<cumat2f, float, 2>("cumat2f");
  matrices<cumat2, double, 2>("cumat2");
  matrices<cumat3f, float, 3>("cumat3f");
  matrices<cumat3, double, 3>("cumat3");
  matrices<cumat4f, float, 4>("cumat4f");
  matrices<cumat4, double, 4>("cumat4");

  vectors<float, 2>(
      "cuvec2f", [](const float* p) { return cuvec2f_norm(cuvec2f(p[0], p[1])); },
      [](const float* p) {
        const cuvec2f u = cuvec2f_normalize(cuvec2f(p[0], p[1]));
        return Values{u.x, u.y};
      });
  vectors<double, 2>(
      "cuvec2", [](const double* p) { return cuvec2_norm(cuvec2(p[0], p[1])); },
      [](const double* p) {
        const cuvec2 u = cuvec2_normalize(cuvec2(p[0], p[1]));
        return Values{u.x, u.y};
      });
  vectors<float, 3>(
      "cuvec3f", [](const float* p) { return cuvec3f_norm(cuvec3f(p[0], p[1], p[2])); },
      [](const float* p) {
        const cuvec3f u = cuvec3f_normalize(cuvec3f(p[0], p[1], p[2]));
        return Values{u.x, u.y, u.z};
      });
  vectors<double, 3>(
      "cuvec3", [](const double* p) { return cuvec3_norm(cuvec3(p[0], p[1], p[2])); },
      [](const double* p) {
        const cuvec3 u = cuvec3_normalize(cuvec3(p[0], p[1], p[2]));
        return Values{u.x, u.y, u.z};
      });
  vectors<float, 4>(
      "cuvec4f", [](const float* p) { return cuvec4f_norm(cuvec4f(p[0], p[1], p[2], p[3])); },
      [](const float* p) {
        const cuvec4f u = cuvec4f_normalize(cuvec4f(p[0], p[1], p[2], p[3]));
        return Values{u.x, u.y, u.z, u.w};
      });
  vectors<double, 4>(
      "cuvec4", [](const double* p) { return cuvec4_norm(cuvec4(p[0], p[1], p[2], p[3])); },
      [](const double* p) {
        const cuvec4 u = cuvec4_normalize(cuvec4(p[0], p[1], p[2], p[3]));
        return Values{u.x, u.y, u.z, u.w};
      });
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "zazavid_accuracy: cannot write the results\n");
    return 1;
  }
  return 0;
}
