#include <cmath>
#include <cstdio>
#include <cstring>

#include "zazavid/fractallevelset/zolcufracls_bagoftriangles.hpp"
#include "zazavid/math/veroz_common.hpp"

namespace zazavid {
namespace fractallevelset {

namespace detail {

namespace {

// Exact powers of ten as doubles (10^22 is the largest one a double holds exactly).
constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// a * 10^p with a single rounding, for |p| <= 22.
inline double scale10(double a, int p) { return p >= 0 ? a * kPow10[p] : a / kPow10[-p]; }

int format_with_printf(double v, char* out) {
  char tmp[32];
  const int n = std::snprintf(tmp, sizeof(tmp), "%1.6g", v);
  std::memcpy(out, tmp, static_cast<size_t>(n));
  return n;
}

inline char* put_exponent(char* o, int e) {
  *o++ = 'e';
  *o++ = e < 0 ? '-' : '+';
  unsigned u = static_cast<unsigned>(e < 0 ? -e : e);
  if (u >= 100) {
    *o++ = static_cast<char>('0' + u / 100);
    u %= 100;
  }
  *o++ = static_cast<char>('0' + u / 10);
  *o++ = static_cast<char>('0' + u % 10);
  return o;
}

}  // namespace

int format_g6(double v, char* out) {
  if (v == 0.0) {
    if (std::signbit(v)) {
      out[0] = '-';
      out[1] = '0';
      return 2;
    }
    out[0] = '0';
    return 1;
  }
  double a = v < 0.0 ? -v : v;
  // Beyond this range (or for NaN and infinity) the scaling below would not be a single exact
  // rounding; printf handles those.
  if (!(a >= 1e-16 && a < 1e27)) return format_with_printf(v, out);

  // Decimal exponent e with 10^e <= a < 10^(e+1), then six digits t = a * 10^(5 - e).
  int e = static_cast<int>(std::floor(std::log10(a)));
  double t = scale10(a, 5 - e);
  if (t < 1e5) {
    --e;
    t = scale10(a, 5 - e);
  } else if (t >= 1e6) {
    ++e;
    t = scale10(a, 5 - e);
  }
  if (t < 1e5 || t >= 1e6) return format_with_printf(v, out);
  const double whole = std::floor(t);
  const double frac = t - whole;
  // t carries at most one rounding (about 1e-10 here); a value that close to a tie is left to
  // printf, which rounds the exact binary value.
  if (frac > 0.5 - 1e-7 && frac < 0.5 + 1e-7) return format_with_printf(v, out);
  long d = static_cast<long>(whole) + (frac > 0.5 ? 1 : 0);
  if (d == 1000000) {
    d = 100000;
    ++e;
  }

  char digits[6];
  for (int k = 5; k >= 0; --k) {
    digits[k] = static_cast<char>('0' + d % 10);
    d /= 10;
  }
  int last = 5;  // index of the last significant digit after trailing zeros are dropped
  while (last > 0 && digits[last] == '0') --last;

  char* o = out;
  if (v < 0.0) *o++ = '-';
  if (e >= -4 && e < 6) {
    if (e >= 0) {
      for (int k = 0; k <= e; ++k) *o++ = digits[k];
      if (last > e) {
        *o++ = '.';
        for (int k = e + 1; k <= last; ++k) *o++ = digits[k];
      }
    } else {
      *o++ = '0';
      *o++ = '.';
      for (int k = 0; k < -e - 1; ++k) *o++ = '0';
      for (int k = 0; k <= last; ++k) *o++ = digits[k];
    }
  } else {
    *o++ = digits[0];
    if (last > 0) {
      *o++ = '.';
      for (int k = 1; k <= last; ++k) *o++ = digits[k];
    }
    o = put_exponent(o, e);
  }
  return static_cast<int>(o - out);
}

}  // namespace detail

namespace {

// Output goes through this fixed buffer, so memory use does not grow with the triangle count.
struct stl_writer {
  static constexpr size_t kCapacity = 1 << 16;
  // Room for one whole facet: seven lines of at most 16 + 3 * 16 characters.
  static constexpr size_t kFacetRoom = 512;
  FILE* fp;
  bool failed = false;
  size_t used = 0;
  char buf[kCapacity];

  void flush() {
    if (used > 0 && !failed && std::fwrite(buf, 1, used, fp) != used) failed = true;
    used = 0;
  }
  void text(const char* s, size_t n) {
    std::memcpy(buf + used, s, n);
    used += n;
  }
  void number(float f) { used += detail::format_g6(static_cast<double>(f), buf + used); }
  void three(const char* head, size_t n, const cuvec3f& v) {
    text(head, n);
    number(v.x);
    buf[used++] = ' ';
    number(v.y);
    buf[used++] = ' ';
    number(v.z);
    buf[used++] = '\n';
  }
};

}  // namespace

bagoftriangles::bagoftriangles() { tris.resize(0); }

bagoftriangles::~bagoftriangles() { tris.resize(0); }

int bagoftriangles::save_stl(const char* name) {
  FILE* fp = std::fopen(name, "w+");
  if (fp == nullptr) return veroz_failure;
  static constexpr char kFacet[] = "facet normal ";
  static constexpr char kVertex[] = "\t\tvertex ";
  static constexpr char kOuter[] = "\touter loop\n";
  static constexpr char kEnd[] = "\tendloop\nendfacet\n";

  stl_writer* w = new stl_writer();
  w->fp = fp;
  w->text("solid levelset\n", 15);
  const int count = tris.length / 9;
  for (int i = 0; i < count; ++i) {
    if (w->used + stl_writer::kFacetRoom > stl_writer::kCapacity) w->flush();
    const float* f = tris.data + 9 * static_cast<size_t>(i);
    triangle t;
    t.p[0] = cuvec3f(f[0], f[1], f[2]);
    t.p[1] = cuvec3f(f[3], f[4], f[5]);
    t.p[2] = cuvec3f(f[6], f[7], f[8]);
    w->three(kFacet, sizeof(kFacet) - 1, t.normal());
    w->text(kOuter, sizeof(kOuter) - 1);
    for (int k = 0; k < 3; ++k) w->three(kVertex, sizeof(kVertex) - 1, t.p[k]);
    w->text(kEnd, sizeof(kEnd) - 1);
  }
  w->text("endsolid levelset\n", 18);
  w->flush();
  const bool failed = w->failed;
  delete w;
  if (std::fclose(fp) != 0 || failed) return veroz_failure;
  return veroz_success;
}

}  // namespace fractallevelset
}  // namespace zazavid
