#include "stelor_client/client_sdl.h"

#include <chrono>
#include <thread>

#include "logging_utils/log.h"

namespace quelto::stelor_client {
namespace {

using quelto_types::SdlStatus;

constexpr auto kBlockingPollInterval = std::chrono::milliseconds(10);

}  // namespace

ClientSdl::ClientSdl(bool observer_only, std::shared_ptr<CalibrationGate> gate,
                     std::shared_ptr<const stelor_pipeline::SharedSensorState> sensor_state)
    : observer_only_(observer_only), gate_(std::move(gate)), sensor_state_(std::move(sensor_state)) {}

void ClientSdl::attach(stelor_sdl::SdlManager manager) {
  const auto held = gate_->hold();
  manager_.emplace(std::move(manager));
}

void ClientSdl::detach() {
  const auto held = gate_->hold();
  manager_.reset();
}

// The snapshot is read before the gate is taken: its lock is never held
// together with the gate.
SdlStatus ClientSdl::send_sdl_orchestrated(const stelor_interface_contract::SdlCommand& command) {
  const auto snapshot = sensor_state_->read();
  const auto held = gate_->hold();
  if (gate_->calibrating()) {
    QLOG_WARN("send_sdl_orchestrated rejected: a background-noise calibration is in progress");
    return SdlStatus::PreviousCommandPending;
  }
  if (manager_) return manager_->send_orchestrated(command, snapshot.last_heartbeat_frame());
  if (observer_only_) {
    QLOG_WARN("send_sdl_orchestrated rejected: client is in observer-only mode");
    return SdlStatus::ObserverOnly;
  }
  QLOG_WARN("send_sdl_orchestrated called before start(): no register-IO actor");
  return SdlStatus::SendFailed;
}

SdlStatus ClientSdl::poll_sdl() {
  const auto snapshot = sensor_state_->read();
  const auto held = gate_->hold();
  if (gate_->calibrating()) return SdlStatus::Pending;
  return poll_held(snapshot);
}

SdlStatus ClientSdl::send_sdl_blocking(const stelor_interface_contract::SdlCommand& command) {
  const SdlStatus sent = send_sdl_orchestrated(command);
  if (sent != SdlStatus::Pending) return sent;
  for (;;) {
    if (const SdlStatus status = poll_sdl(); status != SdlStatus::Pending) return status;
    std::this_thread::sleep_for(kBlockingPollInterval);
  }
}

Result<SdlStatus> ClientSdl::send_for_calibration(const stelor_interface_contract::SdlCommand& command) {
  const auto snapshot = sensor_state_->read();
  const auto held = gate_->hold();
  if (!manager_) return fail("register-IO actor not running; call start() first");
  return manager_->send_orchestrated(command, snapshot.last_heartbeat_frame());
}

SdlStatus ClientSdl::poll_for_calibration() {
  const auto snapshot = sensor_state_->read();
  const auto held = gate_->hold();
  return poll_held(snapshot);
}

SdlStatus ClientSdl::poll_held(const quelto_types::SensorStateRawV1& snapshot) {
  return manager_ ? manager_->poll(snapshot) : SdlStatus::Idle;
}

}  // namespace quelto::stelor_client
