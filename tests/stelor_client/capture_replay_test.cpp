// What a diagnostic capture is for: replayed by stelor-sim to a client that
// takes the messages' own timestamps, it gives the frames, point for point,
// that the capturing client recorded while the capture ran.

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "logging_utils/log_capture.h"
#include "quelto_playback_base/quelto_playback_base.h"
#include "quelto_recorder/quelto_recorder.h"
#include "stelor_client/stelor_client_handle.h"
#include "stelor_sim/stelor_sim.h"
#include "support/loopback_client.h"
#include "support/loopback_sockets.h"
#include "support/recording.h"
#include "support/temp_dir.h"

namespace quelto::stelor_client {
namespace {

using namespace std::chrono_literals;
using quelto_types::PointDataV1;

// A frame's points, and the ramps it lacked.
struct FramePoints {
  std::vector<PointDataV1> points;
  std::uint16_t dropped_ramps = 0;
};
// By the heartbeat frame that opened them.
using FramesByHeartbeat = std::map<std::uint64_t, FramePoints>;

FramePoints points_of(const quelto_types::QueltoFrame& frame) {
  const auto points = frame.points();
  return {{points.begin(), points.end()}, frame.meta().host_state.dropped_ramps()};
}

std::uint64_t heartbeat_of(const quelto_types::QueltoFrame& frame) {
  return frame.meta().sensor_state.last_heartbeat_frame();
}

// An observer that keeps dropped points and takes the messages' timestamps.
StelorConfig observer_config(std::uint16_t port) {
  StelorConfig config = test_support::loopback_observer_config(port);
  config.frame_assembler.diagnostic_mode = true;
  config.receiver.use_msg_timestamp = true;
  return config;
}

std::unique_ptr<StelorClientHandle> started_observer(std::uint16_t port) {
  auto handle = StelorClientHandle::create(observer_config(port));
  EXPECT_TRUE(handle.has_value()) << handle.error().to_string();
  if (!handle) return nullptr;
  EXPECT_TRUE((*handle)->start().has_value());
  return std::move(*handle);
}

FramesByHeartbeat read_recording(const std::string& path) {
  FramesByHeartbeat frames;
  quelto_playback_base::QueltoPlaybackBase playback(true);
  EXPECT_TRUE(playback.open_file(path).has_value());
  for (auto frame = playback.next_frame(); frame; frame = playback.next_frame()) {
    frames[heartbeat_of(**frame)] = points_of(**frame);
  }
  return frames;
}

TEST(CaptureReplay, AReplayedCaptureGivesTheFramesRecordedWhileItWasTaken) {
  logging_utils::LogCapture log;
  test_support::TempDir dir;
  const std::string capture_path = dir.file("capture.qlto");
  const std::string recording_path = dir.file("frames.qlto");

  // Capture: the room at 20 fps; the observer records every frame while a capture runs.
  {
    const std::uint16_t port = test_support::free_loopback_port();
    auto client = started_observer(port);
    ASSERT_TRUE(client);
    auto subscription = std::move(*client->client().subscribe_buffered(64));
    auto sim = stelor_sim::StelorSim::start(test_support::streaming_sensor_config(port));
    ASSERT_TRUE(sim.has_value());
    auto recorder =
        std::move(*quelto_recorder::QueltoRecorder::create(test_support::single_file_config(recording_path)));
    const auto record_until = [&](auto done) {
      const auto end = std::chrono::steady_clock::now() + 10s;
      while (!done() && std::chrono::steady_clock::now() < end) {
        if (auto frame = subscription.try_recv()) {
          ASSERT_TRUE(recorder->record_frame(**frame).has_value());
        } else {
          std::this_thread::sleep_for(1ms);
        }
      }
      ASSERT_TRUE(done());
    };
    record_until([&] { return recorder->frames_recorded() >= 2; });
    ASSERT_TRUE(client->client().start_diagnostic_capture(capture_path, false).has_value());
    const std::uint32_t before = recorder->frames_recorded();
    record_until([&] { return recorder->frames_recorded() >= before + 6; });
    client->client().stop_diagnostic_capture();
    record_until([&] { return !client->client().is_diagnostic_capturing(); });
    const std::uint32_t after = recorder->frames_recorded();
    record_until([&] { return recorder->frames_recorded() >= after + 3; });
    ASSERT_EQ(client->client().diagnostic_capture_error(), std::nullopt);
    ASSERT_TRUE(recorder->finalize().has_value());
    EXPECT_EQ(subscription.frames_dropped(), 0u);
  }
  const FramesByHeartbeat recorded = read_recording(recording_path);

  // Replay to a fresh observer.
  const std::uint16_t port = test_support::free_loopback_port();
  auto client = started_observer(port);
  ASSERT_TRUE(client);
  auto subscription = std::move(*client->client().subscribe_buffered(64));
  stelor_sim::SimConfig replay;
  replay.control_addr = "127.0.0.1:0";
  replay.push_to = "127.0.0.1:" + std::to_string(port);
  replay.replay = stelor_sim::ReplayConfig{capture_path, false};
  replay.rate = 0.5;  // at half the pace, so that a busy machine takes the whole replay in
  auto sim = stelor_sim::StelorSim::start(replay);
  ASSERT_TRUE(sim.has_value()) << sim.error().to_string();

  FramesByHeartbeat replayed;
  auto quiet_since = std::chrono::steady_clock::now();
  const auto give_up = quiet_since + 20s;
  while (std::chrono::steady_clock::now() < give_up) {
    if (auto frame = subscription.try_recv()) {
      replayed[heartbeat_of(**frame)] = points_of(**frame);
      quiet_since = std::chrono::steady_clock::now();
    } else if ((*sim)->replay_status()->finished && std::chrono::steady_clock::now() - quiet_since > 300ms) {
      break;
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  const auto status = (*sim)->replay_status();
  ASSERT_TRUE(status->finished);
  EXPECT_FALSE(status->failure.has_value());

  // Every frame of the capture comes back with the points it had, unless
  // the replay lost some of its ramps on the way (a starved machine; the
  // receiver counts them).
  ASSERT_GE(replayed.size(), 5u);
  std::size_t compared = 0;
  std::size_t points = 0;
  for (const auto& [heartbeat, replay] : replayed) {
    SCOPED_TRACE(heartbeat);
    const auto original = recorded.find(heartbeat);
    ASSERT_NE(original, recorded.end());
    if (replay.dropped_ramps > original->second.dropped_ramps) continue;
    ASSERT_EQ(replay.points.size(), original->second.points.size());
    EXPECT_TRUE(replay.points == original->second.points);
    ++compared;
    points += replay.points.size();
  }
  const auto drops = client->client().receiver_drops_report();
  ASSERT_TRUE(drops.has_value());
  if (drops->peaks_dropped + drops->backpressure_drops == 0) { EXPECT_EQ(compared, replayed.size()); }
  EXPECT_GE(compared, replayed.size() / 2);
  EXPECT_GT(points, compared * 5000u);
}

}  // namespace
}  // namespace quelto::stelor_client
