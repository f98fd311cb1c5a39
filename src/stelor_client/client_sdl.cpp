/*
 * Serialises every use of the client's SDL manager behind the calibration gate and decides which
 * driver may use it. Application calls are refused, or see Pending, while a calibration or restore
 * holds the manager, and the exclusive calls skip that check. Sends that go pending record the
 * command in flight. Polls promote it to the last applied command when the manager reports
 * Applied, which begin_restore later hands back for re-applying. Each call reads the sensor
 * snapshot before taking the gate.
 */
#include "stelor_client/client_sdl.h"

#include <chrono>
#include <thread>
#include <utility>

#include "logging_utils/log.h"

namespace quelto::stelor_client {
namespace {

using quelto_types::SdlStatus;
using stelor_interface_contract::SdlCommand;

// Blocking sends sleep this long between polls, holding no lock meanwhile.
constexpr auto kBlockingPollInterval = std::chrono::milliseconds(10);

}  // namespace

ClientSdl::ClientSdl(bool observer_only, std::shared_ptr<CalibrationGate> gate,
                     std::shared_ptr<const stelor_pipeline::SharedSensorState> sensor_state)
    : observer_only_(observer_only), gate_(std::move(gate)), sensor_state_(std::move(sensor_state)) {}

void ClientSdl::attach(stelor_sdl::SdlManager manager) {
  // A new manager starts with nothing in flight or applied, so a restore right after re-attaching
  // has nothing to re-apply.
  const auto held = gate_->hold();
  manager_.emplace(std::move(manager));
  in_flight_.reset();
  last_applied_.reset();
  unreported_.reset();
}

void ClientSdl::detach() {
  const auto held = gate_->hold();
  manager_.reset();
  // Clearing restoring_ keeps a restore cut short by stop from refusing the application's sends
  // after the next attach, which does not reset it.
  restoring_ = false;
}

// Snapshots are read before the gate is taken: their lock is never held
// together with the gate.
SdlStatus ClientSdl::send_sdl_orchestrated(const SdlCommand& command) {
  const auto snapshot = sensor_state_->read();
  const auto held = gate_->hold();
  // Refusals report PreviousCommandPending, so callers treat a calibration or restore like a
  // command already in progress.
  if (gate_->calibrating()) {
    QLOG_WARN("send_sdl_orchestrated rejected: a background-noise calibration is in progress");
    return SdlStatus::PreviousCommandPending;
  }
  if (restoring_) {
    QLOG_WARN("send_sdl_orchestrated rejected: the sensor's state is being restored after it started again");
    return SdlStatus::PreviousCommandPending;
  }
  if (manager_) {
    // A new send discards any StreamReset parked by begin_restore, so the old command's end is no
    // longer reported.
    unreported_.reset();
    return send_held(command, snapshot);
  }
  // Without a manager the reason depends on the mode: ObserverOnly for observer clients,
  // SendFailed for a primary client not yet started.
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
  // While another driver holds the manager, the application's poll leaves it alone, so it cannot
  // consume that driver's result.
  if (held_by_other_driver()) return SdlStatus::Pending;
  // The exchange returns the parked status and empties it, so the StreamReset is reported once.
  if (unreported_) return *std::exchange(unreported_, std::nullopt);
  return poll_held(snapshot);
}

SdlStatus ClientSdl::send_sdl_blocking(const SdlCommand& command) {
  const SdlStatus sent = send_sdl_orchestrated(command);
  // Anything but Pending, a refusal included, returns at once without polling.
  if (sent != SdlStatus::Pending) return sent;
  for (;;) {
    // The gate is taken and released on each poll, so other threads reach the manager between
    // polls.
    if (const SdlStatus status = poll_sdl(); status != SdlStatus::Pending) return status;
    std::this_thread::sleep_for(kBlockingPollInterval);
  }
}

Result<SdlStatus> ClientSdl::send_exclusive(const SdlCommand& command) {
  const auto snapshot = sensor_state_->read();
  const auto held = gate_->hold();
  if (!manager_) return fail("register-IO actor not running; call start() first");
  return send_held(command, snapshot);
}

SdlStatus ClientSdl::poll_exclusive() {
  const auto snapshot = sensor_state_->read();
  const auto held = gate_->hold();
  return poll_held(snapshot);
}

std::optional<SdlCommand> ClientSdl::begin_restore() {
  const auto held = gate_->hold();
  // While a calibration drives the manager, the session neither ends its command nor takes over.
  if (!manager_ || gate_->calibrating()) return std::nullopt;
  if (manager_->is_pending()) {
    // The application's pending command is abandoned, and its end is parked as StreamReset for its
    // next poll_sdl().
    manager_->abandon();
    in_flight_.reset();
    unreported_ = SdlStatus::StreamReset;
  }
  // With nothing applied yet, restoring_ stays false, so the application keeps the manager.
  if (!last_applied_) return std::nullopt;
  restoring_ = true;
  return last_applied_;
}

void ClientSdl::end_restore() {
  const auto held = gate_->hold();
  restoring_ = false;
}

SdlStatus ClientSdl::send_held(const SdlCommand& command, const quelto_types::SensorStateRawV1& snapshot) {
  const SdlStatus status = manager_->send_orchestrated(command, snapshot.last_heartbeat_frame());
  // Only a pending send is remembered; a refused or failed one leaves in_flight_ as it was.
  if (status == SdlStatus::Pending) in_flight_ = command;
  return status;
}

SdlStatus ClientSdl::poll_held(const quelto_types::SensorStateRawV1& snapshot) {
  // After detach a poll reports Idle rather than failing.
  if (!manager_) return SdlStatus::Idle;
  const SdlStatus status = manager_->poll(snapshot);
  if (status == SdlStatus::Pending) return status;
  // Only Applied promotes the command; any other end just clears it. Example: A applies, then B
  // fails, so last_applied_ stays A.
  if (status == SdlStatus::Applied && in_flight_) last_applied_ = in_flight_;
  in_flight_.reset();
  return status;
}

}  // namespace quelto::stelor_client
