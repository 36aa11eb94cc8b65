// Arithmetic that rounds the same on the host and on a GPU: each operation rounds once to
// nearest-even and is never contracted into a fused multiply-add. Host code is built without
// contraction already; device code contracts by default, so these use the device's explicitly
// rounded intrinsics there. Code whose host and device results must agree bit for bit (the mesher,
// the counter-based normal fills) is written with them.
#pragma once

#include "zazavid/util/veroz_runtime.hpp"

namespace zazavid {
namespace rn {

#if defined(__CUDA_ARCH__)
__device__ __forceinline__ float add(float a, float b) { return __fadd_rn(a, b); }
__device__ __forceinline__ float sub(float a, float b) { return __fsub_rn(a, b); }
__device__ __forceinline__ float mul(float a, float b) { return __fmul_rn(a, b); }
__device__ __forceinline__ float div(float a, float b) { return __fdiv_rn(a, b); }
__device__ __forceinline__ float sqrt(float a) { return __fsqrt_rn(a); }
__device__ __forceinline__ double add(double a, double b) { return __dadd_rn(a, b); }
__device__ __forceinline__ double sub(double a, double b) { return __dsub_rn(a, b); }
__device__ __forceinline__ double mul(double a, double b) { return __dmul_rn(a, b); }
__device__ __forceinline__ double div(double a, double b) { return __ddiv_rn(a, b); }
__device__ __forceinline__ double sqrt(double a) { return __dsqrt_rn(a); }
#else
__host__ __device__ __forceinline__ float add(float a, float b) { return a + b; }
__host__ __device__ __forceinline__ float sub(float a, float b) { return a - b; }
__host__ __device__ __forceinline__ float mul(float a, float b) { return a * b; }
__host__ __device__ __forceinline__ float div(float a, float b) { return a / b; }
__host__ __device__ __forceinline__ float sqrt(float a) { return __builtin_sqrtf(a); }
__host__ __device__ __forceinline__ double add(double a, double b) { return a + b; }
__host__ __device__ __forceinline__ double sub(double a, double b) { return a - b; }
__host__ __device__ __forceinline__ double mul(double a, double b) { return a * b; }
__host__ __device__ __forceinline__ double div(double a, double b) { return a / b; }
__host__ __device__ __forceinline__ double sqrt(double a) { return __builtin_sqrt(a); }
#endif

}  // namespace rn
}  // namespace zazavid
