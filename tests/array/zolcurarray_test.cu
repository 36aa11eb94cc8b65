#include <vector>

#include "tests/support/test_support.hpp"
#include "zazavid/array/zolcurarray.hpp"
#include "zazavid/math/veroz_common.hpp"

namespace {

using zazavid::curarray;

// A curarray<int> of n empty arrays, freed at the end of the test.
struct arrays {
  curarray<int> a;
  explicit arrays(int n) {
    a.N = n;
    a.sizes = new int[n];
    a.hostarrays = new int*[n];
    a.devarrays = new int*[n];
    for (int i = 0; i < n; ++i) {
      a.sizes[i] = 0;
      a.hostarrays[i] = nullptr;
      a.devarrays[i] = nullptr;
    }
  }
  ~arrays() { zazavid::curarray_free(&a); }
  std::vector<int> host(int i) const {
    return a.hostarrays[i] == nullptr
               ? std::vector<int>()
               : std::vector<int>(a.hostarrays[i], a.hostarrays[i] + a.sizes[i]);
  }
  void set(int i, const std::vector<int>& v) {
    zazavid::curarray_resize(&a, i, static_cast<int>(v.size()));
    for (size_t k = 0; k < v.size(); ++k) a.hostarrays[i][k] = v[k];
  }
};

// The device copy's tables as host code sees them, through copies.
struct device_view {
  std::vector<int> sizes;
  std::vector<int*> addresses;
  std::vector<std::vector<int>> values;
};

device_view view(const curarray<int>& a) {
  curarray<int> h;
  EXPECT_EQ(cudaMemcpy(&h, a.devptr, sizeof(h), cudaMemcpyDeviceToHost), cudaSuccess);
  device_view v;
  v.sizes.resize(h.N);
  v.addresses.resize(h.N);
  cudaMemcpy(v.sizes.data(), h.sizes, sizeof(int) * h.N, cudaMemcpyDeviceToHost);
  cudaMemcpy(v.addresses.data(), h.devarrays, sizeof(int*) * h.N, cudaMemcpyDeviceToHost);
  EXPECT_EQ(h.N, a.N);
  EXPECT_EQ(h.devptr, nullptr);
  EXPECT_EQ(h.hostarrays, nullptr);
  for (int i = 0; i < h.N; ++i) {
    std::vector<int> vals(v.sizes[i] > 0 ? v.sizes[i] : 0);
    if (!vals.empty()) {
      EXPECT_EQ(cudaMemcpy(vals.data(), v.addresses[i], sizeof(int) * vals.size(),
                           cudaMemcpyDeviceToHost),
                cudaSuccess);
    }
    v.values.push_back(vals);
  }
  return v;
}

TEST(CurarrayResize, ResizesOneHostArray) {
  struct Case {
    std::vector<int> start;
    int index;
    int n;
    std::vector<int> want;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, 1, 3, {1, 2, 3}},
      {{1, 2, 3}, 1, 5, {1, 2, 3, 0, 0}},
      {{1, 2, 3}, 1, 0, {}},
      {{1, 2, 3}, 1, -2, {}},
      {{1, 2, 3}, 3, 7, {1, 2, 3}},   // index N: nothing happens (array 1 is looked at)
      {{1, 2, 3}, -1, 7, {1, 2, 3}},  // negative index: nothing happens
  };
  for (const Case& c : cases) {
    arrays t(3);
    t.set(1, c.start);
    zazavid::curarray_resize(&t.a, c.index, c.n);
    EXPECT_EQ(t.host(1), c.want) << "index " << c.index << " to " << c.n;
    EXPECT_EQ(t.a.sizes[1], static_cast<int>(c.want.size()));
    if (c.want.empty()) {
      EXPECT_EQ(t.a.hostarrays[1], nullptr);
    }
  }
}

TEST(CurarrayProtocol, PushKernelPullWithChangingSizes) {
  ZAZAVID_REQUIRE_DEVICE();
  arrays t(4);
  t.set(0, {1, 2});
  t.set(1, {3, 4, 5});
  t.set(2, {6});
  zazavid::curarray_device_new(&t.a);
  ASSERT_NE(t.a.devptr, nullptr);
  device_view v0 = view(t.a);
  EXPECT_EQ(v0.sizes, (std::vector<int>{2, 3, 1, 0}));
  EXPECT_EQ(v0.values[1], (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(v0.addresses[3], nullptr);

  // Array 1 changes its count, array 0 only its contents, array 2 is emptied.
  t.a.hostarrays[0][1] = 20;
  zazavid::curarray_resize(&t.a, 1, 4);
  zazavid::curarray_resize(&t.a, 2, 0);
  EXPECT_EQ(zazavid::curarray_push(&t.a), zazavid::veroz_success);
  device_view v1 = view(t.a);
  EXPECT_EQ(v1.sizes, (std::vector<int>{2, 4, 0, 0}));
  EXPECT_EQ(v1.addresses[0], v0.addresses[0]);
  EXPECT_EQ(v1.values[0], (std::vector<int>{1, 20}));
  EXPECT_EQ(v1.values[1], (std::vector<int>{3, 4, 5, 0}));
  EXPECT_EQ(v1.addresses[2], nullptr);
  EXPECT_EQ(t.a.devarrays[2], nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t.a.devarrays[i], v1.addresses[i]) << i;

  // The kernel writes 0..n-1 into every device array; a pull brings it back in place.
  int* host0 = t.a.hostarrays[0];
  int* host1 = t.a.hostarrays[1];
  zazavid::launch(zazavid::test_zolcurarray1_kf1, dim3(3), dim3(1), t.a.devptr);
  EXPECT_EQ(zazavid::curarray_pull(&t.a), zazavid::veroz_success);
  EXPECT_EQ(t.host(0), (std::vector<int>{0, 1}));
  EXPECT_EQ(t.host(1), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(t.a.hostarrays[0], host0);
  EXPECT_EQ(t.a.hostarrays[1], host1);
  EXPECT_EQ(t.a.sizes[2], 0);
  EXPECT_EQ(t.a.hostarrays[2], nullptr);
  EXPECT_EQ(t.a.hostarrays[3], nullptr);

  // A host count that disagrees with the device is replaced by the device's on a pull.
  zazavid::curarray_resize(&t.a, 1, 2);
  EXPECT_EQ(zazavid::curarray_pull(&t.a), zazavid::veroz_success);
  EXPECT_EQ(t.host(1), (std::vector<int>{0, 1, 2, 3}));

  EXPECT_EQ(zazavid::curarray_device_delete(&t.a), zazavid::veroz_success);
  EXPECT_EQ(t.a.device, -1);
  EXPECT_EQ(t.a.devptr, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t.a.devarrays[i], nullptr);
  EXPECT_EQ(zazavid::curarray_device_delete(&t.a), zazavid::veroz_meh);
  EXPECT_EQ(zazavid::curarray_push(&t.a), zazavid::veroz_meh);
  EXPECT_EQ(zazavid::curarray_pull(&t.a), zazavid::veroz_meh);
  EXPECT_EQ(t.host(0), (std::vector<int>{0, 1}));
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// The host's record of where an array lives disagrees with the device table (the same count):
// the push frees the device table's buffer, never the stray address the host recorded, and
// rebuilds the array in a fresh buffer that both sides then name.
TEST(CurarrayProtocol, PushReplacesABufferWhoseRecordedAddressDiffers) {
  ZAZAVID_REQUIRE_DEVICE();
  arrays t(3);
  t.set(0, {1, 2});
  t.set(1, {3, 4, 5});
  t.set(2, {6});
  zazavid::curarray_device_new(&t.a);
  const device_view before = view(t.a);
  int* stray = nullptr;
  ASSERT_EQ(cudaMalloc(&stray, sizeof(int) * 3), cudaSuccess);
  const int marks[3] = {-7, -8, -9};
  cudaMemcpy(stray, marks, sizeof(marks), cudaMemcpyHostToDevice);
  t.a.devarrays[1] = stray;
  t.a.hostarrays[1][0] = 30;

  EXPECT_EQ(zazavid::curarray_push(&t.a), zazavid::veroz_success);
  const device_view after = view(t.a);
  EXPECT_EQ(after.sizes, (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(after.values[1], (std::vector<int>{30, 4, 5}));
  EXPECT_NE(after.addresses[1], stray);
  EXPECT_NE(after.addresses[1], nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.a.devarrays[i], after.addresses[i]) << i;
  EXPECT_EQ(after.addresses[0], before.addresses[0]) << "an agreeing array keeps its buffer";
  EXPECT_EQ(after.addresses[2], before.addresses[2]);
  int back[3] = {};
  EXPECT_EQ(cudaMemcpy(back, stray, sizeof(back), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back[0], -7) << "the stray buffer was written";
  EXPECT_EQ(cudaFree(stray), cudaSuccess) << "the stray buffer was freed by the push";
  if (after.addresses[1] != before.addresses[1]) {
    EXPECT_EQ(cudaFree(before.addresses[1]), cudaErrorInvalidValue)
        << "the device table's old buffer is still allocated";
    cudaGetLastError();
  }
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(CurarrayFree, EmptiesTheObjectAndLeavesNoErrorPending) {
  ZAZAVID_REQUIRE_DEVICE();
  for (bool with_device : {false, true}) {
    arrays t(3);
    t.set(0, {1, 2, 3});
    if (with_device) zazavid::curarray_device_new(&t.a);
    zazavid::curarray_free(&t.a);
    EXPECT_EQ(t.a.device, -1);
    EXPECT_EQ(t.a.devptr, nullptr);
    EXPECT_EQ(t.a.N, 0);
    EXPECT_EQ(t.a.sizes, nullptr);
    EXPECT_EQ(t.a.hostarrays, nullptr);
    EXPECT_EQ(t.a.devarrays, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "with device " << with_device;
  }
}

TEST(CurarraySelfCheck, PrintsSizesAndReturnsZero) {
  ZAZAVID_REQUIRE_DEVICE();
  int result = -1;
  EXPECT_EQ(zazavid_test::capture_stdout([&] { result = zazavid::test_zolcurarray1(); }),
            zazavid_test::read_file(zazavid_test::source_path("array/test_zolcurarray1.golden")));
  EXPECT_EQ(result, 0);
}

}  // namespace
