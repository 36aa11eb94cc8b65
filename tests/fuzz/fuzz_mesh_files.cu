// libFuzzer target: the mesh check, the writers and the preview on indexed meshes built from the
// input, as users hand them meshes of their own: vertices from a palette of ordinary, repeated,
// signed-zero, subnormal, huge, infinite and NaN coordinates, indices that may be out of range,
// triples that may be incomplete. For every mesh:
// - a mesh is valid when its triples are complete and every index names a vertex; each writer
//   succeeds exactly for valid meshes and leaves no file otherwise;
// - a binary STL holds 84 + 50 bytes per triangle, its triangle count in its header;
// - the ASCII STL's vertex lines are printf's "%g" of the corners, in order;
// - the check counts the vertices and triangles and finds an index out of range exactly when
//   there is one;
// - the preview is empty exactly for an invalid mesh or a triangle corner that is not finite.
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "zazavid/fractallevelset/levelset_mesher.hpp"
#include "zazavid/math/veroz_common.hpp"

namespace {

using namespace zazavid;
using namespace zazavid::fractallevelset;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "fuzz_mesh_files: %s\n", what);
  std::abort();
}

std::string base_path() {
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/zazavid_fuzz_mesh_" + std::to_string(getpid());
}

bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

std::string read_all(const std::string& p) {
  std::string s;
  if (FILE* f = std::fopen(p.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

}  // namespace

// Input: byte 0 the vertex count (0 to 31), byte 1 the triangle count (0 to 47), byte 2 flags
// (bit 0: drop the last coordinate, bit 1: drop the last index), then one byte per coordinate
// (a palette entry) and one per index (-1 to V + 1; missing bytes count as 0).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const float inf = std::numeric_limits<float>::infinity();
  const float palette[16] = {0.0f, 1.0f, -1.0f, 0.5f, -0.0f, 1e-40f, FLT_MAX,    -FLT_MAX,
                             inf,  -inf, NAN,   2.0f, 3.0f,  1e30f,  -1.234567f, 7.0f};
  const int V = data[0] % 32, T = data[1] % 48;
  size_t next = 3;
  const auto byte = [&]() -> int { return next < size ? data[next++] : 0; };
  indexed_mesh m;
  for (int i = 0; i < 3 * V; ++i) m.vertices.push_back(palette[byte() & 15]);
  for (int i = 0; i < 3 * T; ++i) m.triangles.push_back(byte() % (V + 3) - 1);
  if ((data[2] & 1) && !m.vertices.empty()) m.vertices.pop_back();
  if ((data[2] & 2) && !m.triangles.empty()) m.triangles.pop_back();

  const bool whole = m.vertices.size() % 3 == 0 && m.triangles.size() % 3 == 0;
  bool in_range = true, finite_corners = true;
  for (size_t t = 0; t < m.triangles.size(); ++t) {
    const int i = m.triangles[t];
    if (i < 0 || 3 * static_cast<long long>(i) + 2 >= static_cast<long long>(m.vertices.size())) {
      in_range = false;
    } else {
      for (int r = 0; r < 3; ++r)
        finite_corners = finite_corners && std::isfinite(m.vertices[3 * i + r]);
    }
  }
  const bool valid = whole && in_range;

  if (whole) {
    const mesh_report r = mesh_check(m);
    if (r.vertices != m.vertex_count() || r.triangles != m.triangle_count()) {
      fault("the check miscounts the mesh");
    }
    if ((r.bad_indices > 0) != !in_range) fault("the check misses or invents a bad index");
  }

  static const std::string base = base_path();
  const std::string stl = base + ".stl", ply = base + ".ply", ascii = base + "_ascii.stl";
  const bool wrote_stl = write_binary_stl(m, stl.c_str()) == veroz_success;
  const bool wrote_ply = write_ply(m, ply.c_str()) == veroz_success;
  const bool wrote_ascii = write_ascii_stl(m, ascii.c_str()) == veroz_success;
  if (wrote_stl != valid || wrote_ply != valid || wrote_ascii != valid) {
    fault("a writer's success does not match the mesh's validity");
  }
  if (!valid && (exists(stl) || exists(ply) || exists(ascii))) fault("a refused mesh left a file");
  if (valid) {
    const std::string b = read_all(stl);
    if (b.size() != 84 + 50 * static_cast<size_t>(T)) fault("binary STL of the wrong size");
    uint32_t count = 0;
    std::memcpy(&count, b.data() + 80, 4);
    if (count != static_cast<uint32_t>(T)) fault("binary STL with the wrong triangle count");
    // The ASCII file's vertex lines, against printf.
    std::string want;
    char line[160];
    for (int t = 0; t < T; ++t) {
      for (int c = 0; c < 3; ++c) {
        const float* p = &m.vertices[3 * static_cast<size_t>(m.triangles[3 * t + c])];
        std::snprintf(line, sizeof line, "\t\tvertex %g %g %g\n", static_cast<double>(p[0]),
                      static_cast<double>(p[1]), static_cast<double>(p[2]));
        want += line;
      }
    }
    const std::string a = read_all(ascii);
    std::string got;
    for (size_t at = a.find("\t\tvertex "); at != std::string::npos;
         at = a.find("\t\tvertex ", at + 1)) {
      got += a.substr(at, a.find('\n', at) + 1 - at);
    }
    if (got != want) fault("ASCII STL vertex lines differ from printf's");
    if (a.rfind("solid levelset\n", 0) != 0) fault("ASCII STL without its first line");
    std::remove(stl.c_str());
    std::remove(ply.c_str());
    std::remove(ascii.c_str());
  }

  mesh_preview_options opt;
  opt.size = 16 + data[2] % 3 * 8;
  const std::vector<unsigned char> picture = render_mesh_preview(m, opt);
  const bool drawn = !picture.empty();
  if (drawn != (valid && finite_corners)) fault("the preview is drawn or refused wrongly");
  if (drawn && picture.size() != static_cast<size_t>(opt.size) * opt.size * 3) {
    fault("the preview has the wrong size");
  }
  return 0;
}
