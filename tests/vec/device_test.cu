// The value types in device code: a kernel runs the same operations as the host over a batch of
// inputs, and the results agree up to the last bits that fused multiply-add may change.
#include <cmath>
#include <vector>

#include "tests/support/test_support.hpp"
#include "tests/vec/vec_test_util.hpp"

namespace {

using namespace zazavid;

struct results {
  cuvec3f unit;
  cumat3f prod, inv3, rot;
  cumat4f inv4;
  cumat3 rotd;
  cumat2 rot2;
  cuvec4i wrapped;
  float det4;
};

__host__ __device__ results compute(const cumat3f& a, const cumat4f& b, int i) {
  results r;
  r.unit = cuvec3f_normalize(cuvec3f(a.m[0], a.m[1], a.m[2]));
  r.prod = a * a.transpose();
  r.inv3 = a.inverse();
  r.rot = rotmat_from_axisangle(cuvec3f(a.m[3], a.m[4], a.m[5]), a.m[6]);
  r.inv4 = b.inverse();
  r.det4 = b.det();
  r.rotd = rotmat_from_axisangle(cuvec3(a.m[3], a.m[4], a.m[5]), static_cast<double>(a.m[6]));
  r.rot2 = cumat2_rot_from_angle(0.1 * i);
  r.wrapped =
      cuvec4i(2147483647, -2147483647 - 1, i, 7) * cuvec4i(2, 1, 3, -1) + cuvec4i(i, 0, 0, 0);
  return r;
}

__global__ void compute_kf(const cumat3f* a, const cumat4f* b, results* out, int n) {
  const int stride = blockDim.x * gridDim.x;
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += stride) {
    out[i] = compute(a[i], b[i], i);
  }
}

template <int K, class T>
void expect_close(const T (&got)[K], const T (&want)[K], double rel, int i, const char* what) {
  for (int k = 0; k < K; ++k) {
    EXPECT_NEAR(got[k], want[k], rel * (1.0 + std::fabs(static_cast<double>(want[k]))))
        << what << " input " << i << " position " << k;
  }
}

TEST(VecDevice, KernelAgreesWithHost) {
  ZAZAVID_REQUIRE_DEVICE();
  const int n = 300;
  std::vector<cumat3f> a(n);
  std::vector<cumat4f> b(n);
  for (int i = 0; i < n; ++i) {
    a[i] = vec_test::sample<cumat3f>(i);
    b[i] = vec_test::sample<cumat4f>(1000 + i);
  }
  cumat3f* da = nullptr;
  cumat4f* db = nullptr;
  results* dout = nullptr;
  ASSERT_EQ(cudaMalloc(&da, n * sizeof(cumat3f)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&db, n * sizeof(cumat4f)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&dout, n * sizeof(results)), cudaSuccess);
  cudaMemcpy(da, a.data(), n * sizeof(cumat3f), cudaMemcpyHostToDevice);
  cudaMemcpy(db, b.data(), n * sizeof(cumat4f), cudaMemcpyHostToDevice);
  zazavid::launch(compute_kf, 2, 64, da, db, dout, n);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  std::vector<results> got(n);
  cudaMemcpy(got.data(), dout, n * sizeof(results), cudaMemcpyDeviceToHost);
  cudaFree(da);
  cudaFree(db);
  cudaFree(dout);

  for (int i = 0; i < n; ++i) {
    const results want = compute(a[i], b[i], i);
    const results& g = got[i];
    const float u[3] = {g.unit.x, g.unit.y, g.unit.z},
                uw[3] = {want.unit.x, want.unit.y, want.unit.z};
    expect_close(u, uw, 1e-6, i, "normalize");
    expect_close(g.prod.m, want.prod.m, 1e-6, i, "product");
    expect_close(g.inv3.m, want.inv3.m, 1e-4, i, "3x3 inverse");
    expect_close(g.rot.m, want.rot.m, 1e-6, i, "rotation");
    expect_close(g.rotd.m, want.rotd.m, 1e-6, i, "double rotation");
    expect_close(g.rot2.m, want.rot2.m, 1e-7, i, "2x2 rotation");
    EXPECT_NEAR(g.det4, want.det4, 1e-5) << i;
    if (std::fabs(want.det4) > 1e-3f) expect_close(g.inv4.m, want.inv4.m, 1e-3, i, "4x4 inverse");
    EXPECT_EQ(vec_test::comps(g.wrapped), vec_test::comps(want.wrapped)) << i;
  }
}

}  // namespace
