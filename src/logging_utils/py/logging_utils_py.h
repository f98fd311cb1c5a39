#pragma once
// Python binding of the logging set-up.

#include <pybind11/pybind11.h>

namespace quelto::logging_utils {

// init_quelto_logging.
void register_logging(pybind11::module_& module);

}  // namespace quelto::logging_utils
