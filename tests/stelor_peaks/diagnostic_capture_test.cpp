/*
 * Tests DiagnosticCapture from start to finish: a start that is refused or accepted, then a
 * background writer that ends when asked to stop, when its input closes, or when the client ends
 * it. Each test builds a real PointsPipeline that shares one PeakDumpControl with the capture, so
 * peak batches fed through the pipeline reach the capture's writer. The writer runs on its own
 * thread, so tests poll is_capturing() or the captured log before they check the error, the log
 * counts and the file on disk. The final test drives a PeakDumpTee directly to load the writer's
 * queue.
 */
#include "stelor_peaks/diagnostic_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "logging_utils/log_capture.h"
#include "support/capture_file.h"
#include "stelor_pipeline/points_pipeline.h"
#include "support/peak_stream.h"
#include "support/stream_datagrams.h"
#include "support/temp_dir.h"

namespace quelto::stelor_peaks {
namespace {

using logging_utils::Level;
using stelor_receiver::ReceiverBatch;

// A frame therefore spans 2720 ramps, which wall_frame splits into one heartbeat batch plus 2720 /
// 32 = 85 ramp batches.
constexpr std::uint16_t kRampsPerFrame = 2720;  // 20 fps
// The only conditions under which start() accepts a capture; calibration_in_progress is left at
// its default.
constexpr CaptureConditions kCanCapture{.diagnostic_mode = true, .client_running = true};
// The error a finished capture reports when no frame-start heartbeat ever arrived, so the file
// holds only its header.
constexpr char kNoPeaks[] = "no peaks captured — the capture ended before its first frame-start heartbeat";
// The error a finished capture reports when its channel closed before any stop was requested.
constexpr char kEndedOnItsOwn[] = "the capture ended on its own — its input closed before the recording did";

// Waits for something the writer thread does; fails the test after 20 s.
template <class Condition>
void wait_until(Condition&& condition) {
  // Polls once a millisecond; the 20 s deadline only turns a hung writer into a test failure.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "timed out";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class CaptureTest : public ::testing::Test {
 protected:
  // Built in the body, so control_ already exists when make_pipeline() hands it to the pipeline's
  // links.
  CaptureTest() { pipeline_ = make_pipeline(); }

  std::unique_ptr<stelor_pipeline::PointsPipeline> make_pipeline() {
    using namespace stelor_pipeline;
    PipelineStages stages{std::make_unique<PeakSequencer>(),
                          std::make_unique<PeakCombiner>(stelor_dsp::PeakCombineConfig{}, RdOutlierConfig{}),
                          std::make_unique<SpatialOutlierFilter>(SpatialOutlierConfig{}, RdOutlierConfig{}),
                          std::make_unique<FrameAssembler>(true, std::make_shared<SharedTimeSync>())};
    // control_ is the same object capture_ holds, which is how the pipeline's tee finds the
    // capture's channel.
    PipelineLinks links{std::make_shared<SharedSensorState>(), std::make_shared<SubscriberInbox>(), control_, nullptr};
    return std::make_unique<PointsPipeline>(std::move(stages), stelor_dsp::DspParams{}, links);
  }
  // Frame `frame` of a wall at 20 m as the receiver batches it: the heartbeat, then peaks in 32s.
  static std::vector<ReceiverBatch> wall_frame(std::uint64_t frame) {
    // The first batch holds only the heartbeat, so the dump's frame boundary comes before any ramp
    // of the frame.
    std::vector<ReceiverBatch> batches{{test_support::streaming_snapshot(frame)}};
    for (const auto& ramp : test_support::wall_ramps(1, kRampsPerFrame, 20.0)) {
      // A new batch opens after the heartbeat batch and whenever the last one has reached 32
      // ramps.
      if (batches.size() == 1 || batches.back().size() == 32) batches.emplace_back();
      batches.back().push_back(ramp);
    }
    return batches;
  }
  void run(std::span<const ReceiverBatch> batches) {
    for (const auto& batch : batches) pipeline_->process_batch(batch);
  }
  void wait_finished() {
    wait_until([&] { return !capture_.is_capturing(); });
  }

  logging_utils::LogCapture log_;
  test_support::TempDir dir_;
  // Depends on dir_, which is declared and therefore built first.
  std::string path_ = dir_.file("capture.qlto");
  std::shared_ptr<stelor_pipeline::PeakDumpControl> control_ = std::make_shared<stelor_pipeline::PeakDumpControl>();
  std::unique_ptr<stelor_pipeline::PointsPipeline> pipeline_;
  // Declared after control_ because it is constructed from it in declaration order.
  DiagnosticCapture capture_{control_};
};

TEST_F(CaptureTest, AStopBeforeAnyHeartbeatLeavesOnlyTheHeader) {
  ASSERT_TRUE(capture_.start(path_, false, kCanCapture));
  EXPECT_EQ(log_.count(Level::Info, "Diagnostic capture requested: \"" + path_ + "\""), 1u);
  EXPECT_TRUE(capture_.is_capturing());
  EXPECT_FALSE(capture_.error().has_value());
  capture_.stop();
  wait_finished();

  EXPECT_EQ(capture_.error(), kNoPeaks);
  EXPECT_EQ(log_.count(Level::Info, "Stop requested with no data flowing — finalizing peak dump"), 1u);
  EXPECT_EQ(log_.count(Level::Warn, "Peak dump wrote NOTHING"), 1u);
  EXPECT_EQ(log_.count(Level::Info, "Peak dump finished: 0 peaks written"), 1u);
  // 40 bytes is the file header alone, with no entries.
  EXPECT_EQ(test_support::read_file(path_).size(), 40u);
}

TEST_F(CaptureTest, AStopMidFrameEndsTheFileAtTheFrameBoundary) {
  ASSERT_TRUE(capture_.start(path_, false, kCanCapture));
  const auto frame = wall_frame(7);
  // Half of the 86 batches is 43: the heartbeat plus 42 ramp batches of 32.
  const auto half = std::span(frame).first(frame.size() / 2);
  run(half);
  // Waiting for the dump to start puts the stop mid-frame; a stop before this point would end with
  // kNoPeaks instead.
  wait_until([&] { return log_.count(Level::Info, "Frame-start heartbeat reached — starting peak dump") == 1; });
  capture_.stop();
  run(std::span(frame).subspan(half.size()));
  // Frame 8's heartbeat is the boundary that ends the dump, so nothing of frame 8 is written.
  run(wall_frame(8));
  wait_finished();

  EXPECT_EQ(capture_.error(), std::nullopt);
  EXPECT_EQ(log_.count(Level::Info, "Stop requested — ending peak dump at frame boundary"), 1u);
  // 21760 = 2720 ramps × 8 peaks each, i.e. exactly the whole of frame 7.
  EXPECT_EQ(log_.count(Level::Info, "Peak dump finished: 21760 peaks written"), 1u);
  const auto capture = test_support::read_capture(path_);
  EXPECT_EQ(capture.state_frames(), (std::vector<std::uint64_t>{7}));
  const auto ramps = capture.ramps();
  ASSERT_EQ(ramps.size(), kRampsPerFrame);
  for (std::uint16_t i = 0; i < kRampsPerFrame; ++i) ASSERT_EQ(ramps[i], i);
}

TEST_F(CaptureTest, AnInputThatClosesFirstEndsTheCaptureOnItsOwn) {
  ASSERT_TRUE(capture_.start(path_, false, kCanCapture));
  const auto frame = wall_frame(3);
  // Ten batches are the heartbeat plus nine ramp batches, which is the 9 × 32 ramps checked below.
  run(std::span(frame).first(10));
  pipeline_.reset();  // the pipeline ends and lets go of the capture's channel
  wait_finished();

  EXPECT_EQ(capture_.error(), kEndedOnItsOwn);
  EXPECT_EQ(log_.count(Level::Info, "Channel closed, finishing up..."), 1u);
  EXPECT_EQ(test_support::read_capture(path_).ramps().size(), 9u * 32);
}

TEST_F(CaptureTest, StartIsRefusedUnlessEveryConditionHolds) {
  struct Refusal {
    CaptureConditions conditions;
    const char* message;
  };
  const Refusal refusals[] = {
      {{.diagnostic_mode = false, .client_running = true},
       "diagnostic capture requires diagnostic_mode; enable it in the client config before connecting"},
      {{.diagnostic_mode = false, .client_running = false},
       "diagnostic capture requires diagnostic_mode; enable it in the client config before connecting"},
      {{.diagnostic_mode = true, .client_running = false}, "cannot start a diagnostic capture: client is not running"},
      {{.diagnostic_mode = true, .client_running = true, .calibration_in_progress = true},
       "cannot start a diagnostic capture while a background-noise calibration is in progress"},
  };
  for (const auto& refusal : refusals) {
    // Each refusal leaves no capture running, so the same path can be retried on the next row.
    const auto started = capture_.start(path_, false, refusal.conditions);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().to_string(), refusal.message);
    EXPECT_FALSE(capture_.is_capturing());
  }
  // A refused start creates no output file.
  EXPECT_FALSE(std::filesystem::exists(path_));

  test_support::write_file(path_, {1});
  const auto existing = capture_.start(path_, false, kCanCapture);
  ASSERT_FALSE(existing.has_value());
  EXPECT_EQ(existing.error().to_string(), "output file \"" + path_ + "\" already exists — refusing to overwrite it");
  // The second argument allows overwriting, so the same existing file is now accepted.
  EXPECT_TRUE(capture_.start(path_, true, kCanCapture));
}

TEST_F(CaptureTest, OneCaptureAtATimeAndAFinishedOneIsReplaced) {
  ASSERT_TRUE(capture_.start(path_, false, kCanCapture));
  // Refused while the first capture runs, and the refusal creates no file.
  const auto second = capture_.start(dir_.file("second.qlto"), false, kCanCapture);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().to_string(), "a diagnostic capture is already in progress");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("second.qlto")));

  capture_.stop();
  wait_finished();
  EXPECT_EQ(capture_.error(), kNoPeaks);
  // Once the earlier capture has finished, start() replaces it and clears its error.
  ASSERT_TRUE(capture_.start(dir_.file("second.qlto"), false, kCanCapture));
  EXPECT_TRUE(capture_.is_capturing());
  EXPECT_EQ(capture_.error(), std::nullopt);  // the new capture's, still running
  run(wall_frame(1));
  run(wall_frame(2));
  wait_until([&] { return log_.count(Level::Info, "Frame-start heartbeat reached — starting peak dump") == 1; });
  // end() returns only after the writer thread is joined, so the file can be read at once.
  capture_.end();  // the client stops: the writer is joined
  EXPECT_FALSE(capture_.is_capturing());
  EXPECT_EQ(test_support::read_capture(dir_.file("second.qlto")).state_frames().front(), 1u);
}

// The tee never waits on the writer: whatever it cannot queue is dropped
// whole, and the dumper reports every resulting hole in the ramp sequence.
TEST_F(CaptureTest, UnderLoadEveryQueuedBatchIsWrittenAndEveryDropReported) {
  ASSERT_TRUE(capture_.start(path_, false, kCanCapture));
  constexpr std::uint16_t kRamps = 65535;
  {
    stelor_pipeline::PeakDumpTee tee;
    tee.poll_control(*control_);
    // 0.5 fps: no 16-bit maximum, so counters simply count up through one frame.
    tee.forward({test_support::streaming_snapshot(1, 1), test_support::peaks_with_ramp(0)});
    ReceiverBatch batch;
    // Ramps 1..65534 go out in batches of 8: 8191 full batches and a last batch of 6.
    for (std::uint32_t ramp = 1; ramp < kRamps; ++ramp) {
      batch.push_back(test_support::peaks_with_ramp(static_cast<std::uint16_t>(ramp)));
      if (batch.size() == 8) {
        tee.forward(batch);
        batch.clear();
      }
    }
    tee.forward(batch);
  }
  // The tee's destruction at the end of the block closes the channel, which ends the capture
  // without a stop.
  wait_finished();
  EXPECT_EQ(capture_.error(), kEndedOnItsOwn);

  const auto ramps = test_support::read_capture(path_).ramps();
  ASSERT_FALSE(ramps.empty());
  EXPECT_EQ(ramps.front(), 0u);
  std::size_t holes = 0;
  for (std::size_t i = 1; i < ramps.size(); ++i) {
    // Dropped batches may leave holes, but what reached the file stays strictly increasing.
    ASSERT_GT(ramps[i], ramps[i - 1]);
    if (ramps[i] != ramps[i - 1] + 1) ++holes;
  }
  // Each hole in the written sequence must have exactly one gap warning.
  EXPECT_EQ(log_.count(Level::Warn, "Peak dump gap:"), holes);
  if (holes > 0) {
    // A hole can only come from a batch the tee could not queue.
    EXPECT_GE(log_.count(Level::Warn, "peak-dump sink full"), 1u);
  } else if (log_.count(Level::Warn, "peak-dump sink full") == 0) {
    // With no drop reported at all, every one of the 65535 ramps must be in the file.
    EXPECT_EQ(ramps.size(), kRamps);
  }
}

}  // namespace
}  // namespace quelto::stelor_peaks
