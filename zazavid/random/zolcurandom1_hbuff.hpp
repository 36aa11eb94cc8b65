// Host buffer fills spread over up to 8 CPU worker threads, one derived stream per worker.
// Worker j takes a contiguous share and draws from the caller's state with j added to s0 and one
// step taken; the caller's state then advances by the worker count added to s0 and one step.
// Jobs planned for one thread run on the caller with the caller's own state.
#pragma once

#include <cstdint>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "zazavid/math/veroz_common.hpp"
#include "zazavid/random/zolcurandom1.hpp"
#include "zazavid/util/veroz_cputhreading.hpp"

namespace zazavid {
namespace random {

// Worker threadnum's share: chunk = n / nthreads (at least 1) elements from threadnum * chunk;
// the last worker also takes what the division leaves over.
struct worker_share {
  int64_t start, end;
};
inline worker_share rand_worker_share(int threadnum, int nthreads, int64_t n) {
  int64_t chunk = n / nthreads;
  if (chunk < 1) chunk = 1;
  const int64_t start = threadnum * chunk;
  int64_t end = start + chunk;
  if (end > n || threadnum == nthreads - 1) end = n;
  return {start, end};
}

template <typename T, typename D>
void rand_threadfunc1(int threadnum, int nthreads, D&& draw, T* buf, int64_t n,
                      xs64ss_state* state) {
  const worker_share w = rand_worker_share(threadnum, nthreads, n);
  // A local copy, written back at the end: the workers' states share a cache line, and draws
  // that call the maths library would otherwise reload and store it on every element.
  xs64ss_state s = *state;
  for (int64_t i = w.start; i < w.end; ++i) buf[i] = draw(&s);
  *state = s;
}

template <typename T, typename D, typename A>
void rand_threadfunc2(int threadnum, int nthreads, D&& draw, T* buf, int64_t n, A low, A high,
                      xs64ss_state* state) {
  const worker_share w = rand_worker_share(threadnum, nthreads, n);
  xs64ss_state s = *state;
  for (int64_t i = w.start; i < w.end; ++i) buf[i] = draw(low, high, &s);
  *state = s;
}

namespace detail {

// Starts worker j; an empty handle when the system refuses the thread or its handle.
template <typename F, typename... Args>
std::thread* start_worker(F&& f, Args&&... args) {
  try {
    return new (std::nothrow) std::thread(std::forward<F>(f), std::forward<Args>(args)...);
  } catch (const std::system_error&) {
    return nullptr;
  }
}

// Plans the workers and runs start(j, T, &states[j]) for each; joins every started worker
// before the states are released. 1 when every planned worker ran, -1 otherwise.
template <typename Single, typename Start>
int threadedexec_common(int64_t n, xs64ss_state* state, Single&& single, Start&& start) {
  const int nplan = n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
  const int nthreads = util::zolcpu_cputhreading_threadplan(nplan);
  if (nthreads <= 1) {
    single();
    return veroz_success;
  }
  xs64ss_state* states = new (std::nothrow) xs64ss_state[nthreads];
  std::thread** handles = new (std::nothrow) std::thread*[nthreads];
  if (states == nullptr || handles == nullptr) {
    delete[] states;
    delete[] handles;
    return veroz_failure;
  }
  for (int j = 0; j < nthreads; ++j) {
    states[j] = *state;
    rand_state_increment(j, &states[j]);
  }
  rand_state_increment(nthreads, state);
  for (int j = 0; j < nthreads; ++j) handles[j] = start(j, nthreads, &states[j]);
  int result = veroz_success;
  for (int j = 0; j < nthreads; ++j) {
    if (handles[j] == nullptr) {
      result = veroz_failure;
      continue;
    }
    handles[j]->join();
    delete handles[j];
  }
  delete[] handles;
  delete[] states;
  return result;
}

}  // namespace detail

template <typename W, typename D, typename T>
int hbuff_rand_threadedexec(W&& worker, D&& draw, T* buf, int64_t n, xs64ss_state* state) {
  state = rand_state_or_global(state);
  return detail::threadedexec_common(
      n, state, [&] { worker(0, 1, draw, buf, n, state); },
      [&](int j, int nthreads, xs64ss_state* s) {
        return detail::start_worker(worker, j, nthreads, draw, buf, n, s);
      });
}

template <typename W, typename D, typename T, typename A>
int hbuff_rand_threadedexec2(W&& worker, D&& draw, T* buf, int64_t n, A low, A high,
                             xs64ss_state* state) {
  state = rand_state_or_global(state);
  return detail::threadedexec_common(
      n, state, [&] { worker(0, 1, draw, buf, n, low, high, state); },
      [&](int j, int nthreads, xs64ss_state* s) {
        return detail::start_worker(worker, j, nthreads, draw, buf, n, low, high, s);
      });
}

// Each returns veroz_success when every planned worker ran, veroz_failure otherwise (the share
// of a worker that could not start keeps the buffer's previous contents).
int hbuff_randf(float* buf, int n, xs64ss_state* state);
int hbuff_rand(double* buf, int n, xs64ss_state* state);
int hbuff_randnf(float* buf, int n, xs64ss_state* state);
int hbuff_randn(double* buf, int n, xs64ss_state* state);
int hbuff_randint(int* buf, int n, int low, int high, xs64ss_state* state);

}  // namespace random
}  // namespace zazavid
