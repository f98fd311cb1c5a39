/*
 * Manages a client's lifetime. start builds the points pipeline on its own thread, a receiver that
 * feeds it through a bounded channel, and the session supervisor on the runtime; unless the client
 * is observer-only, it also starts the register actor, the push-destination writer, the SDL
 * manager, time sync and the comms monitor. stop ends those tasks in order, resets their shared
 * records to defaults, and hands back the pipeline task, which the destructor detaches.
 * Calibrations and diagnostic captures check their preconditions while gate_ is held.
 */
#include "stelor_client/stelor_client.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "logging_utils/log.h"
#include "stelor_client/push_dest.h"
#include "stelor_sdl/sdl_manager.h"
#include "stelor_time_sync/sync_loop.h"

namespace quelto::stelor_client {
namespace {

using stelor_pipeline::PipelineStages;

// Linux keeps 15 characters of a thread's name.
constexpr char kPipelineThreadName[] = "stelor-pipeline";

// Each stage gets its own config section; the rd_outlier settings go to both the combiner and the
// spatial filter.
PipelineStages make_stages(const StelorConfig& config, std::shared_ptr<const stelor_pipeline::SharedTimeSync> sync) {
  return {std::make_unique<stelor_pipeline::PeakSequencer>(),
          std::make_unique<stelor_pipeline::PeakCombiner>(config.dsp.peak_combine, config.rd_outlier),
          std::make_unique<stelor_pipeline::SpatialOutlierFilter>(config.spatial_filter, config.rd_outlier),
          std::make_unique<stelor_pipeline::FrameAssembler>(config.frame_assembler.diagnostic_mode, std::move(sync))};
}

// Ends a task and waits for it, so that nothing it writes lands after the
// reset that follows.
void end_task(async::TaskHandle& task) {
  // Abort comes before join, because some tasks, the supervisor among them, run until aborted, so
  // join alone would not return.
  task.abort();
  task.join();
}

}  // namespace

// sdl_ reads config_.observer_only, so config_ must be initialized before sdl_ in member order.
StelorClient::StelorClient(StelorConfig config)
    : config_(std::move(config)), sdl_(config_.observer_only, gate_, sensor_state_) {}

Result<std::unique_ptr<StelorClient>> StelorClient::create(StelorConfig config) {
  QLOG_INFO("Creating StelorClient with config: {}", config.debug_text());
  // A config that fails validation returns before any client is built.
  if (auto valid = config.validate(); !valid) return std::unexpected(valid.error());
  return std::unique_ptr<StelorClient>(new StelorClient(std::move(config)));
}

StelorClient::~StelorClient() {
  // stop returns the pipeline task only if one was held; detaching it lets the pipeline finish on
  // its own thread without blocking destruction.
  if (auto pipeline = stop()) pipeline->detach();
}

Result<void> StelorClient::start(const asio::any_io_executor& runtime) {
  // A second start fails while the pipeline task is held. After stop the handle is empty, so start
  // can run again.
  if (pipeline_task_.holds_task()) return fail("Client is already running");
  try {
    return start_tasks(runtime);
  } catch (const std::system_error& failure) {
    // The signal listener, the channels and the wake-ups each take a
    // descriptor; out of them, the start fails like any other.
    if (auto pipeline = stop()) pipeline->abort();
    return fail("cannot start the client: {}", failure.what());
  }
}

Result<void> StelorClient::start_tasks(const asio::any_io_executor& runtime) {
  // Checked before any handler, thread or task exists, so a bad sender needs no cleanup.
  const auto stream_sender = config_.stream_sender();
  if (!stream_sender) return std::unexpected(stream_sender.error());
  // A new shutdown handler is made on each start, and stop_requested_ is cleared so a stopped
  // client can run again.
  shutdown_ = std::make_unique<shutdown_handler::ShutdownHandler>(runtime);
  stop_requested_->store(false);

  // A failure here returns with shutdown_ set but no pipeline task held, so is_running stays
  // false.
  auto params = config_.dsp.resolve_into_params(config_.bounds);
  if (!params) return std::unexpected(params.error());
  auto stages = make_stages(config_, time_sync_);
  // The pipeline's own thread; an earlier start's, whose pipeline has ended
  // or is ending with its channel, is joined here.
  pipeline_thread_ = std::make_unique<async::TaskThread>();
  const asio::any_io_executor pipeline_executor = pipeline_thread_->executor();
  // The channel connects the receiver thread (batches) to the pipeline (input), with the capacity
  // set by the receiver config.
  auto [batches, input] =
      async::make_bounded_channel<stelor_receiver::ReceiverBatch>(pipeline_executor, config_.receiver.channel_capacity);
  std::shared_ptr<async::Notifier> progress;
  // Only a primary client gets a progress notifier; the same notifier goes to the pipeline and to
  // the time-sync loop.
  if (!config_.observer_only) progress = std::make_shared<async::Notifier>(runtime);
  // Narrowed to 32 bits; any value within SessionConfig's range of 2 to 1000 is kept unchanged.
  auto sensor_link = std::make_shared<stelor_pipeline::SensorLink>(
      static_cast<std::uint32_t>(config_.session.silence_frames), std::make_shared<async::Notifier>(runtime));

  auto pipeline = std::make_unique<stelor_pipeline::PointsPipeline>(
      std::move(stages), std::move(*params),
      stelor_pipeline::PipelineLinks{sensor_state_, subscribers_, peak_dump_, progress, sensor_link});
  // The pipeline stops when stop() sets the flag or when the shutdown handler's running flag goes
  // false.
  auto stop_requested = [stop = stop_requested_, running = shutdown_->running_flag()] {
    return stop->load() || !running->load();
  };
  pipeline_task_ = async::TaskHandle::spawn(
      pipeline_executor, "pipeline",
      stelor_pipeline::run_points_pipeline(std::move(pipeline), std::move(input), std::move(stop_requested)));
  // The pipeline task is spawned on the executor before the thread starts; the thread's name fits
  // Linux's 15-character limit.
  pipeline_thread_->start(kPipelineThreadName);

  auto receiver = stelor_receiver::StelorReceiver::create(config_.receiver, *stream_sender);
  if (receiver) {
    receiver = stelor_receiver::StelorReceiver::start_receiver_thread(std::move(*receiver), std::move(batches));
  }
  if (!receiver) {
    // The channel's sending end is gone with the receiver, so the pipeline
    // ends by itself; the client is stopped at once.
    pipeline_task_.detach();
    return std::unexpected(receiver.error());
  }
  // receiver_ is stored only on success, so a set receiver_ means the receiver thread started.
  receiver_ = std::move(*receiver);
  runtime_ = runtime;

  // Every client gets the supervisor; control stays none unless the sensor-control tasks are
  // started below.
  SessionLinks session{sensor_link, sensor_state_, session_, sensor_link->reset_notifier, std::nullopt};
  if (config_.observer_only) {
    start_session(runtime, std::move(session));
    QLOG_INFO("StelorClient started (observer-only: no SDL, time-sync, or comms-health)");
    return {};
  }
  // The register actor and the tasks that depend on it start before the supervisor, because
  // control carries their handles.
  session.control = start_sensor_control(runtime, std::move(progress), sensor_link);
  start_session(runtime, std::move(session));
  QLOG_INFO("StelorClient started");
  return {};
}

void StelorClient::start_session(const asio::any_io_executor& runtime, SessionLinks links) {
  session_task_ = async::TaskHandle::spawn(runtime, "session supervisor", run_session_supervisor(std::move(links)));
}

SessionControl StelorClient::start_sensor_control(const asio::any_io_executor& runtime,
                                                  std::shared_ptr<async::Notifier> progress,
                                                  const std::shared_ptr<const stelor_pipeline::SensorLink>& sensor_link) {
  // An earlier actor's queue closes with its last handle; its task is released.
  auto spawned = stelor_register_io::spawn(runtime, config_.sdl.target_addr);
  // The handle is kept for the SDL manager, the loops and calibrations; the task is kept so its
  // failure can be checked and so stop can abort it.
  register_io_.emplace(spawned.handle);
  register_io_task_ = std::move(spawned.task);

  // An invalid group never gets here: the receiver, which joins the group
  // whatever the transport, has refused the start already.
  const auto push_destination =
      start_push_destination(runtime, *register_io_, config_.stream_transport, config_.receiver.multicast.group_addr);

  // timeout_sec is a float number of seconds converted to the manager's clock; duration_cast
  // truncates toward zero, so 1.5 becomes 1.5 s in that clock's ticks.
  const auto timeout = std::chrono::duration_cast<stelor_sdl::SdlManager::Clock::duration>(
      std::chrono::duration<float>(config_.sdl.timeout_sec));
  sdl_.attach(stelor_sdl::SdlManager(*register_io_, timeout, config_.sdl.max_retries));

  // The loop starts afresh whenever the sensor's count of resets moves.
  std::shared_ptr<const std::atomic<std::uint64_t>> resets(sensor_link, &sensor_link->resets);
  time_sync_task_ = async::TaskHandle::spawn(
      runtime, "time-sync",
      stelor_time_sync::run_sync_loop(*register_io_, std::move(progress), time_sync_, std::move(resets)));
  comms_task_ = async::TaskHandle::spawn(runtime, "comms monitor",
                                         run_comms_loop(*register_io_, sensor_state_, session_, comms_health_));
  // The control carries the same actor handle and comms-health record that the loops use.
  return {*register_io_, &sdl_, push_destination, config_.session.restore_state_after_reset, comms_health_};
}

std::optional<async::TaskHandle> StelorClient::stop() {
  // A client that was never started, or is already stopped, does nothing and returns none.
  if (!pipeline_task_.holds_task()) return std::nullopt;
  QLOG_INFO("StelorClient stopping...");
  // Set first, so the pipeline's stop predicate sees it and is_running turns false at once.
  stop_requested_->store(true);
  capture_.end();

  // Time sync, comms and session are each ended and then reset to defaults, so a stopped client's
  // getters read as if it had never started.
  end_task(time_sync_task_);
  time_sync_->write(quelto_types::TimeSyncState{});
  end_task(comms_task_);
  comms_health_->write(quelto_types::CommsHealth{});
  end_task(session_task_);
  session_->write(SessionRecord{});

  // The SDL manager goes first, then the client's actor handle, then the actor task is aborted.
  sdl_.detach();
  register_io_.reset();
  register_io_task_.abort();

  // runtime_ is cleared too, so calibrations after stop get no runtime.
  receiver_.reset();
  runtime_.reset();
  QLOG_INFO("StelorClient stopped");
  // Leaves pipeline_task_ empty, which marks the client as stopped for the next start and stop.
  return std::exchange(pipeline_task_, async::TaskHandle{});
}

Result<stelor_pipeline::FrameSubscription> StelorClient::subscribe_buffered(std::size_t capacity) {
  return subscribers_->subscribe_buffered(capacity);
}

bool StelorClient::is_running() const {
  // A failure of the pipeline or receiver counts as not running, even when no stop was requested.
  return pipeline_task_.holds_task() && !stop_requested_->load() && shutdown_ && shutdown_->is_running() &&
         !data_path_failure();
}

std::optional<std::string> StelorClient::data_path_failure() const {
  if (auto failure = pipeline_task_.failure()) return failure;
  if (receiver_) return receiver_->task_failure();
  return std::nullopt;
}

std::optional<std::string> StelorClient::task_failure() const {
  if (auto failure = data_path_failure()) return failure;
  // Data-path failures are reported first, then the actor, time sync, comms and supervisor in this
  // fixed order.
  for (const async::TaskHandle* task : {&register_io_task_, &time_sync_task_, &comms_task_, &session_task_}) {
    if (auto failure = task->failure()) return failure;
  }
  return std::nullopt;
}

Result<void> StelorClient::start_diagnostic_capture(const std::string& path, bool overwrite) {
  // The gate is held across the check and the start, so a calibration claim, which also takes the
  // gate, cannot come in between.
  const auto held = gate_->hold();
  return capture_.start(path, overwrite,
                        {.diagnostic_mode = config_.frame_assembler.diagnostic_mode,
                         .client_running = is_running(),
                         .calibration_in_progress = gate_->calibrating()});
}

Result<std::string> StelorClient::apply_default_background_noise() {
  // When the claim fails, its error is returned before any port or calibration is made.
  auto claim = claim_calibration(stelor_calibration::CalibrationOperation::ApplyDefault);
  if (!claim) return std::unexpected(claim.error());
  ClientCalibrationPort port(calibration_links());
  // The calibration runs on runtime_, which stop resets.
  return run_calibration("default", runtime_,
                         stelor_calibration::apply_default_background_noise(std::move(*claim), port));
}

Result<std::string> StelorClient::refine_background_noise(std::optional<std::uint32_t> iterations) {
  auto claim = claim_calibration(stelor_calibration::CalibrationOperation::Refine);
  if (!claim) return std::unexpected(claim.error());
  ClientCalibrationPort port(calibration_links());
  return run_calibration("refine", runtime_,
                         stelor_calibration::refine_background_noise(std::move(*claim), iterations, port));
}

Result<stelor_calibration::ClaimedCalibration> StelorClient::claim_calibration(
    stelor_calibration::CalibrationOperation operation) {
  // Read before the gate is taken: the snapshot's lock is never held with it.
  // The capture's state is read under the gate, where captures start.
  stelor_calibration::CalibrationFacts facts{
      .observer_only = config_.observer_only,
      .sensor_state = sensor_state_->read(),
      .actor_running = register_io_.has_value() && !register_io_task_.is_finished(),
      .pipeline_running = is_running()};
  const auto held = gate_->hold();
  // Read under the gate, where start_diagnostic_capture also holds it, so a capture cannot start
  // between this read and the claim.
  facts.capture_active = capture_.is_capturing();
  return stelor_calibration::claim_calibration(operation, facts, gate_->flag());
}

// Built fresh for each calibration, so it carries the current register_io_, which stop resets.
CalibrationLinks StelorClient::calibration_links() {
  return {register_io_, &sdl_, peak_dump_, calibration_timing_};
}

std::optional<stelor_receiver::StelorReceiverDropsReport> StelorClient::receiver_drops_report() const {
  // None before the first start and after stop, since stop resets receiver_.
  if (!receiver_) return std::nullopt;
  return receiver_->generate_drops_report();
}

}  // namespace quelto::stelor_client
