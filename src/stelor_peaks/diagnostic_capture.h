#pragma once
// DiagnosticCapture: a client's diagnostic capture slot. It starts at most
// one PeakDumpSession at a time, hands its channel to the pipeline's tee
// through the shared PeakDumpControl, and answers whether a capture runs and
// why the last one ended badly. A finished session stays until the next
// capture replaces it or end() drops it.
//
// Any thread; calls are serialised by the slot's own lock, which is never
// held while waiting for a writer thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "logging_utils/error.h"
#include "stelor_peaks/peak_dump_session.h"
#include "stelor_pipeline/peak_dump.h"

namespace quelto::stelor_peaks {

// What the client knows when a capture is requested.
struct CaptureConditions {
  bool diagnostic_mode = false;  // the frame assembler keeps dropped points
  bool client_running = false;   // pipeline up, no shutdown requested
  bool calibration_in_progress = false;
};

class DiagnosticCapture {
 public:
  explicit DiagnosticCapture(std::shared_ptr<stelor_pipeline::PeakDumpControl> peak_dump);
  DiagnosticCapture(const DiagnosticCapture&) = delete;
  DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;

  // Starts a frame-aligned capture into exactly `path`; returns once its
  // writer runs. Refused, in this order, without diagnostic mode, when the
  // client is not running, while a capture runs, during a calibration, or
  // when the session cannot start.
  Result<void> start(const std::string& path, bool overwrite, const CaptureConditions& conditions);
  // Asks the running capture, if any, to end at the next frame boundary.
  void stop();
  // A capture exists and has not finished.
  bool is_capturing() const;
  // Why the last capture ended badly; none while it runs or if it ended well.
  std::optional<std::string> error() const;
  // The client stops: clears the tee's waiting sink and drops the session
  // (its stop requested and its writer joined).
  void end();

 private:
  std::shared_ptr<stelor_pipeline::PeakDumpControl> peak_dump_;
  mutable std::mutex mutex_;
  std::optional<PeakDumpSession> session_;
};

}  // namespace quelto::stelor_peaks
