/*
 * Tests background-noise calibration: the precondition check, the CalibrationLock built on a
 * shared atomic flag, and the apply-default and refine coroutines driven against a fake port. Each
 * operation first claims the flag through claim_calibration, then run_task drives the coroutine
 * and returns its Result. FakePort records every call by name in order, serves queued noise
 * captures (flat ones once the queue is empty), and can be set to fail mask writes or either SDL
 * transition. The tests check the ordered call list, the masks written, the log lines, and that
 * the flag is clear again afterwards.
 */
#include "stelor_calibration/background_noise.h"

#include <gtest/gtest.h>

#include <deque>

#include "logging_utils/log_capture.h"
#include "stelor_calibration/run_task.h"

namespace quelto::stelor_calibration {
namespace {

using logging_utils::Level;
using stelor_interface_contract::SdlState;
using test_support::run_task;

// Expected both from a refused CalibrationLock::take and from any operation claimed while the
// shared flag is already set.
constexpr char kInProgress[] = "a background-noise calibration is already in progress";

// A Stelor 30 with serial `serial`, idle, and everything a primary client runs.
CalibrationFacts ready_facts(std::uint32_t serial = 17) {
  CalibrationFacts facts;
  // The serial becomes the box id: the default 17 yields "STL-30-017", and serial 1 yields
  // "STL-30-001", a box with no embedded calibration.
  facts.sensor_state.set_identity(4, serial);
  // The precondition test reports state byte 7 as PointCloud, and the refine tests run only from
  // the value set here.
  facts.sensor_state.bytes[quelto_types::snapshot_offsets::kSdlState] = 6;
  facts.actor_running = true;
  facts.pipeline_running = true;
  return facts;
}

// Flat noise at level 1000 in every bin of every channel.
NoiseCapture flat_capture() {
  NoiseCapture capture;
  for (auto& channel : capture.channels) {
    // One peak per bin on each channel, so the peak count set below equals the number of adds
    // across eight channels.
    for (std::uint16_t bin = 0; bin < kMaskBins; ++bin) channel.add({2048, bin, 0, 16'000, 0});
  }
  capture.peaks = 8 * kMaskBins;
  return capture;
}

class FakePort : public CalibrationPort {
 public:
  // A failed write returns before it is stored, so `written` holds only successful writes while
  // `calls` still shows the attempt.
  asio::awaitable<Result<void>> write_masks(const ChannelMasks& masks) override {
    calls.push_back("write");
    if (fail_writes) co_return fail("register-IO actor stopped");
    written.push_back(masks);
    co_return Result<void>{};
  }
  asio::awaitable<Result<void>> transition_to(SdlState state) override {
    // name(state) supplies the "PointCloud" and "Idle" entries that the expected call lists
    // compare against.
    calls.emplace_back(name(state));
    if (state == SdlState::Idle && fail_idle) co_return fail("SDL transition to Idle failed after 3 attempts");
    if (state == SdlState::PointCloud && fail_point_cloud) {
      co_return fail("SDL transition to PointCloud failed after 3 attempts");
    }
    co_return Result<void>{};
  }
  asio::awaitable<void> settle() override {
    calls.push_back("settle");
    co_return;
  }
  asio::awaitable<NoiseCapture> capture_noise() override {
    calls.push_back("capture");
    // Queued captures are used front first; a test queues only the iterations that should differ
    // from flat noise.
    NoiseCapture capture = captures.empty() ? flat_capture() : std::move(captures.front());
    if (!captures.empty()) captures.pop_front();
    co_return capture;
  }

  std::vector<std::string> calls;
  std::vector<ChannelMasks> written;
  std::deque<NoiseCapture> captures;
  bool fail_writes = false;
  bool fail_idle = false;
  bool fail_point_cloud = false;
};

class BackgroundNoiseTest : public ::testing::Test {
 protected:
  // A refused claim returns its error without touching the port; a granted claim is moved into the
  // coroutine, and the tests then expect the flag clear once run_task returns.
  Result<std::string> refine(std::optional<std::uint32_t> iterations) {
    auto claim = claim_calibration(CalibrationOperation::Refine, ready_facts(), calibrating_);
    if (!claim) return std::unexpected(claim.error());
    return run_task(refine_background_noise(std::move(*claim), iterations, port_));
  }
  Result<std::string> apply_default(const CalibrationFacts& facts = ready_facts()) {
    auto claim = claim_calibration(CalibrationOperation::ApplyDefault, facts, calibrating_);
    if (!claim) return std::unexpected(claim.error());
    return run_task(apply_default_background_noise(std::move(*claim), port_));
  }

  logging_utils::LogCapture log_;
  std::shared_ptr<std::atomic<bool>> calibrating_ = std::make_shared<std::atomic<bool>>(false);
  FakePort port_;
  // The mask expected from the first write for unit 017, and the baseline every refined mask is
  // compared with.
  const ChannelMasks default_masks_ = copy_channels(*whiten_mask("STL-30-014"));  // 017 shares 014's masks
};

// Each case also breaks later checks (observer has no heartbeat, unknown_box is streaming,
// no_actor has no pipeline, no_pipeline is capturing), so the expected message pins the check
// order: observer mode, Stelor 30 identity, embedded calibration, Idle, actor, pipeline, capture.
TEST(CalibrationPreconditions, TheFirstFailingConditionIsReported) {
  struct Case {
    CalibrationOperation operation;
    CalibrationFacts facts;
    const char* message;
  };
  auto observer = ready_facts();
  observer.observer_only = true;
  observer.sensor_state = {};
  auto no_heartbeat = ready_facts();
  no_heartbeat.sensor_state = {};
  auto streaming = ready_facts();
  streaming.sensor_state.bytes[quelto_types::snapshot_offsets::kSdlState] = 7;
  auto unknown_box = streaming;
  unknown_box.sensor_state.set_identity(4, 1);
  auto no_actor = ready_facts();
  no_actor.actor_running = false;
  no_actor.pipeline_running = false;
  auto no_pipeline = ready_facts();
  no_pipeline.pipeline_running = false;
  no_pipeline.capture_active = true;
  auto capturing = ready_facts();
  capturing.capture_active = true;
  const auto refine = CalibrationOperation::Refine;
  const Case cases[] = {
      {refine, observer, "background-noise calibration is unavailable in observer-only mode (no FPGA register IO)"},
      {refine, no_heartbeat,
       "background-noise calibration requires a Stelor 30 sensor (no heartbeat yet, or the device isn't a Stelor 30)"},
      {refine, unknown_box, "no embedded calibration for box 'STL-30-001'"},
      {CalibrationOperation::ApplyDefault, streaming,
       "background-noise calibration must start from Idle (sensor is PointCloud); a bulk RAM write must not race the "
       "data stream"},
      {refine, no_actor, "register-IO actor not running; call start() first"},
      {refine, no_pipeline, "background-noise refine requires the data pipeline to be running; call start() first"},
      {refine, capturing,
       "background-noise refine cannot run while a diagnostic capture is active; stop the capture first"},
  };
  for (const auto& c : cases) {
    const auto checked = check_calibration_preconditions(c.operation, c.facts);
    ASSERT_FALSE(checked.has_value()) << c.message;
    EXPECT_EQ(checked.error().to_string(), c.message);
  }
  // Applying the default needs neither the pipeline nor the absence of a capture.
  const auto unit = check_calibration_preconditions(CalibrationOperation::ApplyDefault, no_pipeline);
  ASSERT_TRUE(unit.has_value());
  EXPECT_EQ(unit->device_id, "STL-30-017");
  // Equal data pointers show that unit 017 is handed the same stored mask bytes as 014, not a
  // separate table.
  EXPECT_EQ(unit->mask.bytes().data(), whiten_mask("STL-30-014")->bytes().data());
}

TEST(CalibrationLock, OneHolderAtATime) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    // Taking sets the flag; destroying `held` at the end of the scope clears it, which the load
    // after the scope confirms.
    auto held = CalibrationLock::take(flag);
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(flag->load());
    const auto second = CalibrationLock::take(flag);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().to_string(), kInProgress);
    EXPECT_TRUE(flag->load());  // a refused take leaves the holder's flag alone
  }
  EXPECT_FALSE(flag->load());
  EXPECT_TRUE(CalibrationLock::take(flag).has_value());
}

TEST_F(BackgroundNoiseTest, ApplyingTheDefaultWritesTheUnitsMask) {
  const auto result = apply_default();
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(*result, "default mask written (8 channels)");
  EXPECT_EQ(port_.calls, (std::vector<std::string>{"write"}));
  ASSERT_EQ(port_.written.size(), 1u);
  EXPECT_EQ(port_.written[0], default_masks_);
  EXPECT_EQ(log_.count(Level::Info, "Writing default background-noise mask for box STL-30-017 (8 channels)"), 1u);
  EXPECT_EQ(log_.count(Level::Info, "Default background-noise mask written for box STL-30-017"), 1u);
  EXPECT_FALSE(calibrating_->load());
}

TEST_F(BackgroundNoiseTest, ACalibrationInProgressRefusesAnother) {
  // Stands in for a calibration already holding the flag, so every claim below must be refused.
  calibrating_->store(true);
  const auto refined = refine(std::nullopt);
  ASSERT_FALSE(refined.has_value());
  EXPECT_EQ(refined.error().to_string(), kInProgress);
  const auto applied = apply_default();
  EXPECT_EQ(applied.error().to_string(), kInProgress);
  // Named before the sensor's state, which a running refinement changes itself.
  CalibrationFacts streaming = ready_facts();
  streaming.sensor_state.bytes[quelto_types::snapshot_offsets::kSdlState] = 7;
  const auto while_streaming = apply_default(streaming);
  EXPECT_EQ(while_streaming.error().to_string(), kInProgress);
  // The refusal comes before any port call, so nothing was written or transitioned.
  EXPECT_TRUE(port_.calls.empty());
  EXPECT_TRUE(calibrating_->load());  // still the other calibration's
}

TEST_F(BackgroundNoiseTest, ZeroIterationsOnlyWriteTheDefault) {
  // With zero iterations the refine writes only the default mask and never leaves Idle.
  EXPECT_EQ(refine(0).value(), "refinement finished 0 iteration(s) with 0/8 channels converged");
  EXPECT_EQ(port_.calls, (std::vector<std::string>{"write"}));
  EXPECT_EQ(log_.count(Level::Info,
                       "Wrote default background-noise mask for box STL-30-017; starting refinement (up to 0 "
                       "iteration(s))"),
            1u);
}

TEST_F(BackgroundNoiseTest, FlatNoiseConvergesInOneIteration) {
  EXPECT_EQ(refine(std::nullopt).value(), "refinement converged: all 8 channels after 1 iteration(s)");
  // Default write, stream, settle, capture, return to Idle, then write the refined masks; one
  // capture suffices because flat noise converges every channel.
  EXPECT_EQ(port_.calls, (std::vector<std::string>{"write", "PointCloud", "settle", "capture", "Idle", "write"}));
  ASSERT_EQ(port_.written.size(), 2u);
  for (std::size_t channel = 0; channel < 8; ++channel) {
    for (std::size_t bin = 0; bin < kMaskBins; ++bin) {
      // Each refined byte is the default scaled by 253/256 and truncated: a default of 200 gives
      // 253 * 200 = 50600, and 50600 >> 8 = 197.
      ASSERT_EQ(port_.written[1][channel][bin], (253 * default_masks_[channel][bin]) >> 8);
    }
  }
  EXPECT_EQ(log_.count(Level::Info, "background-noise refine iter 1/5: 8/8 channels converged"), 1u);
  EXPECT_FALSE(calibrating_->load());
}

TEST_F(BackgroundNoiseTest, ConvergedChannelsAreNotRefinedAgain) {
  NoiseCapture loud = flat_capture();
  // A single bin at double level keeps only channel 3 unconverged after iteration 1; the flat
  // second capture then converges it.
  loud.channels[3].add({2048, 700, 0, 32'000, 0});  // twice the floor
  port_.captures = {std::move(loud), flat_capture()};
  EXPECT_EQ(refine(std::nullopt).value(), "refinement converged: all 8 channels after 2 iteration(s)");
  EXPECT_EQ(log_.count(Level::Info, "background-noise refine iter 1/5: 7/8 channels converged"), 1u);
  ASSERT_EQ(port_.written.size(), 3u);
  for (std::size_t channel = 0; channel < 8; ++channel) {
    if (channel == 3) {
      // The third write differs from the second only in channel 3, so converged channels keep
      // their masks.
      EXPECT_NE(port_.written[2][3], port_.written[1][3]);
    } else {
      EXPECT_EQ(port_.written[2][channel], port_.written[1][channel]) << channel;
    }
  }
}

TEST_F(BackgroundNoiseTest, AChannelWithoutANoiseFloorIsSkipped) {
  NoiseCapture quiet = flat_capture();
  quiet.channels[5] = ChannelPeaks{};
  // A lone peak leaves channel 5 with no usable floor; the warning reports peaks=1 and
  // max_noise=1023, and the channel is skipped.
  quiet.channels[5].add({1023, 10, 0, 16'000, 0});
  port_.captures = {quiet, quiet};
  // Two identical quiet captures with an iteration cap of 2 end unconverged, with 7/8 channels
  // converged.
  EXPECT_EQ(refine(2).value(), "refinement finished 2 iteration(s) with 7/8 channels converged");
  EXPECT_EQ(log_.count(Level::Warn,
                       "background-noise refine iter 2: channel 5 has no usable noise floor (peaks=1, "
                       "max_noise=1023); skipping — is the window covered?"),
            1u);
  // The skipped channel still carries its default mask in the final write.
  EXPECT_EQ(port_.written.back()[5], default_masks_[5]);
}

TEST_F(BackgroundNoiseTest, TooFewPeaksFailAndReturnTheSensorToIdle) {
  NoiseCapture sparse;
  // One peak short of the 800 minimum in the error; no channel data is added.
  sparse.peaks = 799;
  port_.captures = {sparse};
  const auto refined = refine(std::nullopt);
  ASSERT_FALSE(refined.has_value());
  EXPECT_EQ(refined.error().to_string(),
            "background-noise capture collected only 799 peak(s) (need at least 800); is the sensor streaming and "
            "the calibration window covered?");
  // The sensor reached PointCloud, so Idle is requested after the failed capture, and no refined
  // masks are written.
  EXPECT_EQ(port_.calls, (std::vector<std::string>{"write", "PointCloud", "settle", "capture", "Idle"}));
  EXPECT_FALSE(calibrating_->load());
}

TEST_F(BackgroundNoiseTest, AFailedRestoreIsLoggedAndTheFirstErrorReturned) {
  // The capture succeeds, so the Idle transition is what fails; its text is the returned error and
  // is logged once at Error level.
  port_.fail_idle = true;
  const auto refined = refine(std::nullopt);
  ASSERT_FALSE(refined.has_value());
  EXPECT_EQ(refined.error().to_string(), "SDL transition to Idle failed after 3 attempts");
  EXPECT_EQ(log_.count(Level::Error,
                       "background-noise refine failed and could not restore Idle: SDL transition to Idle failed "
                       "after 3 attempts"),
            1u);

  port_.fail_idle = false;
  port_.calls.clear();
  // The very first default write now fails, before any transition.
  port_.fail_writes = true;
  const auto unwritten = refine(std::nullopt);
  EXPECT_EQ(unwritten.error().to_string(), "register-IO actor stopped");
  EXPECT_EQ(port_.calls, (std::vector<std::string>{"write"}));  // nothing to restore before the first transition
  EXPECT_FALSE(calibrating_->load());
}

// A sensor the refinement never got out of Idle needs no restoring: trying
// would cost three more SDL timeouts before the error is reported.
TEST_F(BackgroundNoiseTest, WhenTheFirstTransitionFailsIdleIsNotRestored) {
  port_.fail_point_cloud = true;
  const auto refined = refine(std::nullopt);
  ASSERT_FALSE(refined.has_value());
  EXPECT_EQ(refined.error().to_string(), "SDL transition to PointCloud failed after 3 attempts");
  // The failed PointCloud transition is the last call; no Idle request follows.
  EXPECT_EQ(port_.calls, (std::vector<std::string>{"write", "PointCloud"}));
  EXPECT_EQ(log_.count(Level::Error, "background-noise refine failed and could not restore Idle"), 0u);
  EXPECT_FALSE(calibrating_->load());
}

}  // namespace
}  // namespace quelto::stelor_calibration
