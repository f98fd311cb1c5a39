#pragma once
// StelorSim: a software Stelor sensor on loopback, for tests (in-process, on
// ephemeral ports), benchmarks and the demo. It listens for control packets
// on one UDP socket, pushes its stream from another to the destination its
// push_dest_ip register names, and runs both on one thread of its own until
// stopped. It can be power-cycled and cut off, as sensors in the field are.
// Everything public is callable from any thread.

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "logging_utils/error.h"
#include "stelor_sim/capture_replay.h"
#include "stelor_sim/control_plane.h"
#include "stelor_sim/fpga_clock.h"
#include "stelor_sim/outages.h"
#include "stelor_sim/push_stream.h"
#include "stelor_sim/sensor_memory.h"
#include "stelor_sim/sim_config.h"
#include "stelor_sim/sim_counters.h"
#include "udp_base/file_descriptor.h"

namespace quelto::stelor_sim {

class StelorSim {
 public:
  // Binds the control socket (port 0 picks a free one) and starts the
  // sensor's thread. Fails on a bad or, without allow_external, a
  // non-loopback address, and on a replay file that is no capture.
  static Result<std::unique_ptr<StelorSim>> start(SimConfig config);
  StelorSim(const StelorSim&) = delete;
  StelorSim& operator=(const StelorSim&) = delete;
  // Stops the thread and closes the sockets.
  ~StelorSim();

  // Returns once the sensor's thread has ended; idempotent.
  void stop();

  // The bound control address ("127.0.0.1:40123") and its port.
  std::string control_address() const;
  std::uint16_t control_port() const { return control_port_; }

  std::uint64_t counter(SimCounter counter) const { return counters_.get(counter); }
  SimCounterValues counters() const { return counters_.snapshot(); }
  // The synthetic stream's status (a replay leaves it as it booted).
  StreamStatus status() const { return stream_->status(); }
  // How far the replay has got; none without one.
  std::optional<ReplayStatus> replay_status() const;
  // A copy of one channel's whitening RAM (4096 words).
  std::vector<std::uint8_t> whitening(std::size_t channel) const { return memory_.whitening(channel); }
  std::uint32_t push_dest_ip() const { return memory_.push_dest_ip(); }
  // The clock's set_sys_time and offset registers as last written; empty
  // before the host writes them.
  std::vector<std::uint8_t> written_clock_time() const {
    return memory_.written_clock_register(ClockRegister::SetTime);
  }
  std::vector<std::uint8_t> written_clock_offset() const {
    return memory_.written_clock_register(ClockRegister::Offset);
  }

  // Faults on request: stop or resume heartbeats; make the frame counter
  // start again from 1 at the next frame, as a restarted stream does; replace
  // the pushed datagrams' faults (those it was started with, at first) from
  // the next datagram on.
  void set_heartbeats_enabled(bool enabled) { stream_->set_heartbeats_enabled(enabled); }
  void restart_stream() { stream_->restart_frame_counter(); }
  void set_datagram_faults(const DatagramFaults& peaks, const DatagramFaults& heartbeats) {
    stream_->set_datagram_faults(peaks, heartbeats);
  }
  // The next `count` read replies are lost; or sent `delay` late.
  void lose_next_replies(unsigned count) { scripted_replies_.lose.store(count); }
  void delay_next_replies(unsigned count, std::chrono::milliseconds delay) {
    scripted_replies_.delay_ms.store(delay.count());
    scripted_replies_.delay.store(count);
  }

  // Field outages. Each is in force once the call returns and is ended by
  // the sensor's thread; control datagrams that arrive meanwhile are dropped
  // unread (counter UnheardDatagrams): reads go unanswered, writes and SDL
  // commands are lost. A request during an outage of its kind replaces its
  // end (a zero duration ends it now).
  //
  // Power cycle: nothing is sent for `off_time` (no stream, no heartbeats,
  // no delayed replies); then the sensor boots as it first started: the SDL
  // state and settings of SimConfig, no command pending, the whitening RAMs
  // at 100, the clock registers unwritten, push_dest_ip 0 and the last sender
  // forgotten (so it pushes to SimConfig::push_to, or nowhere until a host
  // sends it a control packet), the frame counter, the sequence numbers and
  // the timeline from the start (a replay from its first message). Its clock,
  // though, runs from zero until a host sets it. counter(PowerCycles) grows
  // once the sensor has booted.
  void power_cycle(std::chrono::milliseconds off_time);
  // Blackout, a pulled cable: nothing is sent for `duration`, but the sensor
  // runs on, its frames, sequence numbers and clock advancing as if its
  // datagrams were sent and lost (counter SilencedDatagrams); afterwards it
  // carries on from there, its state and settings untouched.
  // counter(Blackouts) grows once the blackout has ended.
  void blackout(std::chrono::milliseconds duration);
  // From power_cycle() until the boot: a control packet sent once this is
  // false reaches the booted sensor.
  bool powered_off() const { return outages_.powered_off(); }
  // From blackout() until its end.
  bool blacked_out() const { return outages_.blacked_out(); }

 private:
  explicit StelorSim(SimConfig config);
  void run();
  // Starts the sensor afresh at `now`, after a power cut.
  void boot(Outages::Clock::time_point now);
  // Wakes the sensor's thread from its sleep.
  void wake();

  SimConfig config_;
  SimCounters counters_;
  SensorMemory memory_;
  FpgaClock clock_;
  SdlFirmware firmware_;
  ScriptedReplyFaults scripted_replies_;
  Outages outages_;
  std::unique_ptr<PushStream> stream_;
  std::unique_ptr<CaptureReplay> replay_;
  DatagramSource* source_ = nullptr;  // what the thread pushes: the replay, if any, else the stream
  udp_base::FileDescriptor control_socket_;
  udp_base::FileDescriptor data_socket_;
  udp_base::FileDescriptor wake_;  // eventfd: stop() and the outages wake the thread
  std::uint16_t control_port_ = 0;
  std::optional<sockaddr_in> initial_destination_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace quelto::stelor_sim
