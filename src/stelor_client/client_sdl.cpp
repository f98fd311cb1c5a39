#include "stelor_client/client_sdl.h"

#include <chrono>
#include <thread>

#include "logging_utils/log.h"

namespace quelto::stelor_client {
namespace {

using quelto_types::SdlStatus;

constexpr auto kBlockingPollInterval = std::chrono::milliseconds(10);

}  // namespace

ClientSdl::ClientSdl(bool observer_only, std::shared_ptr<const std::atomic<bool>> calibration_lock,
                     std::shared_ptr<const stelor_pipeline::SharedSensorState> sensor_state)
    : observer_only_(observer_only),
      calibration_lock_(std::move(calibration_lock)),
      sensor_state_(std::move(sensor_state)) {}

SdlStatus ClientSdl::send_sdl_orchestrated(const stelor_interface_contract::SdlCommand& command) {
  if (calibrating()) {
    QLOG_WARN("send_sdl_orchestrated rejected: a background-noise calibration is in progress");
    return SdlStatus::PreviousCommandPending;
  }
  const auto snapshot = sensor_state_->read();
  if (manager_) return manager_->send_orchestrated(command, snapshot.last_heartbeat_frame());
  if (observer_only_) {
    QLOG_WARN("send_sdl_orchestrated rejected: client is in observer-only mode");
    return SdlStatus::ObserverOnly;
  }
  QLOG_WARN("send_sdl_orchestrated called before start(): no register-IO actor");
  return SdlStatus::SendFailed;
}

SdlStatus ClientSdl::poll_sdl() {
  if (calibrating()) return SdlStatus::Pending;
  const auto snapshot = sensor_state_->read();
  return manager_ ? manager_->poll(snapshot) : SdlStatus::Idle;
}

SdlStatus ClientSdl::send_sdl_blocking(const stelor_interface_contract::SdlCommand& command) {
  const SdlStatus sent = send_sdl_orchestrated(command);
  if (sent != SdlStatus::Pending) return sent;
  for (;;) {
    if (!calibrating()) {
      const auto snapshot = sensor_state_->read();
      if (!manager_) return SdlStatus::Idle;
      if (const SdlStatus status = manager_->poll(snapshot); status != SdlStatus::Pending) return status;
    }
    std::this_thread::sleep_for(kBlockingPollInterval);
  }
}

}  // namespace quelto::stelor_client
