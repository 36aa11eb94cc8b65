// The cube decomposition: points, tetrahedra, volumes and signs.
#include <cmath>
#include <limits>

#include "tests/support/test_support.hpp"
#include "zazavid/fractallevelset/zolcufracls_misc.hpp"
#include "zazavid/fractallevelset/zolcufracls_mtcube.hpp"

namespace {

using zazavid::cuvec3f;
using zazavid::fractallevelset::isignf;
using zazavid::fractallevelset::mtcube;
using zazavid::fractallevelset::tetrahedron;

mtcube box(cuvec3f lo, cuvec3f hi) {
  mtcube c;
  c.corner0 = lo;
  c.corner1 = hi;
  return c;
}

void expect_point(const cuvec3f& v, float x, float y, float z) {
  EXPECT_EQ(v.x, x);
  EXPECT_EQ(v.y, y);
  EXPECT_EQ(v.z, z);
}

TEST(Isignf, SignsOfEdgeValues) {
  struct {
    float x;
    int want;
  } cases[] = {
      {-0.0f, 0},  {0.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}, {-1e-30f, -1},
      {1e-30f, 1}, {std::numeric_limits<float>::infinity(), 1}, {-3.0f, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(isignf(c.x), c.want) << c.x;
}

TEST(Mtcube, DefaultsAndOutOfRangeIndices) {
  mtcube c;
  expect_point(c.corner0, 0, 0, 0);
  expect_point(c.corner1, 0, 0, 0);
  for (float v : c.f) EXPECT_EQ(v, 0.0f);
  c = box(cuvec3f(1, 2, 3), cuvec3f(4, 5, 6));
  for (int i : {-1, 15, 1000}) expect_point(c.get_point(i), 0, 0, 0);
  for (int i : {-1, 24}) {
    tetrahedron t = c.get_tetrahedron(i);
    for (const cuvec3f& p : t.p) expect_point(p, 0, 0, 0);
    EXPECT_EQ(t.volume(), 0.0f);
    EXPECT_EQ(t.volume_sign(), 0);
  }
}

TEST(Mtcube, PointTableOfAnUnevenBox) {
  const mtcube c = box(cuvec3f(1, 2, 4), cuvec3f(8, 16, 32));
  expect_point(c.get_point(0), 1, 2, 4);
  expect_point(c.get_point(2), 8, 16, 4);
  expect_point(c.get_point(7), 1, 16, 32);
  expect_point(c.get_point(8), 4.5f, 9, 18);
  expect_point(c.get_point(9), 4.5f, 2, 18);
  expect_point(c.get_point(10), 4.5f, 16, 18);
  expect_point(c.get_point(11), 1, 9, 18);
  expect_point(c.get_point(12), 8, 9, 18);
  expect_point(c.get_point(13), 4.5f, 9, 4);
  expect_point(c.get_point(14), 4.5f, 9, 32);
}

TEST(Mtcube, TetrahedraUseTheTablePointsBitForBit) {
  // Rows of the decomposition table: the centre, a face centre, two neighbouring corners.
  const int rows[24][4] = {
      {8, 9, 0, 1},   {8, 9, 1, 5},   {8, 9, 5, 4},   {8, 9, 4, 0},   {8, 10, 2, 3},
      {8, 10, 3, 7},  {8, 10, 7, 6},  {8, 10, 6, 2},  {8, 11, 3, 0},  {8, 11, 0, 4},
      {8, 11, 4, 7},  {8, 11, 7, 3},  {8, 12, 1, 2},  {8, 12, 2, 6},  {8, 12, 6, 5},
      {8, 12, 5, 1},  {8, 13, 1, 0},  {8, 13, 0, 3},  {8, 13, 3, 2},  {8, 13, 2, 1},
      {8, 14, 5, 6},  {8, 14, 6, 7},  {8, 14, 7, 4},  {8, 14, 4, 5},
  };
  mtcube c = box(cuvec3f(-1.5f, 0.25f, 3), cuvec3f(2, 7.75f, 3.5f));
  for (int k = 0; k < 15; ++k) c.f[k] = 100.0f + k;
  for (int i = 0; i < 24; ++i) {
    const tetrahedron t = c.get_tetrahedron(i);
    const auto fe = c.get_feinds(i);
    for (int k = 0; k < 4; ++k) {
      const cuvec3f want = c.get_point(rows[i][k]);
      expect_point(t.p[k], want.x, want.y, want.z);
      EXPECT_EQ(fe.ind[k], rows[i][k]) << "tetrahedron " << i;
      EXPECT_EQ(fe.f[k], 100.0f + rows[i][k]) << "tetrahedron " << i;
    }
  }
  const auto out = c.get_feinds(24);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(out.ind[k], 0);
    EXPECT_EQ(out.f[k], 100.0f) << "outside the table every value is f[0]";
  }
}

TEST(Mtcube, VolumesAndSignsFollowTheBoxOrientation) {
  struct {
    cuvec3f lo, hi;
    float each;  // every tetrahedron's volume
    int sign;
  } cases[] = {
      {cuvec3f(0, 0, 0), cuvec3f(1, 1, 1), 0.041666668f, 1},
      {cuvec3f(0, 0, 0), cuvec3f(2, 3, 4), 1.0f, 1},
      {cuvec3f(2, 0, 0), cuvec3f(0, 3, 4), -1.0f, -1},   // one axis reversed
      {cuvec3f(2, 3, 0), cuvec3f(0, 0, 4), 1.0f, 1},     // two axes reversed
      {cuvec3f(2, 3, 4), cuvec3f(0, 0, 0), -1.0f, -1},   // all three reversed
      {cuvec3f(0, 0, 5), cuvec3f(2, 3, 5), 0.0f, 0},     // no extent along z
  };
  for (const auto& c : cases) {
    const mtcube m = box(c.lo, c.hi);
    float total = 0.0f;
    for (int i = 0; i < 24; ++i) {
      tetrahedron t = m.get_tetrahedron(i);
      EXPECT_FLOAT_EQ(t.volume(), c.each) << "tetrahedron " << i;
      EXPECT_EQ(t.volume_sign(), c.sign) << "tetrahedron " << i;
      total += t.volume();
    }
    EXPECT_FLOAT_EQ(total, 24.0f * c.each);
  }
  tetrahedron unit = box(cuvec3f(0, 0, 0), cuvec3f(1, 1, 1)).get_tetrahedron(5);
  EXPECT_EQ(unit.volume(), 0.041666668f) << "single precision, times the float nearest 1/6";
}

__global__ void cube_volumes_kf(mtcube c, float* vol, int* sign) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < 24) {
    tetrahedron t = c.get_tetrahedron(i);
    vol[i] = t.volume();
    sign[i] = t.volume_sign();
  }
}

TEST(Mtcube, DeviceComputesTheSameDecomposition) {
  ZAZAVID_REQUIRE_DEVICE();
  const mtcube c = box(cuvec3f(0, 0, 0), cuvec3f(2, 3, 4));
  float* vol = nullptr;
  int* sign = nullptr;
  cudaMalloc(&vol, 24 * sizeof(float));
  cudaMalloc(&sign, 24 * sizeof(int));
  zazavid::launch(cube_volumes_kf, 2, 16, c, vol, sign);
  cudaDeviceSynchronize();
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  float v[24];
  int s[24];
  cudaMemcpy(v, vol, sizeof v, cudaMemcpyDeviceToHost);
  cudaMemcpy(s, sign, sizeof s, cudaMemcpyDeviceToHost);
  cudaFree(vol);
  cudaFree(sign);
  for (int i = 0; i < 24; ++i) {
    EXPECT_FLOAT_EQ(v[i], 1.0f);
    EXPECT_EQ(s[i], 1);
  }
}

}  // namespace
