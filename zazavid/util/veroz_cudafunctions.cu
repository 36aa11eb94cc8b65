#include "zazavid/util/veroz_cudafunctions.hpp"

#include <cstdio>

namespace zazavid {

int cuda_errortrap(const char* message) {
  const cudaError_t err = cudaGetLastError();
  if (err == cudaSuccess) return 0;
  std::printf("%s :%s\n", message, cudaGetErrorString(err));
  return 1;
}

}  // namespace zazavid
