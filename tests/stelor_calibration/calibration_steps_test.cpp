/*
 * Checks the calibration steps against fakes: write_masks sends each channel's mask to its own RAM
 * with read-back and stops at the first failure, transition_to sends the calibration scan command
 * and retries up to three attempts, and capture_noise gathers peaks through a tap on a
 * PeakDumpControl. In the capture tests the capture runs on a pool thread while this thread feeds
 * a PeakDumpTee that polls the same control. The capture ends on its peak target, on a closed
 * stream, or on its deadline, and the tap is removed afterwards.
 */
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <deque>

#include "logging_utils/log_capture.h"
#include "stelor_calibration/calibration_transition.h"
#include "stelor_calibration/mask_writer.h"
#include "stelor_calibration/noise_capture.h"
#include "stelor_calibration/run_task.h"
#include "support/peak_stream.h"

namespace quelto::stelor_calibration {
namespace {

using logging_utils::Level;
using quelto_types::SdlStatus;
using stelor_interface_contract::RamDescriptor;
using stelor_interface_contract::SdlCommand;
using stelor_interface_contract::SdlState;
using test_support::run_task;

// One recorded call to the fake RAM writer, kept so the test can compare every argument after the
// run.
struct RamWrite {
  std::string ram;
  std::uint8_t ram_id;
  std::uint32_t offset;
  std::vector<std::uint8_t> words;
  bool verify;
};

TEST(WriteMasks, EachChannelGoesToItsRamInOrderWithReadBack) {
  std::vector<RamWrite> writes;
  // Fake writer that records each call and always succeeds, so the test sees the full sequence
  // write_masks produces.
  const RamBulkWriter writer = [&](const RamDescriptor& ram, std::uint32_t offset, std::span<const std::uint8_t> words,
                                   bool verify) -> asio::awaitable<Result<void>> {
    writes.push_back({std::string(ram.name), ram.ram_id, offset, {words.begin(), words.end()}, verify});
    co_return Result<void>{};
  };
  const ChannelMasks masks = copy_channels(*whiten_mask("STL-30-005"));
  ASSERT_TRUE(run_task(write_masks(masks, writer)));
  ASSERT_EQ(writes.size(), 8u);
  for (std::size_t channel = 0; channel < 8; ++channel) {
    EXPECT_EQ(writes[channel].ram, "whitening_filter_weights_" + std::to_string(channel));
    // Channel c is expected at RAM id 15 + c, so the eight channels use RAMs 15 to 22.
    EXPECT_EQ(writes[channel].ram_id, 15 + channel);
    EXPECT_EQ(writes[channel].offset, 0u);
    EXPECT_EQ(writes[channel].words, masks[channel]);
    EXPECT_TRUE(writes[channel].verify);
  }
}

TEST(WriteMasks, TheFirstFailureEndsTheWriteWithItsChannel) {
  std::vector<std::uint8_t> written;
  const RamBulkWriter writer = [&](const RamDescriptor& ram, std::uint32_t, std::span<const std::uint8_t>,
                                   bool) -> asio::awaitable<Result<void>> {
    written.push_back(ram.ram_id);
    // RAM 18 is channel 3 (15 + 3), so the error names channel 3, and the writer sees only RAMs 15
    // to 18.
    if (ram.ram_id == 18) co_return fail("ram_write_bulk: read-back mismatch on RAM 18");
    co_return Result<void>{};
  };
  const ChannelMasks masks = copy_channels(*whiten_mask("STL-30-005"));
  const auto failed = run_task(write_masks(masks, writer));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "writing mask channel 3: ram_write_bulk: read-back mismatch on RAM 18");
  EXPECT_EQ(written, (std::vector<std::uint8_t>{15, 16, 17, 18}));

  written.clear();
  // Nine channels of 4096 bytes against eight mask RAMs: channels 0 to 7 are written, and channel
  // 8 fails before any call to the writer, so exactly eight calls are recorded.
  std::vector<std::vector<std::uint8_t>> nine(9, std::vector<std::uint8_t>(4096, 1));
  const RamBulkWriter accepting = [&](const RamDescriptor& ram, std::uint32_t, std::span<const std::uint8_t>,
                                      bool) -> asio::awaitable<Result<void>> {
    written.push_back(ram.ram_id);
    co_return Result<void>{};
  };
  const auto too_many = run_task(write_masks(nine, accepting));
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().to_string(), "writing mask channel 8: no mask RAM for channel 8");
  EXPECT_EQ(written.size(), 8u);
}

TEST(Transition, TheFixedCalibrationScanIsRequested) {
  const auto command = calibration_command(SdlState::PointCloud).value();
  EXPECT_EQ(command.req_state(), SdlState::PointCloud);
  // Compares all nine bytes of the encoded command, so any change to the scan's fixed settings
  // breaks this test.
  EXPECT_EQ(command.bytes, (std::array<std::uint8_t, 9>{7, 20, 0xC2, 0x01, 0, 0, 60, 2, 1}));
}

TEST(Transition, RetriesUntilAppliedAtMostThreeTimes) {
  logging_utils::LogCapture log;
  struct TransitionCase {
    std::vector<Result<SdlStatus>> answers;
    std::size_t attempts;
    std::optional<std::string> error;
  };
  // Each case lists the statuses the fake returns in order, how many attempts are expected and the
  // expected error. In case three the fourth Applied is never reached because attempts stop at
  // three. In case four a failed Result ends the transition at once, with no retry.
  const TransitionCase cases[] = {
      {{SdlStatus::Applied}, 1, std::nullopt},
      {{SdlStatus::Timeout, SdlStatus::InvalidStateTransition, SdlStatus::Applied}, 3, std::nullopt},
      {{SdlStatus::Timeout, SdlStatus::Timeout, SdlStatus::Timeout, SdlStatus::Applied},
       3,
       "SDL transition to Idle failed after 3 attempts"},
      {{fail("SDL manager not running"), SdlStatus::Applied}, 1, "SDL manager not running"},
  };
  for (const auto& c : cases) {
    std::size_t attempts = 0;
    const SdlAttempt attempt = [&](const SdlCommand& command) -> asio::awaitable<Result<SdlStatus>> {
      EXPECT_EQ(command.req_state(), SdlState::Idle);
      co_return c.answers[attempts++];
    };
    const auto moved = run_task(transition_to(SdlState::Idle, attempt));
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(moved.has_value(), !c.error.has_value());
    if (!moved) {
      EXPECT_EQ(moved.error().to_string(), *c.error);
    }
  }
  // Warnings count attempts from 1 out of 3. Only case two fails attempt 2 with
  // InvalidStateTransition, and only case three fails attempt 3 with Timeout, because case two's
  // third answer is Applied. So each message appears once across all cases.
  EXPECT_EQ(log.count(Level::Warn, "SDL transition to Idle failed (attempt 2/3): InvalidStateTransition"), 1u);
  EXPECT_EQ(log.count(Level::Warn, "SDL transition to Idle failed (attempt 3/3): Timeout"), 1u);
}

// A batch as the receiver delivers it: a heartbeat and 9 peaks messages whose
// channel c reports bin 100 c + ramp, magnitude 16000 and noise code 2000 + c.
stelor_receiver::ReceiverBatch noise_batch() {
  // The heartbeat carries no peaks; the nine messages of eight channels give 72 peaks per batch.
  stelor_receiver::ReceiverBatch batch{test_support::streaming_snapshot(1)};
  for (std::uint16_t ramp = 0; ramp < 9; ++ramp) {
    stelor_interface_contract::PeaksMessage peaks;
    peaks.set_ramp_counter(ramp);
    for (std::uint16_t channel = 0; channel < 8; ++channel) {
      peaks.set_peak(channel, {static_cast<std::uint16_t>(2000 + channel),
                               static_cast<std::uint16_t>(100 * channel + ramp), 0, 16000, 0});
    }
    batch.push_back(peaks);
  }
  return batch;
}

class NoiseCaptureTest : public ::testing::Test {
 protected:
  // Runs the capture on a runtime thread while this thread feeds the tee;
  // `close_after` batches end the stream.
  NoiseCapture capture_while_feeding(NoiseCaptureLimits limits, std::size_t close_after = SIZE_MAX) {
    // The capture runs on the single pool thread, and its result comes back through a future so
    // this thread can keep feeding.
    auto result = asio::co_spawn(pool_, capture_noise(*control_, limits), asio::use_future);
    {
      stelor_pipeline::PeakDumpTee tee;
      const auto batch = noise_batch();
      // Only batches forwarded while a sink is installed count toward close_after. Polling the
      // control picks up the tap the capture installs, and the loop stops as soon as the capture's
      // future is ready.
      for (std::size_t fed = 0; fed < close_after;) {
        if (result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
        tee.poll_control(*control_);
        if (tee.has_sink()) ++fed;
        tee.forward(batch);
      }
    }  // a closed stream ends the capture too
    return result.get();
  }

  // Shared by the capture, which installs and removes its tap here, and by the tee, which polls it
  // for that tap.
  std::shared_ptr<stelor_pipeline::PeakDumpControl> control_ = std::make_shared<stelor_pipeline::PeakDumpControl>();
  asio::thread_pool pool_{1};
};

TEST_F(NoiseCaptureTest, CollectsEveryChannelsPeaksUntilEnoughAreIn) {
  // Limits are {duration, peak target}; the target here is reached well before the 60 seconds.
  const auto capture = capture_while_feeding({std::chrono::seconds(60), 1000});
  EXPECT_GE(capture.peaks, 1000u);
  EXPECT_EQ(capture.peaks % 72, 0u);  // whole batches of 9 messages, heartbeats ignored
  // Peaks arrive 72 at a time, so the capture stops after the batch that crosses 1000: 14 batches
  // give 1008.
  EXPECT_LT(capture.peaks, 1000u + 72);
  for (std::uint16_t channel = 0; channel < 8; ++channel) {
    const auto& peaks = capture.channels[channel];
    // Each message adds one peak per channel, so each channel holds a quarter of... rather one
    // eighth of the total peaks.
    ASSERT_EQ(peaks.bins.size(), capture.peaks / 8);
    EXPECT_EQ(peaks.magnitudes.size(), peaks.bins.size());
    // Index 4 is ramp 4 of the first counted batch, so its bin is 100 × channel + 4.
    EXPECT_EQ(peaks.bins[4], 100 * channel + 4);
    EXPECT_EQ(peaks.magnitudes[4], 16000u);
    EXPECT_EQ(peaks.max_noise_code, 2000u + channel);
  }
}

TEST_F(NoiseCaptureTest, EndsWhenTheStreamEnds) {
  // Only three batches reach a sink before the tee is destroyed, far short of 100,000 peaks, so
  // the capture ends on the closed stream.
  const auto capture = capture_while_feeding({std::chrono::seconds(60), 100'000}, 3);
  EXPECT_LE(capture.peaks, 3u * 72);
  EXPECT_EQ(capture.peaks % 72, 0u);
}

TEST_F(NoiseCaptureTest, EndsWhenTheTimeIsUpAndRemovesItsTap) {
  // Nothing feeds the tap, so the 20 ms deadline ends the capture with no peaks. An empty
  // take_installed shows the tap was removed.
  const auto capture = run_task(capture_noise(*control_, {std::chrono::milliseconds(20), 100'000}));
  EXPECT_EQ(capture.peaks, 0u);
  EXPECT_FALSE(control_->take_installed().has_value());
}

}  // namespace
}  // namespace quelto::stelor_calibration
