#include <cstdio>
#include <new>

#include "zazavid/array/zolcurarray.hpp"
#include "zazavid/util/veroz_cudafunctions.hpp"

namespace zazavid {

namespace {

// Saves the calling thread's device and switches to the array's one for the object's lifetime.
// An object with no device (-1) switches nothing, so no error is left pending for it.
struct device_switch {
  int saved = 0;
  bool switched = false;
  explicit device_switch(int device) {
    if (device < 0) return;
    cudaGetDevice(&saved);
    cudaSetDevice(device);
    switched = true;
  }
  ~device_switch() {
    if (switched) cudaSetDevice(saved);
  }
  device_switch(const device_switch&) = delete;
  device_switch& operator=(const device_switch&) = delete;
};

// A host copy of the device object; its destructor only resets members.
template <typename T>
curarray<T> read_device_object(const curarray<T>* devptr) {
  curarray<T> h;
  cudaMemcpy(&h, devptr, sizeof(h), cudaMemcpyDeviceToHost);
  return h;
}

// Host scratch copies of the device copy's tables of buffer addresses and element counts, null
// and zero until read; non-throwing allocation, released with the object.
template <typename T>
struct scratch_tables {
  size_t n;
  T** addr;
  int* count;
  explicit scratch_tables(size_t entries)
      : n(entries),
        addr(new (std::nothrow) T*[entries > 0 ? entries : 1]),
        count(new (std::nothrow) int[entries > 0 ? entries : 1]) {
    if (!ok()) return;
    for (size_t i = 0; i < n; ++i) {
      addr[i] = nullptr;
      count[i] = 0;
    }
  }
  ~scratch_tables() {
    delete[] addr;
    delete[] count;
  }
  scratch_tables(const scratch_tables&) = delete;
  scratch_tables& operator=(const scratch_tables&) = delete;
  bool ok() const { return addr != nullptr && count != nullptr; }
  void read(const curarray<T>& header) {
    cudaMemcpy(addr, header.devarrays, sizeof(T*) * n, cudaMemcpyDeviceToHost);
    cudaMemcpy(count, header.sizes, sizeof(int) * n, cudaMemcpyDeviceToHost);
  }
};

}  // namespace

template <typename T>
void curarray_resize(curarray<T>* a, int i, int n) {
  if (a == nullptr || i < 0 || i >= a->N || a->sizes == nullptr || a->hostarrays == nullptr) {
    return;
  }
  const int old = a->sizes[i];
  if (old == n) return;
  if (n <= 0) {
    delete[] a->hostarrays[i];
    a->hostarrays[i] = nullptr;
    a->sizes[i] = 0;
    return;
  }
  T* fresh = new (std::nothrow) T[n];
  if (fresh == nullptr) return;
  int k = 0;
  if (a->hostarrays[i] != nullptr) {
    for (; k < old && k < n; ++k) fresh[k] = a->hostarrays[i][k];
  }
  for (; k < n; ++k) fresh[k] = T();
  delete[] a->hostarrays[i];
  a->hostarrays[i] = fresh;
  a->sizes[i] = n;
}

template <typename T>
void curarray_device_new(curarray<T>* a) {
  if (a == nullptr) return;
  if (a->devptr != nullptr) curarray_device_delete(a);
  cudaGetDevice(&a->device);

  curarray<T> header;
  header.device = a->device;
  header.N = a->N;
  const size_t n = a->N > 0 ? static_cast<size_t>(a->N) : 0;
  cudaMalloc(&header.sizes, sizeof(int) * n);
  cudaMemcpy(header.sizes, a->sizes, sizeof(int) * n, cudaMemcpyHostToDevice);
  for (size_t i = 0; i < n; ++i) {
    const int count = a->sizes[i];
    if (a->devarrays[i] != nullptr) cudaFree(a->devarrays[i]);
    a->devarrays[i] = nullptr;
    if (count > 0) {
      cudaMalloc(&a->devarrays[i], sizeof(T) * static_cast<size_t>(count));
      if (a->hostarrays[i] != nullptr) {
        cudaMemcpy(a->devarrays[i], a->hostarrays[i], sizeof(T) * static_cast<size_t>(count),
                   cudaMemcpyHostToDevice);
      }
    }
  }
  cudaMalloc(&header.devarrays, sizeof(T*) * n);
  cudaMemcpy(header.devarrays, a->devarrays, sizeof(T*) * n, cudaMemcpyHostToDevice);
  cudaMalloc(&a->devptr, sizeof(curarray<T>));
  cudaMemcpy(a->devptr, &header, sizeof(header), cudaMemcpyHostToDevice);
}

template <typename T>
int curarray_push(curarray<T>* a) {
  if (a == nullptr || a->devptr == nullptr) return veroz_meh;
  device_switch sw(a->device);
  const curarray<T> header = read_device_object(a->devptr);
  const size_t n = a->N > 0 ? static_cast<size_t>(a->N) : 0;
  scratch_tables<T> scratch(n);
  if (!scratch.ok()) return veroz_failure;
  T** devaddr = scratch.addr;
  int* devcount = scratch.count;
  scratch.read(header);

  for (size_t i = 0; i < n; ++i) {
    const int count = a->sizes[i];
    if (count != devcount[i] || a->devarrays[i] != devaddr[i]) {
      cudaFree(devaddr[i]);
      devaddr[i] = nullptr;
      a->devarrays[i] = nullptr;
      if (count > 0) {
        cudaMalloc(&a->devarrays[i], sizeof(T) * static_cast<size_t>(count));
        devaddr[i] = a->devarrays[i];
        devcount[i] = count;
      } else {
        devcount[i] = 0;
      }
    }
    if (count > 0 && a->hostarrays[i] != nullptr) {
      cudaMemcpy(a->devarrays[i], a->hostarrays[i], sizeof(T) * static_cast<size_t>(count),
                 cudaMemcpyHostToDevice);
    }
  }

  cudaMemcpy(header.sizes, devcount, sizeof(int) * n, cudaMemcpyHostToDevice);
  cudaMemcpy(header.devarrays, a->devarrays, sizeof(T*) * n, cudaMemcpyHostToDevice);
  curarray<T> fresh;
  fresh.device = a->device;
  fresh.N = a->N;
  fresh.sizes = header.sizes;
  fresh.devarrays = header.devarrays;
  cudaMemcpy(a->devptr, &fresh, sizeof(fresh), cudaMemcpyHostToDevice);

  const int trapped = cuda_errortrap("curarray_push cuda error:");
  return trapped ? veroz_failure : veroz_success;
}

template <typename T>
int curarray_pull(curarray<T>* a) {
  if (a == nullptr || a->devptr == nullptr) return veroz_meh;
  device_switch sw(a->device);
  int trapped = cuda_errortrap("dbg1");
  const curarray<T> header = read_device_object(a->devptr);
  const size_t n = a->N > 0 ? static_cast<size_t>(a->N) : 0;
  scratch_tables<T> scratch(n);
  if (!scratch.ok()) return veroz_failure;
  T** devaddr = scratch.addr;
  int* devcount = scratch.count;
  trapped |= cuda_errortrap("dbg2");
  scratch.read(header);
  trapped |= cuda_errortrap("dbg3");

  for (size_t i = 0; i < n; ++i) {
    a->devarrays[i] = devaddr[i];
    if (a->sizes[i] != devcount[i]) {
      delete[] a->hostarrays[i];
      a->hostarrays[i] = nullptr;
      if (devcount[i] <= 0) {
        a->sizes[i] = 0;
      } else {
        a->hostarrays[i] = new (std::nothrow) T[devcount[i]];
        a->sizes[i] = devcount[i];
      }
    }
    if (a->hostarrays[i] != nullptr && a->devarrays[i] != nullptr) {
      cudaMemcpy(a->hostarrays[i], a->devarrays[i], sizeof(T) * static_cast<size_t>(a->sizes[i]),
                 cudaMemcpyDeviceToHost);
      char note[50];
      std::snprintf(note, sizeof(note), "%d dbg %d", static_cast<int>(i), a->sizes[i]);
      trapped |= cuda_errortrap(note);
    }
  }
  return trapped ? veroz_failure : veroz_success;
}

template <typename T>
int curarray_device_delete(curarray<T>* a) {
  if (a == nullptr || a->devptr == nullptr) return veroz_meh;
  device_switch sw(a->device);
  const curarray<T> header = read_device_object(a->devptr);
  for (int i = 0; i < a->N; ++i) {
    if (a->devarrays[i] != nullptr) {
      cudaFree(a->devarrays[i]);
      a->devarrays[i] = nullptr;
    }
  }
  cudaFree(header.devarrays);
  cudaFree(header.sizes);
  cudaFree(a->devptr);
  a->device = -1;
  a->devptr = nullptr;
  return veroz_success;
}

template <typename T>
void curarray_free(curarray<T>* a) {
  if (a == nullptr) return;
  {
    device_switch sw(a->device);
    if (a->devptr != nullptr) curarray_device_delete(a);
  }
  a->device = -1;
  for (int i = 0; i < a->N; ++i) {
    if (a->hostarrays != nullptr) {
      delete[] a->hostarrays[i];
      a->hostarrays[i] = nullptr;
    }
    if (a->devarrays != nullptr) a->devarrays[i] = nullptr;
    if (a->sizes != nullptr) a->sizes[i] = 0;
  }
  delete[] a->sizes;
  delete[] a->hostarrays;
  delete[] a->devarrays;
  a->sizes = nullptr;
  a->hostarrays = nullptr;
  a->devarrays = nullptr;
  a->N = 0;
}

__global__ void test_zolcurarray1_kf1(curarray<int>* d) {
  const int n_arrays = d->N;
  const int stride = static_cast<int>(blockDim.x * gridDim.x);
  for (int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); i < n_arrays; i += stride) {
    const int n = d->sizes[i];
    int* buf = d->devarrays[i];
    for (int j = 0; j < n; ++j) buf[j] = j;
  }
}

int test_zolcurarray1() {
  std::printf("test_zolcurarray1:\n");
  int device = 0;
  cudaGetDevice(&device);

  curarray<int>* a = new (std::nothrow) curarray<int>();
  if (a == nullptr) return 1;
  a->device = device;
  a->N = 100;
  a->sizes = new (std::nothrow) int[100];
  a->hostarrays = new (std::nothrow) int*[100];
  a->devarrays = new (std::nothrow) int*[100];
  if (a->sizes == nullptr || a->hostarrays == nullptr || a->devarrays == nullptr) {
    curarray_free(a);
    delete a;
    return 1;
  }
  for (int i = 0; i < 100; ++i) {
    a->sizes[i] = 0;
    a->hostarrays[i] = nullptr;
    a->devarrays[i] = nullptr;
  }

  curarray_device_new(a);
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) std::printf("debug error trap 1: %s\n", cudaGetErrorString(err));

  for (int i = 0; i < 100; ++i) curarray_resize(a, i, 5);
  curarray_push(a);
  curarray_pull(a);
  cuda_errortrap("debug: error trap 2");
  for (int i = 0; i < 5; ++i) std::printf("array[%d], size %d\n", i, a->sizes[i]);

  for (int i = 0; i < 100; ++i) {
    curarray_resize(a, i, i % 5);
    cuda_errortrap("debug: error trap resize2");
  }
  curarray_push(a);
  curarray_pull(a);

  launch(test_zolcurarray1_kf1, dim3(128), dim3(1), a->devptr);
  cuda_errortrap("debug: error trap kf1");
  curarray_pull(a);
  cuda_errortrap("debug: error trap pull2");
  for (int i = 0; i < 5; ++i) std::printf("array[%d], size %d\n", i, a->sizes[i]);

  curarray_free(a);
  delete a;
  return cuda_errortrap("debug: error trap 3");
}

template void curarray_resize<int>(curarray<int>*, int, int);
template void curarray_device_new<int>(curarray<int>*);
template int curarray_push<int>(curarray<int>*);
template int curarray_pull<int>(curarray<int>*);
template int curarray_device_delete<int>(curarray<int>*);
template void curarray_free<int>(curarray<int>*);

}  // namespace zazavid
