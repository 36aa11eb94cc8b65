// Processor-time clock in milliseconds, and a hint for large host buffers.
#pragma once

#include <cstddef>

namespace zazavid {
namespace util {

// Processor time used so far by the whole process (all threads together), in milliseconds.
// Only differences of two readings mean anything.
double time_msec();

// Asks the system to back the whole 2 MiB pages inside [p, p + bytes) with huge pages, so that a
// large buffer filled once costs a few hundred page faults instead of one per 4 KiB. A hint: it
// changes no contents and is ignored where the system has no such pages. Call it before the
// buffer is first written.
void advise_huge_pages(void* p, size_t bytes);

}  // namespace util
}  // namespace zazavid
