/*
 * Registers CommsVerdict and a read-only CommsHealth class in the Python module, with a repr that
 * lists all three fields.
 */
#include "ffi_utils/py/py_repr.h"
#include "quelto_api_docs.h"
#include "quelto_types/comms_health.h"
#include "quelto_types/py/quelto_types_py.h"

namespace quelto::quelto_types {

namespace pyb = pybind11;

void register_comms_health(pyb::module_& module) {
  ffi_utils::py::bind_enum<CommsVerdict>(module, "CommsVerdict", py_docs::CommsVerdict::class_doc, 0,
                                         static_cast<int>(CommsVerdict::Healthy));

  namespace docs = py_docs::CommsHealth;
  // Only def_readonly is used, so Python code can read ok_count, probe_count and verdict but
  // cannot assign them.
  pyb::class_<CommsHealth>(module, "CommsHealth", docs::class_doc)
      .def_readonly("ok_count", &CommsHealth::ok_count, docs::ok_count)
      .def_readonly("probe_count", &CommsHealth::probe_count, docs::probe_count)
      .def_readonly("verdict", &CommsHealth::verdict, docs::verdict)
      .def(
          "__repr__",
          [](const CommsHealth& health) {
            using ffi_utils::py::repr_value;
            // The counts pass through repr_value, and the verdict is shown as a CommsVerdict
            // member by its name() text, giving a record-style repr.
            return ffi_utils::py::record_repr(
                "CommsHealth", {{"ok_count", repr_value(health.ok_count)},
                                {"probe_count", repr_value(health.probe_count)},
                                {"verdict", ffi_utils::py::repr_member("CommsVerdict", name(health.verdict))}});
          },
          docs::dunder_repr);
}

}  // namespace quelto::quelto_types
