// Products, quotients and the elementary functions of the complex types against the same loops
// on std::complex. Each iteration does 1,000,000 operations over inputs that stay in cache, so
// the figures compare the arithmetic, not the memory.
#include <benchmark/benchmark.h>

#include <complex>
#include <type_traits>
#include <vector>

#include "zazavid/math/veroz_comp128.hpp"
#include "zazavid/math/veroz_comp64.hpp"

namespace {

using zazavid::cmp::cucomp128;
using zazavid::cmp::cucomp64;

constexpr int kBlock = 4000;
constexpr int kRounds = 250;  // kBlock * kRounds = 1,000,000 operations per iteration

enum op { product, quotient, exponential, sine, cosine, tangent, hsine, hcosine, htangent };

// The functions of either type are found by argument-dependent lookup.
template <op O, class T>
T apply(const T& a, const T& b) {
  if constexpr (O == product) return a * b;
  if constexpr (O == quotient) return a / b;
  if constexpr (O == exponential) return exp(a);
  if constexpr (O == sine) return sin(a);
  if constexpr (O == cosine) return cos(a);
  if constexpr (O == tangent) return tan(a);
  if constexpr (O == hsine) return sinh(a);
  if constexpr (O == hcosine) return cosh(a);
  if constexpr (O == htangent) return tanh(a);
}

// Deterministic inputs: real parts in [-4.25, 4.25] away from 0, imaginary parts in [-8, 8].
template <class T>
std::vector<T> inputs(unsigned seed) {
  std::vector<T> v(kBlock);
  unsigned s = seed;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return static_cast<double>(s >> 8) / 16777216.0;
  };
  using R = std::conditional_t<sizeof(T) == 8, float, double>;
  for (T& z : v) {
    const double re = 8 * next() - 4, im = 16 * next() - 8;
    z = T(R(re + (re >= 0 ? 0.25 : -0.25)), R(im));
  }
  return v;
}

template <class T, op O>
void BM_complex(benchmark::State& state) {
  const std::vector<T> a = inputs<T>(1), b = inputs<T>(2);
  std::vector<T> out(kBlock);
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      for (int j = 0; j < kBlock; ++j) out[j] = apply<O>(a[j], b[j]);
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock * kRounds);
}

#define ZAZAVID_BENCH_PAIR(ours, theirs, o)                               \
  BENCHMARK_TEMPLATE(BM_complex, ours, o)->Unit(benchmark::kMillisecond); \
  BENCHMARK_TEMPLATE(BM_complex, theirs, o)->Unit(benchmark::kMillisecond)
#define ZAZAVID_BENCH_ALL(ours, theirs)          \
  ZAZAVID_BENCH_PAIR(ours, theirs, product);     \
  ZAZAVID_BENCH_PAIR(ours, theirs, quotient);    \
  ZAZAVID_BENCH_PAIR(ours, theirs, exponential); \
  ZAZAVID_BENCH_PAIR(ours, theirs, sine);        \
  ZAZAVID_BENCH_PAIR(ours, theirs, cosine);      \
  ZAZAVID_BENCH_PAIR(ours, theirs, tangent);     \
  ZAZAVID_BENCH_PAIR(ours, theirs, hsine);       \
  ZAZAVID_BENCH_PAIR(ours, theirs, hcosine);     \
  ZAZAVID_BENCH_PAIR(ours, theirs, htangent)

ZAZAVID_BENCH_ALL(cucomp128, std::complex<double>);
ZAZAVID_BENCH_ALL(cucomp64, std::complex<float>);

}  // namespace

BENCHMARK_MAIN();
