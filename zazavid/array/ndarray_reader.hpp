// ndarray_reader: reads a 3-d float array from the files users have: a file of fwrite_ndarray
// records (its first 3-d record, elements taken as float32), a NumPy .npy file (header
// version 1, 2 or 3, in C or Fortran order) of floats (float16, float32, float64), integers
// (int8 to int64, uint8 to uint64) or bools, little- or big-endian, or a NumPy .npz archive
// (savez, savez_compressed: a zip archive of such .npy members, stored or deflated, ZIP64
// records included; its first member holding a 3-d array). The elements become float: float16,
// the integers up to 2^24 in magnitude and bools (0 or 1) exactly, float64 and larger integers
// rounded to nearest. The kind is told by the content (the .npy magic string, the zip
// signature), not by the file name. A member's CRC-32 is checked: a deflated one's as it is
// decoded, a stored one's in parallel with its reading (in parts joined in order).
#pragma once

#include <string>
#include <vector>

#include "zazavid/util/veroz_util.hpp"

namespace zazavid {

// A 3-d array in C order: shape[0] is the slowest axis, shape[2] the fastest.
struct ndarray3f {
  long long shape[3] = {0, 0, 0};
  // shape[0] * shape[1] * shape[2] elements; the reader fills every one of them, so they are
  // not cleared first (util::default_init_allocator).
  std::vector<float, util::default_init_allocator<float>> values;
};

// Reads the array at path into out. Returns true on success; otherwise false with *error set to
// one line naming the file and what is wrong with it (not found, truncated, wrong dtype, wrong
// number of dimensions, shape too large, ...) and out left empty. The size a header claims is
// checked against the file's length before anything is allocated.
bool read_ndarray3f(const std::string& path, ndarray3f* out, std::string* error);

// The same, calling progress(user, fraction) from the calling thread now and then while the
// elements are read, with the fraction read so far (0 to 1; of the compressed bytes for a
// deflated member), for a progress bar on a long read. progress may be null.
bool read_ndarray3f(const std::string& path, ndarray3f* out, std::string* error,
                    void (*progress)(void* user, double fraction), void* user);

}  // namespace zazavid
