/*
 * Carries each receiver batch through the points pipeline. process_batch sends the raw messages to
 * the peak dump tee and ends a frame left open by a silence. It passes every heartbeat to
 * on_heartbeat and, once a sensor state exists, sends every message through the sequencer,
 * combiner, filter and assembler. Each heartbeat replaces the state, the lookup table and the
 * Doppler terms that later messages are processed with. track_sensor judges resets from heartbeats
 * and fills the shared SensorLink. run_points_pipeline owns the pipeline, adopts new subscribers
 * before each batch and asks stop_requested at most once per stop-check interval.
 */
#include "stelor_pipeline/points_pipeline.h"

#include <asio/this_coro.hpp>
#include <chrono>
#include <utility>

#include "async/periodic_deadline.h"
#include "async/periodic_wake.h"
#include "logging_utils/log.h"

namespace quelto::stelor_pipeline {
namespace {

using quelto_types::SensorStateRawV1;

}  // namespace

PointsPipeline::PointsPipeline(PipelineStages stages, stelor_dsp::DspParams params, PipelineLinks links)
    : stages_(std::move(stages)), params_(std::move(params)), links_(std::move(links)) {}

// Without these resets the struct's members would be destroyed in reverse declaration order,
// assembler first, so the summaries would log back to front.
PointsPipeline::~PointsPipeline() {
  stages_.sequencer.reset();
  stages_.combiner.reset();
  stages_.filter.reset();
  stages_.assembler.reset();
}

void PointsPipeline::adopt_subscribers() { links_.subscribers->drain_into(subscribers_); }

void PointsPipeline::raise_progress() {
  if (links_.progress) links_.progress->notify();
}

void PointsPipeline::process_batch(const stelor_receiver::ReceiverBatch& batch) {
  // This runs before the empty check, so the tee sees every batch, empty ones included.
  tee_.poll_control(*links_.peak_dump);
  tee_.forward(batch);
  // An empty batch returns before the silence check, so last_batch_at_ only marks batches that
  // carried messages.
  if (batch.empty()) return;
  end_frame_after_silence();

  // This points into the batch, which outlives the loop and the publishing below.
  const SensorStateRawV1* last_snapshot = nullptr;
  for (const auto& message : batch) {
    if (const auto* snapshot = std::get_if<SensorStateRawV1>(&message)) {
      last_snapshot = snapshot;
      on_heartbeat(*snapshot);
    }
    // Nothing is sequenced before the first heartbeat tells the frame layout.
    if (state_) run_stages(message);
  }

  if (last_snapshot != nullptr) {
    // Keep frames flowing while no points do: the previous heartbeat's state.
    if (previous_snapshot_ && stages_.assembler->frames_published() == published_at_previous_snapshot_) {
      // For example, frames_published was 10 when the previous snapshot was stored and is still 10
      // now: no frame ended between the two heartbeat batches, so a frame carrying only the older
      // snapshot goes out.
      stages_.assembler->publish_state_only_frame(*previous_snapshot_, subscribers_);
    }
    previous_snapshot_ = *last_snapshot;
    // The count is read after any state-only frame, so that frame counts as published at the next
    // comparison.
    published_at_previous_snapshot_ = stages_.assembler->frames_published();
    if (links_.sensor_link) {
      // The counter is mirrored only on batches that carry a heartbeat.
      links_.sensor_link->frames_lost.store(stages_.sequencer->counters().frames_lost, std::memory_order_relaxed);
    }
  }
}

void PointsPipeline::end_frame_after_silence() {
  const auto now = std::chrono::steady_clock::now();
  const auto previous = std::exchange(last_batch_at_, now);
  // There is no previous batch on the first call. Until a heartbeat arrives with a sensor link,
  // silence_after_ stays at duration::max(), so no gap counts as silence. With a frame rate code
  // of 20 (10 fps) and 5 silence frames, a gap of 500 ms or more counts.
  if (!previous || now - *previous < silence_after_) return;
  // The flag is set even without a state, so the first heartbeat after the silence still sees it.
  after_silence_ = true;
  if (state_) break_stream();
}

// Callers check state_ first, because run_downstream dereferences it.
void PointsPipeline::break_stream() {
  StageOutput ended;
  stages_.sequencer->break_stream(ended);
  run_downstream(ended);
}

void PointsPipeline::track_sensor(const SensorStateRawV1& snapshot) {
  // The flag is cleared here, so a silence counts for the first heartbeat after it and no later
  // one.
  const bool after_silence = std::exchange(after_silence_, false);
  // The first heartbeat has nothing to compare against, so it is never a reset.
  const bool reset = last_heartbeat_ && shows_sensor_reset(*last_heartbeat_, snapshot, after_silence);
  if (reset) {
    QLOG_WARN("Sensor started again: frame counter {} -> {}, ramp count {} -> {}", last_heartbeat_->total_frame_count(),
              snapshot.total_frame_count(), last_heartbeat_->total_ramp_count(), snapshot.total_ramp_count());
    // The break runs before on_heartbeat replaces state_, so the frame in progress ends under the
    // state it began with.
    if (state_) break_stream();
  }
  last_heartbeat_ = snapshot;
  const auto& link = links_.sensor_link;
  if (!link) return;
  // Without a sensor link silence_after_ keeps its maximum, so silence detection stays off.
  silence_after_ = silence_after(snapshot, link->silence_frames);
  link->last_heartbeat_ns.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                                std::memory_order_relaxed);
  if (reset) link->resets.fetch_add(1, std::memory_order_relaxed);
  // Released after the rest, so that a reader who sees the count sees them too.
  link->heartbeats.fetch_add(1, std::memory_order_release);
  // The notifier is raised after the release increment, so a reader it wakes sees the new resets
  // count.
  if (reset && link->reset_notifier) link->reset_notifier->notify();
}

void PointsPipeline::on_heartbeat(const SensorStateRawV1& snapshot) {
  // Published before the sensor link moves: whoever a reset wakes reads the
  // sensor as it came back.
  links_.sensor_state->write(snapshot);
  track_sensor(snapshot);
  stages_.assembler->set_latest_snapshot(snapshot);
  const auto state = quelto_types::SensorState::from_raw(snapshot);
  if (state.peaks_per_frame <= 1) {
    QLOG_WARN(
        "peaks_per_frame={} is too small to determine a valid max ramp count, disabling drop detection and EOF "
        "optimisation",
        state.peaks_per_frame);
  } else if (state.peaks_per_frame > 65536) {
    QLOG_WARN(
        "peaks_per_frame={} exceeds the largest 16-bit ramp count, disabling drop detection and the end-of-frame "
        "shortcut",
        state.peaks_per_frame);
  }
  // The table and terms are rebuilt on every heartbeat, before state_ changes. run_downstream
  // reads all three together, so they always come from the same heartbeat.
  lut_ = stelor_dsp::MirrorVelocityLut::build(state);
  terms_ = stelor_dsp::MirrorDopplerTerms::from_state(state);
  state_ = state;
  if (!frame_ended_) raise_progress();
  // Clearing the flag makes each heartbeat judge only the frames ended since the one before it.
  frame_ended_ = false;
}

void PointsPipeline::run_stages(const stelor_receiver::ReceiverMessage& message) {
  // The caller guarantees state_ is set.
  run_downstream(stages_.sequencer->process(message, *state_, params_));
}

void PointsPipeline::run_downstream(const StageOutput& sequenced_output) {
  const PointContext context{params_, *state_, lut_, terms_};
  // Each stage may yield several messages for one input. Following them depth first hands every
  // result to the next stage in stream order before the stage's next output.
  for (const auto& sequenced : sequenced_output) {
    for (const auto& combined : stages_.combiner->process(sequenced, context)) {
      for (const auto& filtered : stages_.filter->process(combined)) {
        stages_.assembler->process(filtered, subscribers_);
        if (std::holds_alternative<EndOfFrame>(filtered)) {
          frame_ended_ = true;
          // Progress is raised as soon as the assembler has taken the frame end.
          raise_progress();
        }
      }
    }
  }
}

asio::awaitable<void> run_points_pipeline(std::unique_ptr<PointsPipeline> pipeline,
                                          stelor_receiver::BatchReceiver input, std::function<bool()> stop_requested,
                                          std::chrono::steady_clock::duration stop_check_interval) {
  QLOG_INFO("PointsPipeline starting (single-task mode)");
  async::PeriodicDeadline stop_check(std::chrono::steady_clock::now(), stop_check_interval);
  // The wait below ends for a batch or at a stop check, never by racing a
  // timer per batch: at line rate that race would cost more than a batch.
  const async::PeriodicWake stop_checks(co_await asio::this_coro::executor, stop_check_interval,
                                        [&input] { input.wake(); });
  // try_receive runs before ended(), so batches queued before the channel closed are still
  // processed.
  for (;;) {
    if (auto batch = input.try_receive()) {
      // Adopting before processing gives new subscribers the frames of this very batch.
      pipeline->adopt_subscribers();
      pipeline->process_batch(*batch);
    } else if (input.ended()) {
      QLOG_INFO("PointsPipeline input channel closed");
      co_return;
    } else {
      // The periodic wake ends this wait even when no batch comes, so the stop check below still
      // runs.
      co_await input.wait_for_change();
    }
    // stop_requested is called only once the deadline has passed, not on every batch.
    if (stop_check.passed(std::chrono::steady_clock::now()) && stop_requested()) {
      QLOG_INFO("Pipeline shutdown signal received");
      co_return;
    }
  }
}

}  // namespace quelto::stelor_pipeline
