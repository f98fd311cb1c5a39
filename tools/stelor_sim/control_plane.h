#pragma once
// ControlPlane: the sensor's answers to what the host sends its control
// port. Register reads of system_time.internal_sys_time and
// yaml_version.major_fpga, and reads of the whitening RAMs, get one
// ResponseMessage with the request's header (and so its seq) and the data;
// registers it does not model read as zeros. A read whose reply would not fit
// one datagram is counted and left unanswered. Writes (push destination, clock
// set and offset, RAM words) and SDL commands are applied and never
// acknowledged. Unparsable datagrams are counted and ignored. Reply faults
// (loss, delay) are decided here. Used by the sensor's thread only, apart
// from the scripted faults.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "stelor_sim/fpga_clock.h"
#include "stelor_sim/sdl_firmware.h"
#include "stelor_sim/sensor_memory.h"
#include "stelor_sim/sim_config.h"
#include "stelor_sim/sim_counters.h"

namespace quelto::stelor_sim {

// Reply faults asked for while the sensor runs, ahead of the configured
// probabilities: the next `lose` read replies are lost, then the next `delay`
// replies wait `delay_ms`. Set from any thread.
struct ScriptedReplyFaults {
  std::atomic<unsigned> lose{0};
  std::atomic<unsigned> delay{0};
  std::atomic<std::int64_t> delay_ms{0};
};

struct ControlReply {
  std::vector<std::uint8_t> datagram;
  std::chrono::milliseconds delay{0};
};

class ControlPlane {
 public:
  ControlPlane(const SimConfig& config, SensorMemory& memory, SdlFirmware& firmware, FpgaClock& clock,
               SimCounters& counters, ScriptedReplyFaults& scripted);

  // Handles one control datagram received at `now`; the reply for its
  // sender, if one is due.
  std::optional<ControlReply> handle(std::span<const std::uint8_t> datagram, FpgaClock::Instant now);

 private:
  std::optional<std::vector<std::uint8_t>> read(std::uint8_t target, std::uint16_t address, std::uint16_t count,
                                                std::uint16_t width_bits, FpgaClock::Instant now);
  // Counts the read as oversized when it does not.
  bool fits_one_reply(std::size_t data_bytes);
  void write(std::uint8_t target, std::uint16_t address, std::span<const std::uint8_t> data, FpgaClock::Instant now);
  std::optional<ControlReply> with_reply_faults(std::vector<std::uint8_t> datagram);

  std::uint8_t fpga_major_;
  FaultConfig faults_;
  ScriptedReplyFaults& scripted_;
  std::mt19937_64 random_;
  SensorMemory& memory_;
  SdlFirmware& firmware_;
  FpgaClock& clock_;
  SimCounters& counters_;
};

}  // namespace quelto::stelor_sim
