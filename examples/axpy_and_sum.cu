// One kernel written once, as a walk descriptor, and run on the device: out = 2 x + y on device
// buffers, then summed on the device with dbuff_sum. Built with nvcc it runs on the GPU; in the
// CPU mode the same source runs on the host's worker pool.
#include <cstdio>
#include <vector>

#include "zazavid/zazavid.hpp"

namespace {

// out[i] = a * x[i] + y[i]: the execution layer stores value(i) into out[i].
struct axpy {
  using state_type = zazavid::exec::no_state;
  using value_type = float;
  float* out;
  const float* x;
  const float* y;
  float a;
  unsigned long long n;
  __host__ __device__ unsigned long long size() const { return n; }
  __host__ __device__ state_type init(unsigned long long) const { return {}; }
  __host__ __device__ float value(state_type&, unsigned long long i) const {
    return a * x[i] + y[i];
  }
};

}  // namespace

int main() {
  int devices = 0;
  if (cudaGetDeviceCount(&devices) != cudaSuccess || devices == 0) {
    std::printf("no CUDA device present\n");
    return 77;
  }
  const int n = 100000;
  std::vector<float> x(n), y(n, 1.0f);
  for (int i = 0; i < n; ++i) x[i] = static_cast<float>(i % 100);

  float *dx = nullptr, *dy = nullptr, *dout = nullptr;
  cudaMalloc(&dx, n * sizeof(float));
  cudaMalloc(&dy, n * sizeof(float));
  cudaMalloc(&dout, n * sizeof(float));
  cudaMemcpy(dx, x.data(), n * sizeof(float), cudaMemcpyHostToDevice);
  cudaMemcpy(dy, y.data(), n * sizeof(float), cudaMemcpyHostToDevice);

  zazavid::exec::walk({256, 256}, axpy{dout, dx, dy, 2.0f, static_cast<unsigned long long>(n)});
  const float sum = zazavid::dbuff_sum(dout, n);  // waits for the walk; a fixed summation order

  std::vector<float> out(n);
  cudaMemcpy(out.data(), dout, n * sizeof(float), cudaMemcpyDeviceToHost);
  cudaFree(dx);
  cudaFree(dy);
  cudaFree(dout);
  if (zazavid::cuda_errortrap("axpy_and_sum") != 0) return 1;

  // Every value here is a whole number and every partial sum below 2^24, so the device's sum
  // and the host's are exact and equal.
  double host = 0;
  for (int i = 0; i < n; ++i) host += 2.0 * x[i] + y[i];
  std::printf("out[0..3] = %g %g %g %g\n", out[0], out[1], out[2], out[3]);
  std::printf("sum %.0f, host %.0f: %s\n", sum, host, sum == host ? "equal" : "DIFFERENT");
  return sum == host ? 0 : 1;
}
