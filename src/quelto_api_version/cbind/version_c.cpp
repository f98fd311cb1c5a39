// The C interface's version texts.

#include "ffi_utils/c_text.h"
#include "quelto.h"
#include "quelto_api_version/quelto_version.h"
#include "stelor_interface_contract/contract_version.h"

extern "C" {

size_t quelto_api_version_string(char* buffer, size_t buffer_len) {
  return quelto::ffi_utils::write_c_string(quelto::quelto_api_version::kQueltoApiVersion.text(), buffer, buffer_len);
}

size_t quelto_interface_contract_version_string(char* buffer, size_t buffer_len) {
  return quelto::ffi_utils::write_c_string(quelto::stelor_interface_contract::interface_contract_version_text(), buffer,
                                           buffer_len);
}

}  // extern "C"
