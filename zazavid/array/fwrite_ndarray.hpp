// fwrite_ndarray: appends one n-dimensional array record to an open binary file. A record is
// the int32 ndim, then (when ndim > 0) the ndim int32 extents, then (when the shape's size is not
// 0) the elements in buffer order, all little-endian and unpadded.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zazavid/array/zolcuarray.hpp"
#include "zazavid/math/veroz_common.hpp"

namespace zazavid {

// Returns veroz_success when the record was written whole, veroz_failure on a null file, a shape
// that does not match the element count (both reported on standard output, nothing written) or
// a short write.
template <typename T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* elements) {
  static_assert(sizeof(T) == 4, "records hold 4-byte elements");
  if (fp == nullptr) {
    std::printf("fwrite_ndarray: fp=NULL\n");
    return veroz_failure;
  }
  int64_t size = 1;
  for (int i = 0; i < shape->length; ++i) {
    if (shape->data[i] > 0) {
      // Saturates instead of overflowing: such a size can never match an int element count.
      if (__builtin_mul_overflow(size, static_cast<int64_t>(shape->data[i]), &size)) {
        size = INT64_MAX;
      }
    } else {
      size = 0;
    }
  }
  if (static_cast<int64_t>(elements->length) != size) {
    std::printf("fwrite_ndarray: buffer is size %ld, while shape is size %ld\n",
                static_cast<long>(elements->length), static_cast<long>(size));
    return veroz_failure;
  }
  const int32_t ndim = shape->length;
  if (std::fwrite(&ndim, sizeof(ndim), 1, fp) != 1) return veroz_failure;
  if (ndim > 0) {
    const size_t nd = static_cast<size_t>(ndim);
    if (std::fwrite(shape->data, sizeof(int32_t), nd, fp) != nd) return veroz_failure;
    if (size != 0) {
      const size_t ne = static_cast<size_t>(elements->length);
      if (std::fwrite(elements->data, sizeof(T), ne, fp) != ne) return veroz_failure;
    }
  }
  return veroz_success;
}

}  // namespace zazavid
