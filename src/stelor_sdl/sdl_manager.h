#pragma once
// SdlManager: turns the sensor's unanswered SDL commands into a request and
// its confirmation. send() checks a command against the firmware's limits
// and hands one packet to the register-I/O actor without waiting; each
// poll() then compares the newest heartbeat snapshot with the command in
// flight and decides: applied, rejected, sent again, or timed out. At most
// one command is in flight. A request for PointCloud goes out as two
// commands, the settings in Idle first, then PointCloud.
//
// Results are SdlStatus values, never errors; the why goes to the log. No
// lock of its own: one thread at a time (the client's exclusive access).

#include <chrono>
#include <cstdint>
#include <optional>

#include "logging_utils/error.h"
#include "quelto_types/sdl_status.h"
#include "quelto_types/sensor_state_raw.h"
#include "stelor_interface_contract/sdl_command.h"
#include "stelor_register_io/register_io.h"

namespace quelto::stelor_sdl {

class SdlManager {
 public:
  using Clock = std::chrono::steady_clock;

  // `timeout` bounds one command from its first transmission to its
  // confirmation; `max_retries` bounds its re-sends.
  SdlManager(stelor_register_io::RegisterIoHandle handle, Clock::duration timeout, std::uint8_t max_retries);

  // Validates and sends one command; `frame` is the snapshot's current
  // last_heartbeat_frame. Pending once handed over; PreviousCommandPending,
  // SendFailed or the validation status otherwise.
  quelto_types::SdlStatus send(const stelor_interface_contract::SdlCommand& command, std::uint64_t frame);
  // send(), but a request state that is not host-requestable is
  // InvalidParameter, and PointCloud goes as Idle and then PointCloud.
  quelto_types::SdlStatus send_orchestrated(const stelor_interface_contract::SdlCommand& command, std::uint64_t frame);
  // Advances the command in flight by the client's newest snapshot; Idle when
  // none is in flight.
  quelto_types::SdlStatus poll(const quelto_types::SensorStateRawV1& snapshot);
  // Builds one SDL packet with the next seq and hands it to the actor.
  Result<void> send_command(const stelor_interface_contract::SdlCommand& command);

  // The seq of the next SDL packet: from 0, one up per packet handed over.
  std::uint16_t seq() const { return seq_; }
  bool is_pending() const { return pending_.has_value(); }
  // Drops the command in flight without a result (the sensor it was sent to
  // is gone); the manager is idle after it.
  void abandon() { pending_.reset(); }

 private:
  struct Pending {
    Clock::time_point sent_at;  // first transmission; re-sends keep it
    std::uint64_t seen_frame;   // the heartbeat last judged for this command
    stelor_interface_contract::SdlCommand command;
    std::uint8_t retries = 0;
    // The PointCloud half of a two-step request, sent once this one applies.
    std::optional<stelor_interface_contract::SdlCommand> follow_up = std::nullopt;
  };

  quelto_types::SdlStatus judge(Pending pending, const quelto_types::SensorStateRawV1& snapshot);
  quelto_types::SdlStatus unconfirmed(Pending pending, const quelto_types::SdlStateRawV1& echo, std::uint64_t frame);
  quelto_types::SdlStatus resend(Pending pending, std::uint8_t limit, const quelto_types::SdlStateRawV1& echo,
                                 std::uint64_t frame);

  stelor_register_io::RegisterIoHandle handle_;
  Clock::duration timeout_;
  std::uint8_t max_retries_;
  std::uint16_t seq_ = 0;
  std::optional<Pending> pending_;
};

}  // namespace quelto::stelor_sdl
