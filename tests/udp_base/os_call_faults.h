#pragma once
// Hooks on two C library calls, for this test program only: the program's own
// close() and malloc() stand in front of the C library's (in the shared library
// too), so that a test can see a descriptor closed twice and make one
// allocation fail. Both pass every other call straight through. Under a
// sanitizer, whose runtime replaces malloc() itself, only close() is hooked.

#include <cstddef>

namespace quelto::test_support {

// Calls of close() since the last reset that found the descriptor already closed.
int double_closes();
void reset_close_audit();

// The next malloc() of exactly `size` bytes returns null, as when memory
// runs out; only where malloc_faults_available() (not under a sanitizer).
void fail_next_malloc_of(std::size_t size);
bool malloc_faults_available();

}  // namespace quelto::test_support
