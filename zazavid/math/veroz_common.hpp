// Constants shared by every unit: status codes, default launch sizes, special values and pi.
// Each is a constexpr scalar with internal linkage, so host code and device code both read the
// same compile-time value (device code may use it directly, without a host round trip).
#pragma once

#include "zazavid/util/veroz_runtime.hpp"

namespace zazavid {

static constexpr int veroz_defnblocks = 256;    // default number of GPU blocks for a launch
static constexpr int veroz_defnthreads = 512;   // default number of GPU threads per block
static constexpr int veroz_defcputhreads = 8;   // default number of CPU worker threads

static constexpr int veroz_success = 1;
static constexpr int veroz_meh = 0;
static constexpr int veroz_failure = -1;

static constexpr double nan = __builtin_nan("");      // quiet NaN, bits 0x7FF8000000000000
static constexpr float fnan = __builtin_nanf("");     // quiet NaN, bits 0x7FC00000
static constexpr double inf = __builtin_huge_val();   // bits 0x7FF0000000000000
static constexpr float finf = __builtin_huge_valf();  // bits 0x7F800000

// One unit in the last place above the double nearest to pi (bits 0x400921FB54442D19); the
// library's angles (2*pi, pi/2) are formed from this value.
static constexpr double pi = 0x1.921fb54442d19p+1;
// The float nearest to pi, bits 0x40490FDB.
static constexpr float pif = 0x1.921fb6p+1f;

}  // namespace zazavid
