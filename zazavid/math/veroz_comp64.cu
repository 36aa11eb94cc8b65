#include <cstdio>

#include "zazavid/math/veroz_comp64.hpp"

namespace zazavid {
namespace cmp {

void test_cucomp64_1() {
  std::printf("sizeof float=%ld\n", static_cast<long>(8 * sizeof(float)));
  std::printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
  std::printf("sizeof complex64=%ld\n", static_cast<long>(8 * sizeof(cucomp64)));

  const cucomp64 a(1.0f, 1.0f), b(1.0f, -1.0f);
  std::printf("a=%1.4f + %1.4fi\n", static_cast<double>(a.re), static_cast<double>(a.im));
  std::printf("b=%1.4f + %1.4fi\n", static_cast<double>(b.re), static_cast<double>(b.im));
  cucomp64 c = a + b;
  std::printf("c=a+b: c=%1.4f + %1.4fi\n", static_cast<double>(c.re), static_cast<double>(c.im));
  c = a - b;
  std::printf("c=a-b: c=%1.4f + %1.4fi\n", static_cast<double>(c.re), static_cast<double>(c.im));
  c = a * b;
  std::printf("c=a*b: c=%1.4f + %1.4fi\n", static_cast<double>(c.re), static_cast<double>(c.im));
  c = a / b;
  std::printf("c=a/b: c=%1.4f + %1.4fi\n", static_cast<double>(c.re), static_cast<double>(c.im));
  std::printf("abs(a)=%1.4f\n", static_cast<double>(a.abs()));
  std::printf("arg(a)/pi=%1.4f\n", static_cast<double>(a.arg()) / pi);
}

}  // namespace cmp
}  // namespace zazavid
