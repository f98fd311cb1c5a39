/*
 * Decides whether a background-noise calibration may start and hands out the client-wide lock. The
 * lock is an atomic flag shared through a shared_ptr; a CalibrationLock owns one claim on it and
 * clears it when destroyed. claim_calibration checks the flag, then the preconditions, and only
 * then takes the lock, so a refused request never sets it.
 */
#include "stelor_calibration/calibration_preconditions.h"

#include "quelto_types/sensor_state.h"

namespace quelto::stelor_calibration {

using quelto_types::ProductId;
using stelor_interface_contract::SdlState;

Result<CalibrationUnit> check_calibration_preconditions(CalibrationOperation operation, const CalibrationFacts& facts) {
  if (facts.observer_only) {
    return fail("background-noise calibration is unavailable in observer-only mode (no FPGA register IO)");
  }
  // A default snapshot, before any heartbeat, fails here.
  if (quelto_types::product_id_from_byte(facts.sensor_state.product_id_byte()) != ProductId::Stelor30) {
    return fail(
        "background-noise calibration requires a Stelor 30 sensor (no heartbeat yet, or the device isn't a Stelor "
        "30)");
  }
  const auto state = quelto_types::SensorState::from_raw(facts.sensor_state);
  std::string device_id = state.device.device_id_string();
  const auto mask = whiten_mask(device_id);
  // Checked before the Idle test, so a box without a mask is reported even while it streams.
  if (!mask) return fail("no embedded calibration for box '{}'", device_id);
  if (state.sdl.state != SdlState::Idle) {
    return fail(
        "background-noise calibration must start from Idle (sensor is {}); a bulk RAM write must not race the data "
        "stream",
        name(state.sdl.state));
  }
  if (!facts.actor_running) return fail("register-IO actor not running; call start() first");
  // Only refinement streams and captures, so only it needs the pipeline and no diagnostic capture.
  if (operation == CalibrationOperation::Refine) {
    if (!facts.pipeline_running) {
      return fail("background-noise refine requires the data pipeline to be running; call start() first");
    }
    if (facts.capture_active) {
      return fail("background-noise refine cannot run while a diagnostic capture is active; stop the capture first");
    }
  }
  return CalibrationUnit{std::move(device_id), *mask};
}

Result<CalibrationLock> CalibrationLock::take(std::shared_ptr<std::atomic<bool>> flag) {
  // exchange returns the previous value; true means another holder, whose flag stays set.
  if (flag->exchange(true, std::memory_order_acq_rel)) return fail(kCalibrationInProgress);
  return CalibrationLock(std::move(flag));
}

CalibrationLock::~CalibrationLock() {
  // A moved-from lock has a null flag_, so only the live owner clears the flag.
  if (flag_) flag_->store(false, std::memory_order_release);
}

Result<ClaimedCalibration> claim_calibration(CalibrationOperation operation, const CalibrationFacts& facts,
                                             std::shared_ptr<std::atomic<bool>> calibrating) {
  if (calibrating->load(std::memory_order_acquire)) return fail(kCalibrationInProgress);
  auto unit = check_calibration_preconditions(operation, facts);
  if (!unit) return std::unexpected(unit.error());
  // take() still guards against another claim that set the flag after the load above.
  auto lock = CalibrationLock::take(std::move(calibrating));
  if (!lock) return std::unexpected(lock.error());
  return ClaimedCalibration{std::move(*unit), std::move(*lock)};
}

}  // namespace quelto::stelor_calibration
