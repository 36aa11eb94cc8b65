// The GPU error trap.
#pragma once

#include "zazavid/util/veroz_runtime.hpp"

namespace zazavid {

// Takes the calling thread's pending runtime error (clearing it). With none, prints nothing and
// returns 0; otherwise prints "<message> :<error text>" to standard output and returns 1.
int cuda_errortrap(const char* message);

}  // namespace zazavid
