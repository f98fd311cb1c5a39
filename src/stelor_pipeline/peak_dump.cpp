/*
 * Passes a capture sink from any thread to the pipeline task and copies batches to it without
 * blocking. install and clear change the waiting sink under the mutex and set the atomic flag, so
 * take_installed skips the lock when nothing has changed. The tee polls at batch boundaries, then
 * forward either reserves a place in the sink or counts the batch as dropped.
 */
#include "stelor_pipeline/peak_dump.h"

#include "logging_utils/log.h"

namespace quelto::stelor_pipeline {

void PeakDumpControl::install(PeakDumpSink sink) {
  const std::lock_guard lock(mutex_);
  waiting_.reset();
  waiting_.emplace(std::move(sink));
  changed_.store(true, std::memory_order_release);
}

void PeakDumpControl::clear() {
  changed_.store(false, std::memory_order_release);
  const std::lock_guard lock(mutex_);
  waiting_.reset();
}

std::optional<PeakDumpSink> PeakDumpControl::take_installed() {
  // Clearing the flag here means one install is handed over only once.
  if (!changed_.exchange(false, std::memory_order_acq_rel)) return std::nullopt;
  const std::lock_guard lock(mutex_);
  return std::exchange(waiting_, std::nullopt);
}

void PeakDumpTee::poll_control(PeakDumpControl& control) {
  auto installed = control.take_installed();
  if (!installed) return;
  // Logs the old session's counts before it is replaced.
  if (sink_) end_session();
  sink_.emplace(std::move(*installed));
  forwarded_ = 0;
  dropped_ = 0;
  sink_full_ = false;
}

void PeakDumpTee::end_session() {
  if (dropped_ > 0) {
    QLOG_WARN("peak dump session ended: {} messages forwarded, {} DROPPED to backpressure", forwarded_, dropped_);
  } else {
    QLOG_INFO("peak dump session ended: {} messages forwarded, none dropped", forwarded_);
  }
  sink_.reset();
}

void PeakDumpTee::forward(const stelor_receiver::ReceiverBatch& batch) {
  if (!sink_) return;
  const std::size_t messages = batch.size();
  // The copy is made only once the sink has taken a place for it.
  auto place = sink_->try_reserve();
  if (place) {
    std::move(*place).send(batch);
    forwarded_ += messages;
    sink_full_ = false;
    return;
  }
  // A closed receiver ends the session; any other failure means the sink is full.
  if (place.error() == async::SendResult::Closed) {
    end_session();
    return;
  }
  dropped_ += messages;
  // Warns once per run of drops; a successful send rearms the warning.
  if (!sink_full_) QLOG_WARN("peak-dump sink full; dropping batches until the writer catches up");
  sink_full_ = true;
}

}  // namespace quelto::stelor_pipeline
