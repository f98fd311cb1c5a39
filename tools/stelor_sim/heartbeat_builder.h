#pragma once
// The sensor's heartbeat payload: its identity and versions, plausible health
// words and temperatures, the SDL block it runs with the verdict on the last
// command, its calibration (the chirp bandwidth follows the commanded ramp
// bandwidth), its frame, ramp and drop counters, and the peaks of the ramp it
// is sent on. Pure functions.

#include <cstdint>

#include "stelor_interface_contract/heartbeat_message.h"
#include "stelor_interface_contract/sdl_command.h"
#include "stelor_sim/sim_config.h"

namespace quelto::stelor_sim {

struct HeartbeatCounters {
  std::uint64_t frame_count = 0;
  std::uint64_t ramp_count = 0;
  std::uint32_t drops_count = 0;
  std::uint32_t mcu_cycles = 0;
};

// `settling`: the laser linearisation has not yet settled after a change.
stelor_interface_contract::HeartbeatMessage build_heartbeat(const DeviceConfig& device,
                                                            const stelor_interface_contract::SdlCommand& sdl_echo,
                                                            const HeartbeatCounters& counters, bool settling,
                                                            const stelor_interface_contract::PeaksMessage& embedded);

}  // namespace quelto::stelor_sim
