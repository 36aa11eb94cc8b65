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

}  // namespace util
}  // namespace zazavid
