#include <complex>
#include <cstdio>

#include "zazavid/math/veroz_comp128.hpp"

namespace zazavid {
namespace cmp {

void test_cucomp128_1() {
  std::printf("sizeof float=%ld\n", static_cast<long>(8 * sizeof(float)));
  std::printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
  std::printf("sizeof complex=%ld\n", static_cast<long>(8 * sizeof(std::complex<double>)));
  std::printf("sizeof cucomp128=%ld\n", static_cast<long>(8 * sizeof(cucomp128)));

  const cucomp128 a(1.0, 1.0), b(1.0, -1.0);
  std::printf("a=%1.4f + %1.4fi\n", a.re, a.im);
  std::printf("b=%1.4f + %1.4fi\n", b.re, b.im);
  cucomp128 c = a + b;
  std::printf("c=a+b: c=%1.4f + %1.4fi\n", c.re, c.im);
  c = a - b;
  std::printf("c=a-b: c=%1.4f + %1.4fi\n", c.re, c.im);
  c = a * b;
  std::printf("c=a*b: c=%1.4f + %1.4fi\n", c.re, c.im);
  c = a / b;
  std::printf("c=a/b: c=%1.4f + %1.4fi\n", c.re, c.im);
  std::printf("abs(a)=%1.4f\n", static_cast<double>(static_cast<float>(a.abs())));
  std::printf("arg(a)/pi=%1.4f\n", static_cast<double>(static_cast<float>(a.arg())) / pi);
}

}  // namespace cmp
}  // namespace zazavid
