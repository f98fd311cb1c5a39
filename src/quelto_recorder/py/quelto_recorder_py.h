#pragma once
// Python bindings of the recorder.

#include <pybind11/pybind11.h>

namespace quelto::quelto_recorder {

// QueltoRecorder, RecordStatus.
void register_recorder(pybind11::module_& module);

}  // namespace quelto::quelto_recorder
