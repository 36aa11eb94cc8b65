// curarray<T>: N separate arrays of T, each with its own count, kept on the host and mirrored on
// one GPU. The device copy of the object lets a kernel reach every array and its count through
// one pointer. Host changes reach the device through curarray_push, device changes the host
// through curarray_pull.
#pragma once

#include "zazavid/math/veroz_common.hpp"
#include "zazavid/util/veroz_runtime.hpp"

namespace zazavid {

template <typename T>
struct curarray {
  int device;           // GPU of the device copy, -1 when there is none
  curarray<T>* devptr;  // device address of the device copy (null in the device copy itself)
  int N;                // number of arrays
  int* sizes;           // N counts (a device table in the device copy)
  T** hostarrays;       // N host buffers (null in the device copy)
  T** devarrays;        // N device buffer addresses (a device table in the device copy)

  __host__ __device__ curarray()
      : device(-1),
        devptr(nullptr),
        N(0),
        sizes(nullptr),
        hostarrays(nullptr),
        devarrays(nullptr) {}
  // Resets the members and releases nothing: free an object with curarray_free first.
  __host__ __device__ ~curarray() {
    device = -1;
    devptr = nullptr;
    N = 0;
    sizes = nullptr;
    hostarrays = nullptr;
    devarrays = nullptr;
  }
};

static_assert(sizeof(curarray<int>) == 48, "curarray is copied byte for byte to the device");

// Resizes host array i to n elements, keeping the first min(old, n) and zeroing the rest; n <= 0
// releases its buffer. An index outside 0..N-1 or a failed allocation changes nothing.
template <typename T>
void curarray_resize(curarray<T>* a, int i, int n);

// Builds the device copy on the calling thread's current device (replacing an existing one).
template <typename T>
void curarray_device_new(curarray<T>* a);

// Host to device: reallocates the device buffers whose count or address changed, copies every
// host buffer. veroz_success, or veroz_failure when a runtime error was pending afterwards;
// veroz_meh without a device copy.
template <typename T>
int curarray_push(curarray<T>* a);

// Device to host: takes the device counts and buffer addresses, reallocates host buffers whose
// count changed, copies the elements. veroz_success, veroz_failure when any of its error traps
// fired, veroz_meh without a device copy.
template <typename T>
int curarray_pull(curarray<T>* a);

// Frees the device buffers, tables and object; device becomes -1 and devptr null. veroz_success,
// veroz_meh without a device copy.
template <typename T>
int curarray_device_delete(curarray<T>* a);

// Releases everything the object holds (the device copy included) and leaves it empty.
template <typename T>
void curarray_free(curarray<T>* a);

// Writes 0, 1, ..., n-1 into every device array of d (n its count), one array per grid index.
__global__ void test_zolcurarray1_kf1(curarray<int>* d);

// Exercises the protocol with 100 int arrays; returns the last error trap's result (0 or 1).
int test_zolcurarray1();

}  // namespace zazavid
