#pragma once
// Python bindings of the version texts.

#include <pybind11/pybind11.h>

namespace quelto::quelto_api_version {

// api_version, interface_contract_version.
void register_version_functions(pybind11::module_& module);

}  // namespace quelto::quelto_api_version
