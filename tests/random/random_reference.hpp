// Plain single-stream references for the fills, written from the definitions of the streams.
#pragma once

#include <cstdint>
#include <vector>

#include "zazavid/random/zolcurandom1.hpp"

namespace random_ref {

using zazavid::random::xs64ss_state;

inline bool same_state(const xs64ss_state& a, const xs64ss_state& b) {
  return a.s0 == b.s0 && a.s1 == b.s1;
}

// Stream j of a state: j added to s0, then one step.
inline xs64ss_state stream(xs64ss_state s, int j) {
  s.s0 += static_cast<uint32_t>(j);
  zazavid::random::xoroshiro::xs64ss_next(&s);
  return s;
}

// Element k of a device fill: draw number k / nstates of stream k mod nstates.
template <typename T, typename Draw>
std::vector<T> device_layout(xs64ss_state entry, int n, int nstates, Draw draw) {
  std::vector<T> out(n > 0 ? n : 0);
  for (int j = 0; j < nstates && j < n; ++j) {
    xs64ss_state s = stream(entry, j);
    for (int k = j; k < n; k += nstates) out[k] = draw(&s);
  }
  return out;
}

// Host fill with T workers: worker j's contiguous share holds stream j from its start.
template <typename T, typename Draw>
std::vector<T> host_layout(xs64ss_state entry, int n, int nthreads, Draw draw) {
  std::vector<T> out(n > 0 ? n : 0);
  if (nthreads <= 1) {
    for (int i = 0; i < n; ++i) out[i] = draw(&entry);
    return out;
  }
  int64_t chunk = n / nthreads;
  if (chunk < 1) chunk = 1;
  for (int j = 0; j < nthreads; ++j) {
    xs64ss_state s = stream(entry, j);
    const int64_t start = j * chunk;
    const int64_t end = (j == nthreads - 1) ? n : (start + chunk < n ? start + chunk : n);
    for (int64_t i = start; i < end; ++i) out[i] = draw(&s);
  }
  return out;
}

}  // namespace random_ref
