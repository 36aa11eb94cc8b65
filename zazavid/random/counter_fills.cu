#include <cstdio>
#include <type_traits>
#include <utility>

#include "zazavid/random/counter_fills.hpp"
#include "zazavid/util/veroz_exec.hpp"

namespace zazavid {
namespace random {

namespace {

// Philox blocks per walk element: eight, so the multiplies run eight lanes wide where the
// execution layer hands the walk an 8-lane ISA.
constexpr int group_blocks = 8;

// A fill of n values from index first, split on groups of P values (group_blocks Philox blocks):
// `head` values up to the first group boundary, `ngroups` whole groups from block `block0`, then
// `tail` values. Whole groups are computed one per walk element (all of their blocks' words
// used); the few values at the two ends one per element, from their own block.
struct fill_plan {
  unsigned long long head, ngroups, tail;
  uint64_t block0;
};

template <int P>
__host__ __device__ inline fill_plan plan_fill(long long n, uint64_t first) {
  const unsigned long long count = static_cast<unsigned long long>(n);
  const unsigned long long r = first % P;
  unsigned long long head = r != 0 ? P - r : 0;
  if (head > count) head = count;
  const unsigned long long rest = count - head;
  const uint64_t group0 = first / P + (r != 0 ? 1 : 0);
  return fill_plan{head, rest / P, rest % P, group0 * group_blocks};
}

// n >= 0, a buffer when there is something to write, and first + n <= 2^64.
template <typename T>
__host__ __device__ inline bool valid_fill(const T* buf, long long n, uint64_t first) {
  if (n < 0) return false;
  if (n == 0) return true;
  if (buf == nullptr) return false;
  return first == 0 || static_cast<uint64_t>(n) <= 0 - first;
}

// The values of group_blocks consecutive Philox blocks.
template <typename K>
using group_of = detail::counter_group<typename K::value_type, K::per_block * group_blocks>;

// Kinds that convert eight blocks at once in lanes (make_x8); the others go block by block.
template <typename K, typename Isa, typename = void>
struct has_make_x8 : std::false_type {};
template <typename K, typename Isa>
struct has_make_x8<K, Isa,
                   std::void_t<decltype(std::declval<const K&>().make_x8(
                       Isa{}, std::declval<simd::u32x8<Isa> (&)[4]>(),
                       static_cast<typename K::value_type*>(nullptr)))>> : std::true_type {};

// Whole groups: element g stores the values of blocks block0 + group_blocks g onwards.
template <typename K>
struct group_walk {
  using state_type = exec::no_state;
  using value_type = group_of<K>;
  value_type* out;
  unsigned long long ngroups;
  uint64_t block0, key, stream;
  K kind;
  __host__ __device__ unsigned long long size() const { return ngroups; }
  __host__ __device__ state_type init(unsigned long long) const { return state_type{}; }
  template <typename Isa>
  __host__ __device__ __forceinline__ value_type value(state_type&, unsigned long long g,
                                                       Isa isa) const {
    static_assert(group_blocks == 8, "groups are computed eight blocks at a time");
    simd::u32x8<Isa> x[4];
    detail::counter_blocks_x8(isa, key, stream, block0 + group_blocks * g, x);
    value_type v;
    if constexpr (has_make_x8<K, Isa>::value) {
      kind.make_x8(isa, x, v.v);
    } else {
      uint32_t w[4][8];
      for (int q = 0; q < 4; ++q) simd::store(isa, x[q], w[q]);
      for (int j = 0; j < group_blocks; ++j) {
        const typename K::group one = kind.make(philox4x32_ctr{{w[0][j], w[1][j], w[2][j], w[3][j]}});
        for (int q = 0; q < K::per_block; ++q) v.v[j * K::per_block + q] = one.v[q];
      }
    }
    return v;
  }
};

// The values before the first whole block and after the last: element e < head is buffer
// element e, the others the last `tail` elements.
template <typename K>
struct ends_walk {
  using state_type = exec::no_state;
  typename K::value_type* buf;
  unsigned long long head, tail, n;
  uint64_t first, key, stream;
  K kind;
  __host__ __device__ unsigned long long size() const { return head + tail; }
  __host__ __device__ state_type init(unsigned long long) const { return state_type{}; }
  __host__ __device__ void visit(state_type&, unsigned long long e) const {
    const unsigned long long pos = e < head ? e : n - tail + (e - head);
    buf[pos] = detail::counter_value(kind, key, stream, first + pos);
  }
};

template <typename K>
struct fill_walks {
  group_walk<K> groups;
  ends_walk<K> ends;
};

template <typename K>
__host__ __device__ inline fill_walks<K> make_walks(const K& kind, typename K::value_type* buf,
                                                    long long n, uint64_t key, uint64_t stream,
                                                    uint64_t first) {
  const fill_plan p = plan_fill<K::per_block * group_blocks>(n, first);
  using G = group_of<K>;
  return fill_walks<K>{
      group_walk<K>{reinterpret_cast<G*>(buf + p.head), p.ngroups, p.block0, key, stream, kind},
      ends_walk<K>{buf, p.head, p.tail, static_cast<unsigned long long>(n), first, key, stream,
                   kind}};
}

// Launch shape of a fill: 256 threads per block and up to 4096 blocks (about a thread per
// group of values up to 2^20 groups). The values do not depend on it.
exec::shape fill_shape(unsigned long long ngroups) {
  constexpr unsigned long long threads = 256, max_blocks = 4096;
  unsigned long long blocks = (ngroups + threads - 1) / threads;
  if (blocks < 1) blocks = 1;
  if (blocks > max_blocks) blocks = max_blocks;
  return exec::shape{static_cast<unsigned int>(blocks), static_cast<unsigned int>(threads)};
}

template <typename K>
__device__ inline void fill_kernel_body(const K& kind, typename K::value_type* buf, long long n,
                                        uint64_t key, uint64_t stream, uint64_t first) {
  if (!valid_fill(buf, n, first)) return;
  const fill_walks<K> w = make_walks(kind, buf, n, key, stream, first);
  exec::walk_thread(w.groups);
  exec::walk_thread(w.ends);
}

template <typename K>
int device_fill(const char* name, const K& kind, typename K::value_type* buf, long long n,
                uint64_t key, uint64_t stream, uint64_t first) {
  if (!valid_fill(buf, n, first)) return veroz_failure;
  if (n == 0) return veroz_success;
  const fill_walks<K> w = make_walks(kind, buf, n, key, stream, first);
  if (w.groups.size() > 0) exec::walk(fill_shape(w.groups.size()), w.groups);
  if (w.ends.size() > 0) exec::walk(exec::shape{1, 32}, w.ends);
  cudaDeviceSynchronize();
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) {
    std::printf("%s: cuda error %s\n", name, cudaGetErrorString(err));
    return veroz_failure;
  }
  return veroz_success;
}

template <typename K>
int host_fill(const K& kind, typename K::value_type* buf, long long n, uint64_t key,
              uint64_t stream, uint64_t first) {
  if (!valid_fill(buf, n, first)) return veroz_failure;
  if (n == 0) return veroz_success;
  const fill_walks<K> w = make_walks(kind, buf, n, key, stream, first);
  if (w.groups.size() > 0 && !exec::host_walk(fill_shape(w.groups.size()), w.groups)) {
    return veroz_failure;
  }
  exec::no_state s;
  for (unsigned long long e = 0; e < w.ends.size(); ++e) w.ends.visit(s, e);
  return veroz_success;
}

using detail::counter_rand_kind;
using detail::counter_randf_kind;
using detail::counter_randint_kind;
using detail::counter_randn_kind;
using detail::counter_randnf_kind;
using detail::counter_ui32_kind;

}  // namespace

int dbuff_counter_randui32(uint32_t* buf, long long n, uint64_t key, uint64_t stream,
                           uint64_t first) {
  return device_fill("dbuff_counter_randui32", counter_ui32_kind{}, buf, n, key, stream, first);
}
int dbuff_counter_randf(float* buf, long long n, uint64_t key, uint64_t stream, uint64_t first) {
  return device_fill("dbuff_counter_randf", counter_randf_kind{}, buf, n, key, stream, first);
}
int dbuff_counter_rand(double* buf, long long n, uint64_t key, uint64_t stream, uint64_t first) {
  return device_fill("dbuff_counter_rand", counter_rand_kind{}, buf, n, key, stream, first);
}
int dbuff_counter_randnf(float* buf, long long n, uint64_t key, uint64_t stream, uint64_t first) {
  return device_fill("dbuff_counter_randnf", counter_randnf_kind{}, buf, n, key, stream, first);
}
int dbuff_counter_randn(double* buf, long long n, uint64_t key, uint64_t stream, uint64_t first) {
  return device_fill("dbuff_counter_randn", counter_randn_kind{}, buf, n, key, stream, first);
}
int dbuff_counter_randint(int* buf, long long n, int low, int high, uint64_t key, uint64_t stream,
                          uint64_t first) {
  return device_fill("dbuff_counter_randint", counter_randint_kind::of(low, high), buf, n, key,
                     stream, first);
}

int hbuff_counter_randui32(uint32_t* buf, long long n, uint64_t key, uint64_t stream,
                           uint64_t first) {
  return host_fill(counter_ui32_kind{}, buf, n, key, stream, first);
}
int hbuff_counter_randf(float* buf, long long n, uint64_t key, uint64_t stream, uint64_t first) {
  return host_fill(counter_randf_kind{}, buf, n, key, stream, first);
}
int hbuff_counter_rand(double* buf, long long n, uint64_t key, uint64_t stream, uint64_t first) {
  return host_fill(counter_rand_kind{}, buf, n, key, stream, first);
}
int hbuff_counter_randnf(float* buf, long long n, uint64_t key, uint64_t stream, uint64_t first) {
  return host_fill(counter_randnf_kind{}, buf, n, key, stream, first);
}
int hbuff_counter_randn(double* buf, long long n, uint64_t key, uint64_t stream, uint64_t first) {
  return host_fill(counter_randn_kind{}, buf, n, key, stream, first);
}
int hbuff_counter_randint(int* buf, long long n, int low, int high, uint64_t key, uint64_t stream,
                          uint64_t first) {
  return host_fill(counter_randint_kind::of(low, high), buf, n, key, stream, first);
}

__global__ void dbuff_counter_randui32_kf(uint32_t* buf, long long n, uint64_t key, uint64_t stream,
                                          uint64_t first) {
  fill_kernel_body(counter_ui32_kind{}, buf, n, key, stream, first);
}
__global__ void dbuff_counter_randf_kf(float* buf, long long n, uint64_t key, uint64_t stream,
                                       uint64_t first) {
  fill_kernel_body(counter_randf_kind{}, buf, n, key, stream, first);
}
__global__ void dbuff_counter_rand_kf(double* buf, long long n, uint64_t key, uint64_t stream,
                                      uint64_t first) {
  fill_kernel_body(counter_rand_kind{}, buf, n, key, stream, first);
}
__global__ void dbuff_counter_randnf_kf(float* buf, long long n, uint64_t key, uint64_t stream,
                                        uint64_t first) {
  fill_kernel_body(counter_randnf_kind{}, buf, n, key, stream, first);
}
__global__ void dbuff_counter_randn_kf(double* buf, long long n, uint64_t key, uint64_t stream,
                                       uint64_t first) {
  fill_kernel_body(counter_randn_kind{}, buf, n, key, stream, first);
}
__global__ void dbuff_counter_randint_kf(int* buf, long long n, int low, int high, uint64_t key,
                                         uint64_t stream, uint64_t first) {
  fill_kernel_body(counter_randint_kind::of(low, high), buf, n, key, stream, first);
}

}  // namespace random
}  // namespace zazavid
