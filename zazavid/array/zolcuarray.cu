#include <cstdio>

#include "zazavid/array/zolcuarray.hpp"

namespace zazavid {

template struct cuarray<float>;
template struct cuarray<int>;

__global__ void test_cuarray_sum_kf(cuarray<float>* a, float* result) {
  float sum = 0.0f;
  *result = 0.0f;
  for (int i = 0; i < a->length; ++i) {
    sum = sum + a->data[i];
    *result = sum;
  }
}

float test_cuarray_sum(cuarray<float>* q) {
  float result = 0.0f;
  cuarray<float>* dev = nullptr;
  float* cell = nullptr;
  cudaMalloc(&cell, sizeof(float));

  const int res = q->device_send(&dev);
  std::printf("error: res=%d\n", res);

  launch(test_cuarray_sum_kf, dim3(1), dim3(1), dev, cell);
  cudaDeviceSynchronize();
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) std::printf("test_cuarray_sum Error: %s\n", cudaGetErrorString(err));

  if (cudaMemcpy(&result, cell, sizeof(float), cudaMemcpyDeviceToHost) != cudaSuccess) {
    result = 0.0f;
  }
  q->device_free(&dev);
  cudaFree(cell);
  return result;
}

void test_cuarray() {
  cuarray<float> q1;
  q1.resize(100);
  for (int i = 0; i < 100; ++i) q1.data[i] = static_cast<float>(i);
  std::printf("q1.length=%d\n", q1.length);
  const float sum = test_cuarray_sum(&q1);
  std::printf("sum of array: %1.6g\n", static_cast<double>(sum));
}

}  // namespace zazavid
