// libFuzzer target: the counter-based fills at any key, stream, start and length the input names,
// starts near 2^64 included. For each kind of value:
// - a fill of [first, first + n) equals a fill of [first, first + a) followed by one of
//   [first + a, first + n), wherever a splits it (mid-pair and mid-quad included);
// - the host fill and the device fill give the same bits;
// - a fill that would pass 2^64 values fails and leaves the buffer as it was;
// - every value lies in its documented range.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "zazavid/random/counter_fills.hpp"

namespace {

using namespace zazavid;
using namespace zazavid::random;

[[noreturn]] void fault(const char* kind, const char* what, uint64_t first, long long n) {
  std::fprintf(stderr, "fuzz_counter_fills: %s: %s (first %llu, n %lld)\n", kind, what,
               static_cast<unsigned long long>(first), n);
  std::abort();
}

template <typename T, typename Host, typename Device, typename InRange>
void check(const char* kind, Host host, Device device, InRange in_range, long long n, long long a,
           uint64_t first) {
  const bool fits = n == 0 || first <= UINT64_MAX - static_cast<uint64_t>(n - 1);
  std::vector<T> whole(static_cast<size_t>(n) + 1), split(static_cast<size_t>(n) + 1);
  std::memset(whole.data(), 0x5a, sizeof(T) * whole.size());
  const std::vector<T> untouched = whole;
  const int got = host(whole.data(), n, first);
  if (!fits) {
    if (got != veroz_failure) fault(kind, "a fill past 2^64 values succeeded", first, n);
    if (std::memcmp(whole.data(), untouched.data(), sizeof(T) * whole.size()) != 0) {
      fault(kind, "a refused fill wrote to the buffer", first, n);
    }
    return;
  }
  if (got != veroz_success) fault(kind, "the host fill failed", first, n);
  if (std::memcmp(&whole[n], &untouched[n], sizeof(T)) != 0) {
    fault(kind, "the fill wrote past its end", first, n);
  }
  for (long long i = 0; i < n; ++i) {
    if (!in_range(whole[i])) fault(kind, "a value out of its range", first, n);
  }
  if (host(split.data(), a, first) != veroz_success ||
      host(split.data() + a, n - a, first + static_cast<uint64_t>(a)) != veroz_success ||
      std::memcmp(whole.data(), split.data(), sizeof(T) * n) != 0) {
    fault(kind, "a split fill differs from the whole one", first, n);
  }
  T* dev = nullptr;
  if (n > 0) {
    if (cudaMalloc(&dev, sizeof(T) * n) != cudaSuccess) fault(kind, "cudaMalloc failed", first, n);
  }
  std::vector<T> from_device(static_cast<size_t>(n) + 1);
  if (device(dev, n, first) != veroz_success) fault(kind, "the device fill failed", first, n);
  if (n > 0) {
    cudaMemcpy(from_device.data(), dev, sizeof(T) * n, cudaMemcpyDeviceToHost);
    cudaFree(dev);
  }
  if (std::memcmp(whole.data(), from_device.data(), sizeof(T) * n) != 0) {
    fault(kind, "the device fill differs from the host one", first, n);
  }
}

uint64_t take64(const uint8_t* d, size_t size, size_t at) {
  uint64_t v = 0;
  for (size_t b = 0; b < 8; ++b)
    v |= static_cast<uint64_t>(at + b < size ? d[at + b] : 0) << (8 * b);
  return v;
}

}  // namespace

// Input: byte 0 the kind (0 to 5), bytes 1-2 the length (0 to 4095), bytes 3-4 the split point,
// byte 5 where the start is (0: anywhere, 1: within 4096 of 2^64, 2: small), bytes 6-13 the
// start, 14-21 the key, 22-29 the stream, 30-37 randint's bounds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const long long n = (data[1] | data[2] << 8) % 4096;
  const long long a = n == 0 ? 0 : (data[3] | data[4] << 8) % (n + 1);
  uint64_t first = take64(data, size, 6);
  if (data[5] % 3 == 1) first = UINT64_MAX - first % 4096;
  if (data[5] % 3 == 2) first %= 65536;
  const uint64_t key = take64(data, size, 14), stream = take64(data, size, 22);
  const uint64_t bounds = take64(data, size, 30);
  const int low = static_cast<int>(static_cast<uint32_t>(bounds));
  const int high = static_cast<int>(static_cast<uint32_t>(bounds >> 32));
  const int lo = low < high ? low : high, hi = low < high ? high : low;

  // The fills of one kind with this key and stream, as check takes them.
  const auto fills = [&](auto host, auto device) {
    return std::make_pair(
        [=](auto* b, long long m, uint64_t f) { return host(b, m, key, stream, f); },
        [=](auto* b, long long m, uint64_t f) { return device(b, m, key, stream, f); });
  };
  switch (data[0] % 6) {
    case 0: {
      const auto f = fills(hbuff_counter_randui32, dbuff_counter_randui32);
      check<uint32_t>(
          "randui32", f.first, f.second, [](uint32_t) { return true; }, n, a, first);
      break;
    }
    case 1: {
      const auto f = fills(hbuff_counter_randf, dbuff_counter_randf);
      check<float>(
          "randf", f.first, f.second, [](float v) { return v >= 0.0f && v <= 1.0f - 0x1p-24f; }, n,
          a, first);
      break;
    }
    case 2: {
      const auto f = fills(hbuff_counter_rand, dbuff_counter_rand);
      check<double>(
          "rand", f.first, f.second, [](double v) { return v >= 0.0 && v <= 1.0 - 0x1p-53; }, n, a,
          first);
      break;
    }
    case 3: {
      const auto f = fills(hbuff_counter_randnf, dbuff_counter_randnf);
      check<float>(
          "randnf", f.first, f.second, [](float v) { return std::fabs(v) <= 5.77f; }, n, a, first);
      break;
    }
    case 4: {
      const auto f = fills(hbuff_counter_randn, dbuff_counter_randn);
      check<double>(
          "randn", f.first, f.second, [](double v) { return std::fabs(v) <= 8.58; }, n, a, first);
      break;
    }
    default:
      check<int>(
          "randint",
          [&](int* b, long long m, uint64_t f) {
            return hbuff_counter_randint(b, m, low, high, key, stream, f);
          },
          [&](int* b, long long m, uint64_t f) {
            return dbuff_counter_randint(b, m, low, high, key, stream, f);
          },
          [&](int v) { return v >= lo && v <= hi; }, n, a, first);
      break;
  }
  return 0;
}
