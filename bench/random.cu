// Random fills of 16777216 elements against their peers: cuRAND's host generator (Philox),
// std::mt19937, a hand-written fill by the same number of xoroshiro64** streams as the host fill
// uses (the algorithm's own limit), and a memset of the same bytes by the worker pool's threads
// (the store bandwidth), for the xoroshiro and the counter-based fills alike. Compare the
// figures of one run as ratios.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "zazavid/random/counter_fills.hpp"
#include "zazavid/random/zolcurandom1_dbuff.hpp"
#include "zazavid/random/zolcurandom1_hbuff.hpp"
#include "zazavid/util/veroz_cputhreading.hpp"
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

constexpr int kN = 16777216;

using zazavid::random::xs64ss_state;

void set_bytes(benchmark::State& state, size_t value_bytes = 4) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kN));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kN) *
                          static_cast<int64_t>(value_bytes));
}

void BM_hbuff_randf(benchmark::State& state) {
  std::vector<float> buf(kN);
  xs64ss_state s(1u);
  for (auto _ : state) {
    zazavid::random::hbuff_randf(buf.data(), kN, &s);
    benchmark::DoNotOptimize(buf.data());
  }
  state.counters["threads"] = zazavid::util::zolcpu_cputhreading_threadplan(kN);
  set_bytes(state);
}
BENCHMARK(BM_hbuff_randf)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same streams written by hand: contiguous shares, one plain xoroshiro64** loop each.
void hand_share(float* out, int64_t count, uint32_t s0, uint32_t s1) {
  for (int64_t i = 0; i < count; ++i) {
    const uint32_t m = s0 * 0x9E3779BBu;
    const uint32_t r = ((m << 5) | (m >> 27)) * 5u;
    const uint32_t t = s1 ^ s0;
    s0 = ((s0 << 26) | (s0 >> 6)) ^ t ^ (t << 9);
    s1 = (t << 13) | (t >> 19);
    out[i] = static_cast<float>(r) * 0x1p-32f;
  }
}

void BM_hand_xs64ss_streams(benchmark::State& state) {
  std::vector<float> buf(kN);
  const int nthreads = zazavid::util::zolcpu_cputhreading_threadplan(kN);
  for (auto _ : state) {
    std::vector<std::thread> workers;
    const int64_t chunk = kN / nthreads;
    for (int j = 0; j < nthreads; ++j) {
      const int64_t start = j * chunk;
      const int64_t count = (j == nthreads - 1) ? kN - start : chunk;
      workers.emplace_back(hand_share, buf.data() + start, count, 0x12345678u + j, 0x9ABCDEFu);
    }
    for (std::thread& w : workers) w.join();
    benchmark::DoNotOptimize(buf.data());
  }
  state.counters["threads"] = nthreads;
  set_bytes(state);
}
BENCHMARK(BM_hand_xs64ss_streams)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_mt19937_uniform_real(benchmark::State& state) {
  std::vector<float> buf(kN);
  std::mt19937 gen(1u);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  for (auto _ : state) {
    for (float& v : buf) v = dist(gen);
    benchmark::DoNotOptimize(buf.data());
  }
  set_bytes(state);
}
BENCHMARK(BM_mt19937_uniform_real)->Unit(benchmark::kMillisecond)->UseRealTime();

// In the CPU mode device memory is host memory and the kernel runs on the worker pool.
void BM_dbuff_randf(benchmark::State& state) {
  float* d = nullptr;
  if (cudaMalloc(&d, sizeof(float) * kN) != cudaSuccess) {
    cudaGetLastError();
    state.SkipWithError("no device memory");
    return;
  }
  xs64ss_state s(1u);
  for (auto _ : state) {
    if (zazavid::random::dbuff_randf(d, kN, &s) != zazavid::veroz_success) {
      state.SkipWithError("dbuff_randf failed");
      break;
    }
  }
  cudaFree(d);
  set_bytes(state);
}
BENCHMARK(BM_dbuff_randf)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bandwidth limit of a fill: a memset of the same 64 MiB, in equal shares by as many threads
// as the worker pool runs (the threads of the CPU-mode device fill).
struct memset_job {
  float* buf;
  int64_t share;
};

void memset_share(const void* ctx, unsigned long long b) {
  const memset_job& j = *static_cast<const memset_job*>(ctx);
  const int64_t begin = static_cast<int64_t>(b) * j.share;
  const int64_t end = begin + j.share < kN ? begin + j.share : kN;
  if (begin < end) std::memset(j.buf + begin, 0, sizeof(float) * (end - begin));
}

void BM_memset_pool_threads(benchmark::State& state) {
  std::vector<float> buf(kN, 1.0f);
  const int threads = zazavid::exec::pool_threads();
  const memset_job j{buf.data(), (kN + threads - 1) / threads};
  for (auto _ : state) {
    zazavid::exec::run_blocks(threads, &memset_share, &j);
    benchmark::DoNotOptimize(buf.data());
  }
  state.counters["threads"] = threads;
  set_bytes(state);
}
BENCHMARK(BM_memset_pool_threads)->Unit(benchmark::kMillisecond)->UseRealTime();

// Counter-based fills: element i is value first + i of a Philox stream, so successive
// iterations fill successive slices. Compare with the memset above (same bytes, same threads).
constexpr uint64_t kKey = 0x243F6A8885A308D3ull;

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

void BM_hbuff_randnf(benchmark::State& state) {
  std::vector<float> buf(kN);
  xs64ss_state s(1u);
  for (auto _ : state) {
    zazavid::random::hbuff_randnf(buf.data(), kN, &s);
    benchmark::DoNotOptimize(buf.data());
  }
  set_bytes(state);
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
  set_bytes(state);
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
  set_bytes(state);
}
BENCHMARK(BM_curand_host_philox_normal)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
