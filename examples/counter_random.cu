// Counter-based random numbers: value i of a stream is a function of (key, stream, i) alone, so
// a device fill, a host fill on any number of threads and a fill of a slice give the same bits.
// Splitting one stream by index between ranks or restarting from a checkpoint needs no state.
#include <cstdio>
#include <vector>

#include "zazavid/zazavid.hpp"

namespace rnd = zazavid::random;

int main() {
  int devices = 0;
  if (cudaGetDeviceCount(&devices) != cudaSuccess || devices == 0) {
    std::printf("no CUDA device present\n");
    return 77;
  }
  const long long n = 1 << 20;
  const uint64_t key = 20261223, stream = 7;  // the run's seed, and this rank's stream

  // The whole stream [0, n) on the device.
  float* d = nullptr;
  cudaMalloc(&d, n * sizeof(float));
  if (rnd::dbuff_counter_randf(d, n, key, stream, 0) != zazavid::veroz_success) return 1;
  std::vector<float> device(n);
  cudaMemcpy(device.data(), d, n * sizeof(float), cudaMemcpyDeviceToHost);
  cudaFree(d);

  // The same stream on the host's worker pool, in two halves as two ranks would draw them.
  std::vector<float> host(n);
  rnd::hbuff_counter_randf(host.data(), n / 2, key, stream, 0);
  rnd::hbuff_counter_randf(host.data() + n / 2, n - n / 2, key, stream, n / 2);

  // One value anywhere, without a buffer (host or device code).
  const float one = rnd::counter_randf(key, stream, 123456);

  bool same = device == host;
  same = same && one == host[123456];
  std::printf("first values: %.9g %.9g %.9g %.9g\n", host[0], host[1], host[2], host[3]);
  std::printf("device fill, host halves and single values agree: %s\n", same ? "yes" : "NO");
  // Normal deviates of the same key on another stream, a different counter range.
  std::vector<float> normals(8);
  rnd::hbuff_counter_randnf(normals.data(), 8, key, stream + 1, 0);
  std::printf("normals of stream %llu: %.6f %.6f %.6f %.6f\n",
              static_cast<unsigned long long>(stream + 1), normals[0], normals[1], normals[2],
              normals[3]);
  return same && zazavid::cuda_errortrap("counter_random") == 0 ? 0 : 1;
}
