#include "tests/support/test_support.hpp"
#include "zazavid/fractallevelset/zolcufracls_tetrahedron.hpp"

namespace {

using zazavid::cuvec3f;
using zazavid::fractallevelset::triangle;

TEST(Triangle, DefaultsToTheOrigin) {
  const triangle t;
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(t.p[k].x, 0.0f);
    EXPECT_EQ(t.p[k].y, 0.0f);
    EXPECT_EQ(t.p[k].z, 0.0f);
  }
}

TEST(Triangle, NormalAndArea) {
  struct Case {
    cuvec3f p0, p1, p2;
    cuvec3f normal;
    float area;
  };
  const float h = 0.70710677f;  // 1 / sqrtf(2) as the float division gives it
  const Case cases[] = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.5f},
      {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}, 0.5f},
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {0, -h, h}, 0.70710677f},
      {{1, 1, 1}, {3, 1, 1}, {1, 5, 1}, {0, 0, 1}, 4.0f},
      {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}, 0.0f},  // collinear
      {{2, 3, 4}, {2, 3, 4}, {2, 3, 4}, {0, 0, 0}, 0.0f},  // coincident
  };
  for (const Case& c : cases) {
    triangle t;
    t.p[0] = c.p0;
    t.p[1] = c.p1;
    t.p[2] = c.p2;
    const cuvec3f n = t.normal();
    EXPECT_EQ(n.x, c.normal.x);
    EXPECT_EQ(n.y, c.normal.y);
    EXPECT_EQ(n.z, c.normal.z);
    EXPECT_EQ(t.area(), c.area);
  }
}

}  // namespace
