// Replaying a diagnostic capture: what goes out and in which order, its
// pace on an injected clock, looping, and files that are no capture or are
// cut short.

#include "stelor_sim/capture_replay.h"

#include <gtest/gtest.h>

#include <atomic>

#include "logging_utils/log_capture.h"
#include "quelto_recorder/quelto_recorder.h"
#include "stelor_interface_contract/stelor_udp_packet.h"
#include "stelor_peaks/peaks_dumper.h"
#include "stelor_sim/test_host.h"
#include "support/peak_stream.h"
#include "support/recording.h"
#include "support/temp_dir.h"

namespace quelto::stelor_sim {
namespace {

using namespace std::chrono_literals;
using quelto_types::SensorStateRawV1;
using stelor_interface_contract::HeartbeatMessage;
using stelor_interface_contract::Opcode;
using stelor_interface_contract::PeaksMessage;
using stelor_receiver::ReceiverBatch;
using Clock = std::chrono::steady_clock;

// Ramp 0 of each frame rides inside the heartbeat, so one pass pushes 3 heartbeats and 3 x 39 =
// 117 peaks messages, 120 datagrams in all.
constexpr std::uint16_t kRamps = 40;  // per frame
constexpr std::size_t kFrames = 3;

// A capture as the client writes it: per frame the heartbeat's snapshot and
// its own ramp (ramp 0) in one batch, then the other ramps in batches of 8.
// Frames are one second apart, ramps 16.384 us.
struct Capture {
  std::vector<SensorStateRawV1> snapshots;
  std::vector<PeaksMessage> ramps;  // every ramp, ramp 0 of each frame included
};

// Writes the capture with frame alignment on and returns what went in, so tests can compare
// replayed messages against it. Ramps 1 to 39 go out as four batches of 8 and a last batch of 7;
// that last batch is the entry the truncation test cuts into.
Capture write_capture(const std::string& path) {
  Capture capture;
  capture.ramps = test_support::wall_ramps(kFrames, kRamps, 20.0);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto dumper =
      stelor_peaks::PeaksDumper::create({.path = path, .overwrite = true, .frame_align = true, .caps = {}}, stop);
  EXPECT_TRUE(dumper.has_value());
  for (std::size_t frame = 0; frame < kFrames; ++frame) {
    const PeaksMessage& first = capture.ramps[frame * kRamps];
    // The heartbeat the sensor would have sent on ramp 0, as the receiver takes it apart.
    HeartbeatMessage heartbeat = test_support::streaming_snapshot(frame + 1).to_heartbeat(first);
    heartbeat.set_embedded_peaks(first);
    SensorStateRawV1 snapshot;
    // The snapshot is rebuilt from the heartbeat, so it equals what a replayed heartbeat decodes
    // to in the first test.
    snapshot.update_from_heartbeat(heartbeat, frame + 1);
    capture.snapshots.push_back(snapshot);
    EXPECT_TRUE(dumper->handle_batch({snapshot, first}).has_value());
    ReceiverBatch batch;
    for (std::uint16_t ramp = 1; ramp < kRamps; ++ramp) {
      batch.push_back(capture.ramps[frame * kRamps + ramp]);
      if (batch.size() == 8 || ramp + 1 == kRamps) {
        EXPECT_TRUE(dumper->handle_batch(batch).has_value());
        batch.clear();
      }
    }
  }
  EXPECT_TRUE(dumper->finish().has_value());
  return capture;
}

// A clock the test moves by hand.
struct ManualClock {
  // Starts an hour past the steady clock's epoch, and the tests only ever move it forward.
  Clock::time_point now = Clock::time_point(1h);
  quelto_playback_base::PlaybackPacer::Now reader() {
    // Captures this, so the clock must outlive any replay that holds this reader; the fixture
    // member does.
    return [this] { return now; };
  }
};

struct Produced {
  std::vector<PushedDatagram> datagrams;
  bool more_due = false;
};

// max caps how many datagrams one call may push; more_due reports that messages already due were
// left over by that cap.
Produced produce(CaptureReplay& replay, Clock::time_point now, std::size_t max = 1000) {
  Produced produced;
  produced.more_due = replay.produce_due(now, max, produced.datagrams);
  return produced;
}

class CaptureReplayTest : public ::testing::Test {
 protected:
  CaptureReplay open_replay(bool loop, double rate) {
    auto reader = CaptureReader::open(path_);
    EXPECT_TRUE(reader.has_value()) << reader.error().to_string();
    // The replay gets the hand-moved clock, so each test decides when messages fall due.
    return CaptureReplay(std::move(*reader), loop, rate, clock_.reader());
  }

  // Members initialise in declaration order: path_ needs dir_, and capture_ writes the file at
  // path_ before any test body opens it.
  logging_utils::LogCapture log_;
  test_support::TempDir dir_;
  std::string path_ = dir_.file("capture.qlto");
  Capture capture_ = write_capture(path_);
  ManualClock clock_;
};

TEST_F(CaptureReplayTest, PushesEveryMessageInOrderAsTheSensorSentItWithFreshSequenceNumbers) {
  testing::TestHost host;
  SimConfig config = host.sim_config();
  config.push_to = "127.0.0.1:" + std::to_string(host.data_port());
  // At rate 100 the one-second frame spacing shrinks to 10 ms, so the last frame is due about 20
  // ms after the first.
  config.rate = 100.0;  // the frames are a second apart
  config.replay = ReplayConfig{path_, false};
  auto sim = StelorSim::start(config);
  ASSERT_TRUE(sim.has_value()) << sim.error().to_string();

  std::vector<std::uint16_t> heartbeat_seqs;
  std::vector<std::uint16_t> peaks_seqs;
  for (std::size_t frame = 0; frame < kFrames; ++frame) {
    SCOPED_TRACE(frame);
    const auto packet = host.pushed();
    ASSERT_TRUE(packet.has_value());
    const auto* heartbeat = std::get_if<HeartbeatMessage>(&packet->message);
    ASSERT_NE(heartbeat, nullptr);
    heartbeat_seqs.push_back(packet->seq());
    SensorStateRawV1 snapshot;
    snapshot.update_from_heartbeat(*heartbeat, heartbeat->total_frame_count());
    EXPECT_EQ(snapshot, capture_.snapshots[frame]);
    EXPECT_EQ(heartbeat->embedded_peaks(), capture_.ramps[frame * kRamps]);
    for (std::uint16_t ramp = 1; ramp < kRamps; ++ramp) {
      const auto peaks = host.pushed();
      ASSERT_TRUE(peaks.has_value());
      ASSERT_TRUE(std::holds_alternative<PeaksMessage>(peaks->message));
      EXPECT_EQ(std::get<PeaksMessage>(peaks->message), capture_.ramps[frame * kRamps + ramp]);
      peaks_seqs.push_back(peaks->seq());
    }
  }
  // Loop is off, so nothing more comes within 100 ms of the last ramp.
  EXPECT_FALSE(host.pushed(100ms).has_value());
  // Heartbeats and peaks are numbered separately, each from 0: heartbeats run 0 to 2 and peaks 0
  // to 116.
  for (std::size_t i = 0; i < heartbeat_seqs.size(); ++i) EXPECT_EQ(heartbeat_seqs[i], i);
  for (std::size_t i = 0; i < peaks_seqs.size(); ++i) EXPECT_EQ(peaks_seqs[i], i);

  const auto status = (*sim)->replay_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->finished);
  EXPECT_FALSE(status->failure.has_value());
  EXPECT_EQ(status->passes, 1u);
  EXPECT_EQ(status->heartbeats_replayed, kFrames);
  EXPECT_EQ(status->peaks_replayed, kFrames * (kRamps - 1));
  EXPECT_EQ(log_.count(logging_utils::Level::Info, "Replay of \"" + path_ + "\" finished: 3 heartbeat(s) and 117"), 1u);
}

TEST_F(CaptureReplayTest, EachMessageIsDueAtItsRecordedDistanceDividedByTheRate) {
  // Rate 2 halves every recorded gap: ramps fall 8.192 us apart and frames 500 ms apart.
  CaptureReplay replay = open_replay(false, 2.0);
  const auto start = clock_.now;

  // The first heartbeat anchors the pace; its frame's next ramp is 8.192 us away at twice the pace.
  auto first = produce(replay, start);
  ASSERT_EQ(first.datagrams.size(), 1u);
  EXPECT_EQ(first.datagrams[0].opcode, Opcode::HeartbeatMessage);
  EXPECT_FALSE(first.more_due);
  // next_wake lies 250 us past the next due time, both here and at the wait for frame 1.
  EXPECT_EQ(replay.next_wake(), start + 8192ns + 250us);

  // The rest of frame 0 (its last ramp 39 x 8.192 us in), then nothing until frame 1, half a second on.
  clock_.now = start + 1ms;
  // By 1 ms every remaining ramp of frame 0 is due, the last at 39 x 8.192 us (about 0.32 ms), so
  // all 39 arrive in one call.
  EXPECT_EQ(produce(replay, clock_.now).datagrams.size(), kRamps - 1u);
  clock_.now = start + 499ms;
  EXPECT_TRUE(produce(replay, clock_.now).datagrams.empty());
  EXPECT_EQ(replay.next_wake(), start + 500ms + 250us);
  clock_.now = start + 500ms;
  const auto second = produce(replay, clock_.now);
  ASSERT_EQ(second.datagrams.size(), 1u);
  EXPECT_EQ(second.datagrams[0].opcode, Opcode::HeartbeatMessage);

  // A full burst leaves more due.
  clock_.now = start + 501ms;
  // At 501 ms the 39 ramps of frame 1 are due, more than the cap of 16.
  EXPECT_TRUE(produce(replay, clock_.now, 16).more_due);
}

TEST_F(CaptureReplayTest, ALoopStartsTheFileAgainAtOnceAndKeepsCounting) {
  // Each 10 s step outlasts a pass, which spans about 2 s of recorded time at rate 1. Stepping
  // stops once more than two passes' worth has been collected, or after 8 steps.
  CaptureReplay replay = open_replay(true, 1.0);
  const std::size_t per_pass = kFrames * kRamps;
  std::vector<PushedDatagram> all;
  for (int step = 0; step < 8 && all.size() < 2 * per_pass + 1; ++step) {
    clock_.now += 10s;
    auto produced = produce(replay, clock_.now);
    all.insert(all.end(), produced.datagrams.begin(), produced.datagrams.end());
  }
  ASSERT_GE(all.size(), 2 * per_pass + 1);
  for (std::size_t i = 0; i < per_pass; ++i) {
    // The same message again, under the next sequence number of its kind.
    const auto& first = all[i];
    const auto& again = all[i + per_pass];
    ASSERT_EQ(first.opcode, again.opcode) << i;
    // Only the bytes from offset 11 to two before the end must match. The sequence number, which
    // seq reads little-endian from byte 1, lies in the skipped head.
    EXPECT_TRUE(std::equal(first.view().begin() + 11, first.view().end() - 2, again.view().begin() + 11)) << i;
    const auto seq = [](const PushedDatagram& d) {
      return stelor_interface_contract::load_le<std::uint16_t>(&d.bytes[1]);
    };
    // A second pass continues each kind's own numbering, so heartbeat numbers rise by 3 and peaks
    // numbers by 117.
    const std::size_t of_kind = first.opcode == Opcode::HeartbeatMessage ? kFrames : per_pass - kFrames;
    EXPECT_EQ(seq(again), seq(first) + of_kind) << i;
  }
  const auto status = replay.status();
  EXPECT_FALSE(status.finished);
  // passes counts completed passes; the collected datagrams reach into a third pass, so the replay
  // is not finished.
  EXPECT_EQ(status.passes, 2u);
}

TEST_F(CaptureReplayTest, ABootStartsTheCaptureAgainWithFreshSequenceNumbers) {
  CaptureReplay replay = open_replay(false, 1.0);
  // The first call anchors the pace and pushes only the heartbeat of frame 0.
  const auto first = produce(replay, clock_.now);
  ASSERT_EQ(first.datagrams.size(), 1u);
  clock_.now += 1500ms;  // into frame 1
  // 1.5 s in, the call pushes the 39 remaining ramps of frame 0, the heartbeat of frame 1 and its
  // 39 ramps: 79 datagrams.
  ASSERT_EQ(produce(replay, clock_.now).datagrams.size(), 2 * kRamps - 1u);

  clock_.now += 1ms;
  replay.power_on(clock_.now);
  const auto again = produce(replay, clock_.now);
  ASSERT_EQ(again.datagrams.size(), 1u);
  // The datagram is byte-for-byte equal to the very first one, sequence number included, so
  // numbering restarts from 0 after a boot.
  EXPECT_TRUE(std::ranges::equal(again.datagrams[0].view(), first.datagrams[0].view()));
  clock_.now += 1ms;
  EXPECT_EQ(produce(replay, clock_.now).datagrams.size(), kRamps - 1u);
}

TEST_F(CaptureReplayTest, ACaptureCutInsideAnEntryPlaysItsCompleteMessagesThenEnds) {
  auto bytes = test_support::read_file(path_);
  // Cutting 100 bytes lands inside the batch of 7 ramps that ends frame 2, so those 7 are never
  // pushed: 120 - 7 = 113.
  bytes.resize(bytes.size() - 100);  // inside the last peaks entry (7 ramps)
  test_support::write_file(path_, bytes);
  // Loop is on, yet a truncated file ends the replay instead of starting it again.
  CaptureReplay replay = open_replay(true, 1.0);
  std::size_t produced = 0;
  for (int step = 0; step < 8; ++step) {
    clock_.now += 10s;
    produced += produce(replay, clock_.now).datagrams.size();
  }
  EXPECT_EQ(produced, kFrames * kRamps - 7);
  const auto status = replay.status();
  EXPECT_TRUE(status.finished);
  EXPECT_EQ(status.failure, "\"" + path_ + "\" is truncated: it ends inside an entry");
  // passes stays 0, because a pass cut short does not count.
  EXPECT_EQ(status.passes, 0u);
  // A finished replay never wakes again.
  EXPECT_EQ(replay.next_wake(), Clock::time_point::max());
  EXPECT_EQ(log_.count(logging_utils::Level::Error, "Replay ended early: \"" + path_ + "\" is truncated"), 1u);
}

TEST_F(CaptureReplayTest, OnlyACaptureIsReplayed) {
  const std::string recording = dir_.file("frames.qlto");
  {
    // The frame recorder writes a valid file of another kind, which must be refused by its kind
    // and not as damage.
    auto recorder = quelto_recorder::QueltoRecorder::create(test_support::single_file_config(recording));
    ASSERT_TRUE(recorder.has_value());
    ASSERT_TRUE((*recorder)->record_frame(quelto_types::QueltoFrame{}).has_value());
    ASSERT_TRUE((*recorder)->finalize().has_value());
  }
  const std::string garbage = dir_.file("garbage.qlto");
  // 100 bytes of one repeated value, which StelorSim::start refuses; its error is checked only for
  // the path.
  test_support::write_file(garbage, std::vector<std::uint8_t>(100, 0x5A));
  const std::string missing = dir_.file("missing.qlto");

  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {recording, "\"" + recording + "\" is a StatelessFrames log, not a diagnostic capture (a Peaks log)"},
      {garbage, "\"" + garbage + "\""},
      {missing, "cannot open \"" + missing + "\": No such file or directory"},
  };
  for (const auto& c : cases) {
    SimConfig config;
    // Port 0 lets the system pick a free port. Each case must make StelorSim::start fail with an
    // error containing the expected text.
    config.control_addr = "127.0.0.1:0";
    config.replay = ReplayConfig{c.path, true};
    const auto sim = StelorSim::start(config);
    ASSERT_FALSE(sim.has_value()) << c.path;
    EXPECT_NE(sim.error().to_string().find(c.error), std::string::npos) << sim.error().to_string();
  }
}

}  // namespace
}  // namespace quelto::stelor_sim
