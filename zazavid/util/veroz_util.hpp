// Processor-time clock in milliseconds, and helpers for large host buffers.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace zazavid {
namespace util {

// Processor time used so far by the whole process (all threads together), in milliseconds.
// Only differences of two readings mean anything.
double time_msec();

// std::allocator, except that elements made without a value are left uninitialised, as `new T`
// leaves them. A std::vector of numbers with it grows by resize() without writing the new
// elements, so a buffer that parallel work fills next is written (and its pages touched) once,
// by that work, instead of first by one thread clearing it.
template <typename T>
struct default_init_allocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = default_init_allocator<U>;
  };
  default_init_allocator() noexcept = default;
  template <typename U>
  default_init_allocator(const default_init_allocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Maps in the whole pages of [p, p + bytes) for writing ahead of the writes, on the host worker
// pool, 2 MiB per task (Linux's MADV_POPULATE_WRITE). The contents stay as they are. Memory that
// is about to be written whole anyway costs the same pages then, but one system call per 2 MiB
// instead of one page fault per 4 KiB page. False when some part was not mapped in (a kernel
// without it, another system, memory that is short): those pages are mapped at their first
// write as usual.
bool prefault_for_writing(void* p, size_t bytes);

// Bytes of memory this process can still take before the system must stop it: the system's
// available memory (Linux's MemAvailable, which counts the page cache it can drop) and its free
// swap, lowered to the headroom of every memory cgroup the process is in that has a limit (its
// limit less its use, its file pages counted as free), for cgroup v2 and v1 alike. -1 when it
// cannot be told (another system, or /proc unreadable). A reading of the moment: other
// processes change it.
long long available_memory_bytes();

// The same from the files at these paths, in place of /proc/meminfo, /proc/self/cgroup and the
// cgroup file system's root /sys/fs/cgroup.
long long available_memory_bytes(const char* meminfo, const char* cgroups, const char* root);

// Whether `bytes` more can be taken now with 128 MiB of the available memory left to spare;
// true when that cannot be told. *available, when given, gets the figure read (-1 if none).
bool room_for(double bytes, long long* available = nullptr);

}  // namespace util
}  // namespace zazavid
