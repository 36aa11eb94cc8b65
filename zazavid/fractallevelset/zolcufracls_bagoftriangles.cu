#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "zazavid/fractallevelset/zolcufracls_bagoftriangles.hpp"
#include "zazavid/math/veroz_common.hpp"
#include "zazavid/util/veroz_workerpool.hpp"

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

  // Decimal exponent e with 10^e <= a < 10^(e+1), then six digits t = a * 10^(5 - e). a lies in
  // [2^(k-1), 2^k), so floor((k - 1) log10 2) is e or e - 1; the steps below correct it.
  int k = 0;
  std::frexp(a, &k);
  int e = static_cast<int>(std::floor((k - 1) * 0.30102999566398120));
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
  // t carries one rounding, of less than half its ulp. Away from .5 the fraction decides; at .5
  // the sign of that rounding's error (exact through fma) tells which side of the tie the exact
  // value lies on, and an exact tie goes to the even digit, as printf rounds it.
  bool up = frac > 0.5;
  if (frac == 0.5) {
    const int p = 5 - e;
    // The exact value minus t: a * 10^p - t for a product, (a - t * 10^-p) / 10^-p for a
    // quotient (its sign only).
    const double above = p >= 0 ? std::fma(a, kPow10[p], -t) : -std::fma(t, kPow10[-p], -a);
    up = above != 0.0 ? above > 0.0 : std::fmod(whole, 2.0) != 0.0;
  }
  long d = static_cast<long>(whole) + (up ? 1 : 0);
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

// Room for one whole facet: seven lines of at most 16 + 3 * 16 characters.
constexpr size_t kFacetRoom = 512;

char* put_text(char* o, const char* s, size_t n) {
  std::memcpy(o, s, n);
  return o + n;
}

char* put_three(char* o, const char* head, size_t n, const cuvec3f& v) {
  o = put_text(o, head, n);
  o += detail::format_g6(static_cast<double>(v.x), o);
  *o++ = ' ';
  o += detail::format_g6(static_cast<double>(v.y), o);
  *o++ = ' ';
  o += detail::format_g6(static_cast<double>(v.z), o);
  *o++ = '\n';
  return o;
}

// The facet of the triangle with these nine floats.
char* put_facet(char* o, const float* f) {
  static constexpr char kFacet[] = "facet normal ";
  static constexpr char kVertex[] = "\t\tvertex ";
  static constexpr char kOuter[] = "\touter loop\n";
  static constexpr char kEnd[] = "\tendloop\nendfacet\n";
  triangle t;
  t.p[0] = cuvec3f(f[0], f[1], f[2]);
  t.p[1] = cuvec3f(f[3], f[4], f[5]);
  t.p[2] = cuvec3f(f[6], f[7], f[8]);
  o = put_three(o, kFacet, sizeof(kFacet) - 1, t.normal());
  o = put_text(o, kOuter, sizeof(kOuter) - 1);
  for (int k = 0; k < 3; ++k) o = put_three(o, kVertex, sizeof(kVertex) - 1, t.p[k]);
  return put_text(o, kEnd, sizeof(kEnd) - 1);
}

}  // namespace

bagoftriangles::bagoftriangles() { tris.resize(0); }

bagoftriangles::~bagoftriangles() { tris.resize(0); }

int bagoftriangles::save_stl(const char* name) {
  return detail::save_ascii_stl(
      name, tris.length / 9,
      [](const void* source, long long i, float* out) {
        std::memcpy(out, static_cast<const float*>(source) + 9 * i, 9 * sizeof(float));
      },
      tris.data);
}

namespace detail {

int save_ascii_stl(const char* name, long long count,
                   void (*corners)(const void* source, long long i, float* out),
                   const void* source) {
  FILE* fp = std::fopen(name, "w+");
  if (fp == nullptr) return veroz_failure;
  // The facets are formatted on the worker pool in batches of blocks, a block per task into its
  // own part of a batch buffer. While one batch is formatted, one more task writes the batch
  // before it from the other buffer, so writing overlaps formatting; the file gets the batches
  // in order. Two buffers of one batch each: memory use does not grow with the triangle count.
  constexpr long long kBlock = 1024;  // facets a task formats
  constexpr long long kBatch = 32;    // blocks a batch
  const long long room = count < kBlock * kBatch ? count : kBlock * kBatch;
  const size_t bytes = static_cast<size_t>(room) * kFacetRoom + 1;
  std::unique_ptr<char[]> bufs[2] = {std::unique_ptr<char[]>(new (std::nothrow) char[bytes]),
                                     std::unique_ptr<char[]>(new (std::nothrow) char[bytes])};
  size_t len[2][kBatch];
  long long written_blocks = 0;  // blocks of the batch waiting in the other buffer
  bool ok = bufs[0] != nullptr && bufs[1] != nullptr && std::fputs("solid levelset\n", fp) >= 0;
  const auto write_batch = [&](int which, long long blocks) {
    bool w = true;
    for (long long b = 0; w && b < blocks; ++b) {
      const char* part = bufs[which].get() + static_cast<size_t>(b) * kBlock * kFacetRoom;
      w = std::fwrite(part, 1, len[which][b], fp) == len[which][b];
    }
    return w;
  };
  int which = 0;
  for (long long first = 0; ok && first < count; first += kBlock * kBatch, which ^= 1) {
    const long long n = count - first < kBlock * kBatch ? count - first : kBlock * kBatch;
    const long long blocks = (n + kBlock - 1) / kBlock;
    bool wrote = true;
    // Task 0 writes the previous batch (claimed first, so it starts at once); task b formats
    // block b - 1 of this one.
    ok =
        exec::run_blocks_of(static_cast<unsigned long long>(blocks + 1), [&](unsigned long long t) {
          if (t == 0) {
            wrote = write_batch(which ^ 1, written_blocks);
            return;
          }
          const long long b = static_cast<long long>(t) - 1;
          const long long i0 = first + b * kBlock;
          const long long i1 = i0 + kBlock < first + n ? i0 + kBlock : first + n;
          char* const start = bufs[which].get() + static_cast<size_t>(b) * kBlock * kFacetRoom;
          char* o = start;
          float f[9];
          for (long long i = i0; i < i1; ++i) {
            corners(source, i, f);
            o = put_facet(o, f);
          }
          len[which][b] = static_cast<size_t>(o - start);
        });
    ok = ok && wrote;
    written_blocks = blocks;
  }
  ok = ok && write_batch(which ^ 1, written_blocks);
  ok = ok && std::fputs("endsolid levelset\n", fp) >= 0;
  if (std::fclose(fp) != 0 || !ok) return veroz_failure;
  return veroz_success;
}

}  // namespace detail

}  // namespace fractallevelset
}  // namespace zazavid
