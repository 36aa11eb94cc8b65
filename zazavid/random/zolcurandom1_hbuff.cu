#include "zazavid/random/zolcurandom1_hbuff.hpp"

namespace zazavid {
namespace random {

namespace {

// The draws as function objects, so the workers inline them.
struct draw_randf {
  float operator()(xs64ss_state* s) const { return randf(s); }
};
struct draw_rand {
  double operator()(xs64ss_state* s) const { return rand(s); }
};
struct draw_randnf {
  float operator()(xs64ss_state* s) const { return randnf(s); }
};
struct draw_randn {
  double operator()(xs64ss_state* s) const { return randn(s); }
};
struct draw_randint {
  int operator()(int low, int high, xs64ss_state* s) const { return randint(low, high, s); }
};

template <typename T, typename D>
int fill1(T* buf, int n, xs64ss_state* state) {
  const int r = hbuff_rand_threadedexec(rand_threadfunc1<T, const D&>, D{}, buf,
                                        static_cast<int64_t>(n), state);
  return r == veroz_success ? veroz_success : veroz_failure;
}

}  // namespace

int hbuff_randf(float* buf, int n, xs64ss_state* state) {
  return fill1<float, draw_randf>(buf, n, state);
}
int hbuff_rand(double* buf, int n, xs64ss_state* state) {
  return fill1<double, draw_rand>(buf, n, state);
}
int hbuff_randnf(float* buf, int n, xs64ss_state* state) {
  return fill1<float, draw_randnf>(buf, n, state);
}
int hbuff_randn(double* buf, int n, xs64ss_state* state) {
  return fill1<double, draw_randn>(buf, n, state);
}
int hbuff_randint(int* buf, int n, int low, int high, xs64ss_state* state) {
  const int r =
      hbuff_rand_threadedexec2(rand_threadfunc2<int, const draw_randint&, int>, draw_randint{}, buf,
                               static_cast<int64_t>(n), low, high, state);
  return r == veroz_success ? veroz_success : veroz_failure;
}

}  // namespace random
}  // namespace zazavid
