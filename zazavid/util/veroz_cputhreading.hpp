// How many CPU worker threads a job of n elements gets (the host random fills use it).
#pragma once

namespace zazavid {
namespace util {

// One thread per whole 1024 elements, at most 8 and at most hc - 2 (two hardware threads are
// left free), at least 1. hc is the hardware thread count, 0 when unknown.
int zolcpu_cputhreading_threadplan_hc(int n, int hc);

// The plan for this machine: hc is std::thread::hardware_concurrency(), queried on every call.
int zolcpu_cputhreading_threadplan(int n);

}  // namespace util
}  // namespace zazavid
