#pragma once
// ClientSdl: a client's SDL operations, as the Python and C surfaces and the
// background-noise calibration call them. It holds the client's SDL manager
// while a primary client is started, and reads the client's latest sensor
// snapshot and calibration lock at every call: while a calibration holds the
// lock it drives its own commands through the same manager, so sends are
// refused and polls report Pending without polling. Used under the client's
// exclusive access, one thread at a time.

#include <atomic>
#include <memory>
#include <optional>

#include "quelto_types/sdl_status.h"
#include "stelor_interface_contract/sdl_command.h"
#include "stelor_pipeline/points_pipeline.h"
#include "stelor_sdl/sdl_manager.h"

namespace quelto::stelor_client {

class ClientSdl {
 public:
  ClientSdl(bool observer_only, std::shared_ptr<const std::atomic<bool>> calibration_lock,
            std::shared_ptr<const stelor_pipeline::SharedSensorState> sensor_state);

  // A primary client's start: commands go through `manager` until detach(),
  // replacing any earlier manager.
  void attach(stelor_sdl::SdlManager manager) { manager_.emplace(std::move(manager)); }
  // Stop: the manager and any command in flight are dropped without a result.
  void detach() { manager_.reset(); }
  // The manager while attached; the calibration drives it directly.
  stelor_sdl::SdlManager* manager() { return manager_ ? &*manager_ : nullptr; }

  // Sends without waiting (a PointCloud request as two steps that polls
  // advance): Pending, or why nothing was sent.
  quelto_types::SdlStatus send_sdl_orchestrated(const stelor_interface_contract::SdlCommand& command);
  // Idle with nothing in flight, Pending, or how the command ended.
  quelto_types::SdlStatus poll_sdl();
  // Sends, then polls every 10 ms until the command ends. Has no deadline of
  // its own: every command ends by the manager's timeout (a PointCloud
  // request by two); while a calibration holds the lock it only sleeps.
  quelto_types::SdlStatus send_sdl_blocking(const stelor_interface_contract::SdlCommand& command);

 private:
  bool calibrating() const { return calibration_lock_->load(); }

  bool observer_only_;
  std::shared_ptr<const std::atomic<bool>> calibration_lock_;
  std::shared_ptr<const stelor_pipeline::SharedSensorState> sensor_state_;
  std::optional<stelor_sdl::SdlManager> manager_;
};

}  // namespace quelto::stelor_client
