#pragma once
// StelorClient: one application's connection to one sensor. Created from a
// validated configuration; start() launches the data path (the stream
// receiver and the points pipeline, each on a thread of its own, so that
// draining the socket never waits for other work and a batch wakes one
// thread, not a pool) and, for a primary client, the tasks on the runtime
// the caller provides that talk to
// the sensor: the register-I/O actor, the one-shot push-destination writer,
// the SDL manager, the time sync and the comms monitor. An observer-only
// client starts none of them and never sends a packet. Every client also
// runs a session supervisor, which follows the sensor through silences and
// resets (a primary client's brings it back: see session_supervisor.h). stop() ends
// everything again, after which the client may be started afresh. The
// shared records (latest sensor state, subscriber inbox, time-sync state,
// comms health) persist across restarts; stop() puts the last two back to
// their initial values.
//
// A start that fails leaves the client stopped: whatever it had begun ends
// by itself (the pipeline sees its channel close), stop() does nothing and
// a new start() may be tried. The signal listener of the failed start stays
// installed until the next start or the client's end.
//
// A diagnostic capture writes the raw stream (every peaks message and
// heartbeat) to a capture file on a writer thread of its own, from a
// heartbeat to a frame boundary, while frames keep flowing. The
// background-noise calibrations write whitening masks into the sensor and
// block the caller until done; they run on the client's runtime and hold a
// client-wide lock that refuses SDL commands, captures and a second
// calibration meanwhile.
//
// Threads: the operations take the client exclusively and do not lock
// against each other: one thread at a time, and not a thread of the client's
// runtime (stop() waits for the time-sync and monitor tasks to end). The
// getters of shared records may run on any thread, and so may a calibration
// or capture request while a calibration runs: the lock refuses it. Drop the
// client before its runtime.

#include <asio/any_io_executor.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "async/task_handle.h"
#include "async/task_thread.h"
#include "logging_utils/error.h"
#include "quelto_types/comms_health.h"
#include "quelto_types/session_state.h"
#include "quelto_types/sensor_state_raw.h"
#include "quelto_types/time_sync_state.h"
#include "shutdown_handler/shutdown_handler.h"
#include "stelor_client/calibration_gate.h"
#include "stelor_client/client_calibration.h"
#include "stelor_client/client_sdl.h"
#include "stelor_client/comms_monitor.h"
#include "stelor_client/session_supervisor.h"
#include "stelor_client/stelor_config.h"
#include "stelor_peaks/diagnostic_capture.h"
#include "stelor_pipeline/frame_assembler.h"
#include "stelor_pipeline/peak_dump.h"
#include "stelor_pipeline/points_pipeline.h"
#include "stelor_pipeline/subscription.h"
#include "stelor_receiver/stelor_receiver.h"
#include "stelor_register_io/register_io.h"

namespace quelto::stelor_client {

class StelorClient {
 public:
  // Logs the configuration at info level and validates it; its first
  // failing rule is returned unchanged.
  static Result<std::unique_ptr<StelorClient>> create(StelorConfig config);
  StelorClient(const StelorClient&) = delete;
  StelorClient& operator=(const StelorClient&) = delete;
  // Stops the client; the pipeline task is released, not aborted: with its
  // channel closed it ends by itself once it has processed what was queued,
  // which the destructor waits for.
  ~StelorClient();

  // Starts every task (the receiver and the pipeline on threads of their
  // own, the rest on `runtime`). Fails with "Client is already running"
  // while started, or with the DSP, socket or receiver error, or when the OS
  // has no descriptor or thread left for the client's signals, channels,
  // wake-ups, pipeline or receiver.
  Result<void> start(const asio::any_io_executor& runtime);
  // Ends every task but the pipeline, whose handle it returns for the caller
  // to abort or release (drop it before the next start); none when the
  // client was not started (then nothing happens and nothing is logged).
  std::optional<async::TaskHandle> stop();

  // A subscription of `capacity` frames that receives frames from the
  // pipeline's next batch on; fails for a capacity of 0.
  Result<stelor_pipeline::FrameSubscription> subscribe_buffered(std::size_t capacity);

  // Copies of the shared records; safe from any thread.
  quelto_types::SensorStateRawV1 sensor_state_raw() const { return sensor_state_->read(); }
  quelto_types::TimeSyncState time_sync_state() const { return time_sync_->read(); }
  quelto_types::CommsHealth comms_health() const { return comms_health_->read(); }
  // How the session with the sensor stands; back to its initial value at stop.
  quelto_types::SessionState session_state() const { return session_->read().state(); }

  // Started, no stop requested, no termination signal received, and the
  // data path (receiver and pipeline) has not failed: a client that can no
  // longer deliver frames does not claim to run.
  bool is_running() const;
  // A termination signal reached the signal listener of the latest start:
  // the host was asked to end (and no longer will be by the signal itself).
  bool termination_signal_received() const { return shutdown_ && !shutdown_->is_running(); }
  // Why a task of the current run failed (an exception, or the receiver's
  // socket error), as logged at error level when it happened; none while
  // everything runs or ended normally. A failed time sync, comms monitor or
  // register-I/O actor shows here but leaves the client running.
  std::optional<std::string> task_failure() const;

  // Starts a capture into exactly `path` (an existing file only when
  // `overwrite`); returns once its writer runs. Refused, in this order,
  // without the frame assembler's diagnostic_mode, when the client is not
  // running, while a capture runs, during a calibration, or when the file
  // cannot be created.
  Result<void> start_diagnostic_capture(const std::string& path, bool overwrite);
  // Returns at once; the file ends at the next frame boundary.
  void stop_diagnostic_capture() { capture_.stop(); }
  // A capture was started and its writer has not finished.
  bool is_diagnostic_capturing() const { return capture_.is_capturing(); }
  // Why the last capture ended badly (nothing captured, its input closed
  // first, a write failed); none while it runs or after it ended well.
  std::optional<std::string> diagnostic_capture_error() const { return capture_.error(); }

  // Drives the sensor to Idle with the fixed calibration scan, blocking
  // until the sensor confirms it; "failed to reach Idle (SDL status: {})"
  // with any other outcome.
  Result<void> ensure_idle_for_calibration() { return ensure_idle(sdl_); }
  // Writes the unit's compiled-in whitening mask into the sensor's eight
  // mask RAMs; the sensor must be an idle Stelor 30 with a known device ID
  // and the client a started primary one. Returns the result text.
  Result<std::string> apply_default_background_noise();
  // The default mask, then up to `iterations` (absent: 5) rounds of noise
  // capture with the window covered and mask refinement; also needs the
  // pipeline running and no capture. Leaves the sensor Idle. Returns how far
  // it converged.
  Result<std::string> refine_background_noise(std::optional<std::uint32_t> iterations);
  // How later refinements settle and capture; see CalibrationTiming.
  void set_calibration_timing(const CalibrationTiming& timing) { calibration_timing_ = timing; }

  // The SDL operations (send, poll, blocking send).
  ClientSdl& sdl() { return sdl_; }
  const StelorConfig& config() const { return config_; }
  // The stream receiver's counters while started.
  std::optional<stelor_receiver::StelorReceiverDropsReport> receiver_drops_report() const;

 private:
  explicit StelorClient(StelorConfig config);
  // start() once the client is known to be stopped; may throw std::system_error.
  Result<void> start_tasks(const asio::any_io_executor& runtime);
  // The primary client's steps after the data path; what its session supervisor acts through.
  SessionControl start_sensor_control(const asio::any_io_executor& runtime, std::shared_ptr<async::Notifier> progress,
                                      const std::shared_ptr<const stelor_pipeline::SensorLink>& sensor_link);
  void start_session(const asio::any_io_executor& runtime, SessionLinks links);
  std::optional<std::string> data_path_failure() const;
  // The preconditions checked and the calibration lock taken, in one step
  // against a capture's start.
  Result<stelor_calibration::ClaimedCalibration> claim_calibration(stelor_calibration::CalibrationOperation operation);
  CalibrationLinks calibration_links();

  StelorConfig config_;

  // Shared with the tasks; they outlive any one start.
  std::shared_ptr<std::atomic<bool>> stop_requested_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<stelor_pipeline::SharedSensorState> sensor_state_ =
      std::make_shared<stelor_pipeline::SharedSensorState>();
  std::shared_ptr<stelor_pipeline::SubscriberInbox> subscribers_ = std::make_shared<stelor_pipeline::SubscriberInbox>();
  std::shared_ptr<stelor_pipeline::SharedTimeSync> time_sync_ = std::make_shared<stelor_pipeline::SharedTimeSync>();
  std::shared_ptr<stelor_pipeline::PeakDumpControl> peak_dump_ = std::make_shared<stelor_pipeline::PeakDumpControl>();
  // Claimed by a background-noise calibration while it drives the sensor;
  // what it excludes is checked and started under it.
  std::shared_ptr<CalibrationGate> gate_ = std::make_shared<CalibrationGate>();
  std::shared_ptr<SharedCommsHealth> comms_health_ = std::make_shared<SharedCommsHealth>();
  std::shared_ptr<SharedSession> session_ = std::make_shared<SharedSession>();
  ClientSdl sdl_;
  stelor_peaks::DiagnosticCapture capture_{peak_dump_};
  CalibrationTiming calibration_timing_;

  // The runtime of the current start, where calibrations run.
  std::optional<asio::any_io_executor> runtime_;
  // Replaced by every start.
  std::unique_ptr<shutdown_handler::ShutdownHandler> shutdown_;
  // The thread the pipeline runs on, kept past a stop until the next start;
  // declared before the task, which must be dropped first.
  std::unique_ptr<async::TaskThread> pipeline_thread_;
  // The client is started exactly while it holds this task.
  async::TaskHandle pipeline_task_;
  std::unique_ptr<stelor_receiver::StelorReceiver> receiver_;
  // A primary client's sensor control.
  std::optional<stelor_register_io::RegisterIoHandle> register_io_;
  async::TaskHandle register_io_task_;
  async::TaskHandle time_sync_task_;
  async::TaskHandle comms_task_;
  // Every client's, observers' too.
  async::TaskHandle session_task_;
};

}  // namespace quelto::stelor_client
