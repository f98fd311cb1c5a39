// The client against the software sensor at the line rate while the sensor
// injects one fault at a time. For every fault: frames keep coming while it
// lasts, memory stays bounded, the client delivers clean frames again once
// it ends, and every datagram is accounted for: the client's drop, repeat,
// late and refused counts and the gaps its frames report are exactly what
// the sensor says it did to the stream (plus what the kernel says it dropped
// for want of room, which a flood provokes).

#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>

#include "stelor_client/stelor_client_handle.h"
#include "stelor_interface_contract/stelor_udp_packet.h"
#include "stelor_sim/stelor_sim.h"
#include "support/datagram_flood.h"
#include "support/loopback_client.h"
#include "support/process_stats.h"

namespace quelto::stelor_client {
namespace {

using namespace std::chrono_literals;
using stelor_interface_contract::SdlRampLength;
using stelor_interface_contract::SdlState;
using stelor_sim::DatagramFaults;
using stelor_sim::SimCounter;

// What happens besides (or instead of) faults on the peaks datagrams.
enum class Event { None, RestartStream, LateFrameLength, StopHeartbeats, Flood };

struct Fault {
  const char* name;
  DatagramFaults peaks;  // while the fault lasts
  Event event = Event::None;
};

// Rows print as their names.
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

const Fault kFaults[] = {
    {"Loss1Percent", {.loss = 0.01}},
    {"Loss5Percent", {.loss = 0.05}},
    {"Loss20Percent", {.loss = 0.20}},
    {"Duplicates", {.duplicate = 0.02}},
    {"Reordering", {.reorder = 0.05}},
    {"CorruptBytes", {.corrupt = 0.02}},
    {"StreamRestart", {}, Event::RestartStream},
    {"LateFrameLengthAnnouncement", {}, Event::LateFrameLength},
    {"StoppedHeartbeats", {}, Event::StopHeartbeats},
    {"FloodOfRandomDatagrams", {}, Event::Flood},
};

// Frames the client must deliver while a fault lasts (the flood lasts its
// ten seconds instead), and clean ones in a row that show it has recovered.
constexpr std::uint64_t kFramesUnderFault = 10;
constexpr std::size_t kCleanFramesToRecover = 5;
// Generous: at 20 frames a second these take a fraction of it.
constexpr auto kFramesTimeout = 30s;
constexpr double kLineRate = 61000.0;  // datagrams a second
constexpr auto kFloodLasts = 10s;
// A flood starves the machine; frames must still come, if not all 200.
constexpr std::uint64_t kFramesUnderFlood = 10;
// The frame length grows from 2720 ramps (20 fps) to 5440 (10 fps), and the
// heartbeat that says so comes only at ramp 3000 of the first longer frame.
constexpr std::uint32_t kLateAnnounceRamps = 3000;
// Growth of the resident memory during one row: the channel to the pipeline
// (up to 1024 batches) and the 32 frames of the subscription fit well in it.
constexpr std::uint64_t kMemoryBound = 64u << 20;

// Everything the frames say, taken frame by frame.
struct FrameTally {
  std::uint64_t frames = 0;
  std::uint64_t dropped_ramps = 0;  // summed over the frames
  std::uint64_t stale = 0;          // frames whose sensor state is an earlier heartbeat's
  std::uint64_t ahead = 0;          // frames whose sensor state is a later heartbeat's
  // Frames without points that carry the state of a heartbeat no points
  // came with; they repeat the index of that heartbeat's frame.
  std::uint64_t state_only = 0;
  // Between frames with points: the frame index ran backwards, repeated, or
  // skipped frames (lost whole).
  std::uint64_t steps_back = 0;
  std::uint64_t repeats = 0;
  std::uint64_t frames_skipped = 0;
  std::size_t clean_in_a_row = 0;
  std::optional<std::uint32_t> last_index;
  std::uint64_t peak_resident = 0;

  void add(const quelto_types::QueltoFrame& frame) {
    ++frames;
    peak_resident = std::max(peak_resident, test_support::resident_bytes());
    const auto& host = frame.meta().host_state;
    dropped_ramps += host.dropped_ramps();
    stale += host.state_age_frames() > 0;
    ahead += host.state_age_frames() < 0;
    if (frame.n_points() == 0) {
      ++state_only;
      clean_in_a_row = 0;
      return;
    }
    bool in_step = false;
    if (last_index) {
      const std::uint32_t index = frame.frame_index();
      in_step = index == *last_index + 1;
      steps_back += index < *last_index;
      repeats += index == *last_index;
      if (index > *last_index + 1) frames_skipped += index - *last_index - 1;
    }
    last_index = frame.frame_index();
    const bool clean = in_step && host.dropped_ramps() == 0 && host.state_age_frames() == 0;
    clean_in_a_row = clean ? clean_in_a_row + 1 : 0;
  }

  // Takes frames until `done` or the timeout; false on the timeout.
  bool take_until(stelor_pipeline::FrameSubscription& subscription, const std::function<bool()>& done,
                  std::chrono::steady_clock::duration timeout = kFramesTimeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (auto frame = subscription.try_recv()) {
        add(**frame);
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    return true;
  }
};

// The sensor's SDL command port, reached as any host on the network would.
void command_frame_rate(std::uint16_t control_port, float fps) {
  stelor_interface_contract::SdlCommand command;
  ASSERT_TRUE(command.configure(SdlState::PointCloud, SdlRampLength::V16_384us, fps, 45.0f, 0.0f, 6.0f));
  const auto packet = stelor_interface_contract::build_sdl_command_packet(command, 1);
  udp_base::FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const sockaddr_in to = test_support::loopback(control_port);
  ASSERT_EQ(::sendto(socket.get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(packet.size()));
}

class FaultMatrix : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultMatrix, FramesKeepComingEveryDatagramIsAccountedForAndTheClientRecovers) {
  const Fault& fault = GetParam();
  const std::uint64_t resident_before = test_support::resident_bytes();

  const std::uint16_t port = test_support::free_loopback_port();
  auto handle = std::move(*StelorClientHandle::create(test_support::loopback_observer_config(port)));
  auto subscription = std::move(*handle->client().subscribe_buffered(32));
  ASSERT_TRUE(handle->start().has_value());
  const int client_socket = test_support::socket_bound_to(port);
  ASSERT_GE(client_socket, 0);

  stelor_sim::SimConfig sensor = test_support::streaming_sensor_config(port);
  if (fault.event == Event::LateFrameLength) sensor.faults.late_announce_ramps = kLateAnnounceRamps;
  auto sim = std::move(*stelor_sim::StelorSim::start(sensor));

  // A clean start, so that the stream's first numbers are not a fault's.
  FrameTally tally;
  ASSERT_TRUE(tally.take_until(subscription, [&] { return tally.frames >= 3; })) << "no frames before the fault";

  const std::uint64_t frames_before = tally.frames;
  std::optional<test_support::FloodFigures> flood;
  sim->set_datagram_faults(fault.peaks, {});
  switch (fault.event) {
    case Event::None: break;
    case Event::RestartStream: sim->restart_stream(); break;
    case Event::LateFrameLength: command_frame_rate(sim->control_port(), 10.0f); break;
    case Event::StopHeartbeats: sim->set_heartbeats_enabled(false); break;
    case Event::Flood: {
      test_support::DatagramFlood flooding(port, 10 * kLineRate, 20);
      // Frames are taken for the flood's ten seconds, whatever comes.
      tally.take_until(
          subscription, [] { return false; }, kFloodLasts);
      flood = flooding.stop();
      break;
    }
  }
  if (!flood) {
    ASSERT_TRUE(tally.take_until(subscription, [&] { return tally.frames >= frames_before + kFramesUnderFault; }))
        << "frames stopped coming under the fault";
  }
  const std::uint64_t frames_under_fault = tally.frames - frames_before;
  sim->set_datagram_faults({}, {});
  sim->set_heartbeats_enabled(true);
  // Recovered: clean frames after the fault ended, the last of which also
  // show that the stream is taken in again (a flood leaves the socket's
  // queue full, and the kernel drops what comes until it is drained).
  tally.clean_in_a_row = 0;

  EXPECT_TRUE(tally.take_until(subscription, [&] { return tally.clean_in_a_row >= kCleanFramesToRecover; }))
      << "no run of clean frames after the fault ended";
  sim->stop();

  const auto count = [&](SimCounter counter) { return static_cast<std::int64_t>(sim->counter(counter)); };
  const std::int64_t peaks_sent = count(SimCounter::PeaksSent);
  const std::int64_t heartbeats_sent = count(SimCounter::HeartbeatsSent);
  const std::int64_t lost = count(SimCounter::DatagramsLost);
  const std::int64_t duplicated = count(SimCounter::DatagramsDuplicated);
  const std::int64_t reordered = count(SimCounter::DatagramsReordered);
  const std::int64_t corrupted = count(SimCounter::DatagramsCorrupted);
  const std::int64_t withheld = count(SimCounter::HeartbeatsWithheld);
  const std::int64_t late_announcements = count(SimCounter::LateAnnouncements);
  const std::int64_t flood_sent = flood ? static_cast<std::int64_t>(flood->sent) : 0;
  const std::int64_t sent = peaks_sent + heartbeats_sent + flood_sent;

  // Every datagram that reached the socket is taken in or was dropped by the
  // kernel; wait for the last ones (the first of each kind only primes its
  // sequence tracking).
  struct Counted {
    stelor_receiver::StelorReceiverDropsReport drops;
    std::int64_t kernel_drops = 0;
    std::int64_t taken_in() const {
      return static_cast<std::int64_t>(drops.peaks_received + drops.peaks_duplicates + 1 + drops.heartbeats_received +
                                       drops.heartbeats_duplicates + 1 + drops.unparsable_datagrams +
                                       drops.other_datagrams);
    }
  };
  const auto counted_now = [&] {
    return Counted{*handle->client().receiver_drops_report(),
                   static_cast<std::int64_t>(test_support::udp_socket_drops(client_socket).value_or(0))};
  };
  Counted counted = counted_now();
  for (int i = 0; i < 2000 && counted.taken_in() + counted.kernel_drops < sent; ++i) {
    std::this_thread::sleep_for(1ms);
    counted = counted_now();
  }
  const auto& drops = counted.drops;
  const auto n = [](std::uint64_t value) { return static_cast<std::int64_t>(value); };
  EXPECT_EQ(counted.taken_in() + counted.kernel_drops, sent);

  // Refused: every damaged datagram and every flood datagram the kernel
  // found room for (one fault at a time: the refusals are all of one kind);
  // the rest of the kernel's drops were the sensor's, damaged ones among them.
  const std::int64_t refused = n(drops.unparsable_datagrams + drops.other_datagrams);
  const std::int64_t flood_refused = flood ? refused : 0;
  const std::int64_t corrupted_refused = refused - flood_refused;
  const std::int64_t flood_dropped_by_kernel = flood_sent - flood_refused;
  EXPECT_GE(flood_dropped_by_kernel, 0);
  EXPECT_LE(flood_dropped_by_kernel, counted.kernel_drops);
  const std::int64_t stream_dropped_by_kernel = counted.kernel_drops - flood_dropped_by_kernel;
  // Sequence numbers are 16 bits: a run of drops longer than half their
  // range reads as numbers arriving late or repeated, which no receiver can
  // tell apart. Only a flood that starves the machine for half a second
  // comes near it; the receiver's counts are judged below that.
  const bool sequences_readable = stream_dropped_by_kernel < 32768;
  // Sequence numbers: each one the sensor used arrived or was counted
  // missing, but for the last ones sent if the kernel dropped them: no later
  // datagram came to show the gap.
  const std::int64_t peaks_unseen = peaks_sent - duplicated + lost - n(drops.peaks_received + drops.peaks_dropped) - 1;
  const std::int64_t heartbeats_unseen = heartbeats_sent - n(drops.heartbeats_received + drops.heartbeats_dropped) - 1;
  EXPECT_LE(corrupted_refused, corrupted);
  EXPECT_LE(corrupted - corrupted_refused, stream_dropped_by_kernel);
  // Injected and counted, exactly unless the kernel dropped some of the
  // sensor's datagrams: a drop can take a duplicate's copy (then nothing is
  // missing) or one of a swapped pair (then no late arrival).
  const std::int64_t duplicates_counted = n(drops.peaks_duplicates + drops.heartbeats_duplicates);
  const std::int64_t reordered_counted = n(drops.peaks_reordered + drops.heartbeats_reordered);
  const std::int64_t missing = n(drops.peaks_dropped + drops.heartbeats_dropped);

  // The frames: each missing ramp shows as a gap in its frame, and so does
  // each late one (it is not paired); ramps in batches the pipeline had no
  // room for show there too, but not in the receiver's counts. A frame whose
  // heartbeat did not come in time carries an earlier state; none carries a
  // later one (a frame takes the state when it starts). All exactly, but
  // for what the kernel drops in bursts when a flood leaves it no room: a
  // burst can take whole frames with their heartbeats (the frame index then
  // skips them) and leave no frame to show the loss in; so can the batches
  // the pipeline had no room for.
  const std::int64_t late = n(drops.peaks_reordered);
  const std::int64_t ramps_per_frame = sim->status().ramps_per_frame;
  const std::int64_t heartbeats_missed = n(drops.heartbeats_dropped) + withheld + late_announcements;
  if (sequences_readable) {
    EXPECT_GE(peaks_unseen, 0);
    EXPECT_GE(heartbeats_unseen, 0);
    EXPECT_LE(peaks_unseen + heartbeats_unseen, stream_dropped_by_kernel);
    EXPECT_LE(duplicates_counted, duplicated);
    EXPECT_LE(duplicated - duplicates_counted, stream_dropped_by_kernel);
    EXPECT_LE(reordered_counted, reordered);
    EXPECT_LE(reordered - reordered_counted, stream_dropped_by_kernel);
    EXPECT_EQ(missing + peaks_unseen + heartbeats_unseen,
              lost + corrupted_refused + stream_dropped_by_kernel - (duplicated - duplicates_counted));
    EXPECT_LE(n(tally.dropped_ramps), missing + late + n(drops.backpressure_drops));
    EXPECT_GE(n(tally.dropped_ramps) + stream_dropped_by_kernel, missing + late);
    EXPECT_GE(n(tally.stale) + stream_dropped_by_kernel, heartbeats_missed);
  }
  // A batch the pipeline had no room for can hold a heartbeat the receiver
  // counted as taken in (the frame then carries an earlier state) or a
  // frame's first ramps (the frame then starts under the next heartbeat).
  if (sequences_readable && drops.backpressure_drops == 0) {
    EXPECT_LE(n(tally.stale), heartbeats_missed);
    EXPECT_EQ(tally.ahead, 0u);
  }
  EXPECT_EQ(subscription.frames_dropped(), 0u);
  EXPECT_LE(n(tally.frames_skipped) * (ramps_per_frame - 1), stream_dropped_by_kernel + n(drops.backpressure_drops));
  EXPECT_EQ(tally.steps_back, fault.event == Event::RestartStream ? 1u : 0u);
  EXPECT_EQ(tally.repeats, 0u);

  EXPECT_GE(frames_under_fault, flood ? kFramesUnderFlood : kFramesUnderFault);
  const std::uint64_t growth = tally.peak_resident > resident_before ? tally.peak_resident - resident_before : 0;
#if !defined(__SANITIZE_ADDRESS__)
  // (The address sanitizer holds freed memory back, up to 256 MiB, to catch
  // late uses: resident memory says nothing of the client's there.)
  EXPECT_LT(growth, kMemoryBound);
#endif
  EXPECT_TRUE(handle->is_running());
  EXPECT_EQ(handle->client().task_failure().value_or(""), "");

  std::printf("[figures] %s: frames under fault %" PRIu64 ", total %" PRIu64 "; injected lost %" PRId64 " dup %" PRId64
              " reord %" PRId64 " corrupt %" PRId64 " withheld %" PRId64 " late-announce %" PRId64 " flood %" PRId64
              " (%.0f/s); counted missing %" PRId64 " (heartbeats %" PRIu64 ") dup %" PRIu64 " late %" PRIu64
              " unparsable %" PRIu64 " other %" PRIu64 " kernel-dropped %" PRId64 " (stream %" PRId64
              ") backpressure %" PRIu64 "; frame gaps %" PRIu64 " stale frames %" PRIu64 " ahead %" PRIu64
              " state-only %" PRIu64 " skipped %" PRIu64 " steps back %" PRIu64 "; RSS +%.1f MiB\n",
              fault.name, frames_under_fault, tally.frames, lost, duplicated, reordered, corrupted, withheld,
              late_announcements, flood_sent, flood ? flood->rate() : 0.0, missing, drops.heartbeats_dropped,
              drops.peaks_duplicates + drops.heartbeats_duplicates, drops.peaks_reordered + drops.heartbeats_reordered,
              drops.unparsable_datagrams, drops.other_datagrams, counted.kernel_drops, stream_dropped_by_kernel,
              drops.backpressure_drops, tally.dropped_ramps, tally.stale, tally.ahead, tally.state_only,
              tally.frames_skipped, tally.steps_back, static_cast<double>(growth) / (1 << 20));
}

INSTANTIATE_TEST_SUITE_P(OneAtATime, FaultMatrix, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelto::stelor_client
