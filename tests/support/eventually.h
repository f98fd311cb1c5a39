#pragma once
// For a condition the code under test offers no event for: looks every
// millisecond until `done()` holds or `limit` has passed, and returns what
// `done()` says then.

#include <chrono>
#include <thread>

namespace quelto::test_support {

template <class Condition>
bool eventually(Condition done, std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

}  // namespace quelto::test_support
