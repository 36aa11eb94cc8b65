// Every public header of zazavid, in the order the subsystems build on each other.
#pragma once

#include "zazavid/config.hpp"

// util: the runtime layer and the error trap
#include "zazavid/util/veroz_cudafunctions.hpp"
#include "zazavid/util/veroz_runtime.hpp"

// math: shared constants, scalar helpers, complex numbers
#include "zazavid/math/veroz_common.hpp"
#include "zazavid/math/zolcumath.hpp"

// vec: vectors and matrices
#include "zazavid/vec/cuvec3f.hpp"

// array: containers, device buffer operations, the array file writer

// random: generators, draws, fills, hash

// fractallevelset: cube decomposition, tetrahedra, triangles
#include "zazavid/fractallevelset/zolcufracls_misc.hpp"
#include "zazavid/fractallevelset/zolcufracls_mtcube.hpp"
#include "zazavid/fractallevelset/zolcufracls_tetrahedron.hpp"
