// The emulated launch: the fixed cost of a one-block launch, and how a compute-bound grid scales
// over the worker pool against the same grid forced onto one thread.
#include <benchmark/benchmark.h>

#include "zazavid/util/veroz_runtime.hpp"

namespace {

__global__ void empty_kf() {}

// Each thread iterates a short chaotic map: pure arithmetic, no memory traffic.
__global__ void compute_kf(float* out, int iters) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  float v = 0.1f + 1e-6f * static_cast<float>(i);
  for (int k = 0; k < iters; ++k) v = 3.9f * v * (1.0f - v);
  out[i] = v;
}

void BM_launch_one_block_empty(benchmark::State& state) {
  for (auto _ : state) {
    zazavid::launch(empty_kf, 1, 1);
  }
  cudaGetLastError();
}
BENCHMARK(BM_launch_one_block_empty);

void run_compute(benchmark::State& state, int threads) {
#if !ZAZAVID_CUDA
  const int saved = zazavid::emu::threads();
  zazavid::emu::set_threads(threads);
#endif
  float* out = nullptr;
  cudaMalloc(&out, 129 * 128 * sizeof(float));
  for (auto _ : state) {
    zazavid::launch(compute_kf, 129, 128, out, 2000);
    cudaDeviceSynchronize();
  }
  cudaFree(out);
#if !ZAZAVID_CUDA
  zazavid::emu::set_threads(saved);
#endif
  state.counters["threads"] = threads;
}

void BM_launch_129x128_compute_pool(benchmark::State& state) { run_compute(state, 0); }
void BM_launch_129x128_compute_one_thread(benchmark::State& state) { run_compute(state, 1); }
BENCHMARK(BM_launch_129x128_compute_pool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_launch_129x128_compute_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
