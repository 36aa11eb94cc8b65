// Processor-time clock in milliseconds.
#pragma once

namespace zazavid {
namespace util {

// Processor time used so far by the whole process (all threads together), in milliseconds.
// Only differences of two readings mean anything.
double time_msec();

}  // namespace util
}  // namespace zazavid
