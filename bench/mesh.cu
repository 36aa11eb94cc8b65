// The mesher's extraction from a field in memory, repeated in one process with the same output
// mesh passed in again, as a program that meshes field after field does: after the first run
// the output's memory is mapped already. (zazavid_mesh meshes once per process, so its figures
// include mapping in the output; bench/mesh_bench.py reports both.) The fields are the .npy
// arrays that mesh_bench.py writes into BUILD/bench/mesh/, read from the working directory's
// bench/mesh/ (make bench runs from the build tree); a missing file skips its benchmark.
//
// Each extraction benchmark's time is that of the extraction stages (count, scan, emit); the
// counter best_seconds is the fastest iteration's. The fresh-memory benchmarks time what a
// process's first extraction spends on its output before writing it: vectors the size of the
// field's mesh, made anew each time (so their pages are newly mapped, as in a fresh process) and
// mapped in on the worker pool as the mesher does. Together with the repeated extraction they
// account for zazavid_mesh's once-per-process figure. BM_AsciiStlWrite times the ASCII STL
// writer at 1 and 8 threads, on a mesh made in the benchmark, BM_MeshPreview the preview
// likewise, and BM_NdarrayRead the array reader on C- and Fortran-order files it writes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zazavid/array/ndarray_reader.hpp"
#include "zazavid/fractallevelset/levelset_mesher.hpp"
#include "zazavid/math/veroz_common.hpp"
#include "zazavid/util/veroz_crc32.hpp"
#include "zazavid/util/veroz_util.hpp"
#include "zazavid/util/veroz_workerpool.hpp"

namespace {

namespace fls = zazavid::fractallevelset;

// Reads the field file into a and sets its grid; false (the benchmark skipped) when it cannot.
bool load_field(benchmark::State& state, const char* file, zazavid::ndarray3f* a,
                fls::mesh_grid* g) {
  const std::string path = std::string("bench/mesh/") + file;
  std::string err;
  if (!zazavid::read_ndarray3f(path, a, &err)) {
    state.SkipWithError((path + ": " + err + " (bench/mesh_bench.py writes it)").c_str());
    return false;
  }
  g->nx = static_cast<int>(a->shape[2] - 1);
  g->ny = static_cast<int>(a->shape[1] - 1);
  g->nz = static_cast<int>(a->shape[0] - 1);
  g->lo = zazavid::cuvec3f(0, 0, 0);
  g->hi = zazavid::cuvec3f(1, 1, 1);
  return true;
}

void BM_ExtractionRepeated(benchmark::State& state, const char* file) {
  zazavid::ndarray3f a;
  fls::mesh_grid g;
  if (!load_field(state, file, &a, &g)) return;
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

void BM_OutputMemoryFresh(benchmark::State& state, const char* file) {
  zazavid::ndarray3f a;
  fls::mesh_grid g;
  if (!load_field(state, file, &a, &g)) return;
  fls::indexed_mesh mesh;
  fls::mesh_options o;
  o.threads = static_cast<int>(state.range(0));
  if (fls::mesh_sampled_field(a.values.data(), false, g, 0.0f, &mesh, o) != fls::mesh_ok) {
    state.SkipWithError("the mesher failed");
    return;
  }
  const size_t nv = mesh.vertices.size(), nt = mesh.triangles.size();
  mesh = fls::indexed_mesh();  // its memory goes back before the timed runs
  const int pool_before = zazavid::exec::pool_threads();
  zazavid::exec::set_pool_threads(o.threads);
  double best = -1;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    fls::indexed_mesh fresh;
    fresh.vertices.resize(nv);
    fresh.triangles.resize(nt);
    zazavid::util::prefault_for_writing(fresh.vertices.data(), sizeof(float) * nv);
    zazavid::util::prefault_for_writing(fresh.triangles.data(), sizeof(int) * nt);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(t);
    if (best < 0 || t < best) best = t;
  }
  zazavid::exec::set_pool_threads(pool_before);
  state.counters["best_seconds"] = best;
  state.counters["bytes"] = static_cast<double>(sizeof(float) * nv + sizeof(int) * nt);
}

// The ASCII STL writer (through bagoftriangles) on a built-in sphere's mesh at 128^3 (about
// 0.7M triangles), written to /dev/null so that the formatting is timed, not the disk, at the
// worker pool size in the argument.
void BM_AsciiStlWrite(benchmark::State& state) {
  fls::mesh_grid g;
  g.nx = g.ny = g.nz = 128;
  float iso = 0;
  fls::builtin_field_defaults("sphere", &g.lo, &g.hi, &iso);
  fls::indexed_mesh mesh;
  if (fls::mesh_builtin_field("sphere", g, iso, &mesh) != fls::mesh_ok) {
    state.SkipWithError("the mesher failed");
    return;
  }
  const int pool_before = zazavid::exec::pool_threads();
  zazavid::exec::set_pool_threads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (fls::write_ascii_stl(mesh, "/dev/null") != zazavid::veroz_success) {
      state.SkipWithError("the writer failed");
      break;
    }
  }
  zazavid::exec::set_pool_threads(pool_before);
  state.counters["triangles"] = static_cast<double>(mesh.triangle_count());
}

// The preview (render_mesh_preview, 900 x 900, PNG encoding not included) of the Mandelbulb's
// mesh at 256^3 (about 6.9M triangles), made in the benchmark, at the worker pool size in the
// argument.
void BM_MeshPreview(benchmark::State& state) {
  fls::mesh_grid g;
  g.nx = g.ny = g.nz = 256;
  float iso = 0;
  fls::builtin_field_defaults("mandelbulb", &g.lo, &g.hi, &iso);
  fls::indexed_mesh mesh;
  if (fls::mesh_builtin_field("mandelbulb", g, iso, &mesh) != fls::mesh_ok) {
    state.SkipWithError("the mesher failed");
    return;
  }
  const int pool_before = zazavid::exec::pool_threads();
  zazavid::exec::set_pool_threads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (fls::render_mesh_preview(mesh).empty()) {
      state.SkipWithError("the preview failed");
      break;
    }
  }
  zazavid::exec::set_pool_threads(pool_before);
  state.counters["triangles"] = static_cast<double>(mesh.triangle_count());
}

// read_ndarray3f of a 385^3 float32 .npy file (228 MB) in C order (argument 0) or in Fortran
// order (argument 1), which the reader transposes as it reads, or of the C-order file as the
// stored member of an .npz archive (argument 2), whose CRC-32 the reader checks as it reads;
// the file is written by the benchmark (to the working directory) and read from the page cache,
// on 8 threads.
void BM_NdarrayRead(benchmark::State& state) {
  const bool fortran = state.range(0) == 1, archive = state.range(0) == 2;
  const long long n = 385;
  const std::string path = fortran   ? "bench_read_fortran.npy"
                           : archive ? "bench_read_c.npz"
                                     : "bench_read_c.npy";
  {
    // A zip member's local header before the .npy bytes, its CRC-32 filled in at the end.
    const auto le = [](unsigned char* p, unsigned long long v, int bytes) {
      for (int k = 0; k < bytes; ++k) p[k] = static_cast<unsigned char>(v >> (8 * k));
    };
    const unsigned long long npy_bytes = 128 + 4ull * n * n * n;
    unsigned crc = 0;
    std::string header = std::string("{'descr': '<f4', 'fortran_order': ") +
                         (fortran ? "True" : "False") + ", 'shape': (385, 385, 385), }";
    header.append(117 - header.size(), ' ');
    header += '\n';
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
      state.SkipWithError("cannot write the array file");
      return;
    }
    unsigned char local[30 + 5] = {};
    if (archive) {
      le(local, 0x04034b50, 4);
      le(local + 4, 20, 2);
      le(local + 18, npy_bytes, 4);
      le(local + 22, npy_bytes, 4);
      le(local + 26, 5, 2);
      std::memcpy(local + 30, "v.npy", 5);
      std::fwrite(local, 1, sizeof local, f);
    }
    const unsigned char pre[10] = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0, 118, 0};
    std::fwrite(pre, 1, sizeof pre, f);
    std::fwrite(header.data(), 1, header.size(), f);
    crc = zazavid::crc32_update(crc, pre, sizeof pre);
    crc = zazavid::crc32_update(crc, reinterpret_cast<const unsigned char*>(header.data()),
                                header.size());
    std::vector<float> row(static_cast<size_t>(n * n));
    for (long long k = 0; k < n; ++k) {
      for (long long i = 0; i < n * n; ++i) row[static_cast<size_t>(i)] = static_cast<float>(i + k);
      std::fwrite(row.data(), sizeof(float), row.size(), f);
      crc = zazavid::crc32_update(crc, reinterpret_cast<const unsigned char*>(row.data()),
                                  row.size() * sizeof(float));
    }
    if (archive) {
      // The central directory's one entry and the end record, then the CRC into the header.
      unsigned char central[46 + 5] = {}, end[22] = {};
      le(central, 0x02014b50, 4);
      le(central + 4, 20, 2);
      le(central + 6, 20, 2);
      le(central + 16, crc, 4);
      le(central + 20, npy_bytes, 4);
      le(central + 24, npy_bytes, 4);
      le(central + 28, 5, 2);
      std::memcpy(central + 46, "v.npy", 5);
      std::fwrite(central, 1, sizeof central, f);
      le(end, 0x06054b50, 4);
      le(end + 8, 1, 2);
      le(end + 10, 1, 2);
      le(end + 12, sizeof central, 4);
      le(end + 16, 30 + 5 + npy_bytes, 4);
      std::fwrite(end, 1, sizeof end, f);
      unsigned char c[4];
      le(c, crc, 4);
      std::fseek(f, 14, SEEK_SET);
      std::fwrite(c, 1, 4, f);
    }
    std::fclose(f);
  }
  const int pool_before = zazavid::exec::pool_threads();
  zazavid::exec::set_pool_threads(8);
  for (auto _ : state) {
    zazavid::ndarray3f a;
    std::string err;
    if (!zazavid::read_ndarray3f(path, &a, &err)) {
      state.SkipWithError(err.c_str());
      break;
    }
    benchmark::DoNotOptimize(a.values.data());
  }
  zazavid::exec::set_pool_threads(pool_before);
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<long long>(state.iterations()) * n * n * n * 4);
}

}  // namespace

// The extraction and fresh-memory benchmarks: 8 threads, the stage times as their time, 6 runs.
void mesh_settings(benchmark::internal::Benchmark* b) {
  b->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
}

BENCHMARK_CAPTURE(BM_ExtractionRepeated, sphere512, "sphere512.npy")->Apply(mesh_settings);
BENCHMARK_CAPTURE(BM_ExtractionRepeated, gyroid256, "gyroid256.npy")->Apply(mesh_settings);
BENCHMARK_CAPTURE(BM_OutputMemoryFresh, sphere512, "sphere512.npy")->Apply(mesh_settings);
BENCHMARK_CAPTURE(BM_OutputMemoryFresh, gyroid256, "gyroid256.npy")->Apply(mesh_settings);
BENCHMARK(BM_AsciiStlWrite)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MeshPreview)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NdarrayRead)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
