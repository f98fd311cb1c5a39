// The C interface's version texts.

#include "ffi_utils/c_guard.h"
#include "ffi_utils/c_text.h"
#include "quelto.h"
#include "quelto_api_version/quelto_version.h"
#include "stelor_interface_contract/contract_version.h"

namespace {

using quelto::ffi_utils::guard_c_call;
using quelto::ffi_utils::write_c_string;

}  // namespace

extern "C" {

// Writes this library's version text into the caller's buffer and returns write_c_string's result;
// 0 is the result handed to guard_c_call as its fallback.
size_t quelto_api_version_string(char* buffer, size_t buffer_len) {
  return guard_c_call("quelto_api_version_string", size_t{0}, [&] {
    return write_c_string(quelto::quelto_api_version::kQueltoApiVersion.text(), buffer, buffer_len);
  });
}

// Same contract, for the interface contract's version text.
size_t quelto_interface_contract_version_string(char* buffer, size_t buffer_len) {
  return guard_c_call("quelto_interface_contract_version_string", size_t{0}, [&] {
    return write_c_string(quelto::stelor_interface_contract::interface_contract_version_text(), buffer, buffer_len);
  });
}

}  // extern "C"
