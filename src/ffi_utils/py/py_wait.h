#pragma once
// Waiting in Python calls. A call that waits (for a sensor, a frame, the
// pace of a recording) does so in short pauses with the interpreter lock
// released, so that other Python threads run, and runs the pending signal
// handlers between pauses, so that Ctrl-C's KeyboardInterrupt (or any
// handler that raises) ends the wait promptly. Call with the lock held.

#include <chrono>

namespace quelto::ffi_utils::py {

// Sleeps for `duration` with the interpreter lock released, then runs the
// pending signal handlers. False when one raised: the Python error is set,
// and the caller throws pybind11::error_already_set after tidying up.
bool pause_for(std::chrono::nanoseconds duration);

}  // namespace quelto::ffi_utils::py
