#pragma once
// PushStream: the sensor's data plane on a timeline of ramp slots, 61,000 a
// second scaled by the rate. Every frame period starts with a heartbeat step
// of the SDL firmware. In PointCloud a frame sends one peaks datagram per
// ramp, ramp_counter 0..peaks_per_frame-1 (up then down with the pair's line
// and encoder), and a heartbeat that carries ramp 0 in place of its peaks
// datagram (or a later ramp, when a frame-length change is announced late);
// the sweep direction flips. In other states one heartbeat per frame period
// carries the last ramp. Either way the frame counter grows by one with every
// frame period's heartbeat. Peaks come from the room scene, or
// from the covered-window noise. Used by the sensor's thread only, apart
// from status() and the fault switches.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "stelor_interface_contract/peaks_message.h"
#include "stelor_sim/datagram_source.h"
#include "stelor_sim/fpga_clock.h"
#include "stelor_sim/peak_synthesis.h"
#include "stelor_sim/push_faults.h"
#include "stelor_sim/pushed_datagram.h"
#include "stelor_sim/room_scene.h"
#include "stelor_sim/scan_pattern.h"
#include "stelor_sim/sdl_firmware.h"
#include "stelor_sim/sensor_memory.h"
#include "stelor_sim/sim_config.h"
#include "stelor_sim/sim_counters.h"

namespace quelto::stelor_sim {

// What the sensor reports running, as of its last heartbeat step.
struct StreamStatus {
  SdlCommand sdl_echo;  // state, settings and the last verdict
  std::uint64_t frame_count = 0;
  std::uint32_t ramps_per_frame = 0;
};

class PushStream final : public DatagramSource {
 public:
  PushStream(const SimConfig& config, SdlFirmware& firmware, const SensorMemory& memory, const FpgaClock& clock,
             SimCounters& counters, FpgaClock::Instant start);

  // The slot due at `now`.
  std::uint64_t due_slot(FpgaClock::Instant now) const;
  FpgaClock::Instant instant_of(std::uint64_t slot) const;
  // The first slot not produced yet, and the next one that sends something.
  std::uint64_t next_slot() const { return boot_.next_slot; }
  std::uint64_t next_send_slot() const;
  // Holds the timeline back so that it lags `now` by at most `max_lag`.
  void limit_lag(FpgaClock::Instant now, std::chrono::nanoseconds max_lag);

  // The slots due at `now`, holding the timeline back first so that it lags
  // by at most 200 ms: after a stall the stream pauses rather than bursting.
  bool produce_due(Clock::time_point now, std::size_t max_datagrams, std::vector<PushedDatagram>& out) override;
  // The next slot that sends, or, within a frame, the end of the next burst.
  Clock::time_point next_wake() const override;
  // Starts afresh at `now` with the firmware's settings (boot the firmware
  // first): slot 0, the frame counter and sequence numbers as at the first
  // boot; a restart asked for and a datagram held back by the faults are
  // forgotten. The fault switches stay as they are.
  void power_on(Clock::time_point now) override;

  // Produces the datagrams of the slots before `end_slot` into `out`,
  // stopping once it holds `max_datagrams` (a ramp may add up to three).
  void produce(std::uint64_t end_slot, std::size_t max_datagrams, std::vector<PushedDatagram>& out);

  // Fault switches, from any thread: stop or resume heartbeats; make the
  // next frame count from 1 again, as after a stream restart.
  void set_heartbeats_enabled(bool enabled) { heartbeats_enabled_.store(enabled); }
  void restart_frame_counter() { restart_requested_.store(true); }
  // New datagram faults, in force from the next datagram produced.
  void set_datagram_faults(const DatagramFaults& peaks, const DatagramFaults& heartbeats);

  StreamStatus status() const;

 private:
  void rebuild_pattern();
  void begin_frame(std::vector<PushedDatagram>& out);
  void emit_ramp(std::uint32_t ramp, std::vector<PushedDatagram>& out);
  void make_pair(std::uint32_t pair);
  void emit_heartbeat(const stelor_interface_contract::PeaksMessage& embedded, std::vector<PushedDatagram>& out);
  void publish_status();
  void apply_new_faults();

  const SimConfig& config_;
  SdlFirmware& firmware_;
  const SensorMemory& memory_;
  const FpgaClock& clock_;
  SimCounters& counters_;
  PushFaults faults_;
  RoomScene scene_;
  CoveredWindowNoise covered_noise_;
  std::mt19937_64 noise_random_;

  std::chrono::duration<double, std::nano> slot_length_;
  // Derived from the running settings.
  std::unique_ptr<ScanPattern> pattern_;
  float bandwidth_hz_ = 0;
  float datum_delta_x_m_ = 0;

  // Everything a boot starts afresh.
  struct Boot {
    // The timeline.
    FpgaClock::Instant start{};
    std::uint64_t next_slot = 0;
    std::uint64_t frame_start_slot = 0;
    std::uint64_t next_frame_slot = 0;
    // The first frame under the running settings, and frames begun since.
    std::uint64_t period_start_slot = 0;
    std::uint64_t frames_in_period = 0;

    // The frame in progress.
    bool streaming = false;
    std::uint8_t sweep_direction = 0;
    bool heartbeat_pending = false;
    std::uint32_t announce_ramp = 0;  // the ramp the frame's heartbeat carries
    unsigned settle_left = 0;
    stelor_interface_contract::PeaksMessage up{};
    stelor_interface_contract::PeaksMessage down{};
    stelor_interface_contract::PeaksMessage last_ramp{};

    // What the heartbeats count.
    std::uint64_t frame_count = 1;
    std::uint64_t ramp_count = 0;
    std::uint16_t peaks_seq = 0;
    std::uint16_t heartbeat_seq = 0;
  };
  Boot boot_;
  PushedDatagram scratch_;

  std::atomic<bool> heartbeats_enabled_{true};
  std::atomic<bool> restart_requested_{false};
  // Faults set from another thread, waiting for the sensor's thread.
  std::mutex new_faults_mutex_;
  std::pair<DatagramFaults, DatagramFaults> new_faults_;  // peaks, heartbeats
  std::atomic<bool> new_faults_waiting_{false};
  mutable std::mutex status_mutex_;
  StreamStatus status_;
};

}  // namespace quelto::stelor_sim
