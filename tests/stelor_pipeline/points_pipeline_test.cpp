/*
 * Drives PointsPipeline with batches of receiver messages and checks what comes out. Synthetic
 * wall ramps become numbered frames for buffered subscribers, and heartbeat snapshots yield
 * state-only frames. Peak-dump sinks are adopted, replaced and cleared, and subscriber capacity is
 * bounded. The run_points_pipeline task ends on a closed input, a stop request, an abort or a
 * receiver socket error. A broken stream ends the frame in progress, and the progress notifier is
 * raised. The PipelineTest fixture shares one PipelineLinks among every pipeline it builds, and
 * run adopts new subscribers before each batch.
 */
#include "stelor_pipeline/points_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>

#include "async/task_handle.h"
#include "logging_utils/log_capture.h"
#include "stelor_receiver/stelor_receiver.h"
#include "support/allocation_count.h"
#include "support/loopback_sockets.h"
#include "support/peak_stream.h"

namespace quelto::stelor_pipeline {
namespace {

using logging_utils::Level;
using stelor_receiver::ReceiverBatch;
using stelor_receiver::ReceiverMessage;

// Used both to generate the ramps of each frame and to map a ramp's position back to its frame
// number in wall_frames.
constexpr std::uint16_t kRampsPerFrame = 2720;  // 20 fps

class PipelineTest : public ::testing::Test {
 protected:
  // Tests that replace parts of links_ rebuild this pipeline with make_pipeline so that it sees
  // the new links.
  PipelineTest() { pipeline_ = make_pipeline(); }

  std::unique_ptr<PointsPipeline> make_pipeline() {
    // The four stages are given in the order sequencer, combiner, spatial filter, assembler, each
    // with default configuration.
    PipelineStages stages{std::make_unique<PeakSequencer>(),
                          std::make_unique<PeakCombiner>(stelor_dsp::PeakCombineConfig{}, RdOutlierConfig{}),
                          std::make_unique<SpatialOutlierFilter>(SpatialOutlierConfig{}, RdOutlierConfig{}),
                          std::make_unique<FrameAssembler>(false, std::make_shared<SharedTimeSync>())};
    return std::make_unique<PointsPipeline>(std::move(stages), stelor_dsp::DspParams{}, links_);
  }
  // Frames `first`.. of a wall at 20 m: a heartbeat opening each, peaks in batches of 32.
  std::vector<ReceiverBatch> wall_frames(std::uint64_t first, std::size_t count) {
    // Ramp counters restart at 0 for each frame. Each restart first pushes a batch holding only
    // that frame's snapshot, numbered first + index / kRampsPerFrame (first 5, index 2720 gives
    // frame 6), then opens a batch for the ramps.
    const auto ramps = test_support::wall_ramps(count, kRampsPerFrame, 20.0);
    std::vector<ReceiverBatch> batches;
    for (std::size_t index = 0; index < ramps.size(); ++index) {
      if (ramps[index].ramp_counter() == 0) {
        batches.push_back({test_support::streaming_snapshot(first + index / kRampsPerFrame)});
        batches.emplace_back();
      }
      batches.back().push_back(ramps[index]);
      // 2720 is exactly 85 batches of 32, so each frame's last batch fills and opens an empty one.
      // The empty batch stays between that frame and the next heartbeat batch, and one trails at
      // the end.
      if (batches.back().size() == 32) batches.emplace_back();
    }
    return batches;
  }
  void run(const std::vector<ReceiverBatch>& batches) {
    for (const auto& batch : batches) {
      // Adopting before every batch means subscriptions made before run receive frames from the
      // first batch on.
      pipeline_->adopt_subscribers();
      pipeline_->process_batch(batch);
    }
  }

  // True once the progress notifier is raised (waits up to a generous 10 s).
  bool progress_raised() {
    using namespace asio::experimental::awaitable_operators;
    // Runs the wait on pool_ and blocks the test thread on the future; the coroutine needs pool_'s
    // executor for its timer.
    return asio::co_spawn(
               pool_,
               [&]() -> asio::awaitable<bool> {
                 asio::steady_timer timeout(co_await asio::this_coro::executor, std::chrono::seconds(10));
                 // The || operator completes with whichever finishes first and cancels the other;
                 // index 0 of the resulting variant means the notifier won.
                 const auto first = co_await (links_.progress->wait() || timeout.async_wait(asio::use_awaitable));
                 co_return first.index() == 0;
               }(),
               asio::use_future)
        .get();
  }

  logging_utils::LogCapture capture_;
  // A single thread runs the notifier, the progress waits and the spawned pipeline tasks.
  asio::thread_pool pool_{1};
  // The notifier runs on pool_'s executor so that progress_raised can await it there.
  PipelineLinks links_{std::make_shared<SharedSensorState>(), std::make_shared<SubscriberInbox>(),
                       std::make_shared<PeakDumpControl>(), std::make_shared<async::Notifier>(pool_.get_executor())};
  std::unique_ptr<PointsPipeline> pipeline_;
};

TEST_F(PipelineTest, AWallBecomesFramesForEverySubscriber) {
  // One roomy subscriber with room for 8 frames and one tight subscriber with room for a single
  // frame.
  auto roomy = *links_.subscribers->subscribe_buffered(8);
  auto tight = *links_.subscribers->subscribe_buffered(1);
  // Three whole frames of the wall, numbered 5, 6 and 7.
  run(wall_frames(5, 3));
  // The third frame ends only when the next frame's first ramp arrives.
  run({{test_support::streaming_snapshot(8), test_support::wall_ramps(1, kRampsPerFrame, 20.0)[0]}});

  std::vector<SharedFrame> frames;
  while (auto frame = roomy.try_recv()) frames.push_back(*frame);
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto& frame = *frames[i];
    EXPECT_EQ(frame.frame_index(), 5 + i);
    EXPECT_TRUE(frame.carries_state());
    EXPECT_GT(frame.n_points(), 8u * 1000);
    EXPECT_EQ(frame.n_points(), frame.n_valid_points());
    for (const auto& point : frame.points()) ASSERT_NEAR(point.range_m, 20.0f, 0.1f);  // peaks jitter 0.3 bin
  }
  // With room for one, the tight subscriber keeps the oldest frame and counts the two later ones
  // as dropped.
  EXPECT_EQ(tight.try_recv().value()->frame_index(), 5u);
  EXPECT_EQ(tight.frames_dropped(), 2u);
  // The shared sensor state follows the latest heartbeat, frame 8, even though frame 8 never ends.
  EXPECT_EQ(links_.sensor_state->read().total_frame_count(), 8u);
}

TEST_F(PipelineTest, MessagesBeforeTheFirstHeartbeatAreDropped) {
  auto subscription = *links_.subscribers->subscribe_buffered(4);
  auto batches = wall_frames(1, 2);
  // The first batch is frame 1's heartbeat; without it frame 1's ramps are dropped, and output
  // starts at frame 2.
  batches.erase(batches.begin());  // the first frame's heartbeat never came
  run(batches);
  // Frame 3's heartbeat and first ramp end frame 2, the only frame published.
  run({{test_support::streaming_snapshot(3), test_support::wall_ramps(1, kRampsPerFrame, 20.0)[0]}});
  std::vector<SharedFrame> frames;
  while (auto frame = subscription.try_recv()) frames.push_back(*frame);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->frame_index(), 2u);
}

TEST_F(PipelineTest, StateOnlyFramesWhileNoPointsFlow) {
  auto subscription = *links_.subscribers->subscribe_buffered(8);
  // A single heartbeat with no ramps behind it.
  run({{test_support::streaming_snapshot(10)}});
  EXPECT_FALSE(subscription.try_recv().has_value());  // the first heartbeat-bearing batch publishes none
  // This batch carries two snapshots but publishes one state-only frame, and that frame carries
  // snapshot 10 from the batch before; snapshot 11 is never published.
  run({{test_support::streaming_snapshot(11), test_support::streaming_snapshot(12)}});
  EXPECT_EQ(links_.sensor_state->read().total_frame_count(), 12u);
  auto frame = subscription.try_recv();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ((*frame)->n_points(), 0u);
  EXPECT_EQ((*frame)->frame_index(), 10u);  // the previous heartbeat-bearing batch's snapshot
  // In the same way, this batch publishes the last snapshot of the previous heartbeat-bearing
  // batch, 12, and nothing more.
  run({{test_support::streaming_snapshot(13)}});
  EXPECT_EQ(subscription.try_recv().value()->frame_index(), 12u);
  EXPECT_FALSE(subscription.try_recv().has_value());
}

TEST_F(PipelineTest, CaptureSinksAreAdoptedReplacedAndCleared) {
  auto [first_sink, first] = async::make_polled_channel<ReceiverBatch>(8);
  // The sink is adopted by the next batch processed, which the following assertion sees copied
  // into it.
  links_.peak_dump->install(std::move(first_sink));
  run({{test_support::streaming_snapshot(1)}});
  ASSERT_EQ(first.try_receive().value().size(), 1u);

  auto [second_sink, second] = async::make_polled_channel<ReceiverBatch>(8);
  links_.peak_dump->install(std::move(second_sink));
  // Installing a second sink ends the first session, whose summary is logged. Both batches,
  // including the empty one, reach the new sink.
  run({{test_support::streaming_snapshot(2)}, {}});
  EXPECT_EQ(capture_.count(Level::Info, "peak dump session ended: 1 messages forwarded, none dropped"), 1u);
  EXPECT_TRUE(second.try_receive().has_value());
  EXPECT_TRUE(second.try_receive().has_value());  // empty batches are copied too

  auto [never_used_sink, never_used] = async::make_polled_channel<ReceiverBatch>(8);
  auto [third_sink, third] = async::make_polled_channel<ReceiverBatch>(1);
  // Two sinks installed before any batch: only the later one is adopted, so the first never
  // receives anything.
  links_.peak_dump->install(std::move(never_used_sink));
  links_.peak_dump->install(std::move(third_sink));
  // The third sink holds one batch, so batch 3 fills it and batch 4 is dropped, with a single
  // warning.
  run({{test_support::streaming_snapshot(3)}, {test_support::streaming_snapshot(4)}});
  EXPECT_FALSE(never_used.try_receive().has_value());
  EXPECT_EQ(capture_.count(Level::Warn, "peak-dump sink full; dropping batches until the writer catches up"), 1u);
  { auto gone = std::move(third); }
  // With the receiving end gone, this batch ends the session, and the summary reports the earlier
  // drop as a warning.
  run({{test_support::streaming_snapshot(5)}});
  EXPECT_EQ(capture_.count(Level::Warn, "peak dump session ended: 1 messages forwarded, 1 DROPPED to backpressure"),
            1u);

  auto [cleared_sink, cleared] = async::make_polled_channel<ReceiverBatch>(8);
  links_.peak_dump->install(std::move(cleared_sink));
  // Clearing after an install withdraws the pending sink before any batch, so it gets nothing.
  links_.peak_dump->clear();
  run({{test_support::streaming_snapshot(6)}});
  EXPECT_FALSE(cleared.try_receive().has_value());
}

// While the sink is full, forwarding must allocate nothing on this thread. The second forward
// warns, the next ten are dropped without a copy, and one receive makes room for the next.
TEST(PeakDumpTee, AFullSinkCostsNoCopy) {
  PeakDumpControl control;
  auto [sink, captured] = async::make_polled_channel<ReceiverBatch>(1);
  control.install(std::move(sink));
  PeakDumpTee tee;
  tee.poll_control(control);
  const ReceiverBatch batch(32, stelor_interface_contract::PeaksMessage{});
  tee.forward(batch);  // fills the sink
  tee.forward(batch);  // warns that it is full
  const std::size_t before = test_support::allocations_on_this_thread();
  for (int i = 0; i < 10; ++i) tee.forward(batch);
  EXPECT_EQ(test_support::allocations_on_this_thread(), before);
  EXPECT_EQ(captured.try_receive().value().size(), 32u);
  tee.forward(batch);  // room again: copied
  EXPECT_EQ(captured.try_receive().value().size(), 32u);
}

// Capacities from 1 to kMaxSubscriberCapacity (1024) are accepted. The largest size_t is reported
// in full in the error rather than wrapped.
TEST(Subscriptions, CapacityIsBounded) {
  EXPECT_EQ(new_buffered(0).error().to_string(), "Buffered capacity must be > 0");
  EXPECT_TRUE(new_buffered(kMaxSubscriberCapacity).has_value());
  EXPECT_EQ(new_buffered(kMaxSubscriberCapacity + 1).error().to_string(),
            "Buffered capacity must be at most 1024 frames, got 1025");
  SubscriberInbox inbox;
  EXPECT_EQ(inbox.subscribe_buffered(std::numeric_limits<std::size_t>::max()).error().to_string(),
            "Buffered capacity must be at most 1024 frames, got 18446744073709551615");
}

TEST_F(PipelineTest, TheTaskEndsOnAClosedInputOrAStopRequest) {
  {
    auto [sender, receiver] = async::make_bounded_channel<ReceiverBatch>(pool_.get_executor(), 4);
    auto task =
        async::TaskHandle::spawn(pool_.get_executor(), "pipeline",
                                 run_points_pipeline(make_pipeline(), std::move(receiver), [] { return false; }));
    sender.try_send({test_support::streaming_snapshot(1)});
    { auto closed = std::move(sender); }
    task.join();
  }
  EXPECT_EQ(capture_.count(Level::Info, "PointsPipeline starting (single-task mode)"), 1u);
  EXPECT_EQ(capture_.count(Level::Info, "PointsPipeline input channel closed"), 1u);
  EXPECT_EQ(capture_.count(Level::Info, "PeakSequencer shutting down"), 1u);

  auto [sender, receiver] = async::make_bounded_channel<ReceiverBatch>(pool_.get_executor(), 4);
  std::atomic<bool> stop = false;
  auto task =
      async::TaskHandle::spawn(pool_.get_executor(), "pipeline",
                               run_points_pipeline(make_pipeline(), std::move(receiver), [&] { return stop.load(); }));
  // The stop may be requested before the task has checked it even once.
  stop = true;
  task.join();
  EXPECT_EQ(capture_.count(Level::Info, "Pipeline shutdown signal received"), 1u);
  // Two each, one per pipeline made in this test; the fixture's own pipeline is still alive and
  // logs nothing yet.
  EXPECT_EQ(capture_.count(Level::Info, "SpatialOutlierFilter shutting down"), 2u);
  EXPECT_EQ(capture_.count(Level::Info, "FrameAssembler shutting down"), 2u);
}

// A batch taken off the channel is processed even when a stop check falls
// due at that moment: numbered batches pushed from another thread at several
// rates, across thousands of stop checks, all reach the capture tee in order.
TEST_F(PipelineTest, EveryBatchTakenIsProcessedAcrossStopChecks) {
  using namespace std::chrono_literals;
  struct Rate {
    std::chrono::microseconds pause;  // between batches; 0: as fast as the channel takes them
    std::uint32_t batches;
  };
  // A multi-threaded runtime, as a client's: a timer and a wake-up can complete together.
  asio::thread_pool runtime(2);
  std::atomic<std::uint32_t> stop_checks = 0;
  const auto count_stop_check = [&] {
    ++stop_checks;
    return false;
  };
  // From back-to-back sends to 900 us pauses, so that batches arrive before, at and after the stop
  // checks.
  for (const Rate rate : {Rate{0us, 10000}, Rate{10us, 3000}, Rate{100us, 1000}, Rate{900us, 200}}) {
    // The sink holds every batch of the round, so none is dropped to backpressure and all can be
    // checked.
    auto [sink, captured] = async::make_polled_channel<ReceiverBatch>(rate.batches);
    links_.peak_dump->install(std::move(sink));
    auto [sender, receiver] = async::make_bounded_channel<ReceiverBatch>(runtime.get_executor(), 4);
    auto task =
        async::TaskHandle::spawn(runtime.get_executor(), "pipeline",
                                 run_points_pipeline(make_pipeline(), std::move(receiver), count_stop_check, 100us));
    // The producer owns the sender; when the thread ends, the sender is destroyed and the channel
    // closes, ending the task.
    std::thread producer([&, sender = std::move(sender)]() mutable {
      for (std::uint32_t number = 0; number < rate.batches; ++number) {
        stelor_interface_contract::PeaksMessage peaks;
        // The batch's number is stored in the timestamp's seconds so that the order of arrival can
        // be checked.
        peaks.set_timestamp(stelor_interface_contract::Timestamp(number, 0));
        while (sender.try_send({peaks}) == async::SendResult::Full) std::this_thread::yield();
        if (rate.pause > 0us) std::this_thread::sleep_for(rate.pause);
      }
    });
    producer.join();
    task.join();
    std::uint32_t expected = 0;
    while (auto batch = captured.try_receive()) {
      ASSERT_EQ(batch->size(), 1u);
      // Each captured batch must hold one message whose number equals the running count, so any
      // lost, repeated or reordered batch fails.
      ASSERT_EQ(std::get<0>(batch->front()).timestamp().seconds(), expected) << rate.pause.count() << " us";
      ++expected;
    }
    EXPECT_EQ(expected, rate.batches) << rate.pause.count() << " us";
    EXPECT_FALSE(task.failure().has_value());
  }
  EXPECT_GT(stop_checks.load(), 0u);
}

TEST_F(PipelineTest, ASocketErrorEndsTheReceiverTaskAndThenThePipeline) {
  auto [sender, batches] = async::make_bounded_channel<ReceiverBatch>(pool_.get_executor(), 4);
  auto pipeline = async::TaskHandle::spawn(
      pool_.get_executor(), "pipeline", run_points_pipeline(make_pipeline(), std::move(batches), [] { return false; }));
  stelor_receiver::ReceiverConfig config;
  // Listens on loopback with an OS-chosen port (0), which local_port reports.
  config.multicast = udp_base::MulticastReceiverConfig::with_interface("127.0.0.1:0", "239.255.48.84", "127.0.0.1");
  auto receiver = stelor_receiver::StelorReceiver::start_receiver_task(*stelor_receiver::StelorReceiver::create(config),
                                                                       pool_.get_executor(), std::move(sender));
  ASSERT_TRUE(receiver.has_value()) << receiver.error().to_string();

  ASSERT_TRUE(test_support::provoke_receive_error((*receiver)->local_port()));

  // The pipeline ends because the failed receiver task closes its input, as the "input channel
  // closed" log shows; the pipeline itself reports no failure.
  pipeline.join();
  (*receiver)->join_task();
  EXPECT_EQ((*receiver)->task_failure(),
            "receiver task failed: Error receiving UDP packet: Connection refused (os error 111)");
  EXPECT_EQ(capture_.count(Level::Error,
                           "receiver task failed: Error receiving UDP packet: Connection refused (os error 111)"),
            1u);
  EXPECT_EQ(capture_.count(Level::Info, "PointsPipeline input channel closed"), 1u);
  EXPECT_FALSE(pipeline.failure().has_value());
}

TEST_F(PipelineTest, AbortingTheTaskStillLogsTheSummaries) {
  auto [sender, receiver] = async::make_bounded_channel<ReceiverBatch>(pool_.get_executor(), 4);
  auto task = async::TaskHandle::spawn(pool_.get_executor(), "pipeline",
                                       run_points_pipeline(make_pipeline(), std::move(receiver), [] { return false; }));
  // Aborted before any input; the stages' shutdown summaries must still be logged.
  task.abort();
  task.join();
  EXPECT_EQ(capture_.count(Level::Info, "PeakSequencer shutting down"), 1u);
}

// The ramps that points came from: a point's time in its frame is its ramp's.
std::pair<std::uint32_t, std::uint32_t> ramp_span(const quelto_types::QueltoFrame& frame) {
  // A frame without points yields {max, 0}.
  std::uint32_t first = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t last = 0;
  for (const auto& point : frame.points()) {
    first = std::min(first, point.timestamp_nanosecs / 16384);
    last = std::max(last, point.timestamp_nanosecs / 16384);
  }
  return {first, last};
}

// A stream that breaks off mid-frame and goes on, after a silence (the
// sensor ran on, its ramps lost) or after the sensor started again: the frame
// in progress ends at the break, so that no frame holds points from both
// sides, and the sensor link counts what happened.
TEST_F(PipelineTest, AFrameEndsWhereTheStreamBrokeOffAndNeverHoldsBothSides) {
  struct Case {
    const char* name;
    bool pause;                       // a silence between the halves
    std::optional<quelto_types::SensorStateRawV1> heartbeat_after;  // before the second half
    std::uint64_t resets;
  } cases[] = {
      {"a silence", true, std::nullopt, 0},
      {"a reset", false, test_support::streaming_snapshot(1), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At 20 fps two frame periods without a datagram are a silence.
    links_.sensor_link = std::make_shared<SensorLink>(2, links_.progress);
    // Rebuilt so that the pipeline uses the new sensor link.
    pipeline_ = make_pipeline();
    auto subscription = *links_.subscribers->subscribe_buffered(8);
    auto before = test_support::streaming_snapshot(500);
    // 500 frames of 2720 ramps: 1,360,000 ramps before this heartbeat.
    before.set<std::uint64_t>(quelto_types::snapshot_offsets::kTotalRampCount, 1'360'000);
    const auto ramps = test_support::wall_ramps(1, kRampsPerFrame, 20.0);
    // 1360 ramps, half a frame.
    const std::size_t half = kRampsPerFrame / 2;
    run({{before}, {ramps.begin(), ramps.begin() + half}});
    // 150 ms is longer than two frame periods at 20 fps (100 ms), so the link sees a silence.
    if (c.pause) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ReceiverBatch second(ramps.begin() + half, ramps.end());
    // In the reset case the second half is preceded by a heartbeat of frame 1, a frame counter
    // running back from 500.
    if (c.heartbeat_after) second.insert(second.begin(), *c.heartbeat_after);
    run({second});

    std::vector<SharedFrame> frames;
    while (auto frame = subscription.try_recv()) frames.push_back(*frame);
    // The half frame before the break and the half after it come out as two frames, split at ramp
    // 1360.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_LT(ramp_span(*frames[0]).second, half);
    EXPECT_GE(ramp_span(*frames[1]).first, half);
    EXPECT_EQ(links_.sensor_link->resets.load(), c.resets);
    EXPECT_EQ(links_.sensor_link->heartbeats.load(), c.heartbeat_after ? 2u : 1u);
  }
}

TEST_F(PipelineTest, ProgressIsRaisedAtFrameEnds) {
  const auto batches = wall_frames(1, 1);  // the heartbeat's batch, then the frame's ramps
  run({batches.front()});
  // Only the heartbeat batch has run so far, so no frame has ended yet.
  ASSERT_TRUE(progress_raised());  // by the heartbeat: no frame had ended before it
  // No heartbeat from here on: only the frame's end can raise it again.
  run({batches.begin() + 1, batches.end()});
  EXPECT_TRUE(progress_raised());
}

}  // namespace
}  // namespace quelto::stelor_pipeline
