#pragma once
// What must hold before a background-noise calibration may touch the
// sensor, and the client-wide calibration lock that lets only one run at a
// time (SDL commands and diagnostic captures refuse to start while it is
// held).
//
// Any thread.

#include <atomic>
#include <memory>
#include <string>

#include "logging_utils/error.h"
#include "quelto_types/sensor_state_raw.h"
#include "stelor_calibration/whiten_mask.h"

namespace quelto::stelor_calibration {

enum class CalibrationOperation { ApplyDefault, Refine };

inline constexpr char kCalibrationInProgress[] = "a background-noise calibration is already in progress";

// What the client knows when a calibration is requested.
struct CalibrationFacts {
  bool observer_only = false;
  quelto_types::SensorStateRawV1 sensor_state;  // the latest heartbeat's, or the default snapshot
  bool actor_running = false;                   // the register-I/O actor
  bool pipeline_running = false;
  bool capture_active = false;  // a diagnostic capture
};

// The unit being calibrated.
struct CalibrationUnit {
  std::string device_id;
  WhitenMask mask;
};

// The first precondition that fails, in a fixed order: observer-only client,
// not a Stelor 30, no compiled-in mask for the unit, sensor not Idle, actor
// not running, and for a refinement the pipeline not running or a capture
// active.
Result<CalibrationUnit> check_calibration_preconditions(CalibrationOperation operation, const CalibrationFacts& facts);

// Holds the calibration flag from a successful take() until dropped.
class CalibrationLock {
 public:
  // Sets the flag atomically; fails when it was already set.
  static Result<CalibrationLock> take(std::shared_ptr<std::atomic<bool>> flag);

  CalibrationLock(CalibrationLock&& other) noexcept : flag_(std::move(other.flag_)) {}
  CalibrationLock& operator=(CalibrationLock&&) = delete;
  ~CalibrationLock();

 private:
  explicit CalibrationLock(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}

  std::shared_ptr<std::atomic<bool>> flag_;
};

// A calibration that may begin: the unit it calibrates, and the lock it
// holds until it ends.
struct ClaimedCalibration {
  CalibrationUnit unit;
  CalibrationLock lock;
};

// Checks the preconditions and takes the lock in `calibrating`; a
// calibration already holding it is named first, since it may have put the
// sensor in PointCloud itself. The caller makes facts and claim one step
// against whatever the preconditions exclude (a capture starting).
Result<ClaimedCalibration> claim_calibration(CalibrationOperation operation, const CalibrationFacts& facts,
                                             std::shared_ptr<std::atomic<bool>> calibrating);

}  // namespace quelto::stelor_calibration
