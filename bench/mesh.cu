// The mesher's extraction from a field in memory, repeated in one process with the same output
// mesh passed in again, as a program that meshes field after field does: after the first run
// the output's memory is mapped already. (zazavid_mesh meshes once per process, so its figures
// include mapping in the output; bench/mesh_bench.py reports both.) The fields are the .npy
// arrays that mesh_bench.py writes into BUILD/bench/mesh/, read from the working directory's
// bench/mesh/ (make bench runs from the build tree); a missing file skips its benchmark.
//
// Each benchmark's time is that of the extraction stages (count, scan, emit); the counter
// best_seconds is the fastest iteration's.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zazavid/array/ndarray_reader.hpp"
#include "zazavid/fractallevelset/levelset_mesher.hpp"

namespace {

namespace fls = zazavid::fractallevelset;

void BM_ExtractionRepeated(benchmark::State& state, const char* file) {
  const std::string path = std::string("bench/mesh/") + file;
  zazavid::ndarray3f a;
  std::string err;
  if (!zazavid::read_ndarray3f(path, &a, &err)) {
    state.SkipWithError((path + ": " + err + " (bench/mesh_bench.py writes it)").c_str());
    return;
  }
  fls::mesh_grid g;
  g.nx = static_cast<int>(a.shape[2] - 1);
  g.ny = static_cast<int>(a.shape[1] - 1);
  g.nz = static_cast<int>(a.shape[0] - 1);
  g.lo = zazavid::cuvec3f(0, 0, 0);
  g.hi = zazavid::cuvec3f(1, 1, 1);
  fls::indexed_mesh mesh;
  std::vector<fls::mesh_stage> stages;
  fls::mesh_options o;
  o.threads = static_cast<int>(state.range(0));
  o.stages = &stages;
  double best = -1;
  for (auto _ : state) {
    stages.clear();
    if (fls::mesh_sampled_field(a.values.data(), false, g, 0.0f, &mesh, o) != fls::mesh_ok) {
      state.SkipWithError("the mesher failed");
      return;
    }
    double t = 0;
    for (const fls::mesh_stage& s : stages) t += s.seconds;
    state.SetIterationTime(t);
    if (best < 0 || t < best) best = t;
  }
  state.counters["best_seconds"] = best;
  state.counters["triangles"] = static_cast<double>(mesh.triangle_count());
}

}  // namespace

BENCHMARK_CAPTURE(BM_ExtractionRepeated, sphere512, "sphere512.npy")
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);
BENCHMARK_CAPTURE(BM_ExtractionRepeated, gyroid256, "gyroid256.npy")
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

BENCHMARK_MAIN();
