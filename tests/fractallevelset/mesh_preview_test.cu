#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_support.hpp"
#include "zazavid/fractallevelset/levelset_mesher.hpp"
#include "zazavid/math/veroz_common.hpp"
#include "zazavid/util/veroz_workerpool.hpp"

namespace {

namespace fl = zazavid::fractallevelset;

const unsigned char background[3] = {244, 244, 242};

// Mesh of the sphere of radius 0.8 sampled on an n^3 grid over [-1, 1]^3, on the host.
fl::indexed_mesh sphere_mesh(int n) {
  fl::mesh_grid g;
  g.nx = g.ny = g.nz = n;
  g.lo = zazavid::cuvec3f(-1, -1, -1);
  g.hi = zazavid::cuvec3f(1, 1, 1);
  std::vector<float> v;
  for (int k = 0; k <= n; ++k) {
    for (int j = 0; j <= n; ++j) {
      for (int i = 0; i <= n; ++i) {
        const double x = -1 + 2.0 * i / n, y = -1 + 2.0 * j / n, z = -1 + 2.0 * k / n;
        v.push_back(static_cast<float>(std::sqrt(x * x + y * y + z * z) - 0.8));
      }
    }
  }
  fl::indexed_mesh m;
  EXPECT_EQ(fl::mesh_sampled_field(v.data(), false, g, 0.0f, &m), fl::mesh_ok);
  return m;
}

// A closed box [0, a] x [0, b] x [0, c], outward faces.
fl::indexed_mesh box_mesh(float a, float b, float c) {
  fl::indexed_mesh m;
  for (int k = 0; k < 8; ++k) {
    m.vertices.push_back(k & 1 ? a : 0);
    m.vertices.push_back(k & 2 ? b : 0);
    m.vertices.push_back(k & 4 ? c : 0);
  }
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                           {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads) {
    for (int t : {q[0], q[1], q[2], q[0], q[2], q[3]}) m.triangles.push_back(t);
  }
  return m;
}

bool is_background(const std::vector<unsigned char>& img, size_t p) {
  return img[3 * p] == background[0] && img[3 * p + 1] == background[1] &&
         img[3 * p + 2] == background[2];
}

// The drawn pixels: their count and the size of their bounding box.
struct coverage {
  long long pixels = 0;
  int width = 0, height = 0;
};
coverage covered(const std::vector<unsigned char>& img, int size) {
  coverage c;
  int x0 = size, x1 = -1, y0 = size, y1 = -1;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      if (is_background(img, static_cast<size_t>(y) * size + x)) continue;
      ++c.pixels;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  }
  c.width = x1 - x0 + 1;
  c.height = y1 - y0 + 1;
  return c;
}

TEST(MeshPreview, SphereFillsItsDiscLitFromTheFront) {
  const fl::indexed_mesh m = sphere_mesh(64);
  fl::mesh_preview_options o;
  o.size = 200;
  const std::vector<unsigned char> img = fl::render_mesh_preview(m, o);
  ASSERT_EQ(img.size(), 200u * 200u * 3u);
  // A disc 90% of the image across: pi * 90^2 pixels, its edge pixels partly covered.
  const coverage c = covered(img, 200);
  const double disc = 3.14159265358979 * 90.0 * 90.0;
  EXPECT_NEAR(c.pixels, disc, 0.02 * disc);
  EXPECT_NEAR(c.width, 180, 2);
  EXPECT_NEAR(c.height, 180, 2);
  // Outward normals face the viewer: the front colour (orange, red above blue) at the centre.
  const unsigned char* mid = img.data() + 3 * (100 * 200 + 100);
  EXPECT_GT(mid[0], mid[2] + 40) << int(mid[0]) << " " << int(mid[1]) << " " << int(mid[2]);
}

TEST(MeshPreview, BackFacesAreTintedAndUpChoosesTheAxis) {
  // A box with its faces turned inwards: the faces nearest the viewer show their backs, blue
  // (blue above red), where the outward box shows orange.
  fl::indexed_mesh inward = box_mesh(1, 1, 1);
  for (size_t t = 0; t < inward.triangles.size(); t += 3) {
    std::swap(inward.triangles[t + 1], inward.triangles[t + 2]);
  }
  fl::mesh_preview_options o;
  o.size = 64;
  const std::vector<unsigned char> in = fl::render_mesh_preview(inward, o);
  const std::vector<unsigned char> out = fl::render_mesh_preview(box_mesh(1, 1, 1), o);
  const size_t mid = 3 * (32 * 64 + 32);
  EXPECT_GT(in[mid + 2], in[mid] + 20) << int(in[mid]) << " " << int(in[mid + 2]);
  EXPECT_GT(out[mid], out[mid + 2] + 20) << int(out[mid]) << " " << int(out[mid + 2]);
  // A tall box drawn with z up is taller than wide; with x up its long side lies across
  // (foreshortened by the view from the side).
  const fl::indexed_mesh tall = box_mesh(0.2f, 0.2f, 1.0f);
  const coverage z_up = covered(fl::render_mesh_preview(tall, o), 64);
  o.up = 0;
  const coverage x_up = covered(fl::render_mesh_preview(tall, o), 64);
  EXPECT_GT(2 * z_up.height, 3 * z_up.width) << z_up.width << " x " << z_up.height;
  EXPECT_GT(2 * x_up.width, 3 * x_up.height) << x_up.width << " x " << x_up.height;
}

TEST(MeshPreview, SamePictureForAnyPoolSize) {
  const fl::indexed_mesh m = sphere_mesh(40);
  const int before = zazavid::exec::pool_threads();
  std::vector<std::vector<unsigned char>> images;
  for (int threads : {1, 3, 8}) {
    zazavid::exec::set_pool_threads(threads);
    images.push_back(fl::render_mesh_preview(m));
  }
  zazavid::exec::set_pool_threads(before);
  EXPECT_TRUE(images[0] == images[1]);
  EXPECT_TRUE(images[0] == images[2]);
}

// Nor on how the vertices are numbered: each vertex's normal sums the same triangles in the same
// order however the vertices are cut into ranges for the pool. Vertices reversed, with unused
// ones (far away, so a stray one would move the whole drawing) between them.
TEST(MeshPreview, SamePictureForAnyVertexNumbering) {
  const fl::indexed_mesh m = sphere_mesh(40);
  const long long V = m.vertex_count();
  ASSERT_GT(V, 20000);  // many vertex ranges
  fl::indexed_mesh renumbered;
  std::vector<int> to(static_cast<size_t>(V));
  for (long long v = V - 1; v >= 0; --v) {
    to[v] = static_cast<int>(renumbered.vertex_count());
    renumbered.vertices.insert(renumbered.vertices.end(), m.vertices.begin() + 3 * v,
                               m.vertices.begin() + 3 * v + 3);
    if (v % 7 == 0) renumbered.vertices.insert(renumbered.vertices.end(), {1e6f, -1e6f, 1e6f});
  }
  for (int i : m.triangles) renumbered.triangles.push_back(to[i]);
  fl::mesh_preview_options o;
  o.size = 300;
  EXPECT_TRUE(fl::render_mesh_preview(renumbered, o) == fl::render_mesh_preview(m, o));
}

// The picture does not depend on the mesh's scale: a box scaled by powers of two (exactly, so
// the corners keep their ratios) up to near the largest float, or down to near the smallest
// normal one, is drawn as the unit box is.
TEST(MeshPreview, SamePictureAtAnyScale) {
  fl::indexed_mesh unit = box_mesh(1.0f, 1.5f, 0.75f);
  for (float& v : unit.vertices) v -= 0.5f;  // corners from -0.5 to 1.0, about the origin
  fl::mesh_preview_options o;
  o.size = 64;
  const std::vector<unsigned char> want = fl::render_mesh_preview(unit, o);
  ASSERT_FALSE(want.empty());
  for (int e : {127, 60, -60, -125}) {
    fl::indexed_mesh scaled = unit;
    for (float& v : scaled.vertices) v = std::ldexp(v, e);
    EXPECT_TRUE(fl::render_mesh_preview(scaled, o) == want) << "scaled by 2^" << e;
  }
}

TEST(MeshPreview, RefusesWhatItCannotDrawAndLeavesNoFile) {
  fl::mesh_preview_options o;
  o.size = 32;
  // No triangles: the background, with a note across the middle and the title at the top.
  fl::mesh_preview_options captioned;
  captioned.size = 400;
  captioned.title = "sphere  16 x 16 x 16 cells  0 triangles";
  const std::vector<unsigned char> empty = fl::render_mesh_preview(fl::indexed_mesh(), captioned);
  ASSERT_EQ(empty.size(), 400u * 400u * 3u);
  const auto inked = [&](int y0, int y1) {
    long long n = 0;
    for (size_t p = 400 * static_cast<size_t>(y0); p < 400 * static_cast<size_t>(y1); ++p) {
      if (empty[3 * p] == 51 && empty[3 * p + 1] == 51 && empty[3 * p + 2] == 51) ++n;
    }
    return n;
  };
  EXPECT_GT(inked(0, 40), 200) << "the title";
  EXPECT_GT(inked(185, 215), 200) << "the note";
  EXPECT_EQ(inked(40, 185) + inked(215, 400), 0);
  long long plain = 0;
  for (size_t p = 0; p < 400 * 400; ++p) plain += is_background(empty, p) ? 1 : 0;
  EXPECT_EQ(plain + inked(0, 400), 400 * 400) << "background and ink only";

  fl::indexed_mesh bad_index = box_mesh(1, 1, 1);
  bad_index.triangles[4] = 8;
  fl::indexed_mesh not_finite = box_mesh(1, 1, 1);
  not_finite.vertices[5] = NAN;
  fl::indexed_mesh torn = box_mesh(1, 1, 1);
  torn.triangles.pop_back();
  for (const fl::indexed_mesh* m : {&bad_index, &not_finite, &torn}) {
    EXPECT_TRUE(fl::render_mesh_preview(*m, o).empty());
  }
  const fl::indexed_mesh box = box_mesh(1, 1, 1);
  for (int size : {15, 8193}) {
    fl::mesh_preview_options s;
    s.size = size;
    EXPECT_TRUE(fl::render_mesh_preview(box, s).empty()) << size;
  }
  fl::mesh_preview_options up;
  up.up = 3;
  EXPECT_TRUE(fl::render_mesh_preview(box, up).empty());

  const std::string path = zazavid_test::work_path("refused.png");
  EXPECT_EQ(fl::write_mesh_preview(bad_index, path.c_str(), o), zazavid::veroz_failure);
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0) << "no file is left";
  EXPECT_EQ(fl::write_mesh_preview(box, "/nonexistent_dir/p.png", o), zazavid::veroz_failure);
  ASSERT_EQ(fl::write_mesh_preview(box, path.c_str(), o), zazavid::veroz_success);
  const std::string png = zazavid_test::read_file(path);
  EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  std::remove(path.c_str());
}

}  // namespace
