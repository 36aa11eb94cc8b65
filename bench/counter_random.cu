// Counter-based fills of 16777216 values against their limits and peers, in one run: memset of
// the same 64 MiB by the same number of pool threads (the store bandwidth), cuRAND's host Philox
// generator (uniform and normal floats), and the xoroshiro host fills. Compare the figures of
// one run as ratios.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "zazavid/random/counter_fills.hpp"
#include "zazavid/random/zolcurandom1_hbuff.hpp"
#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/util/veroz_workerpool.hpp"

#if ZAZAVID_BENCH_HAVE_CURAND && ZAZAVID_CUDA
#include <curand.h>
#elif ZAZAVID_BENCH_HAVE_CURAND
// curand.h brings the real CUDA runtime headers, which clash with the CPU mode's emulated ones,
// so the CPU mode declares the few host-generator entry points of libcurand it calls.
extern "C" {
typedef struct curandGenerator_st* curandGenerator_t;
typedef enum curandStatus { CURAND_STATUS_SUCCESS = 0 } curandStatus_t;
typedef enum curandRngType { CURAND_RNG_PSEUDO_PHILOX4_32_10 = 161 } curandRngType_t;
curandStatus_t curandCreateGeneratorHost(curandGenerator_t* generator, curandRngType_t rng_type);
curandStatus_t curandDestroyGenerator(curandGenerator_t generator);
curandStatus_t curandSetPseudoRandomGeneratorSeed(curandGenerator_t generator,
                                                  unsigned long long seed);
curandStatus_t curandGenerateUniform(curandGenerator_t generator, float* outputPtr, size_t num);
curandStatus_t curandGenerateNormal(curandGenerator_t generator, float* outputPtr, size_t n,
                                    float mean, float stddev);
}
#endif

namespace {

constexpr long long kN = 16777216;
constexpr uint64_t kKey = 0x243F6A8885A308D3ull;

void set_bytes(benchmark::State& state, size_t value_bytes) {
  state.SetItemsProcessed(state.iterations() * kN);
  state.SetBytesProcessed(state.iterations() * kN * static_cast<int64_t>(value_bytes));
  state.counters["threads"] = zazavid::exec::pool_threads();
}

// The 64 MiB in 1 MiB pieces, claimed by the pool's threads as the fills' blocks are.
struct memset_job {
  unsigned char* p;
  size_t piece;
};
void memset_piece(const void* ctx, unsigned long long b) {
  const memset_job& j = *static_cast<const memset_job*>(ctx);
  std::memset(j.p + b * j.piece, static_cast<int>(b & 0x7F), j.piece);
}

void BM_memset_pool(benchmark::State& state) {
  std::vector<float> buf(kN);
  const size_t bytes = sizeof(float) * kN;
  const memset_job job{reinterpret_cast<unsigned char*>(buf.data()), size_t(1) << 20};
  for (auto _ : state) {
    zazavid::exec::run_blocks(bytes / job.piece, &memset_piece, &job);
    benchmark::DoNotOptimize(buf.data());
  }
  set_bytes(state, sizeof(float));
}
BENCHMARK(BM_memset_pool)->Unit(benchmark::kMillisecond)->UseRealTime();

template <typename T, typename Fill>
void host_fill(benchmark::State& state, Fill fill) {
  std::vector<T> buf(kN);
  uint64_t first = 0;
  for (auto _ : state) {
    if (fill(buf.data(), kN, kKey, 7u, first) != zazavid::veroz_success) {
      state.SkipWithError("fill failed");
      break;
    }
    first += kN;
    benchmark::DoNotOptimize(buf.data());
  }
  set_bytes(state, sizeof(T));
}

// In the CPU mode device memory is host memory and the walk runs on the worker pool.
template <typename T, typename Fill>
void device_fill(benchmark::State& state, Fill fill) {
  T* d = nullptr;
  if (cudaMalloc(&d, sizeof(T) * kN) != cudaSuccess) {
    cudaGetLastError();
    state.SkipWithError("no device memory");
    return;
  }
  uint64_t first = 0;
  for (auto _ : state) {
    if (fill(d, kN, kKey, 7u, first) != zazavid::veroz_success) {
      state.SkipWithError("fill failed");
      break;
    }
    first += kN;
  }
  cudaFree(d);
  set_bytes(state, sizeof(T));
}

using namespace zazavid::random;

void BM_hbuff_counter_randf(benchmark::State& s) { host_fill<float>(s, hbuff_counter_randf); }
void BM_dbuff_counter_randf(benchmark::State& s) { device_fill<float>(s, dbuff_counter_randf); }
void BM_hbuff_counter_randui32(benchmark::State& s) {
  host_fill<uint32_t>(s, hbuff_counter_randui32);
}
void BM_hbuff_counter_randnf(benchmark::State& s) { host_fill<float>(s, hbuff_counter_randnf); }
void BM_dbuff_counter_randnf(benchmark::State& s) { device_fill<float>(s, dbuff_counter_randnf); }
void BM_hbuff_counter_rand(benchmark::State& s) { host_fill<double>(s, hbuff_counter_rand); }
void BM_hbuff_counter_randn(benchmark::State& s) { host_fill<double>(s, hbuff_counter_randn); }
void BM_hbuff_counter_randint(benchmark::State& s) {
  host_fill<int>(s, [](int* b, long long n, uint64_t k, uint64_t st, uint64_t f) {
    return hbuff_counter_randint(b, n, -1000, 1000, k, st, f);
  });
}
BENCHMARK(BM_hbuff_counter_randf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_counter_randf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_hbuff_counter_randui32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_hbuff_counter_randnf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_counter_randnf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_hbuff_counter_rand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_hbuff_counter_randn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_hbuff_counter_randint)->Unit(benchmark::kMillisecond)->UseRealTime();

// The xoroshiro host fill of normal floats (its own thread plan, up to 8 workers).
void BM_hbuff_randnf(benchmark::State& state) {
  std::vector<float> buf(kN);
  xs64ss_state s(1u);
  for (auto _ : state) {
    hbuff_randnf(buf.data(), static_cast<int>(kN), &s);
    benchmark::DoNotOptimize(buf.data());
  }
  set_bytes(state, sizeof(float));
}
BENCHMARK(BM_hbuff_randnf)->Unit(benchmark::kMillisecond)->UseRealTime();

#if ZAZAVID_BENCH_HAVE_CURAND
struct host_generator {
  curandGenerator_t gen = nullptr;
  host_generator() {
    if (curandCreateGeneratorHost(&gen, CURAND_RNG_PSEUDO_PHILOX4_32_10) != CURAND_STATUS_SUCCESS) {
      gen = nullptr;
    } else {
      curandSetPseudoRandomGeneratorSeed(gen, 1ull);
    }
  }
  ~host_generator() {
    if (gen != nullptr) curandDestroyGenerator(gen);
  }
};

void BM_curand_host_philox_uniform(benchmark::State& state) {
  std::vector<float> buf(kN);
  host_generator g;
  if (g.gen == nullptr) {
    state.SkipWithError("curandCreateGeneratorHost failed");
    return;
  }
  for (auto _ : state) {
    if (curandGenerateUniform(g.gen, buf.data(), kN) != CURAND_STATUS_SUCCESS) {
      state.SkipWithError("curandGenerateUniform failed");
      break;
    }
    benchmark::DoNotOptimize(buf.data());
  }
  set_bytes(state, sizeof(float));
}
BENCHMARK(BM_curand_host_philox_uniform)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_curand_host_philox_normal(benchmark::State& state) {
  std::vector<float> buf(kN);
  host_generator g;
  if (g.gen == nullptr) {
    state.SkipWithError("curandCreateGeneratorHost failed");
    return;
  }
  for (auto _ : state) {
    if (curandGenerateNormal(g.gen, buf.data(), kN, 0.0f, 1.0f) != CURAND_STATUS_SUCCESS) {
      state.SkipWithError("curandGenerateNormal failed");
      break;
    }
    benchmark::DoNotOptimize(buf.data());
  }
  set_bytes(state, sizeof(float));
}
BENCHMARK(BM_curand_host_philox_normal)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
