/*
 * Adds the Python functions api_version and interface_contract_version, each building and
 * returning its version text on every call.
 */
#include "quelto_api_docs.h"
#include "quelto_api_version/py/quelto_api_version_py.h"
#include "quelto_api_version/quelto_version.h"
#include "stelor_interface_contract/contract_version.h"

namespace quelto::quelto_api_version {

void register_version_functions(pybind11::module_& module) {
  module.def(
      "api_version", [] { return kQueltoApiVersion.text(); }, py_docs::api_version);
  module.def(
      "interface_contract_version", [] { return stelor_interface_contract::interface_contract_version_text(); },
      py_docs::interface_contract_version);
}

}  // namespace quelto::quelto_api_version
