// The value types against the same arithmetic written inline: 1,000,000 cuvec3f_normalize calls,
// cumat3f products, cumat3f inverses and cumat4f inverses per iteration, each beside a loop that
// spells out the identical formula on plain float arrays, and GLM's versions as a reference line.
// The library's time divided by the inline loop's time is the figure of interest (limit 1.1).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "zazavid/vec/cuvec3f.hpp"
#include "zazavid/vec/cuvec4f.hpp"

#if ZAZAVID_BENCH_HAVE_GLM
#include <glm/glm.hpp>
#endif

namespace {

constexpr int kOps = 1000000;
constexpr int kInputs = 4096;  // cycled, so the loops stay in cache and measure arithmetic
constexpr int kMask = kInputs - 1;

struct f3 {
  float x, y, z;
};
struct f9 {
  float e[9];
};
struct f16 {
  float e[16];
};

float input(int k) {
  unsigned s = 2654435761u * static_cast<unsigned>(k + 1);
  s ^= s >> 13;
  s *= 1274126177u;
  s ^= s >> 16;
  return static_cast<float>(s >> 8) / 4194304.0f - 2.0f;
}

template <int K>
std::vector<float> inputs(int salt) {
  std::vector<float> v(static_cast<size_t>(K) * kInputs);
  for (size_t k = 0; k < v.size(); ++k) v[k] = input(static_cast<int>(k) + salt * 1000003);
  // A diagonal shift keeps the matrices well away from singular.
  if (K == 9 || K == 16) {
    const int n = K == 9 ? 3 : 4;
    for (int m = 0; m < kInputs; ++m)
      for (int i = 0; i < n; ++i) v[static_cast<size_t>(m) * K + i * (n + 1)] += 5.0f;
  }
  return v;
}

// Runs op(i) for kOps indices per iteration.
template <class Op>
void run(benchmark::State& state, Op op) {
  for (auto _ : state) {
    for (int i = 0; i < kOps; ++i) op(i & kMask);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}

void BM_normalize_zazavid(benchmark::State& state) {
  const std::vector<float> in = inputs<3>(1);
  std::vector<zazavid::cuvec3f> a(kInputs), out(kInputs);
  for (int k = 0; k < kInputs; ++k)
    a[k] = zazavid::cuvec3f(in[3 * k], in[3 * k + 1], in[3 * k + 2]);
  run(state, [&](int k) { out[k] = zazavid::cuvec3f_normalize(a[k]); });
  benchmark::DoNotOptimize(out.data());
}

void BM_normalize_inline(benchmark::State& state) {
  const std::vector<float> in = inputs<3>(1);
  std::vector<f3> a(kInputs), out(kInputs);
  for (int k = 0; k < kInputs; ++k) a[k] = f3{in[3 * k], in[3 * k + 1], in[3 * k + 2]};
  run(state, [&](int k) {
    const f3 v = a[k];
    const float n = ::sqrtf((v.x * v.x + v.y * v.y) + v.z * v.z);
    out[k] = n > 0.0f ? f3{v.x / n, v.y / n, v.z / n} : f3{0.0f, 0.0f, 0.0f};
  });
  benchmark::DoNotOptimize(out.data());
}

void BM_mat3_product_zazavid(benchmark::State& state) {
  const std::vector<float> in = inputs<9>(2), in2 = inputs<9>(3);
  std::vector<zazavid::cumat3f> a(kInputs), b(kInputs), out(kInputs);
  for (int k = 0; k < kInputs; ++k) {
    a[k] = zazavid::cumat3f(&in[9 * k]);
    b[k] = zazavid::cumat3f(&in2[9 * k]);
  }
  run(state, [&](int k) { out[k] = a[k] * b[k]; });
  benchmark::DoNotOptimize(out.data());
}

void BM_mat3_product_inline(benchmark::State& state) {
  const std::vector<float> in = inputs<9>(2), in2 = inputs<9>(3);
  std::vector<f9> a(kInputs), b(kInputs), out(kInputs);
  for (int k = 0; k < kInputs; ++k)
    for (int e = 0; e < 9; ++e) {
      a[k].e[e] = in[9 * k + e];
      b[k].e[e] = in2[9 * k + e];
    }
  run(state, [&](int k) {
    const float* p = a[k].e;
    const float* q = b[k].e;
    float* r = out[k].e;
    // Column-major: element (i, j) at i + 3j.
    r[0] = (p[0] * q[0] + p[3] * q[1]) + p[6] * q[2];
    r[3] = (p[0] * q[3] + p[3] * q[4]) + p[6] * q[5];
    r[6] = (p[0] * q[6] + p[3] * q[7]) + p[6] * q[8];
    r[1] = (p[1] * q[0] + p[4] * q[1]) + p[7] * q[2];
    r[4] = (p[1] * q[3] + p[4] * q[4]) + p[7] * q[5];
    r[7] = (p[1] * q[6] + p[4] * q[7]) + p[7] * q[8];
    r[2] = (p[2] * q[0] + p[5] * q[1]) + p[8] * q[2];
    r[5] = (p[2] * q[3] + p[5] * q[4]) + p[8] * q[5];
    r[8] = (p[2] * q[6] + p[5] * q[7]) + p[8] * q[8];
  });
  benchmark::DoNotOptimize(out.data());
}

void BM_mat3_inverse_zazavid(benchmark::State& state) {
  const std::vector<float> in = inputs<9>(4);
  std::vector<zazavid::cumat3f> a(kInputs), out(kInputs);
  for (int k = 0; k < kInputs; ++k) a[k] = zazavid::cumat3f(&in[9 * k]);
  run(state, [&](int k) { out[k] = a[k].inverse(); });
  benchmark::DoNotOptimize(out.data());
}

void BM_mat3_inverse_inline(benchmark::State& state) {
  const std::vector<float> in = inputs<9>(4);
  std::vector<f9> a(kInputs), out(kInputs);
  for (int k = 0; k < kInputs; ++k)
    for (int e = 0; e < 9; ++e) a[k].e[e] = in[9 * k + e];
  run(state, [&](int k) {
    const float* m = a[k].e;
    float* r = out[k].e;
    const float a00 = m[0], a10 = m[1], a20 = m[2], a01 = m[3], a11 = m[4], a21 = m[5];
    const float a02 = m[6], a12 = m[7], a22 = m[8];
    float d = 0.0f;
    d += a00 * a11 * a22;
    d += a01 * a12 * a20;
    d += a02 * a10 * a21;
    d -= a11 * a20 * a02;
    d -= a12 * a21 * a00;
    d -= a22 * a10 * a01;
    if (d == 0.0f) {
      for (int e = 0; e < 9; ++e) r[e] = HUGE_VALF;
      return;
    }
    const float rd = 1.0f / d;
    r[0] = (a11 * a22 - a21 * a12) * rd;
    r[1] = -(a10 * a22 - a12 * a20) * rd;
    r[2] = (a10 * a21 - a20 * a11) * rd;
    r[3] = -(a01 * a22 - a02 * a21) * rd;
    r[4] = (a00 * a22 - a02 * a20) * rd;
    r[5] = -(a00 * a21 - a01 * a20) * rd;
    r[6] = (a01 * a12 - a02 * a11) * rd;
    r[7] = -(a00 * a12 - a02 * a10) * rd;
    r[8] = (a00 * a11 - a01 * a10) * rd;
  });
  benchmark::DoNotOptimize(out.data());
}

void BM_mat4_inverse_zazavid(benchmark::State& state) {
  const std::vector<float> in = inputs<16>(5);
  std::vector<zazavid::cumat4f> a(kInputs), out(kInputs);
  for (int k = 0; k < kInputs; ++k) a[k] = zazavid::cumat4f(&in[16 * k]);
  run(state, [&](int k) { out[k] = a[k].inverse(); });
  benchmark::DoNotOptimize(out.data());
}

// Six triple products of a 3x3 minor given row by row.
inline float minor3(float b00, float b01, float b02, float b10, float b11, float b12, float b20,
                    float b21, float b22) {
  float d = b00 * b11 * b22;
  d += b01 * b12 * b20;
  d += b02 * b10 * b21;
  d -= b02 * b11 * b20;
  d -= b00 * b12 * b21;
  d -= b01 * b10 * b22;
  return d;
}

void BM_mat4_inverse_inline(benchmark::State& state) {
  const std::vector<float> in = inputs<16>(5);
  std::vector<f16> a(kInputs), out(kInputs);
  for (int k = 0; k < kInputs; ++k)
    for (int e = 0; e < 16; ++e) a[k].e[e] = in[16 * k + e];
  run(state, [&](int k) {
    const float* m = a[k].e;
    float* r = out[k].e;
    const float a00 = m[0], a10 = m[1], a20 = m[2], a30 = m[3];
    const float a01 = m[4], a11 = m[5], a21 = m[6], a31 = m[7];
    const float a02 = m[8], a12 = m[9], a22 = m[10], a32 = m[11];
    const float a03 = m[12], a13 = m[13], a23 = m[14], a33 = m[15];
    float d = a00 * a11 * a22 * a33;
    d -= a00 * a11 * a23 * a32;
    d -= a00 * a12 * a21 * a33;
    d += a00 * a12 * a23 * a31;
    d += a00 * a13 * a21 * a32;
    d -= a00 * a13 * a22 * a31;
    d -= a01 * a10 * a22 * a33;
    d += a01 * a10 * a23 * a32;
    d += a01 * a12 * a20 * a33;
    d -= a01 * a12 * a23 * a30;
    d -= a01 * a13 * a20 * a32;
    d += a01 * a13 * a22 * a30;
    d += a02 * a10 * a21 * a33;
    d -= a02 * a10 * a23 * a31;
    d -= a02 * a11 * a20 * a33;
    d += a02 * a11 * a23 * a30;
    d += a02 * a13 * a20 * a31;
    d -= a02 * a13 * a21 * a30;
    d -= a03 * a10 * a21 * a32;
    d += a03 * a10 * a22 * a31;
    d += a03 * a11 * a20 * a32;
    d -= a03 * a11 * a22 * a30;
    d -= a03 * a12 * a20 * a31;
    d += a03 * a12 * a21 * a30;
    if (!(static_cast<double>(d) > 1e-7 || static_cast<double>(d) < -1e-7)) {
      for (int e = 0; e < 16; ++e) r[e] = HUGE_VALF;
      return;
    }
    const float rd = 1.0f / d;
    // r(i, j) = cofactor (j, i): column j of the result comes from row j of the matrix.
    r[0] = minor3(a11, a12, a13, a21, a22, a23, a31, a32, a33) * rd;
    r[1] = -minor3(a10, a12, a13, a20, a22, a23, a30, a32, a33) * rd;
    r[2] = minor3(a10, a11, a13, a20, a21, a23, a30, a31, a33) * rd;
    r[3] = -minor3(a10, a11, a12, a20, a21, a22, a30, a31, a32) * rd;
    r[4] = -minor3(a01, a02, a03, a21, a22, a23, a31, a32, a33) * rd;
    r[5] = minor3(a00, a02, a03, a20, a22, a23, a30, a32, a33) * rd;
    r[6] = -minor3(a00, a01, a03, a20, a21, a23, a30, a31, a33) * rd;
    r[7] = minor3(a00, a01, a02, a20, a21, a22, a30, a31, a32) * rd;
    r[8] = minor3(a01, a02, a03, a11, a12, a13, a31, a32, a33) * rd;
    r[9] = -minor3(a00, a02, a03, a10, a12, a13, a30, a32, a33) * rd;
    r[10] = minor3(a00, a01, a03, a10, a11, a13, a30, a31, a33) * rd;
    r[11] = -minor3(a00, a01, a02, a10, a11, a12, a30, a31, a32) * rd;
    r[12] = -minor3(a01, a02, a03, a11, a12, a13, a21, a22, a23) * rd;
    r[13] = minor3(a00, a02, a03, a10, a12, a13, a20, a22, a23) * rd;
    r[14] = -minor3(a00, a01, a03, a10, a11, a13, a20, a21, a23) * rd;
    r[15] = minor3(a00, a01, a02, a10, a11, a12, a20, a21, a22) * rd;
  });
  benchmark::DoNotOptimize(out.data());
}

BENCHMARK(BM_normalize_zazavid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_normalize_inline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mat3_product_zazavid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mat3_product_inline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mat3_inverse_zazavid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mat3_inverse_inline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mat4_inverse_zazavid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mat4_inverse_inline)->Unit(benchmark::kMillisecond);

#if ZAZAVID_BENCH_HAVE_GLM
void BM_normalize_glm(benchmark::State& state) {
  const std::vector<float> in = inputs<3>(1);
  std::vector<glm::vec3> a(kInputs), out(kInputs);
  for (int k = 0; k < kInputs; ++k) a[k] = glm::vec3(in[3 * k], in[3 * k + 1], in[3 * k + 2]);
  run(state, [&](int k) { out[k] = glm::normalize(a[k]); });
  benchmark::DoNotOptimize(out.data());
}

void BM_mat3_product_glm(benchmark::State& state) {
  const std::vector<float> in = inputs<9>(2), in2 = inputs<9>(3);
  std::vector<glm::mat3> a(kInputs), b(kInputs), out(kInputs);
  for (int k = 0; k < kInputs; ++k)
    for (int e = 0; e < 9; ++e) {
      a[k][e / 3][e % 3] = in[9 * k + e];  // GLM is column-major too: [column][row]
      b[k][e / 3][e % 3] = in2[9 * k + e];
    }
  run(state, [&](int k) { out[k] = a[k] * b[k]; });
  benchmark::DoNotOptimize(out.data());
}

void BM_mat3_inverse_glm(benchmark::State& state) {
  const std::vector<float> in = inputs<9>(4);
  std::vector<glm::mat3> a(kInputs), out(kInputs);
  for (int k = 0; k < kInputs; ++k)
    for (int e = 0; e < 9; ++e) a[k][e / 3][e % 3] = in[9 * k + e];
  run(state, [&](int k) { out[k] = glm::inverse(a[k]); });
  benchmark::DoNotOptimize(out.data());
}

void BM_mat4_inverse_glm(benchmark::State& state) {
  const std::vector<float> in = inputs<16>(5);
  std::vector<glm::mat4> a(kInputs), out(kInputs);
  for (int k = 0; k < kInputs; ++k)
    for (int e = 0; e < 16; ++e) a[k][e / 4][e % 4] = in[16 * k + e];
  run(state, [&](int k) { out[k] = glm::inverse(a[k]); });
  benchmark::DoNotOptimize(out.data());
}

BENCHMARK(BM_normalize_glm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mat3_product_glm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mat3_inverse_glm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mat4_inverse_glm)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
