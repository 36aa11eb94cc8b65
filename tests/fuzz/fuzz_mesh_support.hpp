// What the mesher fuzz targets share: reporting a broken promise and comparing meshes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zazavid/fractallevelset/levelset_mesher.hpp"

namespace zazavid_fuzz {

// Names the broken promise and the grid, then aborts (libFuzzer keeps the input).
[[noreturn]] inline void fault(const char* target, const char* what,
                               const zazavid::fractallevelset::mesh_grid& g, float iso) {
  std::fprintf(stderr, "%s: %s (grid %d x %d x %d, iso %.9g)\n", target, what, g.nx, g.ny, g.nz,
               static_cast<double>(iso));
  std::abort();
}

// Byte-for-byte equality of two meshes.
inline bool same_mesh(const zazavid::fractallevelset::indexed_mesh& a,
                      const zazavid::fractallevelset::indexed_mesh& b) {
  return a.vertices.size() == b.vertices.size() && a.triangles.size() == b.triangles.size() &&
         (a.vertices.empty() ||
          std::memcmp(a.vertices.data(), b.vertices.data(), 4 * a.vertices.size()) == 0) &&
         (a.triangles.empty() ||
          std::memcmp(a.triangles.data(), b.triangles.data(), 4 * a.triangles.size()) == 0);
}

}  // namespace zazavid_fuzz
