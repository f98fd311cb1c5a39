#pragma once
// The version of the sensor interface contract (packet format, opcodes,
// registers, SDL image) that this library was built against.

#include <string>

namespace quelto::stelor_interface_contract {

struct ContractVersion {
  int major;
  int minor;
  int patch;
};
inline constexpr ContractVersion kInterfaceContractVersion{1, 5, 6};

// "1.5.6".
std::string interface_contract_version_text();

}  // namespace quelto::stelor_interface_contract
