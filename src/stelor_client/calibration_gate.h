#pragma once
// CalibrationGate: what a background-noise calibration excludes, checked and
// acted on in one step. A calibration holds the client-wide calibration flag
// while it runs; the application's SDL commands and diagnostic captures
// refuse to start while it is set, and a refinement refuses to start while a
// capture runs. Each of them checks and acts while holding the gate, so that
// none can slip in between another's check and its act. The calibration's
// own SDL commands pass through the gate too: the SDL manager is never driven
// from two threads at once.
//
// Any thread. The gate is held only to check and act, never while waiting
// for the sensor; what acts under it may take a lock of its own (the capture
// slot's), never the gate again.

#include <atomic>
#include <memory>
#include <mutex>

namespace quelto::stelor_client {

class CalibrationGate {
 public:
  // The flag a calibration claims and its CalibrationLock clears.
  const std::shared_ptr<std::atomic<bool>>& flag() const { return flag_; }
  bool calibrating() const { return flag_->load(std::memory_order_acquire); }
  // Held while checking and acting.
  [[nodiscard]] std::unique_lock<std::mutex> hold() { return std::unique_lock(mutex_); }

 private:
  std::mutex mutex_;
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace quelto::stelor_client
