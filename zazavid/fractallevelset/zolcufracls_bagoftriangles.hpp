// bagoftriangles: a store of triangles as one flat float array (9 floats per triangle: p[0].x,
// p[0].y, p[0].z, p[1].x, ... p[2].z) that can be written as an ASCII STL file.
#pragma once

#include "zazavid/array/zolcuarray.hpp"
#include "zazavid/fractallevelset/zolcufracls_tetrahedron.hpp"

namespace zazavid {
namespace fractallevelset {

struct bagoftriangles {
  // length / 9 complete triangles; trailing floats beyond the last group of 9 are ignored.
  cuarray<float> tris;

  bagoftriangles();
  ~bagoftriangles();

  // Writes "solid levelset", one facet per complete triangle and "endsolid levelset", numbers
  // in "%1.6g". veroz_failure when the file cannot be opened or any write or the close fails.
  int save_stl(const char* name);
};

namespace detail {

// Writes v as printf's "%1.6g" would, without a terminating null; returns the character count
// (at most 15).
int format_g6(double v, char* out);

// Writes the file of save_stl for count facets, corners(source, i, out) putting facet i's nine
// floats (in a bag's order) into out; it is called from the worker pool's threads, for every i
// once. The facets are formatted in parallel and written in order, through two buffers of a
// fixed size: the file is the same for any thread count, and memory use does not grow with the
// count.
int save_ascii_stl(const char* name, long long count,
                   void (*corners)(const void* source, long long i, float* out),
                   const void* source);

}  // namespace detail

}  // namespace fractallevelset
}  // namespace zazavid
