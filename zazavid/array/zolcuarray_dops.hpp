// Sum, minimum/maximum and fill over a plain device buffer of n elements. The reductions run in
// two stages: one partial per GPU thread over a grid-stride walk, then the host combines the
// partials in index order, so that the result depends only on n and the launch sizes below.
#pragma once

#include "zazavid/util/veroz_runtime.hpp"

namespace zazavid {

// Sum of the n elements of buf; 0 for a null buffer or n <= 0.
template <typename T>
T dbuff_sum(T* buf, int n);

// Stores the minimum and the maximum of buf through the non-null addresses (0 for a null buffer
// or n <= 0). A NaN never replaces a partial, but a NaN first element of a thread stays.
template <typename T>
void dbuff_minmax(T* buf, int n, T* min, T* max);

// Stores value in all n elements of buf on nblocks blocks of nthreads threads.
template <typename T>
void dbuff_setall(T* buf, int n, T value, int nblocks, int nthreads);

// Thread i adds elements i, i + s, i + 2s, ... below n in order into partials[i] (s the stride).
template <typename T>
__global__ void dbuff_sum_kf(T* buf, int n, T* partials);

// Thread i keeps the maximum and minimum of elements i, i + s, ... below n in its slots; a
// thread with i >= n writes nothing. Maxima come before minima.
template <typename T>
__global__ void dbuff_minmax_kf(T* buf, int n, T* maxima, T* minima);

template <typename T>
__global__ void dbuff_setall_kf(T* buf, int n, T value);

namespace detail {

// Launch sizes of the reductions. Sum: 1 x 1 up to n = 100, else 10 blocks of
// clamp(int(sqrtf(n / 10)), 1, 512). Minmax: 1 x 1 up to n = 25, else 25 blocks of
// clamp(int(sqrtf(n / 25)), 1, 512). The partial count is blocks times threads, never above n.
void dbuff_sum_launch(int n, int* nblocks, int* nthreads);
void dbuff_minmax_launch(int n, int* nblocks, int* nthreads);

}  // namespace detail

}  // namespace zazavid
