// The complex types in device code: a kernel evaluates the operations over a batch of inputs
// and agrees with the host up to the last bits that fused multiply-add may change.
#include <vector>

#include "tests/math/comp_test_util.hpp"
#include "tests/support/test_support.hpp"

namespace {

using zazavid::cmp::cucomp128;
using zazavid::cmp::cucomp64;

constexpr int kOps = 12;

template <class C>
__host__ __device__ void evaluate(const C& z, C* out) {
  const C w(z.im, z.re);
  C a = z;
  a *= a;
  out[0] = a;
  out[1] = z / w;
  out[2] = exp(z);
  out[3] = log(z);
  out[4] = pow(z, w);
  out[5] = sin(z);
  out[6] = cos(z);
  out[7] = tan(z);
  out[8] = sinh(z);
  out[9] = cosh(z);
  out[10] = tanh(z);
  out[11] = csgn(z) + C(z.arg(), z.mag());
}

template <class C>
__global__ void evaluate_kf(const C* in, C* out, int n) {
  const int stride = blockDim.x * gridDim.x;
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += stride) {
    evaluate(in[i], out + kOps * i);
  }
}

template <class C>
void check_kernel_agrees_with_host() {
  using R = decltype(C().re);
  const int n = 200;
  std::vector<C> in(n);
  for (int i = 0; i < n; ++i) in[i] = C(R(-2.5 + 0.025 * i), R(1.7 - 0.031 * i));
  C* din = nullptr;
  C* dout = nullptr;
  ASSERT_EQ(cudaMalloc(&din, n * sizeof(C)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&dout, kOps * n * sizeof(C)), cudaSuccess);
  cudaMemcpy(din, in.data(), n * sizeof(C), cudaMemcpyHostToDevice);
  zazavid::launch(evaluate_kf<C>, 3, 32, static_cast<const C*>(din), dout, n);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  std::vector<C> got(kOps * n);
  cudaMemcpy(got.data(), dout, kOps * n * sizeof(C), cudaMemcpyDeviceToHost);
  cudaFree(din);
  cudaFree(dout);
  for (int i = 0; i < n; ++i) {
    C want[kOps];
    evaluate(in[i], want);
    for (int k = 0; k < kOps; ++k) {
      EXPECT_TRUE(comp_test::near(got[kOps * i + k], comp_test::ref(want[k]), 64))
          << "input " << i << " operation " << k;
    }
  }
}

TEST(CompDevice, KernelAgreesWithHost) {
  ZAZAVID_REQUIRE_DEVICE();
  check_kernel_agrees_with_host<cucomp128>();
  check_kernel_agrees_with_host<cucomp64>();
}

}  // namespace
