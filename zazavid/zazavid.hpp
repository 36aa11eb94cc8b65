// Every public header of zazavid, in the order the subsystems build on each other.
#pragma once

#include "zazavid/config.hpp"

// util: the runtime layer and the error trap, the execution layer, host/device-identical
// rounding, bit counts, prefetch hints, 8-lane values
#include "zazavid/util/veroz_bits.hpp"
#include "zazavid/util/veroz_cudafunctions.hpp"
#include "zazavid/util/veroz_exec.hpp"
#include "zazavid/util/veroz_prefetch.hpp"
#include "zazavid/util/veroz_rounding.hpp"
#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/util/veroz_simd.hpp"
#include "zazavid/util/veroz_workerpool.hpp"

// math: shared constants, scalar helpers, portable log and sincos, complex numbers
#include "zazavid/math/portable_math.hpp"
#include "zazavid/math/veroz_common.hpp"
#include "zazavid/math/zolcumath.hpp"
#include "zazavid/math/veroz_comp128.hpp"
#include "zazavid/math/veroz_comp64.hpp"

// vec: vectors and matrices
#include "zazavid/vec/cuvec2.hpp"
#include "zazavid/vec/cuvec2f.hpp"
#include "zazavid/vec/cuvec2i.hpp"
#include "zazavid/vec/cuvec3.hpp"
#include "zazavid/vec/cuvec3f.hpp"
#include "zazavid/vec/cuvec3i.hpp"
#include "zazavid/vec/cuvec4.hpp"
#include "zazavid/vec/cuvec4f.hpp"
#include "zazavid/vec/cuvec4i.hpp"

// array: containers, device buffer operations, the array file writer and reader, PNG encoder
#include "zazavid/array/fwrite_ndarray.hpp"
#include "zazavid/array/ndarray_reader.hpp"
#include "zazavid/array/png_writer.hpp"
#include "zazavid/array/zolcuarray.hpp"
#include "zazavid/array/zolcuarray_dops.hpp"
#include "zazavid/array/zolcurarray.hpp"

// random: generators, draws, fills, hash
#include "zazavid/random/counter_fills.hpp"
#include "zazavid/random/philox.hpp"
#include "zazavid/random/zolcufhash.hpp"
#include "zazavid/random/zolcurandlcg.hpp"
#include "zazavid/random/zolcurandom1.hpp"
#include "zazavid/random/zolcurandom1_dbuff.hpp"
#include "zazavid/random/zolcurandom1_hbuff.hpp"
#include "zazavid/random/zolcurandom_tests1.hpp"
#include "zazavid/random/zolcusplitmix.hpp"
#include "zazavid/random/zolxoroshiro.hpp"
#include "zazavid/util/veroz_cputhreading.hpp"
#include "zazavid/util/veroz_util.hpp"

// fractallevelset: cube decomposition, tetrahedra, triangles, the level-set mesher and its
// fields
#include "zazavid/fractallevelset/levelset_fields.hpp"
#include "zazavid/fractallevelset/levelset_mesher.hpp"
#include "zazavid/fractallevelset/zolcufracls_bagoftriangles.hpp"
#include "zazavid/fractallevelset/zolcufracls_misc.hpp"
#include "zazavid/fractallevelset/zolcufracls_mtcube.hpp"
#include "zazavid/fractallevelset/zolcufracls_tetrahedron.hpp"
