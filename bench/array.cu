// Device buffer reductions against the std:: algorithms over the same host data, the STL
// writer against one formatted print per line, the array writer against one raw fwrite, the
// CRC-32 that zip members and PNG chunks take, on one thread, and the deflate decoder of .npz
// members against zlib's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#if ZAZAVID_BENCH_HAVE_ZLIB
#include <zlib.h>
#endif

#include "zazavid/array/fwrite_ndarray.hpp"
#include "zazavid/array/inflate.hpp"
#include "zazavid/array/png_writer.hpp"
#include "zazavid/array/zolcuarray_dops.hpp"
#include "zazavid/fractallevelset/zolcufracls_bagoftriangles.hpp"
#include "zazavid/util/veroz_crc32.hpp"

namespace {

constexpr int kReduceCount = 16777216;

const std::vector<float>& host_data() {
  static const std::vector<float> v = [] {
    std::vector<float> d(kReduceCount);
    unsigned s = 12345u;
    for (float& x : d) {
      s = s * 1664525u + 1013904223u;
      x = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
    }
    return d;
  }();
  return v;
}

float* device_data() {
  static float* p = [] {
    float* d = nullptr;
    cudaMalloc(&d, sizeof(float) * kReduceCount);
    cudaMemcpy(d, host_data().data(), sizeof(float) * kReduceCount, cudaMemcpyHostToDevice);
    return d;
  }();
  return p;
}

void BM_dbuff_sum(benchmark::State& state) {
  float* d = device_data();
  for (auto _ : state) benchmark::DoNotOptimize(zazavid::dbuff_sum(d, kReduceCount));
}
BENCHMARK(BM_dbuff_sum)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same launch through the one-thread-per-partial kernel, for comparison with the route the
// CPU mode takes.
void BM_dbuff_sum_kf_plain(benchmark::State& state) {
  float* d = device_data();
  int b = 0, t = 0;
  zazavid::detail::dbuff_sum_launch(kReduceCount, &b, &t);
  float* partials = nullptr;
  cudaMalloc(&partials, sizeof(float) * b * t);
  for (auto _ : state) {
    zazavid::launch(zazavid::dbuff_sum_kf<float>, dim3(b), dim3(t), d, kReduceCount, partials);
    cudaDeviceSynchronize();
  }
  cudaFree(partials);
}
BENCHMARK(BM_dbuff_sum_kf_plain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_std_accumulate(benchmark::State& state) {
  const std::vector<float>& v = host_data();
  for (auto _ : state) benchmark::DoNotOptimize(std::accumulate(v.begin(), v.end(), 0.0f));
}
BENCHMARK(BM_std_accumulate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_dbuff_minmax(benchmark::State& state) {
  float* d = device_data();
  for (auto _ : state) {
    float lo = 0, hi = 0;
    zazavid::dbuff_minmax(d, kReduceCount, &lo, &hi);
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
  }
}
BENCHMARK(BM_dbuff_minmax)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_std_minmax_element(benchmark::State& state) {
  const std::vector<float>& v = host_data();
  for (auto _ : state) benchmark::DoNotOptimize(std::minmax_element(v.begin(), v.end()));
}
BENCHMARK(BM_std_minmax_element)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kTriangles = 1000000;

zazavid::fractallevelset::bagoftriangles& bag() {
  static zazavid::fractallevelset::bagoftriangles* b = [] {
    auto* p = new zazavid::fractallevelset::bagoftriangles();
    p->tris.resize(9 * kTriangles);
    unsigned s = 777u;
    for (int i = 0; i < 9 * kTriangles; ++i) {
      s = s * 1664525u + 1013904223u;
      p->tris.data[i] = (static_cast<float>(s >> 8) / 16777216.0f - 0.5f) * 200.0f;
    }
    return p;
  }();
  return *b;
}

// The same bytes with one fprintf per line.
void stl_by_fprintf(const char* name) {
  FILE* fp = std::fopen(name, "w+");
  const zazavid::cuarray<float>& t = bag().tris;
  std::fprintf(fp, "solid levelset\n");
  for (int i = 0; i < t.length / 9; ++i) {
    const float* f = t.data + 9 * static_cast<size_t>(i);
    zazavid::fractallevelset::triangle tri;
    for (int k = 0; k < 3; ++k) tri.p[k] = zazavid::cuvec3f(f[3 * k], f[3 * k + 1], f[3 * k + 2]);
    const zazavid::cuvec3f n = tri.normal();
    std::fprintf(fp, "facet normal %1.6g %1.6g %1.6g\n", n.x, n.y, n.z);
    std::fprintf(fp, "\touter loop\n");
    for (int k = 0; k < 3; ++k) {
      std::fprintf(fp, "\t\tvertex %1.6g %1.6g %1.6g\n", tri.p[k].x, tri.p[k].y, tri.p[k].z);
    }
    std::fprintf(fp, "\tendloop\n");
    std::fprintf(fp, "endfacet\n");
  }
  std::fprintf(fp, "endsolid levelset\n");
  std::fclose(fp);
}

std::string slurp(const char* name) {
  std::string s;
  FILE* fp = std::fopen(name, "rb");
  if (fp == nullptr) return s;
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) s.append(buf, n);
  std::fclose(fp);
  return s;
}

void BM_save_stl(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bag().save_stl("bench_array_fast.stl"));
  stl_by_fprintf("bench_array_printf.stl");
  if (slurp("bench_array_fast.stl") != slurp("bench_array_printf.stl")) {
    state.SkipWithError("save_stl output differs from the fprintf output");
  }
  std::remove("bench_array_fast.stl");
  std::remove("bench_array_printf.stl");
}
BENCHMARK(BM_save_stl)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_stl_fprintf_per_line(benchmark::State& state) {
  for (auto _ : state) stl_by_fprintf("bench_array_printf.stl");
  std::remove("bench_array_printf.stl");
}
BENCHMARK(BM_stl_fprintf_per_line)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kSide = 5000;

struct nd_input {
  zazavid::cuarray<int> shape;
  zazavid::cuarray<float> elements;
};

nd_input& nd() {
  static nd_input* in = [] {
    auto* p = new nd_input();
    p->shape.resize(2);
    p->shape.data[0] = kSide;
    p->shape.data[1] = kSide;
    p->elements.resize(kSide * kSide);
    for (int i = 0; i < kSide * kSide; ++i) p->elements.data[i] = static_cast<float>(i);
    return p;
  }();
  return *in;
}

void BM_fwrite_ndarray(benchmark::State& state) {
  nd_input& in = nd();
  for (auto _ : state) {
    FILE* fp = std::fopen("bench_array_nd.bin", "wb");
    benchmark::DoNotOptimize(zazavid::fwrite_ndarray(fp, &in.shape, &in.elements));
    std::fclose(fp);
  }
  std::remove("bench_array_nd.bin");
}
BENCHMARK(BM_fwrite_ndarray)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_raw_fwrite(benchmark::State& state) {
  nd_input& in = nd();
  for (auto _ : state) {
    FILE* fp = std::fopen("bench_array_nd.bin", "wb");
    benchmark::DoNotOptimize(
        std::fwrite(in.elements.data, sizeof(float), static_cast<size_t>(in.elements.length), fp));
    std::fclose(fp);
  }
  std::remove("bench_array_nd.bin");
}
BENCHMARK(BM_raw_fwrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// CRC-32 of 64 MiB on one thread (the bytes of the reduction data, from memory).
void BM_crc32(benchmark::State& state) {
  const auto* p = reinterpret_cast<const unsigned char*>(host_data().data());
  const size_t n = sizeof(float) * host_data().size();
  unsigned crc = 0;
  for (auto _ : state) {
    crc = zazavid::crc32_update(0, p, n);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_crc32)->Unit(benchmark::kMillisecond)->UseRealTime();

// A raw deflate stream of a 256^3 float32 distance field (a sphere's, 64 MiB), as numpy's
// savez_compressed stores a volume: from zlib at its default level where zlib is linked, else
// from the library's own encoder (fixed codes).
struct deflated_volume {
  std::vector<unsigned char> raw, stream;
  deflated_volume() {
    constexpr int n = 256;
    std::vector<float> v(static_cast<size_t>(n) * n * n);
    for (int k = 0; k < n; ++k) {
      for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
          const float x = (i - 127.5f) / 128, y = (j - 127.5f) / 128, z = (k - 127.5f) / 128;
          v[(static_cast<size_t>(k) * n + j) * n + i] = std::sqrt(x * x + y * y + z * z) - 0.7f;
        }
      }
    }
    raw.resize(v.size() * sizeof(float));
    std::memcpy(raw.data(), v.data(), raw.size());
#if ZAZAVID_BENCH_HAVE_ZLIB
    z_stream zs{};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    stream.resize(deflateBound(&zs, raw.size()));
    zs.next_in = raw.data();
    zs.avail_in = static_cast<uInt>(raw.size());
    zs.next_out = stream.data();
    zs.avail_out = static_cast<uInt>(stream.size());
    deflate(&zs, Z_FINISH);
    stream.resize(zs.total_out);
    deflateEnd(&zs);
#else
    const std::vector<unsigned char> z = zazavid::zlib_compress(raw.data(), raw.size());
    stream.assign(z.begin() + 2, z.end() - 4);
#endif
  }
};

const deflated_volume& volume() {
  static const deflated_volume d;
  return d;
}

// The library's decoder, fed in 64 KiB reads, its output taken in pieces and checked at the end.
void BM_inflate_raw(benchmark::State& state) {
  const deflated_volume& d = volume();
  size_t decoded = 0;
  for (auto _ : state) {
    size_t at = 0;
    decoded = 0;
    const zazavid::inflate_result r = zazavid::inflate_raw(
        [&](unsigned char* buf, long long max) -> long long {
          const size_t k = std::min(d.stream.size() - at, static_cast<size_t>(max));
          std::memcpy(buf, d.stream.data() + at, k);
          at += k;
          return static_cast<long long>(k);
        },
        [&](const unsigned char* p, size_t k) {
          benchmark::DoNotOptimize(p);
          decoded += k;
          return true;
        });
    if (r != zazavid::inflate_ok || decoded != d.raw.size()) state.SkipWithError("bad stream");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(d.raw.size()));
  state.counters["ratio"] = static_cast<double>(d.stream.size()) / d.raw.size();
}
BENCHMARK(BM_inflate_raw)->Unit(benchmark::kMillisecond)->UseRealTime();

#if ZAZAVID_BENCH_HAVE_ZLIB
// zlib's inflate of the same stream into a 256 KiB buffer at a time, as the library's decoder
// hands out its pieces.
void BM_zlib_inflate(benchmark::State& state) {
  const deflated_volume& d = volume();
  std::vector<unsigned char> out(262144);
  for (auto _ : state) {
    z_stream zs{};
    inflateInit2(&zs, -15);
    zs.next_in = const_cast<unsigned char*>(d.stream.data());
    zs.avail_in = static_cast<uInt>(d.stream.size());
    int r = Z_OK;
    size_t decoded = 0;
    while (r == Z_OK) {
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      r = inflate(&zs, Z_NO_FLUSH);
      decoded += out.size() - zs.avail_out;
      benchmark::DoNotOptimize(out.data());
    }
    inflateEnd(&zs);
    if (r != Z_STREAM_END || decoded != d.raw.size()) state.SkipWithError("bad stream");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(d.raw.size()));
}
BENCHMARK(BM_zlib_inflate)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK_MAIN();
