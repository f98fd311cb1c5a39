#pragma once
// Counts the allocations the calling thread makes, for tests that check a
// path allocates nothing. The counting operator new is linked into a test
// program by its allocation_count.cpp.

#include <cstddef>

namespace quelto::test_support {

std::size_t allocations_on_this_thread();

}  // namespace quelto::test_support
