/*
 * Formats the built-in interface contract version as dotted major.minor.patch text, with no
 * padding or prefix.
 */
#include "stelor_interface_contract/contract_version.h"

#include <fmt/format.h>

namespace quelto::stelor_interface_contract {

std::string interface_contract_version_text() {
  return fmt::format("{}.{}.{}", kInterfaceContractVersion.major, kInterfaceContractVersion.minor,
                     kInterfaceContractVersion.patch);
}

}  // namespace quelto::stelor_interface_contract
