#pragma once
// Static descriptions of the sensor registers and RAMs the host addresses.

#include <array>
#include <cstdint>
#include <string_view>

namespace quelto::stelor_interface_contract {

struct RegisterDescriptor {
  std::string_view name;
  std::string_view block;
  bool readable;
  bool writable;
  std::uint16_t address;
  std::uint16_t width_bits;
  std::uint8_t target;  // the header's target byte: 1 = the register file

  std::size_t word_bytes() const { return (width_bits + 7u) / 8u; }
};

struct RamDescriptor {
  std::string_view name;
  std::string_view block;
  std::uint32_t depth_words;
  std::uint16_t word_width_bits;
  std::uint8_t ram_id;  // written to the header's target byte
  bool host_readable;

  std::size_t word_bytes() const { return (word_width_bits + 7u) / 8u; }
};

namespace registers {
inline constexpr RegisterDescriptor kPushDestIp{"push_dest_ip", "network", false, true, 0x24E0, 32, 1};
inline constexpr RegisterDescriptor kSetSysTime{"set_sys_time", "system_time", false, true, 0x1000, 96, 1};
inline constexpr RegisterDescriptor kInternalSysTime{"internal_sys_time", "system_time", true, false, 0x1100, 96, 1};
inline constexpr RegisterDescriptor kSysTimeOffset{"offset", "system_time", false, true, 0x1200, 96, 1};
inline constexpr RegisterDescriptor kMajorFpgaVersion{"major_fpga", "yaml_version", true, false, 0x0000, 8, 1};
}  // namespace registers

namespace rams {
// One whitening mask per receive channel: channel c lives in RAM 15 + c.
inline constexpr std::array<RamDescriptor, 8> kWhiteningFilterWeights = {{
    {"whitening_filter_weights_0", "dsp", 4096, 8, 15, true},
    {"whitening_filter_weights_1", "dsp", 4096, 8, 16, true},
    {"whitening_filter_weights_2", "dsp", 4096, 8, 17, true},
    {"whitening_filter_weights_3", "dsp", 4096, 8, 18, true},
    {"whitening_filter_weights_4", "dsp", 4096, 8, 19, true},
    {"whitening_filter_weights_5", "dsp", 4096, 8, 20, true},
    {"whitening_filter_weights_6", "dsp", 4096, 8, 21, true},
    {"whitening_filter_weights_7", "dsp", 4096, 8, 22, true},
}};
}  // namespace rams

}  // namespace quelto::stelor_interface_contract
