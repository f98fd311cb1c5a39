/*
 * Generates the push stream on a slot timeline anchored at boot_.start. produce_due turns the
 * clock into a due slot, produce walks the slots, begin_frame runs a firmware heartbeat step at
 * each frame boundary, and emit_ramp builds peaks from the scene or the covered-window noise and
 * passes them through the faults. Per-boot state lives in Boot, which power_on replaces whole.
 * Other threads touch only atomics, a mutex-guarded fault set applied at the next produce, and a
 * mutex-guarded status snapshot.
 */
#include "stelor_sim/push_stream.h"

#include <algorithm>
#include <cmath>

#include "quelto_types/sensor_state.h"
#include "quelto_types/sensor_state_raw.h"
#include "stelor_sim/heartbeat_builder.h"

namespace quelto::stelor_sim {
namespace {

using stelor_interface_contract::Opcode;
using stelor_interface_contract::PeaksMessage;

constexpr double kSlotsPerSecond = 61000.0;
// The stream pauses rather than catching up beyond this.
constexpr auto kMaxLag = std::chrono::milliseconds(200);
constexpr std::uint16_t kSceneNoiseCode = 7680;  // a noise floor of 10

}  // namespace

// At rate 1 a slot lasts 1e9 / 61000, about 16,393 ns.
PushStream::PushStream(const SimConfig& config, SdlFirmware& firmware, const SensorMemory& memory,
                       const FpgaClock& clock, SimCounters& counters, FpgaClock::Instant start)
    : config_(config),
      firmware_(firmware),
      memory_(memory),
      clock_(clock),
      counters_(counters),
      faults_(config.faults, counters),
      scene_(config.scene),
      covered_noise_(config.faults.seed),
      noise_random_(config.faults.seed * 2 + 4),
      slot_length_(1e9 / (kSlotsPerSecond * config.rate)) {
  power_on(start);
}

void PushStream::power_on(Clock::time_point now) {
  boot_ = Boot{.start = now};
  restart_requested_.store(false);
  faults_.forget_held();
  rebuild_pattern();
  publish_status();
}

std::uint64_t PushStream::due_slot(FpgaClock::Instant now) const {
  // The division truncates, so slot 0 is due from start until one slot length later.
  if (now <= boot_.start) return 0;
  return static_cast<std::uint64_t>((now - boot_.start) / slot_length_);
}

FpgaClock::Instant PushStream::instant_of(std::uint64_t slot) const {
  return boot_.start + std::chrono::duration_cast<std::chrono::nanoseconds>(slot_length_ * static_cast<double>(slot));
}

std::uint64_t PushStream::next_send_slot() const {
  // In a frame only while streaming and next_slot lies among the frame's ramps; otherwise nothing
  // sends before the next frame boundary.
  const bool in_frame = boot_.streaming && boot_.next_slot >= boot_.frame_start_slot &&
                        boot_.next_slot - boot_.frame_start_slot < pattern_->ramps_per_frame();
  return in_frame ? boot_.next_slot : boot_.next_frame_slot;
}

void PushStream::limit_lag(FpgaClock::Instant now, std::chrono::nanoseconds max_lag) {
  const FpgaClock::Instant next = instant_of(boot_.next_slot);
  // Moving start forward shifts every later slot; the excess counts as paused slots. Lagging 500
  // ms with a 200 ms limit holds back 300 ms, about 18,300 slots at rate 1.
  if (now - next <= max_lag) return;
  const auto held = now - next - max_lag;
  counters_.add(SimCounter::PausedSlots, static_cast<std::uint64_t>(held / slot_length_));
  boot_.start += std::chrono::duration_cast<FpgaClock::Instant::duration>(held);
}

bool PushStream::produce_due(Clock::time_point now, std::size_t max_datagrams, std::vector<PushedDatagram>& out) {
  limit_lag(now, kMaxLag);
  // The due slot itself is produced; true means max_datagrams cut production short.
  const std::uint64_t end_slot = due_slot(now) + 1;
  produce(end_slot, max_datagrams, out);
  return boot_.next_slot < end_slot;
}

DatagramSource::Clock::time_point PushStream::next_wake() const {
  const std::uint64_t send_slot = next_send_slot();
  // Within a frame, slots are gathered into bursts.
  const std::uint64_t wake_slot = send_slot == boot_.next_slot ? send_slot + config_.burst - 1 : send_slot;
  return instant_of(wake_slot);
}

void PushStream::rebuild_pattern() {
  // The sensor reads its own settings and calibration the way the host will.
  const auto heartbeat = build_heartbeat(config_.device, firmware_.echo(), {}, false, PeaksMessage{});
  quelto_types::SensorStateRawV1 snapshot;
  snapshot.update_from_heartbeat(heartbeat, 1);
  const auto state = quelto_types::SensorState::from_raw(snapshot);
  pattern_ = std::make_unique<ScanPattern>(state);
  bandwidth_hz_ = state.calibration.chirp_bandwidth_hz;
  datum_delta_x_m_ = state.calibration.datum_delta_x_m;
}

void PushStream::set_datagram_faults(const DatagramFaults& peaks, const DatagramFaults& heartbeats) {
  std::lock_guard lock(new_faults_mutex_);
  new_faults_ = {peaks, heartbeats};
  // The flag lets produce skip the lock unless new faults wait.
  new_faults_waiting_.store(true);
}

void PushStream::apply_new_faults() {
  std::lock_guard lock(new_faults_mutex_);
  faults_.set(new_faults_.first, new_faults_.second);
  new_faults_waiting_.store(false);
}

void PushStream::produce(std::uint64_t end_slot, std::size_t max_datagrams, std::vector<PushedDatagram>& out) {
  if (new_faults_waiting_.load()) apply_new_faults();
  while (boot_.next_slot < end_slot && out.size() < max_datagrams) {
    // A boundary runs begin_frame first; it may stop streaming or change the pattern.
    if (boot_.next_slot == boot_.next_frame_slot) begin_frame(out);
    const std::uint64_t index = boot_.next_slot - boot_.frame_start_slot;
    if (boot_.streaming && index < pattern_->ramps_per_frame()) {
      emit_ramp(static_cast<std::uint32_t>(index), out);
      ++boot_.next_slot;
    } else {
      // Idle slots and those after the last ramp are skipped in one jump to the frame boundary, or
      // to end_slot if sooner.
      boot_.next_slot = std::min(end_slot, boot_.next_frame_slot);
    }
  }
}

void PushStream::begin_frame(std::vector<PushedDatagram>& out) {
  const std::uint32_t previous_ramps = pattern_->ramps_per_frame();
  const SdlStep step = firmware_.on_heartbeat();
  if (step.decided) counters_.add(step.applied ? SimCounter::SdlCommandsApplied : SimCounter::SdlCommandsRejected);
  // An applied command makes the next settle_heartbeats heartbeats report settling.
  if (step.applied) boot_.settle_left = config_.settle_heartbeats;
  if (step.scan_changed) rebuild_pattern();
  boot_.streaming = firmware_.streaming();
  boot_.frame_start_slot = boot_.next_frame_slot;
  if (step.scan_changed || boot_.frames_in_period == 0) {
    boot_.period_start_slot = boot_.frame_start_slot;
    boot_.frames_in_period = 0;
  }
  // The next boundary is where the pattern puts frame n of the period, never sooner than one slot
  // per frame, so the timeline always advances.
  ++boot_.frames_in_period;
  // From the first frame of the running settings, so that a frame period of
  // a fractional number of slots keeps its exact rate.
  boot_.next_frame_slot =
      boot_.period_start_slot + std::max(pattern_->frame_start_slot(boot_.frames_in_period), boot_.frames_in_period);

  // Every frame period's heartbeat counts a frame, streaming or not, so that
  // a host can tell a new heartbeat from the last one in any state.
  if (restart_requested_.exchange(false)) {
    // Consuming the request here makes this frame's heartbeat report 1.
    boot_.frame_count = 1;
  } else {
    ++boot_.frame_count;
  }
  const bool heartbeats_enabled = heartbeats_enabled_.load();
  if (!heartbeats_enabled) counters_.add(SimCounter::HeartbeatsWithheld);
  // Idle or an empty pattern: no ramps, just one heartbeat carrying the last ramp, timestamped at
  // the boundary.
  if (!boot_.streaming || pattern_->ramps_per_frame() == 0) {
    boot_.streaming = false;
    if (heartbeats_enabled) {
      boot_.last_ramp.set_timestamp(clock_.time_at(instant_of(boot_.next_slot)));
      emit_heartbeat(boot_.last_ramp, out);
    }
    publish_status();
    return;
  }
  counters_.add(SimCounter::FramesStarted);
  boot_.sweep_direction ^= 1;
  boot_.heartbeat_pending = heartbeats_enabled;
  const bool length_changed = pattern_->ramps_per_frame() != previous_ramps;
  // Only a scan change that alters the frame length delays the heartbeat, capped at the last ramp:
  // late_announce_ramps of 5 with 4 ramps gives ramp 3. ramps_per_frame is at least 1 here, so the
  // minus one cannot wrap.
  boot_.announce_ramp = step.scan_changed && length_changed
                            ? std::min(config_.faults.late_announce_ramps, pattern_->ramps_per_frame() - 1)
                            : 0;
  if (boot_.heartbeat_pending && boot_.announce_ramp > 0) counters_.add(SimCounter::LateAnnouncements);
  publish_status();
}

void PushStream::emit_ramp(std::uint32_t ramp, std::vector<PushedDatagram>& out) {
  // Even ramps build both messages of the pair; the odd ramp after it sends the down message built
  // then.
  if (ramp % 2 == 0) make_pair(ramp / 2);
  PeaksMessage& message = ramp % 2 == 0 ? boot_.up : boot_.down;
  message.set_ramp_counter(static_cast<std::uint16_t>(ramp));
  message.set_timestamp(clock_.time_at(instant_of(boot_.next_slot)));
  ++boot_.ramp_count;
  boot_.last_ramp = message;
  // The heartbeat takes this ramp's place rather than following it; ramp_count still counts the
  // ramp.
  if (boot_.heartbeat_pending && ramp >= boot_.announce_ramp) {
    boot_.heartbeat_pending = false;
    emit_heartbeat(message, out);
    return;
  }
  // The sequence number advances for every peaks datagram built, including those the faults then
  // lose.
  scratch_.encode(Opcode::PeaksMessage, boot_.peaks_seq++, message.bytes);
  faults_.pass(scratch_, out);
}

void PushStream::make_pair(std::uint32_t pair) {
  const PairPose& pose = pattern_->pose(pair, boot_.sweep_direction);
  const auto line = static_cast<std::uint8_t>(pair % kLinesPerColumn);
  for (PeaksMessage* message : {&boot_.up, &boot_.down}) {
    message->set_chirp_direction(message == &boot_.up ? 0 : 1);
    message->set_encoder_position(pose.encoder);
    message->set_line_index(line);
    message->set_sweep_direction(boot_.sweep_direction);
  }
  if (config_.scene.covered_window) {
    // A covered window traces no scene: up and down are each drawn from the channel's current
    // whitening mask.
    memory_.with_whitening([&](const auto& masks) {
      for (std::size_t channel = 0; channel < stelor_interface_contract::kChannelCount; ++channel) {
        boot_.up.set_peak(channel, covered_noise_.peak(channel, masks[channel], noise_random_));
        boot_.down.set_peak(channel, covered_noise_.peak(channel, masks[channel], noise_random_));
      }
    });
    return;
  }
  // Scene time uses the nominal 61,000 slots per second, whatever the rate.
  const double time_s = static_cast<double>(boot_.next_slot) / kSlotsPerSecond;
  for (std::size_t channel = 0; channel < stelor_interface_contract::kChannelCount; ++channel) {
    const auto hit = scene_.trace(pose.azimuth_rad, pattern_->elevation_rad(line, channel), time_s);
    std::optional<PeakEntry> up;
    std::optional<PeakEntry> down;
    if (hit) {
      const BeatPair beats = beat_frequencies(hit->range_m, hit->radial_velocity_mps + pose.mirror_doppler_mps,
                                              bandwidth_hz_, datum_delta_x_m_);
      const float snr_db = echo_snr_db(*hit);
      up = tone_peak(beats.up_hz, snr_db, kSceneNoiseCode);
      down = tone_peak(beats.down_hz, snr_db, kSceneNoiseCode);
    }
    // If either beat falls outside the spectrum both become noise, so the pair stays consistent.
    if (!up || !down) {
      up = noise_peak(noise_random_, kSceneNoiseCode);
      down = noise_peak(noise_random_, kSceneNoiseCode);
    }
    boot_.up.set_peak(channel, *up);
    boot_.down.set_peak(channel, *down);
  }
}

void PushStream::emit_heartbeat(const PeaksMessage& embedded, std::vector<PushedDatagram>& out) {
  const bool settling = boot_.settle_left > 0;
  if (settling) --boot_.settle_left;
  // Uptime runs from the boot's start, including any time limit_lag held back.
  const auto uptime = std::chrono::duration_cast<std::chrono::milliseconds>(instant_of(boot_.next_slot) - boot_.start);
  const HeartbeatCounters counters{boot_.frame_count, boot_.ramp_count, 0, static_cast<std::uint32_t>(uptime.count())};
  const auto heartbeat = build_heartbeat(config_.device, firmware_.echo(), counters, settling, embedded);
  scratch_.encode(Opcode::HeartbeatMessage, boot_.heartbeat_seq++, heartbeat.bytes);
  faults_.pass(scratch_, out);
}

StreamStatus PushStream::status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

void PushStream::publish_status() {
  std::lock_guard lock(status_mutex_);
  // Snapshot for status() on other threads, taken under the same mutex.
  status_ = {firmware_.echo(), boot_.frame_count, pattern_->ramps_per_frame()};
}

}  // namespace quelto::stelor_sim
