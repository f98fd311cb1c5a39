#include "stelor_pipeline/peak_sequencer.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "logging_utils/log.h"
#include "stelor_dsp/dsp_constants.h"
#include "stelor_receiver/ramp_counting.h"

namespace quelto::stelor_pipeline {
namespace {

using quelto_types::SensorState;
using stelor_interface_contract::PeaksMessage;
using stelor_interface_contract::SdlState;

constexpr std::uint16_t kStaticLineRamps = 31;
constexpr std::uint64_t kReconfigLimitFrames = 8;
constexpr std::uint8_t kUpChirp = 0;
constexpr std::uint8_t kDownChirp = 1;

// How far behind the last ramp counter a ramp may arrive and still be a
// straggler (overtaken in flight, or an old datagram replayed) rather than
// the start of the next frame after this one's last ramps were lost (or, for
// a frame's last ramps arriving after the next frame's first ones, a gap of
// nearly a frame). A frame's heartbeat comes with its first ramp, so a step
// back just after the heartbeat of the next frame starts that frame, however
// short; without one, a frame start would need that heartbeat lost as well,
// and more ramps lost than the step back is long. Stragglers come within
// about a millisecond of their place: 64 ramps (32 pairs, a millisecond of
// stream), as far as the receiver takes a step back in the peaks numbering
// for a replay. Taking a straggler for a frame start would count a frame the
// sensor never sent, for good (indices never run back); the other way round
// joins two frames once. A further step back is a lost frame end whose
// heartbeat was lost too, on which the rollover rule acts at once. Within the
// reach a step back is still a wrap when wrapping is the shorter way (tiny
// frames).
constexpr int kStragglerReach = 64;

std::string optional_text(const std::optional<std::uint16_t>& value) {
  return value ? fmt::format("Some({})", *value) : "None";
}

bool is_static_line(const SensorState& state) {
  return state.sdl.hfov_deg == 0.0f && state.sdl.frame_rate_fps == 900.0f;
}

bool frame_counter_runs(SdlState state) {
  return state == SdlState::WarmUp || state == SdlState::Idle || state == SdlState::PointCloud ||
         state == SdlState::CoolDown;
}

std::uint16_t saturating_add(std::uint16_t total, std::uint16_t more) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(std::uint32_t{total} + more, 0xFFFF));
}

}  // namespace

PeakSequencer::~PeakSequencer() {
  QLOG_INFO("PeakSequencer shutting down");
  QLOG_INFO("Total received ramps: {}", counters_.ramps_received);
  const std::uint64_t seen = counters_.ramps_received + counters_.ramps_dropped;
  if (counters_.ramps_dropped > 0) {
    QLOG_WARN("Dropped ramps detected: {} / {} [{:.9f}%]", counters_.ramps_dropped, seen,
              100.0 * static_cast<double>(counters_.ramps_dropped) / static_cast<double>(seen));
  } else {
    QLOG_INFO("No dropped ramps detected");
  }
  if (counters_.duplicate_ramps > 0) {
    QLOG_WARN("Duplicate ramps: {}", counters_.duplicate_ramps);
  } else {
    QLOG_INFO("No duplicate ramps");
  }
  if (counters_.liveness_repeats > 0) {
    QLOG_INFO("Ramp repeats from liveness heartbeats (benign): {}", counters_.liveness_repeats);
  }
  if (counters_.reconfig_discards > 0)
    QLOG_INFO("Ramps discarded during SDL reconfig: {}", counters_.reconfig_discards);
  if (counters_.late_ramps > 0)
    QLOG_WARN("Late ramps (overtaken in flight or replayed, not paired): {}", counters_.late_ramps);
  if (counters_.frames_lost > 0) QLOG_WARN("Frames lost whole: {}", counters_.frames_lost);
}

StageOutput PeakSequencer::process(const stelor_receiver::ReceiverMessage& message, const SensorState& state,
                                   const stelor_dsp::DspParams& params) {
  StageOutput out;
  if (const auto* peaks = std::get_if<PeaksMessage>(&message)) {
    on_peaks(*peaks, state, params, out);
  } else {
    on_heartbeat(state, out);
  }
  return out;
}

void PeakSequencer::emit_end_of_frame(StageOutput& out) {
  out.push_back(EndOfFrame{frame_index_, dropped_in_frame_});
  ++frame_index_;
  dropped_in_frame_ = 0;
  pending_up_.reset();
}

void PeakSequencer::break_stream(StageOutput& out) {
  close_frame_in_progress(out);
  stream_broken_ = true;
}

void PeakSequencer::count_frames_lost(std::uint64_t heartbeat_frame) {
  const bool frame_open = last_ramp_.has_value() && !eof_emitted_;
  const std::uint32_t next = frame_index_ + (frame_open ? 1u : 0u);
  const auto announced = static_cast<std::uint32_t>(heartbeat_frame);
  if (announced > next) counters_.frames_lost += announced - next;
}

void PeakSequencer::close_frame_in_progress(StageOutput& out) {
  if (last_ramp_ && !eof_emitted_) emit_end_of_frame(out);
  last_ramp_.reset();
  pending_up_.reset();
  accounting_suspended_ = false;
}

void PeakSequencer::open_reconfig_window(std::uint16_t target_max, std::uint16_t largest_max) {
  reconfig_ = ReconfigWindow{
      ReconfigPhase::Started, target_max, kReconfigLimitFrames * (std::uint64_t{largest_max} + 1), 0, 0, 0};
}

void PeakSequencer::update_max_ramp(const SensorState& state, StageOutput& out) {
  const std::uint32_t ramps = state.peaks_per_frame;
  const bool valid = ramps >= 2 && ramps <= 65536;
  if (!valid) {
    if (max_ramp_) {
      close_frame_in_progress(out);
      reconfig_.phase = ReconfigPhase::Inactive;
      max_ramp_.reset();
    }
    return;
  }
  const auto new_max = static_cast<std::uint16_t>(ramps - 1);
  if (!heartbeat_seen_) {
    max_ramp_ = new_max;
    return;
  }
  if (max_ramp_ == new_max) return;
  close_frame_in_progress(out);
  QLOG_INFO("SDL reconfig: max ramp count {} -> {}; discarding ramps until the stream conforms",
            optional_text(max_ramp_), new_max);
  open_reconfig_window(new_max, std::max(max_ramp_.value_or(new_max), new_max));
  max_ramp_ = new_max;
}

void PeakSequencer::resync(std::uint64_t heartbeat_frame) {
  frame_index_ = static_cast<std::uint32_t>(heartbeat_frame);
  last_ramp_.reset();
  pending_up_.reset();
  dropped_in_frame_ = 0;
}

void PeakSequencer::on_heartbeat(const SensorState& state, StageOutput& out) {
  const std::uint64_t frame = state.counters.total_frame_count;
  const bool point_cloud = state.sdl.state == SdlState::PointCloud;
  const std::uint32_t ramps_since = ramps_since_heartbeat_;
  const bool broken = std::exchange(stream_broken_, false);

  update_max_ramp(state, out);

  if (heartbeat_seen_ && ramps_since <= 1 && !stream_idle_ && point_cloud) {
    QLOG_INFO("Stream idle while SDL state reads PointCloud (SDL transition or stall)");
    stream_idle_ = true;
  } else {
    stream_idle_ = ramps_since < 2;
  }
  ramps_since_heartbeat_ = 0;

  bool keep_point_cloud_memory = true;
  if (!heartbeat_seen_) {
    QLOG_INFO("Received first heartbeat - starting point processing");
    frame_index_ = static_cast<std::uint32_t>(frame);
  } else if (frame == last_heartbeat_frame_) {
    QLOG_DEBUG("Repeated heartbeat for frame {} in {} (liveness re-emission)", frame, name(state.sdl.state));
    repeated_heartbeat_ = true;
  } else if (frame < last_heartbeat_frame_) {
    QLOG_WARN("Heartbeat went backwards. Resyncing frame_index {} -> {}", frame_index_, frame);
    resync(frame);
    keep_point_cloud_memory = false;
  } else {
    if (frame > last_heartbeat_frame_ + 1) {
      QLOG_WARN("Missed {} heartbeat(s): expected frame {}, got {}", frame - last_heartbeat_frame_ - 1,
                last_heartbeat_frame_ + 1, frame);
    }
    const bool reconfiguring = reconfig_.phase != ReconfigPhase::Inactive;
    if (point_cloud && last_heartbeat_point_cloud_ && ramps_since >= 2 && !reconfiguring) {
      follow_frame_counter(frame, out);
    } else {
      // Frames the sensor counted while the stream was broken off never came.
      if (broken && point_cloud && last_heartbeat_point_cloud_) count_frames_lost(frame);
      // An index already ended here is never used again: a count ahead of the
      // sensor's stays ahead.
      resync(std::max(static_cast<std::uint32_t>(frame), frame_index_));
    }
  }
  heartbeat_seen_ = true;
  last_heartbeat_point_cloud_ = keep_point_cloud_memory && point_cloud;
  last_heartbeat_frame_ = frame;
  QLOG_DEBUG("Heartbeat: frame={}, ramps={}, total_drops_count={}, mirror_dir={}", state.counters.total_frame_count,
             state.counters.total_ramp_count, state.counters.total_drops_count,
             name(state.dsp_header.frame_start_toggle));
}

void PeakSequencer::follow_frame_counter(std::uint64_t frame, StageOutput& out) {
  // A frame whose last ramps were lost is still open: it ends at the next
  // ramp, and the heartbeat's frame is the one after it.
  const bool frame_open = last_ramp_.has_value() && !eof_emitted_;
  const auto announced = static_cast<std::uint32_t>(frame);
  const std::uint32_t next = frame_index_ + (frame_open ? 1u : 0u);
  if (announced < next) {
    // The heartbeat of the frame in progress overtaken by its first ramps, or
    // a frame counted here that the sensor never sent. Frames are keyed by
    // index, so an index must never repeat or run back: the own count stays
    // ahead, with one warning for each new distance.
    const std::uint32_t ahead = frame_index_ - announced;
    if (ahead > 0 && ahead != frames_ahead_) {
      QLOG_WARN("Frame count mismatch in latest heartbeat: frame_index={}, hb_frame={}", frame_index_, frame);
    }
    frames_ahead_ = ahead;
    return;
  }
  frames_ahead_ = 0;
  next_frame_announced_ = true;
  if (announced == next) return;
  // Whole frames were lost: the sensor's count is the one to keep, or every
  // later frame would carry another's index.
  count_frames_lost(frame);
  QLOG_WARN("Frame count mismatch in latest heartbeat: frame_index={}, hb_frame={} - following the heartbeat",
            frame_index_, frame);
  if (frame_open) {
    emit_end_of_frame(out);
    eof_emitted_ = true;  // the next ramp's rollover ends nothing more
  }
  frame_index_ = announced;
}

bool PeakSequencer::handle_reconfig_ramp(std::uint16_t ramp) {
  if (reconfig_.phase == ReconfigPhase::Inactive) return false;
  if (reconfig_.phase == ReconfigPhase::Discarding && ramp < reconfig_.last_discarded &&
      reconfig_.last_discarded == reconfig_.target_max) {
    QLOG_INFO("SDL reconfig complete: discarded {} ramps waiting for max ramp count {}", reconfig_.discarded,
              reconfig_.target_max);
    reconfig_.phase = ReconfigPhase::Inactive;
    return false;
  }
  reconfig_.phase = ReconfigPhase::Discarding;
  reconfig_.last_discarded = ramp;
  reconfig_.highest_seen = std::max(reconfig_.highest_seen, ramp);
  ++reconfig_.discarded;
  ++counters_.reconfig_discards;
  if (reconfig_.discarded >= reconfig_.limit) {
    QLOG_WARN(
        "SDL reconfig gave up after {} ramps: no frame ended at the reported max ramp count {} (highest ramp seen: "
        "{}) - the reported window disagrees with the stream; pairing resumes without ramp accounting until the "
        "window changes",
        reconfig_.discarded, reconfig_.target_max, reconfig_.highest_seen);
    reconfig_.phase = ReconfigPhase::Inactive;
    accounting_suspended_ = true;
  }
  return true;
}

void PeakSequencer::emit_block(const std::optional<PeaksMessage>& up, const std::optional<PeaksMessage>& down,
                               std::uint16_t static_line_ramp, const SensorState& state,
                               const stelor_dsp::DspParams& params, StageOutput& out) {
  auto block = stelor_dsp::PeakPairBlock::create(up, down, state.peaks_per_frame, params.snr_gate);
  // A static line's first ramps are taken while the mirror settles.
  if (is_static_line(state) && static_line_ramp <= kStaticLineRamps)
    block.mark_all_dropped(stelor_dsp::drop::kStaticLine);
  out.push_back(std::move(block));
}

void PeakSequencer::end_frame_at_max(std::uint16_t ramp, StageOutput& out) {
  // A repeat of the ramp that ended the frame ends no other.
  if (!accounting_on() || ramp != *max_ramp_ || eof_emitted_) return;
  QLOG_DEBUG("EOF emitted at max ramp count: {}", ramp);
  eof_emitted_ = true;
  emit_end_of_frame(out);
}

bool PeakSequencer::emit_pending_up_alone(const SensorState& state, const stelor_dsp::DspParams& params,
                                          StageOutput& out) {
  if (!pending_up_) return false;
  const auto up = std::exchange(pending_up_, std::nullopt);
  emit_block(up, std::nullopt, up->ramp_counter(), state, params, out);
  return true;
}

void PeakSequencer::emit_down_alone(const PeaksMessage& down, const SensorState& state,
                                    const stelor_dsp::DspParams& params, StageOutput& out) {
  emit_block(std::nullopt, down, down.ramp_counter(), state, params, out);
  end_frame_at_max(down.ramp_counter(), out);
}

void PeakSequencer::handle_drops(std::uint16_t gap, const PeaksMessage& peaks, const SensorState& state,
                                 const stelor_dsp::DspParams& params, StageOutput& out) {
  const auto push_gap = [&](std::uint16_t lost_pairs) {
    if (lost_pairs > 0) out.push_back(Gap{lost_pairs});
  };
  const bool had_pending = emit_pending_up_alone(state, params, out);
  const std::uint8_t direction = peaks.chirp_direction();
  if (had_pending && direction == kUpChirp) {
    push_gap(gap > 1 ? gap / 2 : 0);
    pending_up_ = peaks;
  } else if (had_pending && direction == kDownChirp) {
    // The pending up and this down each stand for a pair the gap broke.
    push_gap(gap > 3 ? gap / 2 - 1 : 0);
    emit_down_alone(peaks, state, params, out);
  } else if (!had_pending) {
    push_gap(gap > 1 ? gap / 2 : 0);
    if (direction == kDownChirp) {
      emit_down_alone(peaks, state, params, out);
    } else {
      pending_up_ = peaks;
    }
  }
}

void PeakSequencer::restore_accounting_if_conforming(std::uint16_t ramp) {
  if (accounting_suspended_ && max_ramp_ && last_ramp_ == max_ramp_ && ramp < *last_ramp_) {
    QLOG_INFO("Stream now ends frames at the reported max ramp count {} - restoring ramp accounting", *max_ramp_);
    accounting_suspended_ = false;
  }
}

bool PeakSequencer::is_late_arrival(std::uint16_t ramp, bool next_frame_announced) const {
  if (!accounting_on() || next_frame_announced || ramp == *last_ramp_ || ramp > *max_ramp_) return false;
  // Steps back from the last ramp to this one and forward to it, with the
  // ramp counters on a circle: the last ramps of a frame can arrive after the
  // first ones of the next.
  const int ramps_per_frame = *max_ramp_ + 1;
  const int behind = (*last_ramp_ - ramp + ramps_per_frame) % ramps_per_frame;
  const int forward = ramps_per_frame - behind;
  return behind <= kStragglerReach && behind < forward;
}

void PeakSequencer::count_late_ramp(std::uint16_t ramp) {
  ++counters_.late_ramps;
  QLOG_DEBUG("Late ramp count: {} -> {} (overtaken in flight or replayed; not paired)", *last_ramp_, ramp);
}

void PeakSequencer::end_frame_on_rollover(std::uint16_t ramp, StageOutput& out) {
  if (ramp >= *last_ramp_ || eof_emitted_) return;
  QLOG_DEBUG("Frame boundary detected (rollover fallback): ramp {} -> {}", *last_ramp_, ramp);
  emit_end_of_frame(out);
}

PeakSequencer::Accounted PeakSequencer::account_ramp(std::uint16_t ramp, bool after_repeated_heartbeat,
                                                     const SensorState& state, StageOutput& out) {
  const std::uint16_t last = *last_ramp_;
  const auto drops = stelor_receiver::count_drops_with_max(last, ramp, *max_ramp_);
  if (!drops) {
    QLOG_INFO(
        "Out-of-window ramp count ({} -> {}, max={}): {} - likely an SDL reconfig ahead of its heartbeat; "
        "discarding ramps until the stream conforms",
        last, ramp, *max_ramp_, drops.error().to_string());
    if (ramp >= last && !eof_emitted_) emit_end_of_frame(out);
    last_ramp_.reset();
    pending_up_.reset();
    open_reconfig_window(*max_ramp_, std::max(*max_ramp_, ramp));
    handle_reconfig_ramp(ramp);
    return {RampStep::OutOfWindow};
  }
  if (!*drops) {
    count_repeat(last, ramp, after_repeated_heartbeat, state);
    return {RampStep::Repeat};
  }
  ++counters_.ramps_received;
  const std::uint16_t gap = **drops;
  if (gap == 0) return {RampStep::InSequence};
  counters_.ramps_dropped += gap;
  dropped_in_frame_ = saturating_add(dropped_in_frame_, gap);
  QLOG_DEBUG("Ramp drop detected: {} -> {} ({} dropped)", last, ramp, gap);
  return {RampStep::Gap, gap};
}

void PeakSequencer::count_repeat(std::uint16_t last, std::uint16_t ramp, bool after_repeated_heartbeat,
                                 const SensorState& state) {
  if (after_repeated_heartbeat) {
    ++counters_.liveness_repeats;
    QLOG_DEBUG("Duplicate ramp count: {} -> {} (liveness heartbeat re-emission)", last, ramp);
    return;
  }
  ++counters_.duplicate_ramps;
  if (frame_counter_runs(state.sdl.state)) {
    QLOG_WARN("Duplicate ramp count: {} -> {}", last, ramp);
  } else {
    QLOG_DEBUG("Duplicate ramp count: {} -> {} in {} (frame counter not running - expected)", last, ramp,
               name(state.sdl.state));
  }
}

void PeakSequencer::advance_to(std::uint16_t ramp) {
  // A repeat keeps the frame end it may already have made.
  if (last_ramp_ != ramp) eof_emitted_ = false;
  last_ramp_ = ramp;
}

void PeakSequencer::pair(const PeaksMessage& peaks, const SensorState& state, const stelor_dsp::DspParams& params,
                         StageOutput& out) {
  switch (peaks.chirp_direction()) {
    case kUpChirp: pending_up_ = peaks; return;
    case kDownChirp:
      if (pending_up_) {
        const auto up = std::exchange(pending_up_, std::nullopt);
        emit_block(up, peaks, peaks.ramp_counter(), state, params, out);
      }
      end_frame_at_max(peaks.ramp_counter(), out);
      return;
    default: QLOG_WARN("Received peak - not identified as valid up or down ramp"); return;
  }
}

void PeakSequencer::on_peaks(const PeaksMessage& peaks, const SensorState& state, const stelor_dsp::DspParams& params,
                             StageOutput& out) {
  if (ramps_since_heartbeat_ < std::numeric_limits<std::uint32_t>::max()) ++ramps_since_heartbeat_;
  const bool after_repeated_heartbeat = std::exchange(repeated_heartbeat_, false);
  const bool next_frame_announced = std::exchange(next_frame_announced_, false);
  const std::uint16_t ramp = peaks.ramp_counter();
  if (ramp == stelor_interface_contract::kInvalidRampCounter) {
    QLOG_WARN("Ramp count reached the largest 16-bit value (65535), which no ramp carries; discarding the message");
    return;
  }
  if (handle_reconfig_ramp(ramp)) return;
  restore_accounting_if_conforming(ramp);

  if (last_ramp_) {
    if (is_late_arrival(ramp, next_frame_announced)) {
      count_late_ramp(ramp);
      return;
    }
    end_frame_on_rollover(ramp, out);
    if (accounting_on()) {
      const Accounted accounted = account_ramp(ramp, after_repeated_heartbeat, state, out);
      if (accounted.step == RampStep::OutOfWindow) return;
      if (accounted.step == RampStep::Gap) {
        // Advanced first, so that a frame the drop handling ends at the maximum stays ended.
        advance_to(ramp);
        handle_drops(accounted.gap, peaks, state, params, out);
        return;
      }
    }
  }
  advance_to(ramp);
  pair(peaks, state, params, out);
}

}  // namespace quelto::stelor_pipeline
