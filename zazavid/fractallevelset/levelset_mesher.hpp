// The level-set mesher: marching tetrahedra over the 24-tetrahedra split of every cell of a
// regular grid (mtcube), from a sampled field or a field function to an indexed triangle mesh.
//
// Conventions (the same everywhere, host and device):
// - A grid is nx * ny * nz cells over the box [lo, hi] (hi above lo on every axis); corner
//   (i, j, k) lies at lo + (hi - lo) * (i / nx, j / ny, k / nz), each axis rounded as written
//   (grid_corner). A face centre or the body centre of a cell takes, on each axis it spans, the
//   midpoint (a + b) * 0.5 of the two corner coordinates, so cells that share a face share its
//   points bit for bit.
// - A sampled field holds (nx + 1)(ny + 1)(nz + 1) corner values, x fastest. The value at a
//   face centre is the mean of the face's four corner values, ((v00 + v10) + (v01 + v11)) / 4
//   with v_uv the corner at in-plane offset u along the face's lower axis and v along its higher
//   one; the body centre's is the mean of the eight corners added pairwise in x-fastest order,
//   (((c0 + c1) + (c2 + c3)) + ((c4 + c5) + (c6 + c7))) / 8. Both are computed in double
//   precision and rounded to float once, so the mean of values all on one side of iso is on
//   that side too (a cell whose corners agree has no surface) and NaN stays NaN. A field
//   function is evaluated at all of those points instead.
// - Inside/outside: a value v is inside when v < iso; v >= iso and NaN are outside.
// - Every vertex lies on a tetrahedron edge between an inside and an outside point and is shared
//   by all triangles that meet there (it is keyed by its edge, never merged by position). On
//   the edge from its first point A to its second B (see below) it sits at
//   A + s (B - A), s = (iso - fA) / (fB - fA) clamped to [1/256, 255/256]; s = 1/2 when fA or
//   fB is infinite or the quotient is NaN. The clamp keeps values equal to iso from putting two
//   vertices at one position or making zero-area triangles; positions stay distinct while a
//   cell is wider than about 2^-13 times the largest coordinate magnitude of the box.
// - A tetrahedron (points p0..p3 in mtcube::get_feinds order, positively oriented) with one
//   point inside or one outside gives the triangle on that point's three edges; with two inside
//   it gives the quad on the four crossed edges as two triangles split along the diagonal from
//   edge (a, c) to edge (b, d), (a, b, c, d) the even permutation of (p0 .. p3) with a, b
//   inside.
// - Triangles are oriented with normals towards increasing field values: outward for a field
//   that is negative inside, so a closed mesh has positive signed volume.
// - Output order is fixed: the same bytes for any thread count, any slabs_per_step and in both
//   build modes. Vertices are owned by grid nodes: node (i, j, k) owns, as its "layer" part,
//   the cube edges to (i + 1, j, k) and (i, j + 1, k) and the 4 edges from the centre of the
//   face z = k with low corner (i, j) to its corners; as its "slab" part, the cube edge to
//   (i, j, k + 1), the 4 edges from the centre of the face x = i (and then y = j) of slab k
//   with low corner (i, j, k) to its corners, and the 14 inner edges of cell (i, j, k) from its
//   centre to its 8 corners (mtcube numbering) and to its 6 face centres (points 9 to 14).
//   Vertices come in the order layer 0, slab 0, layer 1, slab 1, ..., slab nz - 1, layer nz;
//   within one of those by node (x fastest), then by edge in the order just listed. The first
//   point of an edge is the lower corner of a cube edge and the centre otherwise. Triangles
//   come by cell (x fastest), then by tetrahedron (mtcube::get_feinds order), then by triangle.
// - Passes: per step of z slabs, one walk per grid row counts the crossed edges its nodes own
//   and its cells' triangles (and the range of columns where anything happens), an exclusive
//   scan over the rows turns counts into offsets, and one walk per row emits the vertices and
//   the triangles at those offsets. No atomics: the order never depends on the schedule.
// - Memory: a field function is evaluated into O(nx * ny) arrays per step (about 2^21 nodes),
//   besides the output; a sampled field is read in place and a step costs 64 bytes per row, so
//   it takes all slabs at once on most grids (one exact allocation of the output). The output
//   grows in place in the mesh's vectors (reserved ahead, and a mesh passed in again is filled
//   within the capacity it has).
// - Sizes: a grid whose node count (nx + 1)(ny + 1)(nz + 1) passes 2^63 - 1 is refused before
//   anything is allocated; vertex and triangle counts are checked against max_count (at most
//   2^31 - 1, so int indices never overflow) after each step's count and before its output is
//   allocated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/util/veroz_util.hpp"
#include "zazavid/vec/cuvec3f.hpp"

namespace zazavid {
namespace fractallevelset {

struct mesh_grid {
  cuvec3f lo, hi;  // the box
  int nx, ny, nz;  // cells per axis, each at least 1
};

// Position of corner (i, j, k) of grid g, exactly as the mesher computes it (to sample a field
// at the mesher's own nodes).
__host__ __device__ inline cuvec3f grid_corner(const mesh_grid& g, long long i, long long j,
                                               long long k);

// Float positions (3 per vertex) and int vertex indices (3 per triangle). The vectors use
// util::default_init_allocator: the mesher sizes them and its walks write every element once,
// in parallel, with no clearing pass before.
using mesh_floats = std::vector<float, util::default_init_allocator<float>>;
using mesh_ints = std::vector<int, util::default_init_allocator<int>>;

struct indexed_mesh {
  mesh_floats vertices;
  mesh_ints triangles;
  long long vertex_count() const { return static_cast<long long>(vertices.size() / 3); }
  long long triangle_count() const { return static_cast<long long>(triangles.size() / 3); }
};

// Time and peak memory of one stage of a meshing run: "field" (evaluating a field function;
// a sampled field's centres are computed within the passes), "count", "scan" and "emit" (the
// vertex and triangle walks and the growth of the output), in that order. The seconds are
// summed over the steps; the peak is the process's (VmHWM) at the end of the stage's last run.
struct mesh_stage {
  const char* name;
  double seconds;        // wall clock
  long long peak_bytes;  // peak resident memory of the process at the end of the stage
};

struct mesh_options {
  int threads = 0;  // worker threads for host work during the call; 0 keeps the pool as it is
  // Called from the calling thread with the fraction done (0 to 1); may be null.
  void (*progress)(void* user, double fraction) = nullptr;
  void* progress_user = nullptr;
  std::vector<mesh_stage>* stages = nullptr;  // filled when not null
  // z slabs meshed per step; 0 picks about 2^21 nodes per step for a field function and up to
  // 2^21 rows (all slabs, for most grids) for a sampled field. Larger steps cost more working
  // memory and fewer passes; the output does not depend on it.
  int slabs_per_step = 0;
  // Largest vertex or triangle count accepted (values above 2^31 - 1 act as 2^31 - 1).
  long long max_count = 2147483647;
  // Most bytes the output (vertices and triangles together) may take; 0 sets no limit of its
  // own. Apart from it, the output is never grown by more host memory than the system has
  // available at that moment (util::available_memory_bytes, less 128 MiB to spare), counting
  // the capacity a reused mesh brings as memory it already has. Either refusal returns
  // mesh_no_memory before the memory is touched, where the system would otherwise swap or
  // stop the process when the mesh outgrows it.
  long long max_output_bytes = 0;
};

// Status of a meshing call. On any failure the output mesh is left empty.
enum mesh_status {
  mesh_ok = 0,
  mesh_bad_grid = 1,       // a cell count below 1, or a box of zero, negative or non-finite extent
  mesh_too_large = 2,      // a grid product past 2^63, or vertex/triangle counts past max_count
  mesh_no_memory = 3,      // an allocation failed (host or device)
  mesh_device_error = 4,   // the runtime reported an error
  mesh_unknown_field = 5,  // no built-in field of that name
};
const char* mesh_status_text(mesh_status s);

// Meshes a sampled field held in host memory (on_device false) or device memory (true). A host
// field is meshed by host walks on the worker pool (in either build mode, so it needs no copy to
// a device), a device field by device walks. values null gives mesh_bad_grid.
mesh_status mesh_sampled_field(const float* values, bool on_device, const mesh_grid& g, float iso,
                               indexed_mesh* out, const mesh_options& opt = mesh_options());

// Meshes a field function f: a trivially copyable __host__ __device__ callable float(cuvec3f)
// evaluated on the fly on the device at the points of every cell, slab by slab, so the dense
// grid is never held (working memory is O(nx * ny) besides the output). Each corner, face centre
// and body centre is evaluated once. Defined in levelset_mesher_impl.hpp, included below; in
// CUDA mode the calling source must be compiled by nvcc.
//
// Lipschitz bound. A field type may declare one with a member
//   __host__ __device__ float lipschitz() const;   // L: |f(p) - f(q)| <= L |p - q|
// (found by its signature; without it every point is evaluated, as above). With a finite
// L >= 0 and a non-NaN iso, each step evaluates its corners in one walk and its centres in a
// second, and a face or body centre is evaluated only when its own corners (the face's 4, the
// cell's 8) leave it in doubt: when one of them is NaN, or has |v - iso| <= L r, or they lie on
// both sides of iso. Otherwise the centre takes the value of its low corner (the corner of
// least i, j, k among those), which lies on their side. Here r is half the diagonal of a cell
// of the exact spacing (hi - lo) / n, widened by 1/32 and by 2^-20 times the largest coordinate
// magnitude of the box, and iso -+ L r is rounded outwards to float (a corner is far when
// v < iso - L r or v > iso + L r). A face uses r too, not its own half-diagonal: r is the
// distance from a face corner to the body centre of either cell beside the face.
// - Each centre's value is decided and stored once, from its own corners, and read by both
//   cells that share it, so the mesh is watertight whatever L is worth.
// - With a true bound the mesh is exactly that of full evaluation: a skipped centre is on its
//   corners' side, the body centre of a cell with a skipped face is on that face's corners'
//   side, so no crossed edge ends at a substituted value and every point keeps its side.
// - A bound that understates the field's variation may miss surface pieces thinner than about
//   a cell and move vertices on edges to substituted centres; the mesh stays closed.
template <typename F>
mesh_status mesh_function_field(const F& f, const mesh_grid& g, float iso, indexed_mesh* out,
                                const mesh_options& opt = mesh_options());

// The fields that ship (levelset_fields.hpp), by name: "sphere", "torus", "gyroid", "spheres",
// "genus2", "mandelbulb", "julia". Null-terminated list of the names.
const char* const* builtin_field_names();
// The box a built-in field is meant to be meshed in, and its iso value; false for an unknown name.
bool builtin_field_defaults(const char* name, cuvec3f* lo, cuvec3f* hi, float* iso);
// Meshes a built-in field by name (mesh_unknown_field for an unknown name).
mesh_status mesh_builtin_field(const char* name, const mesh_grid& g, float iso, indexed_mesh* out,
                               const mesh_options& opt = mesh_options());

// What the library's own mesh check finds. Triangles with an index out of range count as
// bad_indices and are left out of everything else; triangles with a repeated index count as
// degenerate and are left out of the edges.
struct mesh_report {
  long long vertices = 0, triangles = 0, edges = 0;
  long long euler = 0;                // V - E + F (V all vertices, E undirected edges)
  bool closed = false;                // every edge has exactly two triangles (and no bad triangle)
  bool oriented = false;              // every edge is used at most once in each direction
  long long degenerate = 0;           // zero-area triangles or repeated indices
  long long duplicate_positions = 0;  // vertices sharing a position with another vertex
  long long components = 0;           // connected components of triangles (through shared vertices)
  double area = 0, volume = 0;        // total area, signed enclosed volume (double precision)
  long long boundary_edges = 0;       // edges of one triangle
  long long nonmanifold_edges = 0;    // edges of three or more triangles
  long long bad_indices = 0;          // triangles with an index outside [0, vertices)
  long long unused_vertices = 0;      // vertices of no triangle
};
// Throws std::bad_alloc when its working memory cannot be had (never a report on part of m).
mesh_report mesh_check(const indexed_mesh& m);

// Writers: veroz_success, or veroz_failure on any open, write or close failure, in which case no
// file is left under path (they write a temporary file beside it, then rename it; an existing
// file there stays as it was). A path that names an existing non-regular file (/dev/null, a
// pipe) is written directly. A mesh with an incomplete triple or an index out of range is
// refused before any file is made. Binary STL: an 80-byte header, the triangle count, then per
// triangle the unit normal of (p1 - p0) x (p2 - p0) (zero for a degenerate one), the three
// vertices and a zero attribute word, all little endian.
int write_binary_stl(const indexed_mesh& m, const char* path);
int write_ply(const indexed_mesh& m, const char* path);        // binary little endian, indexed
int write_ascii_stl(const indexed_mesh& m, const char* path);  // bagoftriangles::save_stl's file

// A shaded picture of a mesh from a fixed viewpoint: orthographic, from the front right
// (azimuth 35 degrees) and above (elevation 25 degrees), the mesh centred and filling 90% of the
// image. Every triangle goes into a z-buffer at twice the resolution, averaged down; each sample
// is lit by a key and a fill light with the smooth normal of the shared vertices. Front faces
// (normals towards increasing field values, facing the viewer) are orange, back faces blue, so
// that the inside of an open surface reads as such. Host work on the worker pool; the picture
// does not depend on the pool size.
struct mesh_preview_options {
  int size = 900;     // width and height in pixels, 16 to 8192
  int up = 2;         // the world axis drawn upwards: 0 x, 1 y, 2 z
  std::string title;  // a caption at the top (lower-case letters, digits, " .,:-_/()")
};
// The picture as size * size RGB bytes, rows top to bottom; empty for a mesh with an incomplete
// triple or an index out of range, a corner that is not finite, more than 2^31 - 1 triangles,
// or options out of range. A mesh without triangles gives the background with the words
// "empty mesh: no triangles".
std::vector<unsigned char> render_mesh_preview(const indexed_mesh& m,
                                               const mesh_preview_options& opt = mesh_preview_options());
// The picture into a PNG file, as the writers above write (nothing left under path on failure).
int write_mesh_preview(const indexed_mesh& m, const char* path,
                       const mesh_preview_options& opt = mesh_preview_options());

}  // namespace fractallevelset
}  // namespace zazavid

#include "zazavid/fractallevelset/levelset_mesher_impl.hpp"
