#pragma once
// PeakSequencer: the first pipeline stage. It follows the frame counter from
// the heartbeats and the ramp counters of the peaks messages, counts lost,
// repeated and out-of-window ramps, pairs each up-ramp with the next
// down-ramp into a PeakPairBlock, and ends frames when the ramp counter
// reaches the maximum the heartbeat announces (or, failing that, when it runs
// backwards); its frame index follows the heartbeats' frame counter, also
// after frames lost whole, but within a stream never repeats or runs back:
// when its own count is ahead of the sensor's, it keeps its own. After an SDL
// reconfiguration it discards ramps until the stream conforms to the new
// frame length. A ramp less than a millisecond of stream behind the last one
// (also across a frame boundary) is a straggler, overtaken in flight or
// replayed: it is counted late and left unpaired, and the frame goes on; but
// just after the heartbeat of the next frame, a step back starts that frame.
// Runs on the pipeline task only.

#include <cstdint>
#include <optional>

#include "quelto_types/sensor_state.h"
#include "stelor_dsp/dsp_config.h"
#include "stelor_pipeline/points_stream_message.h"
#include "stelor_receiver/receiver_message.h"

namespace quelto::stelor_pipeline {

struct SequencerCounters {
  std::uint64_t ramps_received = 0;  // accounted: in sequence or after a gap
  std::uint64_t ramps_dropped = 0;
  std::uint64_t duplicate_ramps = 0;
  std::uint64_t liveness_repeats = 0;
  std::uint64_t reconfig_discards = 0;
  std::uint64_t late_ramps = 0;  // a few ramps behind the last one: overtaken in flight or replayed
  std::uint64_t frames_lost = 0;  // counted by the sensor while it streamed, not one ramp of them here
};

class PeakSequencer {
 public:
  PeakSequencer() = default;
  PeakSequencer(const PeakSequencer&) = delete;
  PeakSequencer& operator=(const PeakSequencer&) = delete;
  // Logs the totals.
  ~PeakSequencer();

  // `state` is the physical-unit state of the latest heartbeat (for a
  // heartbeat message, of that heartbeat).
  StageOutput process(const stelor_receiver::ReceiverMessage& message, const quelto_types::SensorState& state,
                      const stelor_dsp::DspParams& params);

  // The stream broke off (the sensor fell silent, or started again): the
  // frame in progress ends with what it has, so that no frame holds ramps
  // from both sides of the break.
  void break_stream(StageOutput& out);

  const SequencerCounters& counters() const { return counters_; }
  std::uint32_t frame_index() const { return frame_index_; }

 private:
  enum class ReconfigPhase { Started, Discarding, Inactive };
  struct ReconfigWindow {
    ReconfigPhase phase = ReconfigPhase::Inactive;
    std::uint16_t target_max = 0;
    std::uint64_t limit = 0;
    std::uint64_t discarded = 0;
    std::uint16_t highest_seen = 0;
    std::uint16_t last_discarded = 0;
  };

  // How a ramp counter stands against the last one, with accounting on.
  enum class RampStep { InSequence, Repeat, Gap, OutOfWindow };
  struct Accounted {
    RampStep step;
    std::uint16_t gap = 0;
  };

  void on_heartbeat(const quelto_types::SensorState& state, StageOutput& out);
  // While streaming on: the frame index goes on with the heartbeat's frame
  // counter when that is ahead (closing the frame in progress), and keeps its
  // own when that is behind.
  void follow_frame_counter(std::uint64_t frame, StageOutput& out);
  void update_max_ramp(const quelto_types::SensorState& state, StageOutput& out);
  // Adds the frames between the one in progress and the heartbeat's to the lost ones.
  void count_frames_lost(std::uint64_t heartbeat_frame);

  // The steps of a peaks message, in order.
  void on_peaks(const stelor_interface_contract::PeaksMessage& peaks, const quelto_types::SensorState& state,
                const stelor_dsp::DspParams& params, StageOutput& out);
  // True when the message is discarded while a reconfiguration settles.
  bool handle_reconfig_ramp(std::uint16_t ramp);
  void restore_accounting_if_conforming(std::uint16_t ramp);
  // A ramp a few behind the last one, maybe from the frame before, not a
  // frame boundary (with accounting on, and no heartbeat of the next frame
  // since the last ramp).
  bool is_late_arrival(std::uint16_t ramp, bool next_frame_announced) const;
  void count_late_ramp(std::uint16_t ramp);
  void end_frame_on_rollover(std::uint16_t ramp, StageOutput& out);
  // Counts the ramp against the last one; an out-of-window one opens the
  // reconfiguration window (and is discarded).
  Accounted account_ramp(std::uint16_t ramp, bool after_repeated_heartbeat, const quelto_types::SensorState& state,
                         StageOutput& out);
  void count_repeat(std::uint16_t last, std::uint16_t ramp, bool after_repeated_heartbeat,
                    const quelto_types::SensorState& state);
  // The ramp becomes the last one; a repeat keeps the frame end it made.
  void advance_to(std::uint16_t ramp);
  void pair(const stelor_interface_contract::PeaksMessage& peaks, const quelto_types::SensorState& state,
            const stelor_dsp::DspParams& params, StageOutput& out);
  // After `gap` lost ramps: the halves left without a partner, and a Gap
  // for the pairs lost whole.
  void handle_drops(std::uint16_t gap, const stelor_interface_contract::PeaksMessage& peaks,
                    const quelto_types::SensorState& state, const stelor_dsp::DspParams& params, StageOutput& out);
  // False when no up half was pending.
  bool emit_pending_up_alone(const quelto_types::SensorState& state, const stelor_dsp::DspParams& params,
                             StageOutput& out);
  void emit_down_alone(const stelor_interface_contract::PeaksMessage& down, const quelto_types::SensorState& state,
                       const stelor_dsp::DspParams& params, StageOutput& out);

  void open_reconfig_window(std::uint16_t target_max, std::uint16_t largest_max);
  void emit_block(const std::optional<stelor_interface_contract::PeaksMessage>& up,
                  const std::optional<stelor_interface_contract::PeaksMessage>& down, std::uint16_t static_line_ramp,
                  const quelto_types::SensorState& state, const stelor_dsp::DspParams& params, StageOutput& out);
  void end_frame_at_max(std::uint16_t ramp, StageOutput& out);
  void emit_end_of_frame(StageOutput& out);
  void resync(std::uint64_t heartbeat_frame);
  void close_frame_in_progress(StageOutput& out);
  bool accounting_on() const { return max_ramp_.has_value() && !accounting_suspended_; }

  // Heartbeat tracking.
  bool heartbeat_seen_ = false;
  std::uint64_t last_heartbeat_frame_ = 0;
  bool last_heartbeat_point_cloud_ = false;
  // A heartbeat repeated its frame counter; cleared by the next peaks message.
  bool repeated_heartbeat_ = false;
  std::uint32_t ramps_since_heartbeat_ = 0;
  bool stream_idle_ = false;
  // A heartbeat opened the frame after the one in progress (or one further
  // on): a step back at the next ramp starts it. Cleared by the next peaks
  // message.
  bool next_frame_announced_ = false;
  // How far the own frame count ran ahead of the sensor's at the last
  // heartbeat: a persisting distance is warned about once.
  std::uint32_t frames_ahead_ = 0;

  // Frame state.
  std::uint32_t frame_index_ = 0;
  std::uint16_t dropped_in_frame_ = 0;
  std::optional<std::uint16_t> last_ramp_;
  std::optional<std::uint16_t> max_ramp_;
  std::optional<stelor_interface_contract::PeaksMessage> pending_up_;
  bool eof_emitted_ = false;

  // The stream broke off since the last heartbeat (break_stream).
  bool stream_broken_ = false;
  // The stream ends frames elsewhere than announced: pair without accounting.
  bool accounting_suspended_ = false;
  ReconfigWindow reconfig_;
  SequencerCounters counters_;
};

}  // namespace quelto::stelor_pipeline
