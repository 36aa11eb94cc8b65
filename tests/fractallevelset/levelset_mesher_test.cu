// The level-set mesher: topology and geometry of the meshes, the iso/NaN rule, fixed output
// bytes, refusals, the mesh check and the writers.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/array/python_pick.hpp"
#include "tests/support/test_support.hpp"
#include "zazavid/fractallevelset/levelset_fields.hpp"
#include "zazavid/fractallevelset/levelset_mesher.hpp"
#include "zazavid/fractallevelset/zolcufracls_bagoftriangles.hpp"
#include "zazavid/fractallevelset/zolcufracls_mtcube.hpp"
#include "zazavid/math/veroz_common.hpp"
#include "zazavid/util/veroz_runtime.hpp"
#include "zazavid/util/veroz_simd.hpp"
#include "zazavid/util/veroz_workerpool.hpp"

namespace {

namespace fl = zazavid::fractallevelset;
namespace simd = zazavid::simd;
using fl::indexed_mesh;
using fl::mesh_grid;
using fl::mesh_options;
using fl::mesh_report;
using fl::mesh_status;
using zazavid::cuvec3f;

const double kPi = 3.14159265358979323846;

mesh_grid cube_grid(float lo, float hi, int n) {
  return mesh_grid{cuvec3f(lo, lo, lo), cuvec3f(hi, hi, hi), n, n, n};
}

mesh_grid builtin_grid(const char* name, int n) {
  mesh_grid g{cuvec3f(), cuvec3f(), n, n, n};
  float iso = 0;
  EXPECT_TRUE(fl::builtin_field_defaults(name, &g.lo, &g.hi, &iso)) << name;
  return g;
}

// The field's values at the grid's corners, x fastest.
template <typename F>
std::vector<float> sample(const F& f, const mesh_grid& g) {
  std::vector<float> v;
  v.reserve(static_cast<size_t>(g.nx + 1) * (g.ny + 1) * (g.nz + 1));
  for (int k = 0; k <= g.nz; ++k) {
    for (int j = 0; j <= g.ny; ++j) {
      for (int i = 0; i <= g.nx; ++i) v.push_back(f(fl::grid_corner(g, i, j, k)));
    }
  }
  return v;
}

template <typename F>
indexed_mesh mesh_of(const F& f, const mesh_grid& g, float iso = 0.0f,
                     const mesh_options& opt = mesh_options()) {
  indexed_mesh m;
  EXPECT_EQ(fl::mesh_function_field(f, g, iso, &m, opt), fl::mesh_ok);
  return m;
}

indexed_mesh mesh_of_samples(const std::vector<float>& v, const mesh_grid& g, float iso = 0.0f,
                             const mesh_options& opt = mesh_options()) {
  indexed_mesh m;
  EXPECT_EQ(fl::mesh_sampled_field(v.data(), false, g, iso, &m, opt), fl::mesh_ok);
  return m;
}

// The ways a field can be meshed here: from its samples (host passes, either build mode) and,
// where a device can run kernels, as a field function (device passes).
std::vector<bool> sampled_ways() {
  if (zazavid_test::has_device()) return {true, false};
  return {true};
}

template <typename F>
indexed_mesh mesh_by(bool sampled, const F& f, const mesh_grid& g, float iso = 0.0f,
                     const mesh_options& opt = mesh_options()) {
  return sampled ? mesh_of_samples(sample(f, g), g, iso, opt) : mesh_of(f, g, iso, opt);
}

const char* way_name(bool sampled) { return sampled ? " (sampled)" : " (function)"; }

// Calls fn with the shipped field of that name.
template <typename Fn>
void with_builtin(const std::string& name, const Fn& fn) {
  if (name == "sphere") fn(fl::sphere_field());
  if (name == "torus") fn(fl::torus_field());
  if (name == "gyroid") fn(fl::gyroid_field());
  if (name == "spheres") fn(fl::spheres_field());
  if (name == "genus2") fn(fl::genus2_field());
  if (name == "mandelbulb") fn(fl::mandelbulb_field());
  if (name == "julia") fn(fl::julia_field());
}

bool same_bytes(const indexed_mesh& a, const indexed_mesh& b) {
  // Empty vectors may hold no storage at all: memcmp is not to be given a null pointer.
  return a.vertices.size() == b.vertices.size() && a.triangles.size() == b.triangles.size() &&
         (a.vertices.empty() ||
          std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * 4) == 0) &&
         (a.triangles.empty() ||
          std::memcmp(a.triangles.data(), b.triangles.data(), a.triangles.size() * 4) == 0);
}

// Every triangle lies within one cell: its extent along each axis is at most a cell's width.
// A vertex stored under the wrong edge shows up as a long triangle.
long long triangles_wider_than_a_cell(const indexed_mesh& m, const mesh_grid& g) {
  const double w[3] = {(static_cast<double>(g.hi.x) - g.lo.x) / g.nx,
                       (static_cast<double>(g.hi.y) - g.lo.y) / g.ny,
                       (static_cast<double>(g.hi.z) - g.lo.z) / g.nz};
  long long wide = 0;
  for (long long t = 0; t < m.triangle_count(); ++t) {
    for (int a = 0; a < 3; ++a) {
      double lo = 1e300, hi = -1e300;
      for (int k = 0; k < 3; ++k) {
        const double c = m.vertices[3 * m.triangles[3 * t + k] + a];
        lo = std::min(lo, c);
        hi = std::max(hi, c);
      }
      if (hi - lo > w[a] * (1 + 1e-5)) {
        ++wide;
        break;
      }
    }
  }
  return wide;
}

// A closed mesh as the mesher must produce it: watertight, consistently oriented, no degenerate
// triangles, no shared positions, every vertex used.
void expect_clean_closed(const indexed_mesh& m, const mesh_grid& g, long long euler,
                         long long components, const std::string& what) {
  const mesh_report r = fl::mesh_check(m);
  EXPECT_GT(r.triangles, 0) << what;
  EXPECT_TRUE(r.closed) << what << ": " << r.boundary_edges << " boundary, " << r.nonmanifold_edges
                        << " non-manifold edges";
  EXPECT_TRUE(r.oriented) << what;
  EXPECT_EQ(r.euler, euler) << what;
  EXPECT_EQ(r.components, components) << what;
  EXPECT_EQ(r.degenerate, 0) << what;
  EXPECT_EQ(r.duplicate_positions, 0) << what;
  EXPECT_EQ(r.bad_indices, 0) << what;
  EXPECT_EQ(r.unused_vertices, 0) << what;
  EXPECT_GT(r.volume, 0.0) << what;
  EXPECT_EQ(triangles_wider_than_a_cell(m, g), 0) << what;
}

// f with its sign flipped: the inside and outside swap.
template <typename F>
struct negated {
  F f;
  __host__ __device__ float operator()(const cuvec3f& p) const { return -f(p); }
};

// |x| + |y| + |z| - 5.25: on a grid of integer nodes every value, face mean and body mean is
// exact, so sampling and evaluating agree at every point of every cell.
struct octahedron_field {
  __host__ __device__ float operator()(const cuvec3f& p) const {
    return fabsf(p.x) + fabsf(p.y) + fabsf(p.z) - 5.25f;
  }
};

// x^2 + y^2 + z^2 - 25 on integer nodes: the many nodes at distance 5 are exactly iso.
struct integer_sphere_field {
  __host__ __device__ float operator()(const cuvec3f& p) const {
    return p.x * p.x + p.y * p.y + p.z * p.z - 25.0f;
  }
};

// A distance rounded to multiples of `step`: whole shells of cells equal the iso value 0.
struct quantised_sphere_field {
  float r, step;
  __host__ __device__ float operator()(const cuvec3f& p) const {
    const float d = sqrtf(p.x * p.x + p.y * p.y + p.z * p.z) - r;
    return floorf(d / step + 0.5f) * step;
  }
};

// max(|x|, |y|, |z|) - 4: a cube whose faces lie on grid nodes (all iso there).
struct node_cube_field {
  __host__ __device__ float operator()(const cuvec3f& p) const {
    return fmaxf(fabsf(p.x), fmaxf(fabsf(p.y), fabsf(p.z))) - 4.0f;
  }
};

// A sphere whose values for x > 0.3 are NaN: the NaN region is outside, cutting a cap off.
struct nan_capped_sphere_field {
  __host__ __device__ float operator()(const cuvec3f& p) const {
    if (p.x > 0.3f) return NAN;
    return sqrtf(p.x * p.x + p.y * p.y + p.z * p.z) - 0.7f;
  }
};

struct constant_field {
  float v;
  __host__ __device__ float operator()(const cuvec3f&) const { return v; }
};

// A mesher written from the documented rules alone, cell by cell over mtcube's points and
// tetrahedra, with each triangle oriented by geometry. Triangles as their vertex positions,
// rotated to start at the smallest vertex, so meshes compare without their order.
using tri_key = std::array<float, 9>;

tri_key rotated(const cuvec3f& a, const cuvec3f& b, const cuvec3f& c) {
  const std::array<float, 3> v[3] = {{a.x, a.y, a.z}, {b.x, b.y, b.z}, {c.x, c.y, c.z}};
  int first = 0;
  for (int k = 1; k < 3; ++k) {
    if (v[k] < v[first]) first = k;
  }
  tri_key t;
  for (int k = 0; k < 3; ++k) {
    for (int a2 = 0; a2 < 3; ++a2) t[3 * k + a2] = v[(first + k) % 3][a2];
  }
  return t;
}

std::multiset<tri_key> triangle_set(const indexed_mesh& m) {
  std::multiset<tri_key> s;
  const auto at = [&](int i) {
    return cuvec3f(m.vertices[3 * i], m.vertices[3 * i + 1], m.vertices[3 * i + 2]);
  };
  for (size_t t = 0; t < m.triangles.size(); t += 3) {
    s.insert(rotated(at(m.triangles[t]), at(m.triangles[t + 1]), at(m.triangles[t + 2])));
  }
  return s;
}

// The documented means of a sampled field's face and body centres.
float face_mean(float a, float b, float c, float d) {
  return static_cast<float>(((double(a) + b) + (double(c) + d)) * 0.25);
}
float body_mean(const float* v) {
  return static_cast<float>((((double(v[0]) + v[1]) + (double(v[3]) + v[2])) +
                             ((double(v[4]) + v[5]) + (double(v[7]) + v[6]))) *
                            0.125);
}

// values: the sampled corners, or null to evaluate f at every point.
template <typename F>
std::multiset<tri_key> reference_mesh(const F& f, const float* values, const mesh_grid& g,
                                      float iso) {
  std::multiset<tri_key> out;
  const auto value_at = [&](long long i, long long j, long long k) {
    return values[(k * (g.ny + 1) + j) * (g.nx + 1) + i];
  };
  for (int k = 0; k < g.nz; ++k) {
    for (int j = 0; j < g.ny; ++j) {
      for (int i = 0; i < g.nx; ++i) {
        fl::mtcube cube;
        cube.corner0 = fl::grid_corner(g, i, j, k);
        cube.corner1 = fl::grid_corner(g, i + 1, j + 1, k + 1);
        float* v = cube.f;
        for (int q = 0; q < 8; ++q) {
          const int dx = (q == 1 || q == 2 || q == 5 || q == 6),
                    dy = (q == 2 || q == 3 || q == 6 || q == 7), dz = q >= 4;
          v[q] = values ? value_at(i + dx, j + dy, k + dz) : f(cube.get_point(q));
        }
        if (values) {
          v[8] = body_mean(v);
          v[9] = face_mean(v[0], v[1], v[4], v[5]);
          v[10] = face_mean(v[3], v[2], v[7], v[6]);
          v[11] = face_mean(v[0], v[3], v[4], v[7]);
          v[12] = face_mean(v[1], v[2], v[5], v[6]);
          v[13] = face_mean(v[0], v[1], v[3], v[2]);
          v[14] = face_mean(v[4], v[5], v[7], v[6]);
        } else {
          for (int q = 8; q < 15; ++q) v[q] = f(cube.get_point(q));
        }
        // The vertex on edge (p, q): from the centre, else the face centre, else the lower
        // corner.
        const auto rank = [](int p) { return p == 8 ? 0 : (p > 8 ? 1 : 2); };
        const auto vertex = [&](int p, int q) {
          if (rank(q) < rank(p)) std::swap(p, q);
          if (p < 8 && q < 8) {  // a cube edge: the lower corner first
            const cuvec3f a = cube.get_point(p), b = cube.get_point(q);
            if (b.x < a.x || b.y < a.y || b.z < a.z) std::swap(p, q);
          }
          const cuvec3f a = cube.get_point(p), b = cube.get_point(q);
          const float fa = v[p], fb = v[q];
          float s = 0.5f;
          if (std::isfinite(fa) && std::isfinite(fb)) {
            s = (iso - fa) / (fb - fa);
            if (std::isnan(s)) s = 0.5f;
            s = std::min(std::max(s, 1.0f / 256), 255.0f / 256);
          }
          return cuvec3f(a.x + s * (b.x - a.x), a.y + s * (b.y - a.y), a.z + s * (b.z - a.z));
        };
        for (int t = 0; t < 24; ++t) {
          const zazavid::fractallevelset::tetrahedron_feinds fe = cube.get_feinds(t);
          std::vector<int> in, outs;
          for (int q = 0; q < 4; ++q) (v[fe.ind[q]] < iso ? in : outs).push_back(q);
          if (in.empty() || outs.empty()) continue;
          // Oriented so that the normal points from an inside point to an outside one.
          const auto add = [&](cuvec3f a, cuvec3f b, cuvec3f c, int pin, int pout) {
            const cuvec3f d = cube.get_point(fe.ind[pout]) - cube.get_point(fe.ind[pin]);
            const double u[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
            const double w[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
            const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                                 u[0] * w[1] - u[1] * w[0]};
            if (n[0] * d.x + n[1] * d.y + n[2] * d.z < 0) std::swap(b, c);
            out.insert(rotated(a, b, c));
          };
          const auto E = [&](int a, int b) { return vertex(fe.ind[a], fe.ind[b]); };
          if (in.size() == 2) {
            // Split along (a, c)-(b, d), (a, b, c, d) an even permutation with a, b inside.
            int a = in[0], b = in[1], c = outs[0], d = outs[1];
            const int perm[4] = {a, b, c, d};
            int inversions = 0;
            for (int x = 0; x < 4; ++x) {
              for (int y = x + 1; y < 4; ++y) inversions += perm[x] > perm[y];
            }
            if (inversions % 2) std::swap(c, d);
            add(E(a, c), E(a, d), E(b, d), a, c);
            add(E(a, c), E(b, d), E(b, c), a, c);
          } else {
            const bool lone_in = in.size() == 1;
            const int lone = lone_in ? in[0] : outs[0];
            std::vector<int> rest;
            for (int q = 0; q < 4; ++q) {
              if (q != lone) rest.push_back(q);
            }
            add(E(lone, rest[0]), E(lone, rest[1]), E(lone, rest[2]), lone_in ? lone : rest[0],
                lone_in ? rest[0] : lone);
          }
        }
      }
    }
  }
  return out;
}

TEST(LevelsetMesher, MatchesAMesherWrittenFromTheRules) {
  const mesh_grid skew{cuvec3f(-1.1f, -0.9f, -0.8f), cuvec3f(1.0f, 1.2f, 0.9f), 11, 14, 9};
  const mesh_grid small = cube_grid(-1, 1, 12);
  struct {
    const char* what;
    mesh_grid g;
    int field;  // 0 torus, 1 gyroid, 2 quantised sphere, 3 NaN cap
    float iso;
  } cases[] = {
      {"torus", skew, 0, 0.05f},     {"gyroid", small, 1, 0.3f},  {"gyroid", skew, 1, -0.2f},
      {"quantised", small, 2, 0.0f}, {"NaN cap", small, 3, 0.0f},
  };
  for (const auto& c : cases) {
    for (bool sampled : sampled_ways()) {
      const auto run = [&](const auto& f) {
        const std::vector<float> v = sample(f, c.g);
        mesh_options opt;
        opt.slabs_per_step = 2;
        const indexed_mesh m =
            sampled ? mesh_of_samples(v, c.g, c.iso, opt) : mesh_of(f, c.g, c.iso, opt);
        const std::multiset<tri_key> want =
            reference_mesh(f, sampled ? v.data() : nullptr, c.g, c.iso);
        EXPECT_GT(want.size(), 100u) << c.what << way_name(sampled);
        EXPECT_TRUE(triangle_set(m) == want)
            << c.what << way_name(sampled) << ": " << m.triangle_count() << " vs " << want.size();
      };
      switch (c.field) {
        case 0:
          run(fl::torus_field());
          break;
        case 1:
          run(fl::gyroid_field());
          break;
        case 2:
          run(quantised_sphere_field{0.55f, 0.125f});
          break;
        default:
          run(nan_capped_sphere_field());
          break;
      }
    }
  }
}

TEST(LevelsetMesher, ClosedSurfacesHaveTheirTopology) {
  struct {
    const char* name;
    int n;
    long long euler, components;
  } cases[] = {
      {"sphere", 24, 2, 1},
      {"torus", 32, 0, 1},
      {"spheres", 32, 4, 2},
      {"genus2", 48, -2, 1},
  };
  for (const auto& c : cases) {
    const mesh_grid g = builtin_grid(c.name, c.n);
    for (bool sampled : sampled_ways()) {
      indexed_mesh m;
      if (sampled) {
        with_builtin(c.name, [&](const auto& f) { m = mesh_of_samples(sample(f, g), g); });
      } else {
        ASSERT_EQ(fl::mesh_builtin_field(c.name, g, 0.0f, &m), fl::mesh_ok) << c.name;
      }
      expect_clean_closed(m, g, c.euler, c.components, c.name + std::string(way_name(sampled)));
    }
  }
}

TEST(LevelsetMesher, FractalsAreClosedInsideTheirBoxes) {
  for (const char* name : {"mandelbulb", "julia"}) {
    const mesh_grid g = builtin_grid(name, 40);
    for (bool sampled : sampled_ways()) {
      indexed_mesh m;
      if (sampled) {
        with_builtin(name, [&](const auto& f) { m = mesh_of_samples(sample(f, g), g); });
      } else {
        ASSERT_EQ(fl::mesh_builtin_field(name, g, 0.0f, &m), fl::mesh_ok) << name;
      }
      const std::string what = name + std::string(way_name(sampled));
      const mesh_report r = fl::mesh_check(m);
      EXPECT_GT(r.triangles, 1000) << what;
      EXPECT_TRUE(r.closed) << what;
      EXPECT_TRUE(r.oriented) << what;
      EXPECT_EQ(r.degenerate, 0) << what;
      EXPECT_EQ(r.duplicate_positions, 0) << what;
      EXPECT_GT(r.volume, 0.0) << what;
      EXPECT_EQ(triangles_wider_than_a_cell(m, g), 0) << what;
    }
  }
}

TEST(LevelsetMesher, GyroidIsOpenOnlyAtTheBox) {
  const mesh_grid g = builtin_grid("gyroid", 32);
  const indexed_mesh m = mesh_of_samples(sample(fl::gyroid_field(), g), g);
  const mesh_report r = fl::mesh_check(m);
  EXPECT_GT(r.boundary_edges, 0);
  EXPECT_EQ(r.nonmanifold_edges, 0);
  EXPECT_TRUE(r.oriented);
  EXPECT_EQ(r.degenerate, 0);
  EXPECT_EQ(r.duplicate_positions, 0);
  // Every boundary edge lies in a face of the box.
  const cuvec3f lo = fl::grid_corner(g, 0, 0, 0), hi = fl::grid_corner(g, g.nx, g.ny, g.nz);
  std::map<std::pair<int, int>, int> uses;
  for (size_t t = 0; t < m.triangles.size(); t += 3) {
    for (int k = 0; k < 3; ++k) {
      const int a = m.triangles[t + k], b = m.triangles[t + (k + 1) % 3];
      ++uses[{std::min(a, b), std::max(a, b)}];
    }
  }
  long long off_box = 0, boundary = 0;
  for (const auto& e : uses) {
    if (e.second != 1) continue;
    ++boundary;
    bool common_face = false;
    for (int a = 0; a < 3; ++a) {
      const float p = m.vertices[3 * e.first.first + a], q = m.vertices[3 * e.first.second + a];
      for (float wall : {lo[a], hi[a]}) common_face = common_face || (p == wall && q == wall);
    }
    if (!common_face) ++off_box;
  }
  EXPECT_EQ(boundary, r.boundary_edges);
  EXPECT_EQ(off_box, 0);
}

TEST(LevelsetMesher, AreaAndVolumeConvergeToTheAnalyticValues) {
  const double R = 0.6, r = 0.25, s = 0.8;
  struct {
    const char* what;
    double area, volume;
  } shapes[] = {
      {"sphere", 4 * kPi * s * s, 4.0 / 3.0 * kPi * s * s * s},
      {"torus", 4 * kPi * kPi * R * r, 2 * kPi * kPi * R * r * r},
  };
  for (const auto& shape : shapes) {
    for (bool sampled : sampled_ways()) {
      const std::string what = shape.what + std::string(way_name(sampled));
      double last_area_err = 1, last_volume_err = 1;
      for (int n : {32, 64, 128}) {
        const mesh_grid g = cube_grid(-1, 1, n);
        indexed_mesh m;
        with_builtin(shape.what, [&](const auto& f) { m = mesh_by(sampled, f, g); });
        const mesh_report rep = fl::mesh_check(m);
        const double area_err = std::fabs(rep.area - shape.area) / shape.area;
        const double volume_err = std::fabs(rep.volume - shape.volume) / shape.volume;
        EXPECT_LT(area_err, last_area_err) << what << " N=" << n;
        EXPECT_LT(volume_err, last_volume_err) << what << " N=" << n;
        last_area_err = area_err;
        last_volume_err = volume_err;
      }
      // Measured at N = 128: area errors 3e-5 to 2.4e-4 (a sampled field's centres are
      // corner means, less exact than the function's values), volume errors up to 3e-4.
      EXPECT_LT(last_area_err, 5e-4) << what << " at N=128";
      EXPECT_LT(last_volume_err, 1e-3) << what << " at N=128";
    }
  }
}

TEST(LevelsetMesher, NormalsPointTowardsIncreasingValues) {
  const mesh_grid g = cube_grid(-1, 1, 32);
  for (bool sampled : sampled_ways()) {
    const std::string what = way_name(sampled);
    const indexed_mesh m = mesh_by(sampled, fl::sphere_field(), g);
    // Every triangle of a sphere about the origin faces away from the origin.
    long long inward = 0;
    for (size_t t = 0; t < m.triangles.size(); t += 3) {
      double p[3][3];
      for (int k = 0; k < 3; ++k) {
        for (int a = 0; a < 3; ++a) p[k][a] = m.vertices[3 * m.triangles[t + k] + a];
      }
      const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
      const double v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
      const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                           u[0] * v[1] - u[1] * v[0]};
      if (n[0] * (p[0][0] + p[1][0] + p[2][0]) + n[1] * (p[0][1] + p[1][1] + p[2][1]) +
              n[2] * (p[0][2] + p[1][2] + p[2][2]) <=
          0) {
        ++inward;
      }
    }
    EXPECT_GT(m.triangle_count(), 1000) << what;
    EXPECT_EQ(inward, 0) << what;
    // The field negated (inside and outside swapped, same iso): the volume changes sign.
    const mesh_report pos = fl::mesh_check(m);
    const mesh_report neg =
        fl::mesh_check(mesh_by(sampled, negated<fl::sphere_field>{fl::sphere_field()}, g));
    EXPECT_GT(pos.volume, 0.0) << what;
    EXPECT_LT(neg.volume, 0.0) << what;
    EXPECT_NEAR(-neg.volume, pos.volume, 1e-3 * pos.volume) << what;
    EXPECT_TRUE(neg.closed && neg.oriented) << what;
  }
}

TEST(LevelsetMesher, SameBytesForAnyPoolSizeAndStepSize) {
  const bool functions = zazavid_test::has_device();
  const mesh_grid g = builtin_grid("mandelbulb", 36);
  const int before = zazavid::exec::pool_threads();
  mesh_options ref_opt;
  ref_opt.threads = 1;
  ref_opt.slabs_per_step = 1;
  indexed_mesh ref;
  if (functions) {
    ASSERT_EQ(fl::mesh_builtin_field("mandelbulb", g, 0.0f, &ref, ref_opt), fl::mesh_ok);
    ASSERT_GT(ref.triangle_count(), 1000);
  }
  // The sampled field runs the host passes, the field function the device ones.
  const mesh_grid gg = cube_grid(-1, 1, 30);
  const std::vector<float> samples = sample(fl::gyroid_field(), gg);
  const indexed_mesh sref = mesh_of_samples(samples, gg, 0.1f, ref_opt);
  ASSERT_GT(sref.triangle_count(), 1000);
  EXPECT_EQ(zazavid::exec::pool_threads(), before);  // the call restores the pool size
  for (int threads : {1, 2, 8}) {
    for (int slabs : {1, 3, 0}) {
      mesh_options opt;
      opt.threads = threads;
      opt.slabs_per_step = slabs;
      if (functions) {
        indexed_mesh m;
        ASSERT_EQ(fl::mesh_builtin_field("mandelbulb", g, 0.0f, &m, opt), fl::mesh_ok);
        EXPECT_TRUE(same_bytes(m, ref)) << threads << " threads, " << slabs << " slabs per step";
      }
      EXPECT_TRUE(same_bytes(mesh_of_samples(samples, gg, 0.1f, opt), sref))
          << threads << " threads, " << slabs << " slabs per step (sampled)";
    }
  }
}

// One mesh passed in again and again, as a caller meshing in a loop does: each call's result is
// that of a fresh mesh, whether the output fits the capacity left by the last call, outgrows it
// or grows step by step, and a refused call leaves it empty.
TEST(LevelsetMesher, AReusedMeshGivesTheBytesOfAFreshOne) {
  const mesh_grid big = cube_grid(-1, 1, 44), small = cube_grid(-1.2f, 1.2f, 18);
  const std::vector<float> sphere = sample(fl::sphere_field(), big);
  const std::vector<float> torus = sample(fl::torus_field(), small);
  const std::vector<float> gyroid = sample(fl::gyroid_field(), big);
  indexed_mesh reused;
  const auto again = [&](const std::vector<float>& v, const mesh_grid& g, const char* what) {
    ASSERT_EQ(fl::mesh_sampled_field(v.data(), false, g, 0.0f, &reused), fl::mesh_ok) << what;
    EXPECT_TRUE(same_bytes(reused, mesh_of_samples(v, g))) << what;
  };
  again(torus, small, "first call");
  again(sphere, big, "larger than the capacity left");
  again(torus, small, "smaller: written over the start of the last one");
  again(gyroid, big, "larger again");
  again(sphere, big, "within the capacity left");
  if (zazavid_test::has_device()) {
    mesh_options steps;
    steps.slabs_per_step = 1;  // the output grows step by step
    ASSERT_EQ(fl::mesh_function_field(fl::gyroid_field(), big, 0.0f, &reused, steps), fl::mesh_ok);
    EXPECT_TRUE(same_bytes(reused, mesh_of(fl::gyroid_field(), big))) << "function field";
  }
  ASSERT_GT(reused.triangle_count(), 0);
  const std::vector<float> outside(sphere.size(), 1.0f);
  again(outside, big, "no crossing");
  EXPECT_EQ(reused.triangle_count(), 0);
  again(sphere, big, "after an empty one");
  const mesh_grid none{cuvec3f(-1, -1, -1), cuvec3f(1, 1, 1), 0, 4, 4};
  EXPECT_EQ(fl::mesh_sampled_field(sphere.data(), false, none, 0.0f, &reused), fl::mesh_bad_grid);
  EXPECT_EQ(reused.vertex_count(), 0);
  EXPECT_EQ(reused.triangle_count(), 0);
}

// f without its lipschitz(): every face and body centre is evaluated.
template <typename F>
struct unbounded {
  F f;
  __host__ __device__ float operator()(const cuvec3f& p) const { return f(p); }
};

// f declaring the bound L, true or not.
template <typename F>
struct bounded {
  F f;
  float L;
  __host__ __device__ float lipschitz() const { return L; }
  __host__ __device__ float operator()(const cuvec3f& p) const { return f(p); }
};

TEST(LevelsetMesher, TrueLipschitzBoundsLeaveTheMeshAsItWas) {
  ZAZAVID_REQUIRE_DEVICE();
  static_assert(fl::detail::has_lipschitz<fl::sphere_field>::value, "");
  static_assert(!fl::detail::has_lipschitz<unbounded<fl::sphere_field>>::value, "");
  const mesh_grid skew{cuvec3f(-1.1f, -0.9f, -0.8f), cuvec3f(1.0f, 1.2f, 0.9f), 37, 44, 29};
  struct {
    const char* what;
    mesh_grid g;
    int field;  // 0 sphere, 1 torus, 2 gyroid, 3 spheres, 4 genus2
    float iso;
  } cases[] = {
      {"sphere", cube_grid(-1, 1, 48), 0, 0.0f},  {"sphere", skew, 0, -0.13f},
      {"torus", cube_grid(-1, 1, 64), 1, 0.0f},   {"torus", skew, 1, 0.05f},
      {"gyroid", cube_grid(-1, 1, 40), 2, 0.3f},  {"gyroid", skew, 2, -0.2f},
      {"spheres", cube_grid(-1, 1, 40), 3, 0.0f}, {"genus2", builtin_grid("genus2", 56), 4, 0.0f},
  };
  for (const auto& c : cases) {
    const auto run = [&](const auto& f) {
      mesh_options opt;
      opt.slabs_per_step = 3;
      const indexed_mesh skipped = mesh_of(f, c.g, c.iso, opt);
      const indexed_mesh full = mesh_of(unbounded<std::decay_t<decltype(f)>>{f}, c.g, c.iso, opt);
      EXPECT_GT(full.triangle_count(), 1000) << c.what;
      EXPECT_TRUE(same_bytes(skipped, full)) << c.what << ": " << skipped.triangle_count() << " vs "
                                             << full.triangle_count() << " triangles";
    };
    switch (c.field) {
      case 0:
        run(fl::sphere_field());
        break;
      case 1:
        run(fl::torus_field());
        break;
      case 2:
        run(fl::gyroid_field());
        break;
      case 3:
        run(fl::spheres_field());
        break;
      default:
        run(fl::genus2_field());
        break;
    }
  }
}

TEST(LevelsetMesher, TrueLipschitzBoundsKeepBubblesAtTheCentres) {
  ZAZAVID_REQUIRE_DEVICE();
  // Balls much smaller than a cell about a z-, an x- and a y-face centre and a body centre
  // (cells of 1/4): no corner is inside, yet each ball is meshed, and only because its centre
  // is evaluated although the nearest corners are 0.707 (faces) and 0.866 (body) cells away.
  const mesh_grid g = cube_grid(-1, 1, 8);
  fl::spheres_field f;
  f.count = 4;
  const cuvec3f at[4] = {cuvec3f(-0.375f, 0.125f, 0.0f), cuvec3f(0.25f, -0.625f, 0.375f),
                         cuvec3f(0.625f, 0.5f, -0.375f), cuvec3f(-0.625f, -0.375f, 0.625f)};
  for (int b = 0; b < 4; ++b) {
    f.c[b] = at[b];
    f.r[b] = 0.02f;
  }
  const indexed_mesh full = mesh_of(unbounded<fl::spheres_field>{f}, g);
  expect_clean_closed(full, g, 8, 4, "four bubbles");
  EXPECT_TRUE(same_bytes(mesh_of(f, g), full));
}

TEST(LevelsetMesher, UnderstatedLipschitzBoundsStayWatertight) {
  ZAZAVID_REQUIRE_DEVICE();
  // A bound far below the truth: centres the surface reaches are replaced, the mesh changes,
  // and still every face is shared by its two cells.
  const mesh_grid g = cube_grid(-1, 1, 10);
  const fl::sphere_field sphere;
  const indexed_mesh honest = mesh_of(sphere, g);
  const indexed_mesh liar = mesh_of(bounded<fl::sphere_field>{sphere, 0.02f}, g);
  EXPECT_FALSE(same_bytes(liar, honest));
  expect_clean_closed(liar, g, 2, 1, "sphere told L = 0.02");
  // A bound that is not a finite value >= 0 turns the skipping off.
  for (float L : {-1.0f, NAN, INFINITY}) {
    EXPECT_TRUE(same_bytes(mesh_of(bounded<fl::sphere_field>{sphere, L}, g), honest)) << L;
  }
  // The Mandelbulb's distance estimate is no proven bound; its mesh keeps its topology.
  for (int n : {64, 96}) {
    const mesh_grid mg = builtin_grid("mandelbulb", n);
    const fl::mandelbulb_field mb;
    const indexed_mesh skipped = mesh_of(mb, mg);
    const mesh_report full = fl::mesh_check(mesh_of(unbounded<fl::mandelbulb_field>{mb}, mg));
    const mesh_report r = fl::mesh_check(skipped);
    ASSERT_TRUE(full.closed) << n;
    const std::string what = "mandelbulb " + std::to_string(n);
    expect_clean_closed(skipped, mg, full.euler, full.components, what);
    EXPECT_NEAR(r.area, full.area, 1e-3 * full.area) << what;
  }
}

// f's lane form without its bound: the walk that evaluates every point, in lanes.
template <typename F>
struct lanes_unbounded {
  F f;
  __host__ __device__ float operator()(const cuvec3f& p) const { return f(p); }
  template <int N, typename Isa>
  __host__ __device__ __forceinline__ void eval_lanes(Isa isa, const simd::f32x8<Isa> (&x)[N],
                                                      const simd::f32x8<Isa> (&y)[N],
                                                      const simd::f32x8<Isa> (&z)[N],
                                                      simd::f32x8<Isa> (&out)[N]) const {
    f.template eval_lanes<N>(isa, x, y, z, out);
  }
};

TEST(LevelsetMesher, LaneFormGivesTheMeshOfTheScalarForm) {
  ZAZAVID_REQUIRE_DEVICE();
  using mb = fl::mandelbulb_field;
  static_assert(fl::detail::has_eval_lanes<mb, zazavid::exec::isa_avx2>::value, "");
  static_assert(!fl::detail::has_eval_lanes<bounded<mb>, zazavid::exec::isa_avx2>::value, "");
  const mb f;
  for (int n : {40, 65}) {
    const mesh_grid g = builtin_grid("mandelbulb", n);
    mesh_options opt;
    opt.slabs_per_step = 5;
    const indexed_mesh lanes = mesh_of(f, g, 0.0f, opt);
    EXPECT_GT(lanes.triangle_count(), 10000) << n;
    EXPECT_TRUE(same_bytes(lanes, mesh_of(bounded<mb>{f, f.lipschitz()}, g, 0.0f, opt))) << n;
    EXPECT_TRUE(same_bytes(mesh_of(lanes_unbounded<mb>{f}, g, 0.0f, opt),
                           mesh_of(unbounded<mb>{f}, g, 0.0f, opt)))
        << n;
  }
}

TEST(LevelsetMesher, SampledFieldMatchesTheFunctionWhereTheMeansAreExact) {
  ZAZAVID_REQUIRE_DEVICE();
  const mesh_grid g = cube_grid(-8, 8, 16);
  const octahedron_field f;
  const indexed_mesh fm = mesh_of(f, g);
  expect_clean_closed(fm, g, 2, 1, "octahedron");
  mesh_options opt;
  opt.slabs_per_step = 2;
  EXPECT_TRUE(same_bytes(mesh_of_samples(sample(f, g), g, 0.0f, opt), fm));
}

TEST(LevelsetMesher, DeviceSampledFieldMatchesTheHostOne) {
  ZAZAVID_REQUIRE_DEVICE();
  const mesh_grid g = cube_grid(-1, 1, 40);
  const std::vector<float> v = sample(fl::torus_field(), g);
  float* dev = nullptr;
  ASSERT_EQ(cudaMalloc(&dev, v.size() * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(dev, v.data(), v.size() * sizeof(float), cudaMemcpyHostToDevice),
            cudaSuccess);
  mesh_options opt;
  opt.slabs_per_step = 3;
  indexed_mesh dm;
  EXPECT_EQ(fl::mesh_sampled_field(dev, true, g, 0.0f, &dm, opt), fl::mesh_ok);
  cudaFree(dev);
  const indexed_mesh hm = mesh_of_samples(v, g);
  EXPECT_GT(hm.triangle_count(), 1000);
  EXPECT_TRUE(same_bytes(dm, hm));
}

TEST(LevelsetMesher, ValuesEqualToIsoStayCleanAndClosed) {
  const mesh_grid ints = cube_grid(-8, 8, 16);
  const mesh_grid unit = cube_grid(-1, 1, 40);
  for (bool sampled : sampled_ways()) {
    struct {
      const char* what;
      indexed_mesh m;
      mesh_grid g;
    } cases[] = {
        {"x^2 + y^2 + z^2 = 25 on integer nodes", mesh_by(sampled, integer_sphere_field(), ints),
         ints},
        {"distance rounded to 1/16",
         mesh_by(sampled, quantised_sphere_field{0.7f, 1.0f / 16}, unit), unit},
        {"distance rounded to 1/4", mesh_by(sampled, quantised_sphere_field{0.5f, 0.25f}, unit),
         unit},
        {"cube faces on nodes", mesh_by(sampled, node_cube_field(), ints), ints},
    };
    for (const auto& c : cases) {
      expect_clean_closed(c.m, c.g, 2, 1, c.what + std::string(way_name(sampled)));
    }
  }
  // The fields really are iso at nodes.
  const std::vector<float> v = sample(integer_sphere_field(), ints);
  EXPECT_GT(std::count(v.begin(), v.end(), 0.0f), 20);
}

TEST(LevelsetMesher, NanAndInfiniteValues) {
  const mesh_grid g = cube_grid(-1, 1, 32);
  for (bool sampled : sampled_ways()) {
    expect_clean_closed(mesh_by(sampled, nan_capped_sphere_field(), g), g, 2, 1,
                        std::string("NaN cap") + way_name(sampled));
  }
  // Three isolated NaN nodes deep inside a sphere: each is an outside bubble of its own.
  std::vector<float> v = sample(fl::sphere_field(), g);
  const long long row = g.nx + 1, layer = row * (g.ny + 1);
  for (long long n :
       {16 * layer + 16 * row + 16, 12 * layer + 16 * row + 20, 20 * layer + 13 * row + 14}) {
    v[n] = NAN;
  }
  expect_clean_closed(mesh_of_samples(v, g), g, 8, 4, "NaN bubbles");
  // Infinite values everywhere but the sign: every vertex sits mid-edge.
  std::vector<float> inf = sample(fl::sphere_field(), g);
  for (float& x : inf) x = x < 0 ? -INFINITY : INFINITY;
  expect_clean_closed(mesh_of_samples(inf, g), g, 2, 1, "infinite values");
}

TEST(LevelsetMesher, NoCrossingGivesAnEmptyMesh) {
  const mesh_grid g = cube_grid(-1, 1, 9);
  for (bool sampled : sampled_ways()) {
    for (float value : {1.0f, -1.0f, 0.0f, NAN}) {
      indexed_mesh m;
      m.vertices.assign(9, 1.0f);  // leftovers are cleared
      m.triangles.assign(3, 0);
      const std::vector<float> v = sample(constant_field{value}, g);
      const mesh_status st = sampled ? fl::mesh_sampled_field(v.data(), false, g, 0.0f, &m)
                                     : fl::mesh_function_field(constant_field{value}, g, 0.0f, &m);
      EXPECT_EQ(st, fl::mesh_ok) << value << way_name(sampled);
      EXPECT_EQ(m.vertex_count(), 0) << value << way_name(sampled);
      EXPECT_EQ(m.triangle_count(), 0) << value << way_name(sampled);
    }
  }
}

TEST(LevelsetMesher, RefusesBadAndOversizedGrids) {
  const cuvec3f lo(-1, -1, -1), hi(1, 1, 1);
  const float inf = std::numeric_limits<float>::infinity();
  struct {
    mesh_grid g;
    mesh_status want;
  } cases[] = {
      {{lo, hi, 0, 4, 4}, fl::mesh_bad_grid},
      {{lo, hi, 4, -1, 4}, fl::mesh_bad_grid},
      {{lo, hi, 4, 4, 0}, fl::mesh_bad_grid},
      {{lo, cuvec3f(1, -1, 1), 4, 4, 4}, fl::mesh_bad_grid},  // zero extent
      {{hi, lo, 4, 4, 4}, fl::mesh_bad_grid},                 // negative extent
      {{cuvec3f(NAN, -1, -1), hi, 4, 4, 4}, fl::mesh_bad_grid},
      {{lo, cuvec3f(1, 1, inf), 4, 4, 4}, fl::mesh_bad_grid},
      {{cuvec3f(-3e38f, -1, -1), cuvec3f(3e38f, 1, 1), 4, 4, 4}, fl::mesh_bad_grid},
      {{lo, hi, 1 << 21, 1 << 21, 1 << 21}, fl::mesh_too_large},  // (2^21 + 1)^3 nodes
      {{lo, hi, 2147483647, 2147483647, 3}, fl::mesh_too_large},
  };
  for (const auto& c : cases) {
    indexed_mesh m;
    m.vertices.assign(3, 0.0f);
    EXPECT_EQ(fl::mesh_function_field(fl::sphere_field(), c.g, 0.0f, &m), c.want)
        << c.g.nx << " " << c.g.ny << " " << c.g.nz;
    EXPECT_TRUE(m.vertices.empty() && m.triangles.empty());
    const float one = 0.0f;
    EXPECT_EQ(fl::mesh_sampled_field(&one, false, c.g, 0.0f, &m), c.want);
  }
  indexed_mesh m;
  EXPECT_EQ(fl::mesh_sampled_field(nullptr, false, cube_grid(-1, 1, 4), 0.0f, &m),
            fl::mesh_bad_grid);
  EXPECT_EQ(fl::mesh_builtin_field("no such field", cube_grid(-1, 1, 4), 0.0f, &m),
            fl::mesh_unknown_field);
  EXPECT_EQ(fl::mesh_builtin_field(nullptr, cube_grid(-1, 1, 4), 0.0f, &m), fl::mesh_unknown_field);
}

TEST(LevelsetMesher, RefusesMoreVerticesOrTrianglesThanAllowed) {
  const mesh_grid g = cube_grid(-1, 1, 20);
  const std::vector<float> v = sample(fl::sphere_field(), g);
  const indexed_mesh full = mesh_of_samples(v, g);
  const long long nv = full.vertex_count(), nt = full.triangle_count();
  ASSERT_GT(nt, nv);
  struct {
    long long max_count;
    mesh_status want;
  } cases[] = {{nt, fl::mesh_ok},
               {nt - 1, fl::mesh_too_large},
               {nv - 1, fl::mesh_too_large},
               {0, fl::mesh_too_large},
               {1LL << 40, fl::mesh_ok}};
  for (const auto& c : cases) {
    for (int slabs : {1, 0}) {
      mesh_options opt;
      opt.max_count = c.max_count;
      opt.slabs_per_step = slabs;
      indexed_mesh m;
      EXPECT_EQ(fl::mesh_sampled_field(v.data(), false, g, 0.0f, &m, opt), c.want) << c.max_count;
      if (c.want == fl::mesh_ok) {
        EXPECT_TRUE(same_bytes(m, full));
      } else {
        EXPECT_TRUE(m.vertices.empty() && m.triangles.empty());
      }
    }
  }
}

// The output's memory limit, for a mesh grown in one step and in many, sampled or from a field
// function: its exact size passes, a byte less is refused before the mesh is written.
TEST(LevelsetMesher, RefusesOutputBeyondItsMemoryLimit) {
  const mesh_grid g = cube_grid(-1, 1, 20);
  const std::vector<float> v = sample(fl::sphere_field(), g);
  for (bool sampled : sampled_ways()) {
    const indexed_mesh full = mesh_by(sampled, fl::sphere_field(), g);
    const long long bytes = static_cast<long long>(sizeof(float) * full.vertices.size() +
                                                   sizeof(int) * full.triangles.size());
    ASSERT_GT(bytes, 1000) << way_name(sampled);
    struct {
      long long limit;
      mesh_status want;
    } cases[] = {{bytes, fl::mesh_ok},
                 {bytes - 1, fl::mesh_no_memory},
                 {bytes / 2, fl::mesh_no_memory},
                 {1, fl::mesh_no_memory},
                 {0, fl::mesh_ok}};
    for (const auto& c : cases) {
      for (int slabs : {1, 0}) {
        mesh_options opt;
        opt.max_output_bytes = c.limit;
        opt.slabs_per_step = slabs;
        indexed_mesh m;
        m.vertices.assign(3, 0.0f);
        const mesh_status st = sampled
                                   ? fl::mesh_sampled_field(v.data(), false, g, 0.0f, &m, opt)
                                   : fl::mesh_function_field(fl::sphere_field(), g, 0.0f, &m, opt);
        EXPECT_EQ(st, c.want) << c.limit << " bytes, " << slabs << " slabs" << way_name(sampled);
        if (c.want == fl::mesh_ok) {
          EXPECT_TRUE(same_bytes(m, full)) << way_name(sampled);
        } else {
          EXPECT_TRUE(m.vertices.empty() && m.triangles.empty()) << way_name(sampled);
        }
      }
    }
  }
}

TEST(LevelsetMesher, StatusTextsAreDistinct) {
  std::vector<std::string> texts;
  for (mesh_status s : {fl::mesh_ok, fl::mesh_bad_grid, fl::mesh_too_large, fl::mesh_no_memory,
                        fl::mesh_device_error, fl::mesh_unknown_field}) {
    texts.push_back(fl::mesh_status_text(s));
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
}

TEST(LevelsetMesher, ReportsProgressAndStages) {
  const mesh_grid g = cube_grid(-1, 1, 18);
  for (bool sampled : sampled_ways()) {
    std::vector<double> seen;
    std::vector<fl::mesh_stage> stages;
    mesh_options opt;
    opt.slabs_per_step = 4;
    opt.progress = [](void* user, double f) {
      static_cast<std::vector<double>*>(user)->push_back(f);
    };
    opt.progress_user = &seen;
    opt.stages = &stages;
    mesh_by(sampled, fl::torus_field(), g, 0.0f, opt);
    // 18 slabs in steps of 4: five steps, each reported stage by stage up to its end.
    EXPECT_GE(seen.size(), 5u * 3) << way_name(sampled);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << way_name(sampled);
    for (double f : {4.0 / 18, 8.0 / 18, 12.0 / 18, 16.0 / 18, 1.0}) {
      EXPECT_NE(std::find(seen.begin(), seen.end(), f), seen.end()) << f << way_name(sampled);
    }
    EXPECT_EQ(seen.back(), 1.0);
    ASSERT_EQ(stages.size(), 4u);
    const char* names[] = {"field", "count", "scan", "emit"};
    for (int s = 0; s < 4; ++s) {
      EXPECT_STREQ(stages[s].name, names[s]);
      EXPECT_GE(stages[s].seconds, 0.0);
      EXPECT_GT(stages[s].peak_bytes, 1 << 20);
    }
  }
}

TEST(LevelsetFields, BuiltinNamesHaveDefaults) {
  int count = 0;
  for (const char* const* n = fl::builtin_field_names(); *n != nullptr; ++n, ++count) {
    cuvec3f lo, hi;
    float iso = 1;
    EXPECT_TRUE(fl::builtin_field_defaults(*n, &lo, &hi, &iso)) << *n;
    EXPECT_TRUE(lo.x < hi.x && lo.y < hi.y && lo.z < hi.z) << *n;
  }
  EXPECT_EQ(count, 7);
  EXPECT_FALSE(fl::builtin_field_defaults("cube", nullptr, nullptr, nullptr));
}

TEST(LevelsetFields, OwnMathsFunctionsAreAccurate) {
  double worst_sin = 0, worst_cos = 0, worst_log = 0;
  for (int k = -20000; k <= 20000; ++k) {
    const float x = static_cast<float>(k) * 1e-3f;  // -20 .. 20
    worst_sin = std::max(worst_sin, std::fabs(fl::fieldmath::sin(x) - std::sin(double(x))));
    worst_cos = std::max(worst_cos, std::fabs(fl::fieldmath::cos(x) - std::cos(double(x))));
  }
  for (float x = 1e-30f; x < 1e30f; x *= 1.37f) {
    worst_log = std::max(worst_log, std::fabs(fl::fieldmath::log(x) / std::log(double(x)) - 1));
  }
  EXPECT_LT(worst_sin, 3e-7);
  EXPECT_LT(worst_cos, 3e-7);
  EXPECT_LT(worst_log, 3e-7);
  EXPECT_EQ(fl::fieldmath::log(1.0f), 0.0f);
  EXPECT_TRUE(std::isnan(fl::fieldmath::log(-1.0f)));
  EXPECT_TRUE(std::isnan(fl::fieldmath::sin(INFINITY)));
}

TEST(LevelsetFields, SignsInsideAndOutside) {
  struct {
    const char* what;
    float inside, outside;
  } cases[] = {
      {"sphere", fl::sphere_field()(cuvec3f(0, 0, 0)), fl::sphere_field()(cuvec3f(0.9f, 0, 0))},
      {"torus", fl::torus_field()(cuvec3f(0.6f, 0, 0)), fl::torus_field()(cuvec3f(0, 0, 0))},
      {"spheres", fl::spheres_field()(cuvec3f(0.5f, 0.1f, 0)),
       fl::spheres_field()(cuvec3f(0, 0, 0))},
      {"genus2", fl::genus2_field()(cuvec3f(0, 0, 0)), fl::genus2_field()(cuvec3f(-0.55f, 0, 0))},
      {"mandelbulb", fl::mandelbulb_field()(cuvec3f(0, 0, 0)),
       fl::mandelbulb_field()(cuvec3f(1.2f, 1.2f, 0))},
      {"julia", fl::julia_field()(cuvec3f(0, 0, 0)), fl::julia_field()(cuvec3f(1.4f, 0, 0))},
  };
  for (const auto& c : cases) {
    EXPECT_LT(c.inside, 0.0f) << c.what;
    EXPECT_GT(c.outside, 0.0f) << c.what;
  }
  // The sphere is a signed distance.
  EXPECT_NEAR(fl::sphere_field()(cuvec3f(0, 2, 0)), 1.2f, 1e-6f);
}

// Points for the lane form: inside, escaping at every iteration count, on and near the y axis
// (where the field's x and z parts vanish), far away, and NaN.
std::vector<cuvec3f> lane_points() {
  std::vector<cuvec3f> p = {cuvec3f(0, 0, 0),         cuvec3f(0, 0.9f, 0),
                            cuvec3f(1e-7f, 0.5f, 0),  cuvec3f(0, -0.7f, 1e-6f),
                            cuvec3f(1.2f, 1.2f, 0),   cuvec3f(30, -40, 50),
                            cuvec3f(NAN, 0.1f, 0.2f), cuvec3f(0.3f, NAN, 0),
                            cuvec3f(1e20f, 0, 0)};  // |w|^2 overflows: log of infinity
  unsigned s = 12345;
  const auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(s >> 8) * 0x1p-24f * 2.6f - 1.3f;
  };
  while (p.size() < 24 * 400) p.push_back(cuvec3f(next(), next(), next()));
  return p;
}

// Inlined where it is used, so that in the AVX2 function below the lane values never cross a
// call between code with and without AVX.
template <int N, typename Isa>
__forceinline__ void lanes_of(Isa isa, const fl::mandelbulb_field& f, const std::vector<cuvec3f>& p, size_t at,
              float* out) {
  simd::f32x8<Isa> x[N], y[N], z[N], o[N];
  for (int n = 0; n < N; ++n) {
    float a[8], b[8], c[8];
    for (int j = 0; j < 8; ++j) {
      a[j] = p[at + 8 * n + j].x;
      b[j] = p[at + 8 * n + j].y;
      c[j] = p[at + 8 * n + j].z;
    }
    x[n] = simd::load(isa, a);
    y[n] = simd::load(isa, b);
    z[n] = simd::load(isa, c);
  }
  f.template eval_lanes<N>(isa, x, y, z, o);
  for (int n = 0; n < N; ++n) simd::store(isa, o[n], out + 8 * n);
}

#if ZAZAVID_EXEC_AVX2
__attribute__((target("avx2"))) void avx2_lanes(const fl::mandelbulb_field& f,
                                                const std::vector<cuvec3f>& p, size_t at,
                                                float* out) {
  lanes_of<3>(zazavid::exec::isa_avx2{}, f, p, at, out);
}
#endif

TEST(LevelsetFields, LaneFormGivesTheBitsOfTheScalarForm) {
  const fl::mandelbulb_field f;
  const std::vector<cuvec3f> p = lane_points();
  const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  int bad = 0;
  for (size_t at = 0; at + 24 <= p.size(); at += 24) {
    float one[24], three[24], wide[24];
    for (int k = 0; k < 3; ++k) lanes_of<1>(zazavid::exec::isa_generic{}, f, p, at + 8 * k, one + 8 * k);
    lanes_of<3>(zazavid::exec::isa_generic{}, f, p, at, three);
#if ZAZAVID_EXEC_AVX2
    if (simd::avx2_available()) {
      avx2_lanes(f, p, at, wide);
    } else {
      std::memcpy(wide, three, sizeof wide);
    }
#else
    std::memcpy(wide, three, sizeof wide);
#endif
    for (int k = 0; k < 24; ++k) {
      const float want = f(p[at + k]);
      if (!same(one[k], want) || !same(three[k], want) || !same(wide[k], want)) {
        if (++bad <= 5) {
          ADD_FAILURE() << "(" << p[at + k].x << ", " << p[at + k].y << ", " << p[at + k].z
                        << "): " << want << " scalar, " << one[k] << " " << three[k] << " "
                        << wide[k] << " in lanes";
        }
      }
    }
  }
  EXPECT_EQ(bad, 0);
}

// The lane logarithm on every float whose low 12 bits are 0x5A5 (both signs, so every exponent
// and a spread of significands) and on zeros, subnormals, infinities and NaN, sets of 8 mixing
// them, in the plain form and the AVX2 one, against the scalar logarithm.
template <typename Isa>
__forceinline__ void log_lanes_of(Isa isa, const float* x, float* out) {
  simd::store(isa, fl::fieldmath::log_lanes(isa, simd::load(isa, x)), out);
}
#if ZAZAVID_EXEC_AVX2
__attribute__((target("avx2"))) void avx2_log_lanes(const float* x, float* out) {
  log_lanes_of(zazavid::exec::isa_avx2{}, x, out);
}
#endif

TEST(LevelsetFields, LaneLogarithmGivesTheBitsOfTheScalarOne) {
  std::vector<float> x = {0.0f, -0.0f, 1e-45f, 1e-40f, 1.17549435e-38f, INFINITY, -INFINITY,
                          NAN,  -1.0f, 3.40282347e38f, 1.0f, 0.70710677f, 0.70710678f, 4.0f};
  for (uint32_t hi = 0; hi < (1u << 20); ++hi) {
    const uint32_t w = (hi << 12) | 0x5A5u;
    float f;
    std::memcpy(&f, &w, sizeof f);
    x.push_back(f);
  }
  while (x.size() % 8 != 0) x.push_back(2.0f);
  const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  int bad = 0;
  for (size_t at = 0; at < x.size(); at += 8) {
    float plain[8], wide[8];
    log_lanes_of(zazavid::exec::isa_generic{}, &x[at], plain);
    std::memcpy(wide, plain, sizeof wide);
#if ZAZAVID_EXEC_AVX2
    if (simd::avx2_available()) avx2_log_lanes(&x[at], wide);
#endif
    for (int j = 0; j < 8; ++j) {
      const float want = fl::fieldmath::log(x[at + j]);
      if ((!same(plain[j], want) || !same(wide[j], want)) && ++bad <= 5) {
        ADD_FAILURE() << "log(" << x[at + j] << ") = " << want << ", lanes " << plain[j] << " "
                      << wide[j];
      }
    }
  }
  EXPECT_EQ(bad, 0);
}

// Hand-made meshes for the check: a positively oriented tetrahedron and variations on it.
struct check_case {
  const char* what;
  std::vector<float> v;
  std::vector<int> t;
  bool closed, oriented;
  long long euler, degenerate, duplicates, components, boundary, nonmanifold, bad, unused;
};

const std::vector<float> kTetV = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
const std::vector<int> kTetT = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};

std::vector<float> concat(std::vector<float> a, const std::vector<float>& b, float shift) {
  for (float x : b) a.push_back(x + shift);
  return a;
}

TEST(MeshCheck, FindsWhatIsWrongWithAMesh) {
  std::vector<int> two_tets = kTetT;
  for (int i : kTetT) two_tets.push_back(i + 4);
  std::vector<int> flipped = kTetT;
  std::swap(flipped[0], flipped[1]);
  std::vector<int> fin = kTetT;  // a fourth triangle on edge 0-1
  fin.insert(fin.end(), {0, 1, 4});
  std::vector<float> fin_v = kTetV;
  fin_v.insert(fin_v.end(), {0.5f, -1, 0});
  const check_case cases[] = {
      {"tetrahedron", kTetV, kTetT, true, true, 2, 0, 0, 1, 0, 0, 0, 0},
      {"two tetrahedra", concat(kTetV, kTetV, 5), two_tets, true, true, 4, 0, 0, 2, 0, 0, 0, 0},
      {"one face flipped", kTetV, flipped, true, false, 2, 0, 0, 1, 0, 0, 0, 0},
      {"one triangle", kTetV, {0, 1, 2}, false, true, 2, 0, 0, 1, 3, 0, 0, 1},
      {"a fin on an edge", fin_v, fin, false, false, 2, 0, 0, 1, 2, 1, 0, 0},
      {"repeated index", kTetV, {0, 1, 1}, false, true, 4, 1, 0, 0, 0, 0, 0, 4},
      {"collinear points",
       {0, 0, 0, 1, 1, 1, 2, 2, 2},
       {0, 1, 2},
       false,
       true,
       1,
       1,
       0,
       1,
       3,
       0,
       0,
       0},
      {"shared position", concat(kTetV, {1, 0, 0}, 0), kTetT, true, true, 3, 0, 2, 1, 0, 0, 0, 1},
      {"index out of range", kTetV, {0, 1, 4, 0, 2, 1}, false, true, 2, 0, 0, 1, 3, 0, 1, 1},
  };
  for (const check_case& c : cases) {
    indexed_mesh m;
    m.vertices.assign(c.v.begin(), c.v.end());
    m.triangles.assign(c.t.begin(), c.t.end());
    const mesh_report r = fl::mesh_check(m);
    EXPECT_EQ(r.closed, c.closed) << c.what;
    EXPECT_EQ(r.oriented, c.oriented) << c.what;
    EXPECT_EQ(r.euler, c.euler) << c.what;
    EXPECT_EQ(r.degenerate, c.degenerate) << c.what;
    EXPECT_EQ(r.duplicate_positions, c.duplicates) << c.what;
    EXPECT_EQ(r.components, c.components) << c.what;
    EXPECT_EQ(r.boundary_edges, c.boundary) << c.what;
    EXPECT_EQ(r.nonmanifold_edges, c.nonmanifold) << c.what;
    EXPECT_EQ(r.bad_indices, c.bad) << c.what;
    EXPECT_EQ(r.unused_vertices, c.unused) << c.what;
  }
  indexed_mesh tet;
  tet.vertices.assign(kTetV.begin(), kTetV.end());
  tet.triangles.assign(kTetT.begin(), kTetT.end());
  const mesh_report r = fl::mesh_check(tet);
  EXPECT_EQ(r.edges, 6);
  EXPECT_NEAR(r.volume, 1.0 / 6.0, 1e-15);
  EXPECT_NEAR(r.area, 1.5 + std::sqrt(3.0) / 2, 1e-12);
}

// Components of a mesh spread over many chunks of triangles, shuffled so that the unions
// meet in every order: two grids of 400 x 200 quads, 50 tetrahedra and unused vertices (more
// vertices than one bucket of the duplicate check holds).
TEST(MeshCheck, ComponentsOfAShuffledMeshAtAnyPoolSize) {
  indexed_mesh m;
  std::vector<int> tris;
  for (int sheet = 0; sheet < 2; ++sheet) {
    const int base = static_cast<int>(m.vertices.size() / 3);
    for (int j = 0; j <= 200; ++j) {
      for (int i = 0; i <= 400; ++i) {
        m.vertices.insert(m.vertices.end(), {float(i), float(j), float(3 * sheet)});
      }
    }
    for (int j = 0; j < 200; ++j) {
      for (int i = 0; i < 400; ++i) {
        const int a = base + j * 401 + i;
        tris.insert(tris.end(), {a, a + 1, a + 402, a, a + 402, a + 401});
      }
    }
  }
  for (int k = 0; k < 50; ++k) {
    const int base = static_cast<int>(m.vertices.size() / 3);
    for (float x : kTetV) m.vertices.push_back(x + 10.0f * k);
    for (int i : kTetT) tris.push_back(base + i);
  }
  m.vertices.insert(m.vertices.end(), {-5, -5, -5, -6, -6, -6});  // used by no triangle
  std::vector<int> order(tris.size() / 3);
  for (size_t t = 0; t < order.size(); ++t) order[t] = static_cast<int>(t);
  std::mt19937 rng(11);
  std::shuffle(order.begin(), order.end(), rng);
  for (int t : order) m.triangles.insert(m.triangles.end(), &tris[3 * t], &tris[3 * t] + 3);
  const int before = zazavid::exec::pool_threads();
  for (int threads : {1, 3, 8}) {
    zazavid::exec::set_pool_threads(threads);
    const mesh_report r = fl::mesh_check(m);
    EXPECT_EQ(r.components, 52) << threads << " threads";
    EXPECT_EQ(r.unused_vertices, 2) << threads << " threads";
    EXPECT_EQ(r.euler, 2 * 1 + 50 * 2 + 2) << threads << " threads";
    // The first tetrahedron has three corners on the first sheet's grid points.
    EXPECT_EQ(r.duplicate_positions, 6) << threads << " threads";
  }
  zazavid::exec::set_pool_threads(before);
}

// Files: little-endian readers of what the writers produce.
unsigned get_u32(const std::string& s, size_t at) {
  unsigned v = 0;
  for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(s[at + k]);
  return v;
}
float get_f32(const std::string& s, size_t at) {
  const unsigned u = get_u32(s, at);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

indexed_mesh small_torus() {
  const mesh_grid g = cube_grid(-1, 1, 12);
  return mesh_of_samples(sample(fl::torus_field(), g), g);
}

// The small torus, and a sphere of more vertices and triangles than the writers' first two
// rounds of records (2 x 262144) hold, so that the rounds meet in the files.
std::vector<indexed_mesh> meshes_to_write() {
  const mesh_grid g = cube_grid(-1, 1, 170);
  std::vector<indexed_mesh> v;
  v.push_back(small_torus());
  v.push_back(mesh_of_samples(sample(fl::sphere_field(), g), g));
  EXPECT_GT(v.back().vertex_count(), 2 * 262144);
  return v;
}

TEST(MeshWriters, BinaryStlReadsBack) {
  for (const indexed_mesh& m : meshes_to_write()) {
    SCOPED_TRACE(std::to_string(m.triangle_count()) + " triangles");
    const std::string path = zazavid_test::work_path("torus.stl");
    ASSERT_EQ(fl::write_binary_stl(m, path.c_str()), zazavid::veroz_success);
    const std::string s = zazavid_test::read_file(path);
    const long long T = m.triangle_count();
    ASSERT_EQ(s.size(), static_cast<size_t>(84 + 50 * T));
    EXPECT_NE(s.compare(0, 5, "solid"), 0);  // readers take "solid" for an ASCII file
    EXPECT_EQ(get_u32(s, 80), static_cast<unsigned>(T));
    long long mismatched = 0, bad_normals = 0;
    for (long long t = 0; t < T; ++t) {
      const size_t at = 84 + 50 * t;
      const float n[3] = {get_f32(s, at), get_f32(s, at + 4), get_f32(s, at + 8)};
      const double len = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
      if (std::fabs(len - 1) > 1e-5) ++bad_normals;
      for (int k = 0; k < 3; ++k) {
        for (int a = 0; a < 3; ++a) {
          const float want = m.vertices[3 * m.triangles[3 * t + k] + a];
          if (get_f32(s, at + 12 + 12 * k + 4 * a) != want) ++mismatched;
        }
      }
      if (s[at + 48] != 0 || s[at + 49] != 0) ++mismatched;
    }
    EXPECT_EQ(mismatched, 0);
    EXPECT_EQ(bad_normals, 0);
    std::remove(path.c_str());
  }
}

TEST(MeshWriters, PlyReadsBack) {
  for (const indexed_mesh& m : meshes_to_write()) {
    SCOPED_TRACE(std::to_string(m.triangle_count()) + " triangles");
    const std::string path = zazavid_test::work_path("torus.ply");
    ASSERT_EQ(fl::write_ply(m, path.c_str()), zazavid::veroz_success);
    const std::string s = zazavid_test::read_file(path);
    const std::string head = "ply\nformat binary_little_endian 1.0\n";
    ASSERT_EQ(s.compare(0, head.size(), head), 0);
    const size_t end = s.find("end_header\n");
    ASSERT_NE(end, std::string::npos);
    const std::string header = s.substr(0, end);
    const long long V = m.vertex_count(), T = m.triangle_count();
    EXPECT_NE(header.find("element vertex " + std::to_string(V) + "\n"), std::string::npos);
    EXPECT_NE(header.find("property float x\nproperty float y\nproperty float z\n"),
              std::string::npos);
    EXPECT_NE(header.find("element face " + std::to_string(T) + "\n"), std::string::npos);
    EXPECT_NE(header.find("property list uchar int vertex_indices"), std::string::npos);
    const size_t body = end + 11;
    ASSERT_EQ(s.size(), body + 12 * V + 13 * T);
    indexed_mesh back;
    for (long long i = 0; i < 3 * V; ++i) back.vertices.push_back(get_f32(s, body + 4 * i));
    long long bad_counts = 0;
    for (long long t = 0; t < T; ++t) {
      const size_t at = body + 12 * V + 13 * t;
      if (s[at] != 3) ++bad_counts;
      for (int k = 0; k < 3; ++k)
        back.triangles.push_back(static_cast<int>(get_u32(s, at + 1 + 4 * k)));
    }
    EXPECT_EQ(bad_counts, 0);
    EXPECT_TRUE(same_bytes(back, m));
    std::remove(path.c_str());
  }
}

// The writer reads the corners from the mesh as it formats them: its file is the bag's, over
// several of the writer's batches (32768 facets each).
TEST(MeshWriters, AsciiStlIsTheBagOfTrianglesFile) {
  const mesh_grid g = cube_grid(-1, 1, 56);
  const indexed_mesh m = mesh_of_samples(sample(fl::torus_field(), g), g);
  ASSERT_GT(m.triangle_count(), 2 * 32768);
  fl::bagoftriangles bag;
  bag.tris.resize(static_cast<int>(9 * m.triangle_count()));
  for (long long t = 0; t < m.triangle_count(); ++t) {
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a)
        bag.tris.data[9 * t + 3 * k + a] = m.vertices[3 * m.triangles[3 * t + k] + a];
    }
  }
  const std::string want = zazavid_test::work_path("bag.stl");
  const std::string path = zazavid_test::work_path("torus_ascii.stl");
  ASSERT_EQ(bag.save_stl(want.c_str()), zazavid::veroz_success);
  ASSERT_EQ(fl::write_ascii_stl(m, path.c_str()), zazavid::veroz_success);
  const std::string s = zazavid_test::read_file(path);
  EXPECT_TRUE(s == zazavid_test::read_file(want)) << "the files differ";  // no diff of megabytes
  EXPECT_EQ(s.compare(0, 15, "solid levelset\n"), 0);
  long long facets = 0;
  for (size_t at = s.find("facet normal"); at != std::string::npos;
       at = s.find("facet normal", at + 1))
    ++facets;
  EXPECT_EQ(facets, m.triangle_count());
  std::remove(path.c_str());
  std::remove(want.c_str());
}

// Names in dir that start with prefix.
std::vector<std::string> entries_starting(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::string(e->d_name).compare(0, prefix.size(), prefix) == 0) found.push_back(e->d_name);
    }
    closedir(d);
  }
  return found;
}

using writer_fn = int (*)(const indexed_mesh&, const char*);

// The last non-empty line of a program's output (warnings may come first).
std::string last_line(const std::string& out) {
  size_t end = out.find_last_not_of('\n');
  if (end == std::string::npos) return std::string();
  const size_t begin = out.rfind('\n', end);
  return out.substr(begin == std::string::npos ? 0 : begin + 1,
                    end + 1 - (begin == std::string::npos ? 0 : begin + 1));
}

// Puts "old contents\n" at path, then writes m there under a file-size limit of `limit` bytes
// (set in this process for the one write, not in a forked child, which could not start the
// writer's threads under ThreadSanitizer, and lifted again): the writer's result, or
// kSetUpFailed when the file or the limit could not be set up.
constexpr int kSetUpFailed = 12345;
int write_over_old_file(writer_fn write, const indexed_mesh& m, const std::string& path,
                        rlim_t limit) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return kSetUpFailed;
  std::fputs("old contents\n", f);
  std::fclose(f);
  struct rlimit old_lim;
  if (getrlimit(RLIMIT_FSIZE, &old_lim) != 0) return kSetUpFailed;
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = {limit, old_lim.rlim_max};
  if (setrlimit(RLIMIT_FSIZE, &lim) != 0) {
    std::signal(SIGXFSZ, old_handler);
    return kSetUpFailed;
  }
  const int result = write(m, path.c_str());
  setrlimit(RLIMIT_FSIZE, &old_lim);
  std::signal(SIGXFSZ, old_handler);
  return result;
}

TEST(MeshWriters, FailuresLeaveNoFileBehind) {
  const indexed_mesh m = small_torus();
  const std::string dir = zazavid_test::work_path("writers");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string target_dir = dir + "/adir";
  ASSERT_EQ(mkdir(target_dir.c_str(), 0755), 0);
  const struct {
    const char* name;
    writer_fn write;
  } writers[] = {{"binary STL", fl::write_binary_stl},
                 {"PLY", fl::write_ply},
                 {"ASCII STL", fl::write_ascii_stl}};
  for (const auto& w : writers) {
    const std::string missing = dir + "/no_such_dir/out.stl";
    EXPECT_EQ(w.write(m, missing.c_str()), zazavid::veroz_failure) << w.name;
    EXPECT_EQ(w.write(m, target_dir.c_str()), zazavid::veroz_failure) << w.name;
    struct stat st;
    EXPECT_TRUE(stat(target_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << w.name;
    // A full device: the write or the close fails.
    EXPECT_EQ(w.write(m, "/dev/full"), zazavid::veroz_failure) << w.name;
    EXPECT_EQ(w.write(m, "/dev/null"), zazavid::veroz_success) << w.name;
    // A file-size limit stops the write part way: the old file under the name survives.
    const std::string path = dir + "/kept.out";
    EXPECT_EQ(write_over_old_file(w.write, m, path, 4096), zazavid::veroz_failure) << w.name;
    EXPECT_EQ(zazavid_test::read_file(path), "old contents\n") << w.name;
    EXPECT_EQ(entries_starting(dir, "kept.out").size(), 1u) << w.name;  // no temporary left
    EXPECT_EQ(entries_starting(dir, "adir").size(), 1u) << w.name;
    // Without the limit the file is replaced.
    EXPECT_EQ(w.write(m, path.c_str()), zazavid::veroz_success) << w.name;
    EXPECT_GT(zazavid_test::read_file(path).size(), 4096u) << w.name;
    EXPECT_EQ(entries_starting(dir, "kept.out").size(), 1u) << w.name;
    std::remove(path.c_str());
  }
  // The same limit part way through a later round of a mesh of several rounds, a round that
  // the writer's own thread writes while the next is formatted: on the pool, and on the writing
  // thread alone (on_caller_only).
  const indexed_mesh big = meshes_to_write().back();
  for (const auto& w : writers) {
    for (const bool alone : {false, true}) {
      const std::string path = dir + "/kept.out";
      std::optional<zazavid::exec::on_caller_only> solo;
      if (alone) solo.emplace();
      EXPECT_EQ(write_over_old_file(w.write, big, path, 16 << 20), zazavid::veroz_failure)
          << w.name << (alone ? ", alone" : "");
      solo.reset();
      EXPECT_EQ(zazavid_test::read_file(path), "old contents\n") << w.name;
      EXPECT_EQ(entries_starting(dir, "kept.out").size(), 1u) << w.name;
      std::remove(path.c_str());
    }
  }
  // An index out of range is refused before any file is made.
  indexed_mesh broken = m;
  broken.triangles[4] = static_cast<int>(m.vertex_count());
  const std::string path = dir + "/broken.stl";
  for (const auto& w : writers) {
    EXPECT_EQ(w.write(broken, path.c_str()), zazavid::veroz_failure) << w.name;
    EXPECT_EQ(entries_starting(dir, "broken").size(), 0u) << w.name;
  }
  rmdir(target_dir.c_str());
  rmdir(dir.c_str());
}

TEST(MeshWriters, NumpyStlReadsAClosedMeshWithItsVolume) {
  ZAZAVID_PICK_PYTHON(python, "numpy stl");
  const mesh_grid g = builtin_grid("torus", 24);
  const indexed_mesh m = mesh_of_samples(sample(fl::torus_field(), g), g);
  const mesh_report r = fl::mesh_check(m);
  const std::string bin = zazavid_test::work_path("np_bin.stl");
  const std::string asc = zazavid_test::work_path("np_ascii.stl");
  ASSERT_EQ(fl::write_binary_stl(m, bin.c_str()), zazavid::veroz_success);
  ASSERT_EQ(fl::write_ascii_stl(m, asc.c_str()), zazavid::veroz_success);
  for (const std::string& path : {bin, asc}) {
    const std::string script =
        "from stl import mesh, Mode\n"
        "m = mesh.Mesh.from_file('" +
        path +
        "', speedups=False)\n"
        "print(len(m.vectors), int(m.is_closed()), repr(float(m.get_mass_properties()[0])))\n";
    const std::string script_path = zazavid_test::work_path("np_check.py");
    FILE* f = std::fopen(script_path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(script.c_str(), f);
    std::fclose(f);
    int status = -1;
    const std::string out =
        zazavid_test::run_command(python + " " + script_path + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    long long count = 0;
    int closed = 0;
    double volume = 0;
    ASSERT_EQ(std::sscanf(last_line(out).c_str(), "%lld %d %lf", &count, &closed, &volume), 3)
        << out;
    EXPECT_EQ(count, m.triangle_count()) << path;
    EXPECT_EQ(closed, 1) << path;
    EXPECT_NEAR(volume, r.volume, 1e-4 * r.volume) << path;
    std::remove(script_path.c_str());
  }
  std::remove(bin.c_str());
  std::remove(asc.c_str());
}

TEST(MeshWriters, TrimeshFindsThemWatertight) {
  ZAZAVID_PICK_PYTHON(python, "trimesh");
  struct {
    const char* field;
    long long euler;
  } cases[] = {{"sphere", 2}, {"torus", 0}, {"spheres", 4}, {"genus2", -2}};
  // Every file in one run of python: path, expected Euler characteristic and volume per line.
  std::string list;
  std::vector<std::string> paths;
  for (const auto& c : cases) {
    const mesh_grid g = builtin_grid(c.field, c.field == std::string("genus2") ? 48 : 24);
    indexed_mesh m;
    with_builtin(c.field, [&](const auto& f) { m = mesh_of_samples(sample(f, g), g); });
    const double volume = fl::mesh_check(m).volume;
    for (const char* ext : {".stl", ".ply"}) {
      const std::string path = zazavid_test::work_path(std::string("tm_") + c.field + ext);
      ASSERT_EQ(ext == std::string(".stl") ? fl::write_binary_stl(m, path.c_str())
                                           : fl::write_ply(m, path.c_str()),
                zazavid::veroz_success);
      paths.push_back(path);
      char line[512];
      std::snprintf(line, sizeof(line), "%s %lld %.17g\n", path.c_str(), c.euler, volume);
      list += line;
    }
  }
  const std::string list_path = zazavid_test::work_path("tm_list.txt");
  const std::string script_path = zazavid_test::work_path("tm_check.py");
  {
    FILE* f = std::fopen(list_path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(list.c_str(), f);
    std::fclose(f);
    f = std::fopen(script_path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // An STL file shares no vertices: trimesh merges equal positions, which are distinct here.
    std::fputs(
        "import sys, trimesh\n"
        "for line in open(sys.argv[1]):\n"
        "    path, euler, volume = line.split()\n"
        "    m = trimesh.load(path, process=True)\n"
        "    ok = (m.is_watertight and m.is_winding_consistent and\n"
        "          m.euler_number == int(euler) and\n"
        "          abs(m.volume - float(volume)) <= 1e-4 * float(volume))\n"
        "    print(path, 'ok' if ok else 'BAD', m.is_watertight, m.is_winding_consistent,\n"
        "          m.euler_number, m.volume)\n",
        f);
    std::fclose(f);
  }
  int status = -1;
  const std::string out =
      zazavid_test::run_command(python + " " + script_path + " " + list_path + " 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  for (const std::string& path : paths) {
    EXPECT_NE(out.find(path + " ok"), std::string::npos) << out;
    std::remove(path.c_str());
  }
  std::remove(list_path.c_str());
  std::remove(script_path.c_str());
}

}  // namespace
