// The console driver: a banner and the cube-decomposition report. It takes no input, ignores its
// arguments, never touches the GPU and always exits with status 0.
#include <cstdio>

#include "zazavid/fractallevelset/zolcufracls_mtcube.hpp"

int main() {
  std::printf("REZ Cuda Fractal Levelset Tests.\n");
  zazavid::fractallevelset::test_tetorientation();
  return 0;
}
