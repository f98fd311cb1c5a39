// A client's diagnostic capture against the software sensor: when it may
// start, a stop before the stream aligns it, a stop that ends the file at a
// frame boundary, and a client that stops under a running capture.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "logging_utils/log_capture.h"
#include "stelor_client/stelor_client_handle.h"
#include "stelor_sim/stelor_sim.h"
#include "support/capture_file.h"
#include "support/eventually.h"
#include "support/loopback_client.h"
#include "support/loopback_sockets.h"
#include "support/temp_dir.h"

namespace quelto::stelor_client {
namespace {

using namespace std::chrono_literals;
using logging_utils::Level;

constexpr char kNoPeaks[] = "no peaks captured — the capture ended before its first frame-start heartbeat";
constexpr std::uint16_t kRampsPerFrame = 2720;  // 20 fps

using test_support::eventually;

class CaptureOnTheSoftwareSensor : public ::testing::Test {
 protected:
  // An observer with diagnostic mode, and a sensor streaming the room to it at 20 fps.
  void start(stelor_sim::SimConfig sensor, bool diagnostic_mode = true) {
    auto sim = stelor_sim::StelorSim::start(std::move(sensor));
    ASSERT_TRUE(sim.has_value()) << sim.error().to_string();
    sim_ = std::move(*sim);
    StelorConfig config = test_support::loopback_client_config(port_, sim_->control_address());
    config.observer_only = true;
    config.frame_assembler.diagnostic_mode = diagnostic_mode;
    auto handle = StelorClientHandle::create(config);
    ASSERT_TRUE(handle.has_value()) << handle.error().to_string();
    handle_ = std::move(*handle);
  }
  StelorClient& client() { return handle_->client(); }
  bool peaks_flowing() {
    return eventually([&] {
      const auto report = client().receiver_drops_report();
      return report && report->peaks_received > 2 * kRampsPerFrame;
    });
  }
  bool capture_finished() {
    return eventually([&] { return !client().is_diagnostic_capturing(); });
  }

  logging_utils::LogCapture log_;
  test_support::TempDir dir_;
  std::string path_ = dir_.file("capture.qlto");
  std::uint16_t port_ = test_support::free_loopback_port();
  std::unique_ptr<stelor_sim::StelorSim> sim_;
  std::unique_ptr<StelorClientHandle> handle_;
};

TEST_F(CaptureOnTheSoftwareSensor, StartIsRefusedWithoutDiagnosticModeOrARunningClientAndWhileOneRuns) {
  start(test_support::streaming_sensor_config(port_), false);
  ASSERT_TRUE(handle_->start().has_value());
  const auto without_mode = client().start_diagnostic_capture(path_, false);
  ASSERT_FALSE(without_mode.has_value());
  EXPECT_EQ(without_mode.error().to_string(),
            "diagnostic capture requires diagnostic_mode; enable it in the client config before connecting");
  handle_.reset();

  start(test_support::streaming_sensor_config(port_));
  const auto not_started = client().start_diagnostic_capture(path_, false);
  ASSERT_FALSE(not_started.has_value());
  EXPECT_EQ(not_started.error().to_string(), "cannot start a diagnostic capture: client is not running");
  EXPECT_FALSE(std::filesystem::exists(path_));

  ASSERT_TRUE(handle_->start().has_value());
  ASSERT_TRUE(client().start_diagnostic_capture(path_, false).has_value());
  EXPECT_TRUE(client().is_diagnostic_capturing());
  const auto second = client().start_diagnostic_capture(dir_.file("second.qlto"), false);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().to_string(), "a diagnostic capture is already in progress");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("second.qlto")));
  EXPECT_TRUE(client().is_diagnostic_capturing());
}

TEST_F(CaptureOnTheSoftwareSensor, AStopBeforeAnyHeartbeatLeavesOnlyTheHeaderAndSaysSo) {
  stelor_sim::SimConfig sensor = test_support::streaming_sensor_config(port_);
  sensor.faults.heartbeats.loss = 1.0;  // peaks, but never a frame start
  start(sensor);
  ASSERT_TRUE(handle_->start().has_value());
  ASSERT_TRUE(client().start_diagnostic_capture(path_, false).has_value());
  ASSERT_TRUE(peaks_flowing());
  client().stop_diagnostic_capture();
  ASSERT_TRUE(capture_finished());

  EXPECT_EQ(client().diagnostic_capture_error(), kNoPeaks);
  EXPECT_EQ(log_.count(Level::Warn, "Peak dump wrote NOTHING"), 1u);
  EXPECT_EQ(test_support::read_file(path_).size(), 40u);  // prefix and header
  const auto capture = test_support::read_capture(path_);
  EXPECT_EQ(capture.content_profile, 4u);
  EXPECT_TRUE(capture.entries.empty());
}

TEST_F(CaptureOnTheSoftwareSensor, AStopMidFrameEndsTheFileWithTheLastRampOfThatFrame) {
  start(test_support::streaming_sensor_config(port_));
  ASSERT_TRUE(handle_->start().has_value());
  ASSERT_TRUE(client().start_diagnostic_capture(path_, false).has_value());
  ASSERT_TRUE(eventually([&] { return log_.count(Level::Info, "Frame-start heartbeat reached") == 1; }));
  // Into the next frame: the stop lands inside one (the writer may still be a frame behind).
  const std::uint64_t first = client().sensor_state_raw().last_heartbeat_frame();
  ASSERT_TRUE(eventually([&] { return client().sensor_state_raw().last_heartbeat_frame() > first; }));
  client().stop_diagnostic_capture();
  ASSERT_TRUE(capture_finished());
  EXPECT_EQ(client().diagnostic_capture_error(), std::nullopt);
  // Unless the stream paused for longer than the dumper waits while a stop
  // is pending (a machine too busy to run the sensor), which ends the file
  // where the stream paused.
  const std::size_t paused = log_.count(Level::Info, "Stop requested with no data flowing");
  EXPECT_EQ(log_.count(Level::Info, "Stop requested — ending peak dump at frame boundary") + paused, 1u);

  // Whole frames: each sensor state, then that frame's ramps from 0 in
  // order, and nothing after the last ramp of the last frame. Every ramp,
  // unless the machine was too busy to take them all in (then counted by the
  // receiver, or said by the dumper): a lost batch can take a frame's first
  // or last ramps, or its heartbeat, which leaves two frames' ramps under one
  // state.
  const auto drops = client().receiver_drops_report();
  ASSERT_TRUE(drops.has_value());
  const bool all_taken_in = drops->peaks_dropped == 0 && drops->heartbeats_dropped == 0 &&
                            drops->backpressure_drops == 0 && log_.count(Level::Warn, "Peak dump gap") == 0;
  const auto capture = test_support::read_capture(path_);
  ASSERT_FALSE(capture.entries.empty());
  ASSERT_EQ(capture.entries.front().format, 0x0501);
  std::vector<std::vector<std::uint16_t>> frames;
  for (const auto& entry : capture.entries) {
    if (entry.format == 0x0501) {
      frames.emplace_back();
      continue;
    }
    for (const std::uint16_t ramp : entry.ramps) {
      if (!all_taken_in && !frames.back().empty() && ramp < frames.back().back()) frames.emplace_back();
      frames.back().push_back(ramp);
    }
  }
  ASSERT_GE(frames.size(), 1u);
  for (std::size_t frame = 0; frame < frames.size(); ++frame) {
    // Strictly increasing: no ramp repeats, none of the next frame.
    EXPECT_EQ(std::ranges::adjacent_find(frames[frame], std::greater_equal<>{}), frames[frame].end()) << frame;
    if (all_taken_in) {
      ASSERT_FALSE(frames[frame].empty()) << frame;
      EXPECT_EQ(frames[frame].front(), 0u) << frame;
    }
    if (all_taken_in && !(paused && frame + 1 == frames.size())) {
      EXPECT_EQ(frames[frame].back(), kRampsPerFrame - 1) << frame;
      EXPECT_EQ(frames[frame].size(), kRampsPerFrame) << frame;
    }
  }
  // One state per frame, in order; consecutive unless a heartbeat was lost.
  const auto states = capture.state_frames();
  for (std::size_t i = 1; i < states.size(); ++i) {
    if (all_taken_in) {
      EXPECT_EQ(states[i], states[i - 1] + 1);
    } else {
      EXPECT_GT(states[i], states[i - 1]);
    }
  }
  EXPECT_EQ(capture.total_entries, capture.entries.size());
}

TEST_F(CaptureOnTheSoftwareSensor, AClientThatStopsEndsItsCaptureAndLeavesTheFileReadable) {
  start(test_support::streaming_sensor_config(port_));
  ASSERT_TRUE(handle_->start().has_value());
  ASSERT_TRUE(client().start_diagnostic_capture(path_, false).has_value());
  ASSERT_TRUE(eventually([&] { return log_.count(Level::Info, "Frame-start heartbeat reached") == 1; }));
  handle_->stop();
  EXPECT_FALSE(client().is_diagnostic_capturing());
  EXPECT_EQ(client().diagnostic_capture_error(), std::nullopt);  // the session went with the run
  EXPECT_EQ(log_.count(Level::Info, "Peak dump finished:"), 1u);
  const auto capture = test_support::read_capture(path_);
  EXPECT_EQ(capture.total_entries, capture.entries.size());
  ASSERT_FALSE(capture.entries.empty());
  EXPECT_EQ(capture.entries.front().format, 0x0501);

  // A capture may start again once the client runs again.
  ASSERT_TRUE(handle_->start().has_value());
  EXPECT_TRUE(client().start_diagnostic_capture(path_, true).has_value());
}

}  // namespace
}  // namespace quelto::stelor_client
