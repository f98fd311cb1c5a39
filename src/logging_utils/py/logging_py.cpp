/*
 * Exposes quelto_log_init to Python as init_quelto_logging; a failed set-up, such as a second
 * call, is raised as RuntimeError carrying the error's text.
 */
#include "logging_utils/log_init.h"
#include "logging_utils/py/logging_utils_py.h"
#include "quelto_api_docs.h"

namespace quelto::logging_utils {

void register_logging(pybind11::module_& module) {
  module.def(
      "init_quelto_logging",
      [] {
        if (const auto initialised = quelto_log_init(); !initialised) {
          PyErr_SetString(PyExc_RuntimeError, initialised.error().to_string().c_str());
          throw pybind11::error_already_set();
        }
      },
      py_docs::init_quelto_logging);
}

}  // namespace quelto::logging_utils
