#pragma once
// The C functions' last line of defence. The library reports failures as
// values, but an allocation can still throw (std::bad_alloc), and no
// exception may reach a C caller: guard_c_call runs the body of a C function
// and turns any exception into that function's failure value, logging
// "<function>: <what>" at error level. Every exported C function runs its
// body inside it, so that none depends on its body never throwing. Any
// thread.

#include <exception>
#include <utility>

namespace quelto::ffi_utils {

// Logs an exception that a C function stopped; never throws.
void log_stopped_exception(const char* function, const char* what) noexcept;

template <class T, class Body>
T guard_c_call(const char* function, T failed, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& error) {
    log_stopped_exception(function, error.what());
  } catch (...) {
    log_stopped_exception(function, "unknown exception");
  }
  return failed;
}

// The same for a C function without a result.
template <class Body>
void guard_c_call(const char* function, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (const std::exception& error) {
    log_stopped_exception(function, error.what());
  } catch (...) {
    log_stopped_exception(function, "unknown exception");
  }
}

}  // namespace quelto::ffi_utils
