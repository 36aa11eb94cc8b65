#include "zazavid/util/veroz_util.hpp"

#include <ctime>

namespace zazavid {
namespace util {

// clock() counts microseconds, as POSIX fixes CLOCKS_PER_SEC at 1000000.
double time_msec() { return static_cast<double>(std::clock()) / 1000000.0 * 1000.0; }

}  // namespace util
}  // namespace zazavid
