/*
 * Sleeps with the interpreter lock released, and takes it back on scope exit before checking for
 * pending signals.
 */
#include "ffi_utils/py/py_wait.h"

#include <pybind11/pybind11.h>

#include <thread>

namespace quelto::ffi_utils::py {

bool pause_for(std::chrono::nanoseconds duration) {
  {
    pybind11::gil_scoped_release unlocked;
    std::this_thread::sleep_for(duration);
  }
  return PyErr_CheckSignals() == 0;
}

}  // namespace quelto::ffi_utils::py
