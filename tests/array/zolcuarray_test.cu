#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/support/test_support.hpp"
#include "zazavid/array/zolcuarray.hpp"

namespace {

using zazavid::cuarray;

cuarray<float> make(const std::vector<float>& v) {
  cuarray<float> a;
  a.resize(static_cast<int>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) a.data[i] = v[i];
  return a;
}

std::vector<float> contents(const cuarray<float>& a) {
  return a.data == nullptr ? std::vector<float>() : std::vector<float>(a.data, a.data + a.length);
}

// The members of a device copy as host code may see them: through a copy, never a read.
template <typename T>
cuarray<T> header_of(const cuarray<T>* dev) {
  struct {
    int length;
    T* data;
  } h{-7, nullptr};
  EXPECT_EQ(cudaMemcpy(&h, dev, sizeof(h), cudaMemcpyDeviceToHost), cudaSuccess);
  cuarray<T> out;  // carries a device address: reset before it is destroyed
  out.length = h.length;
  out.data = h.data;
  return out;
}

template <typename T>
void forget(cuarray<T>* a) {
  a->length = 0;
  a->data = nullptr;
}

std::vector<float> device_contents(const cuarray<float>* dev) {
  cuarray<float> h = header_of(dev);
  std::vector<float> v(h.length > 0 ? h.length : 0);
  if (!v.empty()) {
    EXPECT_EQ(cudaMemcpy(v.data(), h.data, v.size() * sizeof(float), cudaMemcpyDeviceToHost),
              cudaSuccess);
  }
  forget(&h);
  return v;
}

TEST(CuarrayResize, KeepsGrowsShrinksAndEmpties) {
  struct Case {
    std::vector<float> start;
    int n;
    std::vector<float> want;
  };
  const Case cases[] = {
      {{1, 2, 3}, 5, {1, 2, 3, 0, 0}},
      {{1, 2, 3}, 2, {1, 2}},
      {{1, 2, 3}, 0, {}},
      {{1, 2, 3}, -5, {}},
      {{}, 4, {0, 0, 0, 0}},
      {{}, -1, {}},
  };
  for (const Case& c : cases) {
    cuarray<float> a = make(c.start);
    a.resize(c.n);
    EXPECT_EQ(contents(a), c.want) << "start size " << c.start.size() << " to " << c.n;
    EXPECT_EQ(a.length, static_cast<int>(c.want.size()));
    if (c.want.empty()) {
      EXPECT_EQ(a.data, nullptr);
    }
  }

  cuarray<float> same = make({4, 5, 6});
  float* before = same.data;
  same.resize(3);
  EXPECT_EQ(same.data, before);
  EXPECT_EQ(contents(same), (std::vector<float>{4, 5, 6}));
}

TEST(CuarrayCopies, AreDeepAndMovesHandTheBufferOver) {
  cuarray<float> a = make({1, 2, 3});
  cuarray<float> b(a);
  ASSERT_NE(b.data, a.data);
  b.data[0] = 9;
  EXPECT_EQ(contents(a), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(contents(b), (std::vector<float>{9, 2, 3}));

  cuarray<float> c = make({7});
  c = a;
  EXPECT_NE(c.data, a.data);
  EXPECT_EQ(contents(c), contents(a));
  c = c;  // self-assignment keeps the buffer
  EXPECT_EQ(contents(c), contents(a));
  c = cuarray<float>();
  EXPECT_EQ(c.data, nullptr);
  EXPECT_EQ(c.length, 0);

  float* owned = a.data;
  cuarray<float> d(static_cast<cuarray<float>&&>(a));
  EXPECT_EQ(d.data, owned);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.length, 0);
  cuarray<float> e;
  e = static_cast<cuarray<float>&&>(d);
  EXPECT_EQ(e.data, owned);
  EXPECT_EQ(d.data, nullptr);
  // Every array here is destroyed at the end: a shared buffer would be released twice.
}

TEST(CuarrayDevice, EmptyArraySendsACountZeroCopy) {
  ZAZAVID_REQUIRE_DEVICE();
  cuarray<float> a;
  cuarray<float>* dev = nullptr;
  EXPECT_EQ(a.device_send(&dev), 1);
  ASSERT_NE(dev, nullptr);
  cuarray<float> h = header_of(dev);
  EXPECT_EQ(h.length, 0);
  EXPECT_EQ(h.data, nullptr);
  forget(&h);
  a.device_free(&dev);
  EXPECT_EQ(dev, nullptr);
  a.device_free(&dev);  // a null handle stays null
  EXPECT_EQ(dev, nullptr);
  a.device_free(nullptr);
}

TEST(CuarrayDevice, EqualLengthReusesTheBufferOtherLengthRebuilds) {
  ZAZAVID_REQUIRE_DEVICE();
  cuarray<float> a = make({1, 2, 3});
  cuarray<float>* dev = nullptr;
  ASSERT_EQ(a.device_send(&dev), 1);
  cuarray<float> first = header_of(dev);
  EXPECT_EQ(first.length, 3);
  EXPECT_EQ(device_contents(dev), (std::vector<float>{1, 2, 3}));

  a.data[1] = 20;
  cuarray<float>* same_handle = dev;
  EXPECT_EQ(a.device_send(&dev), 1);
  cuarray<float> second = header_of(dev);
  EXPECT_EQ(dev, same_handle);
  EXPECT_EQ(second.data, first.data);
  EXPECT_EQ(device_contents(dev), (std::vector<float>{1, 20, 3}));
  forget(&second);

  // The device copy does not follow host changes until the next send.
  a.resize(5);
  a.data[4] = 50;
  EXPECT_EQ(device_contents(dev), (std::vector<float>{1, 20, 3}));
  EXPECT_EQ(a.device_send(&dev), 1);
  EXPECT_EQ(device_contents(dev), (std::vector<float>{1, 20, 3, 0, 50}));

  // A host length of zero always rebuilds, into an empty copy.
  a.resize(0);
  EXPECT_EQ(a.device_send(&dev), 1);
  cuarray<float> third = header_of(dev);
  EXPECT_EQ(third.length, 0);
  EXPECT_EQ(third.data, nullptr);
  forget(&third);
  forget(&first);
  a.device_free(&dev);
  EXPECT_EQ(dev, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(CuarrayDevice, DirectElementCopyAndItsFailure) {
  ZAZAVID_REQUIRE_DEVICE();
  cuarray<float> a = make({5, 6});
  cuarray<float>* dev = nullptr;
  ASSERT_EQ(a._device_send_overwrite(&dev), 1);
  a.data[0] = -5;
  EXPECT_EQ(a._device_send_copy(dev), 1);
  EXPECT_EQ(device_contents(dev), (std::vector<float>{-5, 6}));
  // More elements than the device buffer holds: the copy is refused.
  a.resize(4);
  EXPECT_EQ(a._device_send_copy(dev), -1);
  cudaGetLastError();
  a.device_free(&dev);
}

// A type so large that a buffer of INT_MAX of them can never be allocated.
struct huge {
  char bytes[1 << 20];
};

TEST(CuarrayDevice, FailedBufferAllocationLeavesAReleasableHandle) {
  ZAZAVID_REQUIRE_DEVICE();
  cuarray<huge> a;
  a.resize(1);
  a.length = 2147483647;  // claims far more than exists; only the allocation is reached
  // Leave garbage in freed heap memory, where the emulated device takes its next allocation
  // from: a device object that is never written then holds a count and an address that were
  // never allocated for it.
  std::vector<void*> junk;
  for (int i = 0; i < 32; ++i) {
    junk.push_back(std::malloc(600));
    std::memset(junk.back(), 0x5a, 600);
  }
  for (void* p : junk) std::free(p);
  cuarray<huge>* dev = nullptr;
  EXPECT_EQ(a._device_send_overwrite(&dev), -2);
  cudaGetLastError();
  ASSERT_NE(dev, nullptr);
  cuarray<huge> h = header_of(dev);
  EXPECT_EQ(h.length, 0);
  EXPECT_EQ(h.data, nullptr);
  forget(&h);
  // Later sends and releases free only what was really allocated.
  a.length = 1;
  EXPECT_EQ(a.device_send(&dev), 1);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  a.device_free(&dev);
  EXPECT_EQ(dev, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(CuarraySum, AddsInIndexOrderInSinglePrecision) {
  ZAZAVID_REQUIRE_DEVICE();
  // In index order 1e8 + 1 rounds back to 1e8, so the sum is 0; any other order gives 1.
  cuarray<float> a = make({1e8f, 1.0f, -1e8f});
  float sum = -1;
  const std::string out =
      zazavid_test::capture_stdout([&] { sum = zazavid::test_cuarray_sum(&a); });
  EXPECT_EQ(out, "error: res=1\n");
  EXPECT_EQ(sum, 0.0f);

  cuarray<float> empty;
  zazavid_test::capture_stdout([&] { sum = zazavid::test_cuarray_sum(&empty); });
  EXPECT_EQ(sum, 0.0f);
}

TEST(CuarraySelfCheck, PrintsLengthStatusAndSum) {
  ZAZAVID_REQUIRE_DEVICE();
  EXPECT_EQ(zazavid_test::capture_stdout([] { zazavid::test_cuarray(); }),
            zazavid_test::read_file(zazavid_test::source_path("array/test_cuarray.golden")));
}

}  // namespace
