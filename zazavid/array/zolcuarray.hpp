// cuarray<T>: a one-dimensional array owned on the host that can be mirrored on the GPU. A device
// copy is a second cuarray<T> in device memory whose data is a device buffer, reached through a
// host handle (a cuarray<T>* holding the device object's address, null when there is none).
// The member functions are defined here so that any unit can instantiate cuarray for its own
// element type; zolcuarray.cu instantiates float and int.
#pragma once

#include "zazavid/math/veroz_common.hpp"
#include "zazavid/util/veroz_runtime.hpp"

namespace zazavid {

template <typename T>
struct cuarray {
  int length;
  T* data;

  __host__ __device__ cuarray();
  // Releases the host buffer; device copies are released only by device_free.
  __host__ __device__ ~cuarray();

  // Host copies are deep, moves hand the buffer over, so no buffer is ever released twice.
  cuarray(const cuarray& other);
  cuarray(cuarray&& other) noexcept;
  cuarray& operator=(const cuarray& other);
  cuarray& operator=(cuarray&& other) noexcept;

  // Keeps the first min(length, n) elements and default-constructs the rest; n <= 0 empties.
  void resize(int n);

  // Refreshes the device copy: only the elements when the device copy has the same non-zero
  // length, a rebuild otherwise. Returns 1 or the failure code of the operation it chose.
  int device_send(cuarray<T>** dev);
  // Frees any device copy and builds a new one. 1 on success; -1 device object, -2 device
  // buffer (the handle then holds an empty device copy), -3 element copy, -4 device object of
  // an empty array.
  int _device_send_overwrite(cuarray<T>** dev);
  // Copies the elements into the existing device copy's buffer: 1 on success, -1 otherwise.
  int _device_send_copy(cuarray<T>* dev);
  // Frees the device buffer and object behind *dev and nulls the handle; a null handle is kept.
  void device_free(cuarray<T>** dev);
};

static_assert(sizeof(cuarray<float>) == 16, "cuarray is an int count and a pointer");
static_assert(sizeof(cuarray<int>) == 16, "cuarray is an int count and a pointer");

namespace detail {

// The members of a device copy as read back to the host. A plain struct with no destructor, so
// holding a device address in it can never lead to releasing that address on the host.
template <typename T>
struct cuarray_header {
  int length;
  T* data;
};

// Reads the device object's members; zero and null when the copy fails.
template <typename T>
inline cuarray_header<T> cuarray_read_header(const cuarray<T>* dev) {
  cuarray_header<T> h{0, nullptr};
  static_assert(sizeof(cuarray_header<T>) == sizeof(cuarray<T>), "header mirrors cuarray");
  if (cudaMemcpy(&h, dev, sizeof(h), cudaMemcpyDeviceToHost) != cudaSuccess) {
    h.length = 0;
    h.data = nullptr;
  }
  return h;
}

template <typename T>
inline cudaError_t cuarray_write_header(cuarray<T>* dev, int length, T* data) {
  const cuarray_header<T> h{length, data};
  return cudaMemcpy(dev, &h, sizeof(h), cudaMemcpyHostToDevice);
}

}  // namespace detail

template <typename T>
__host__ __device__ cuarray<T>::cuarray() : length(0), data(nullptr) {}

template <typename T>
__host__ __device__ cuarray<T>::~cuarray() {
  if (data != nullptr) delete[] data;
  data = nullptr;
  length = 0;
}

template <typename T>
cuarray<T>::cuarray(const cuarray& other) : length(0), data(nullptr) {
  if (other.length > 0 && other.data != nullptr) {
    data = new T[other.length];
    for (int i = 0; i < other.length; ++i) data[i] = other.data[i];
    length = other.length;
  }
}

template <typename T>
cuarray<T>::cuarray(cuarray&& other) noexcept : length(other.length), data(other.data) {
  other.length = 0;
  other.data = nullptr;
}

template <typename T>
cuarray<T>& cuarray<T>::operator=(const cuarray& other) {
  if (this != &other) {
    cuarray copy(other);
    *this = static_cast<cuarray&&>(copy);
  }
  return *this;
}

template <typename T>
cuarray<T>& cuarray<T>::operator=(cuarray&& other) noexcept {
  if (this != &other) {
    if (data != nullptr) delete[] data;
    length = other.length;
    data = other.data;
    other.length = 0;
    other.data = nullptr;
  }
  return *this;
}

template <typename T>
void cuarray<T>::resize(int n) {
  if (n == length) return;
  if (n <= 0) {
    if (data != nullptr) delete[] data;
    data = nullptr;
    length = 0;
    return;
  }
  T* fresh = new T[n]();  // value-initialised: 0 for float and int
  if (data != nullptr) {
    const int keep = length < n ? length : n;
    for (int i = 0; i < keep; ++i) fresh[i] = data[i];
    for (int i = length; i < n; ++i) fresh[i] = T();
    delete[] data;
  }
  data = fresh;
  length = n;
}

template <typename T>
void cuarray<T>::device_free(cuarray<T>** dev) {
  if (dev == nullptr || *dev == nullptr) return;
  const detail::cuarray_header<T> h = detail::cuarray_read_header(*dev);
  if (h.data != nullptr) cudaFree(h.data);
  cudaFree(*dev);
  *dev = nullptr;
}

template <typename T>
int cuarray<T>::_device_send_overwrite(cuarray<T>** dev) {
  device_free(dev);
  if (length >= 0 && data != nullptr) {
    if (cudaMalloc(dev, sizeof(cuarray<T>)) != cudaSuccess) {
      *dev = nullptr;
      return -1;
    }
    T* buffer = nullptr;
    if (cudaMalloc(&buffer, sizeof(T) * static_cast<size_t>(length)) != cudaSuccess) {
      // Leave a readable empty copy behind, so that a later release frees only the object.
      if (detail::cuarray_write_header<T>(*dev, 0, nullptr) != cudaSuccess) {
        cudaFree(*dev);
        *dev = nullptr;
      }
      return -2;
    }
    detail::cuarray_write_header<T>(*dev, length, buffer);
    if (cudaMemcpy(buffer, data, sizeof(T) * static_cast<size_t>(length), cudaMemcpyHostToDevice) !=
        cudaSuccess) {
      return -3;
    }
    return 1;
  }
  if (cudaMalloc(dev, sizeof(cuarray<T>)) != cudaSuccess) {
    *dev = nullptr;
    return -4;
  }
  detail::cuarray_write_header<T>(*dev, 0, nullptr);
  return 1;
}

template <typename T>
int cuarray<T>::_device_send_copy(cuarray<T>* dev) {
  const detail::cuarray_header<T> h = detail::cuarray_read_header(dev);
  if (cudaMemcpy(h.data, data, sizeof(T) * static_cast<size_t>(length), cudaMemcpyHostToDevice) !=
      cudaSuccess) {
    return -1;
  }
  return 1;
}

template <typename T>
int cuarray<T>::device_send(cuarray<T>** dev) {
  if (*dev == nullptr) return _device_send_overwrite(dev);
  const detail::cuarray_header<T> h = detail::cuarray_read_header(*dev);
  if (length != 0 && length == h.length) return _device_send_copy(*dev);
  return _device_send_overwrite(dev);
}

// Sums the elements of a in index order into *result, storing the running sum after every
// addition. Launched on one block of one thread.
__global__ void test_cuarray_sum_kf(cuarray<float>* a, float* result);

// Sums q on the GPU through a fresh device copy and returns the sum.
float test_cuarray_sum(cuarray<float>* q);

// Prints the length, the send status and the GPU sum of the numbers 0 to 99.
void test_cuarray();

}  // namespace zazavid
