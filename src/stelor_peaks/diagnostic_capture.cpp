/*
 * Implements the capture slot. start checks the conditions, builds the new session under the lock
 * and installs its sink in the tee. Sessions being replaced or dropped are moved into a local
 * first, so their destructors, which join the writer thread, run only after the lock is released.
 */
#include "stelor_peaks/diagnostic_capture.h"

#include "logging_utils/log.h"

namespace quelto::stelor_peaks {

DiagnosticCapture::DiagnosticCapture(std::shared_ptr<stelor_pipeline::PeakDumpControl> peak_dump)
    : peak_dump_(std::move(peak_dump)) {}

Result<void> DiagnosticCapture::start(const std::string& path, bool overwrite, const CaptureConditions& conditions) {
  if (!conditions.diagnostic_mode) {
    return fail("diagnostic capture requires diagnostic_mode; enable it in the client config before connecting");
  }
  if (!conditions.client_running) return fail("cannot start a diagnostic capture: client is not running");
  std::optional<PeakDumpSession> finished;
  {
    const std::lock_guard lock(mutex_);
    // A finished session does not block a new capture; it is replaced below.
    if (session_ && !session_->is_finished()) return fail("a diagnostic capture is already in progress");
    if (conditions.calibration_in_progress) {
      return fail("cannot start a diagnostic capture while a background-noise calibration is in progress");
    }
    auto session = PeakDumpSession::start({.path = path, .overwrite = overwrite, .frame_align = true, .caps = {}});
    if (!session) return std::unexpected(session.error());
    // A just-started session still holds its sink, so this first take_sink yields it.
    peak_dump_->install(*session->take_sink());
    QLOG_INFO("Diagnostic capture requested: {:?}", path);
    // Once replaced, the old session's error is no longer reachable through error().
    if (session_) finished.emplace(std::move(*session_));
    session_.emplace(std::move(*session));
  }
  return {};  // a finished session's thread is joined here, outside the lock
}

void DiagnosticCapture::stop() {
  const std::lock_guard lock(mutex_);
  // Only requests the stop and does not wait, so is_capturing stays true until the writer sets its
  // finished flag.
  if (session_) session_->request_stop();
}

bool DiagnosticCapture::is_capturing() const {
  const std::lock_guard lock(mutex_);
  return session_ && !session_->is_finished();
}

std::optional<std::string> DiagnosticCapture::error() const {
  const std::lock_guard lock(mutex_);
  if (!session_) return std::nullopt;
  return session_->error();
}

void DiagnosticCapture::end() {
  // The tee is cleared before the session is dropped, so the writer's join below does not wait on
  // a sink the tee still holds.
  peak_dump_->clear();
  std::optional<PeakDumpSession> ending;
  {
    const std::lock_guard lock(mutex_);
    if (session_) ending.emplace(std::move(*session_));
    session_.reset();
  }
}

}  // namespace quelto::stelor_peaks
