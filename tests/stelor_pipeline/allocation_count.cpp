// This test program's operator new: malloc, counted per thread.

#include "support/allocation_count.h"

#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t t_allocations = 0;
}  // namespace

std::size_t quelto::test_support::allocations_on_this_thread() { return t_allocations; }

// Every form that the replaced operator delete frees must allocate with
// malloc too: under the address sanitizer a form left to the runtime would
// allocate by new and be released here by free.
void* operator new(std::size_t size) {
  ++t_allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++t_allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
