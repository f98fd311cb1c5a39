/*
 * Tests ReceiveLoop by handing it prepared datagrams straight through handle_datagram, with no
 * socket, and then checking what it counted, logged and sent on. start builds a bounded channel on
 * the test's io_context, keeps the receiving end, and hands the sending end to a new loop that
 * shares the fixture's counters. feed passes one datagram, batches drains whatever the channel
 * already holds, and report reads the counters as a drops report. Logs go to a LogCapture so that
 * tests can count warnings by their text. Tests that call start more than once first replace
 * counters_, because each loop keeps the counters it was built with.
 */
#include "stelor_receiver/receive_loop.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>

#include "logging_utils/log_capture.h"
#include "stelor_interface_contract/register_catalogue.h"
#include "support/stream_datagrams.h"

namespace quelto::stelor_receiver {
namespace {

using logging_utils::Level;
using test_support::heartbeat_datagram;
using test_support::peaks_datagram;

// Index 0 of the message variant is taken to be peaks; ramp_of uses std::get, which throws
// bad_variant_access on any other alternative.
bool is_peaks(const ReceiverMessage& message) { return message.index() == 0; }
std::uint16_t ramp_of(const ReceiverMessage& message) {
  return std::get<stelor_interface_contract::PeaksMessage>(message).ramp_counter();
}

class ReceiveLoopTest : public ::testing::Test {
 protected:
  // Calling this again replaces both the receiving end and the loop through emplace, but the
  // counters are kept, so callers that want fresh counts replace counters_ beforehand.
  void start(std::size_t batch_size, std::size_t channel_capacity = 100, bool use_msg_timestamp = true) {
    config_.batch_size = batch_size;
    config_.use_msg_timestamp = use_msg_timestamp;
    auto [sender, receiver] = async::make_bounded_channel<ReceiverBatch>(io_.get_executor(), channel_capacity);
    receiver_.emplace(std::move(receiver));
    loop_.emplace(config_, counters_, std::move(sender));
  }
  ReceiveLoop::Control feed(const std::vector<std::uint8_t>& datagram) { return loop_->handle_datagram(datagram); }
  // try_receive does not wait, so this returns only batches the loop has already sent, in order,
  // and leaves the channel empty.
  std::vector<ReceiverBatch> batches() {
    std::vector<ReceiverBatch> all;
    while (auto batch = receiver_->try_receive()) all.push_back(std::move(*batch));
    return all;
  }
  StelorReceiverDropsReport report() const { return drops_report_of(*counters_); }

  asio::io_context io_;
  ReceiverConfig config_;
  std::shared_ptr<ReceiverCounters> counters_ = std::make_shared<ReceiverCounters>();
  std::optional<BatchReceiver> receiver_;
  std::optional<ReceiveLoop> loop_;
  logging_utils::LogCapture capture_;
};

// The first sequence number only sets the starting point, so sequence 500 counts nothing and 501
// counts as one received with no gap.
TEST_F(ReceiveLoopTest, FirstPacketOnlyPrimesSequenceTracking) {
  start(100);
  feed(peaks_datagram(500, 0));
  EXPECT_EQ(report().peaks_received, 0u);
  feed(peaks_datagram(501, 1));
  EXPECT_EQ(report().peaks_received, 1u);
  EXPECT_EQ(report().peaks_dropped, 0u);
}

TEST_F(ReceiveLoopTest, SequenceWrapGapsAndDuplicates) {
  start(100);
  // Trace: 65534 primes tracking, 65535 and 0 follow across the wrap, the second 0 is a duplicate,
  // and 3 first logs 1 and 2 as dropped. Then 2 arrives late, so it counts as received and
  // reordered, and only 1 stays dropped.
  for (const std::uint16_t seq : {65534, 65535, 0, 0, 3, 2}) feed(peaks_datagram(seq, 1));
  const auto counted = report();
  EXPECT_EQ(counted.peaks_received, 4u);  // 65535, 0, 3 and 2 (late)
  EXPECT_EQ(counted.peaks_duplicates, 1u);
  EXPECT_EQ(counted.peaks_dropped, 1u);  // 1 of the 2 skipped by 3 came late
  EXPECT_EQ(counted.peaks_reordered, 1u);
  EXPECT_EQ(capture_.count(Level::Warn, "DSP duplicate sequence ID: 0"), 1u);
  EXPECT_EQ(capture_.count(Level::Warn, "DSP sequence drop detected: 0 -> 3 (2 dropped)"), 1u);

  // Heartbeats keep their own sequence tracking: 65535 primes it, and 2 skips 0 and 1.
  feed(heartbeat_datagram(65535, 20, 1));
  feed(heartbeat_datagram(2, 20, 2));
  EXPECT_EQ(report().heartbeats_dropped, 2u);
  EXPECT_EQ(report().heartbeats_received, 1u);
  EXPECT_EQ(capture_.count(Level::Warn, "Heartbeat sequence drop detected: 65535 -> 2 (2 dropped)"), 1u);

  feed(heartbeat_datagram(2, 20, 2));
  EXPECT_EQ(capture_.count(Level::Warn, "Heartbeat duplicate sequence ID: 2"), 1u);
  std::size_t forwarded = 0;
  for (const auto& batch : batches()) forwarded += batch.size();
  // Six peaks plus three heartbeats, each heartbeat sending on two messages (a snapshot and a
  // peaks message, as the heartbeat test below shows).
  EXPECT_EQ(forwarded, 6u + 3u * 2u);  // duplicates are forwarded too
}

TEST_F(ReceiveLoopTest, NumbersBehindTheLastOneArriveLateOrRepeat) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> seqs;
    std::uint64_t received, dropped, duplicates, reordered;
  };
  // The last case's loop stays live after the loop below and is fed again at its end. In "late
  // after a long gap", 100 first counts 99 as dropped, and 50 then takes one back.
  const Case cases[] = {
      {"a swapped pair; 13 follows 12, the last", {10, 12, 11, 13}, 3, 0, 0, 1},
      {"late across the wrap", {65535, 1, 0, 2}, 3, 0, 0, 1},
      {"late after a long gap", {0, 100, 50}, 2, 98, 0, 1},
      {"from before the first number", {100, 99, 101}, 2, 0, 0, 1},
      {"an old number again", {10, 11, 12, 11, 13}, 3, 0, 1, 0},
      {"numbering restarted behind: 5 looks late, 6 tells", {20000, 20001, 5, 6, 7, 8}, 5, 0, 0, 1},
      {"half the range behind runs on", {0, 32768}, 1, 32767, 0, 0},
  };
  // capture_ is not cleared between cases, so the log checks after the loop see the warnings of
  // every case.
  for (const Case& c : cases) {
    counters_ = std::make_shared<ReceiverCounters>();
    start(100);
    for (const std::uint16_t seq : c.seqs) feed(peaks_datagram(seq, 1));
    const auto counted = report();
    EXPECT_EQ(counted.peaks_received, c.received) << c.name;
    EXPECT_EQ(counted.peaks_dropped, c.dropped) << c.name;
    EXPECT_EQ(counted.peaks_duplicates, c.duplicates) << c.name;
    EXPECT_EQ(counted.peaks_reordered, c.reordered) << c.name;
  }
  EXPECT_EQ(capture_.count(Level::Warn, "DSP sequence 11 arrived late (after 12): reordered, not lost"), 1u);
  EXPECT_EQ(capture_.count(Level::Info, "DSP sequence restarted: 20001 -> 6"), 1u);
  // Here the live loop is the last case's, with nothing reordered, so the summary writes no
  // reordered line at all.
  log_summary(report());
  EXPECT_EQ(capture_.count(Level::Warn, "DSP reordered (arrived late): "), 0u);
  feed(peaks_datagram(32767, 1));  // 1 behind the last: skipped by the gap, arrived late
  log_summary(report());
  EXPECT_EQ(capture_.count(Level::Warn, "DSP reordered (arrived late): 1"), 1u);
}

// Numbers 100..200 in order, then a pair from `back` behind the last one (the
// first of them not counted lost) and at once the number after the last.
// Within the kind's replay reach an old pair came again: two repeats, nothing
// lost. Beyond it the sender began its numbering again at the pair.
TEST_F(ReceiveLoopTest, AStepBackIsARestartOnlyBeyondTheKindsReplayReach) {
  struct Case {
    const char* name;
    bool heartbeats;
    std::uint16_t back;
    bool restart;
  };
  const Case cases[] = {
      {"peaks: a pair replayed 11 back", false, 11, false},
      {"peaks: as far back as the reach", false, 64, false},
      {"peaks: beyond the reach", false, 65, true},
      {"heartbeats: a pair replayed 2 back", true, 2, false},
      {"heartbeats: as far back as the reach", true, 8, false},
      {"heartbeats: beyond the reach", true, 9, true},
  };
  constexpr std::uint16_t kFirst = 100;
  constexpr std::uint16_t kLast = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    counters_ = std::make_shared<ReceiverCounters>();
    capture_.clear();
    start(100, 1000);
    // Any int is cast to the 16-bit sequence number, so the kind under test is chosen per case and
    // the arithmetic below stays in int.
    const auto send = [&](int seq) {
      const auto number = static_cast<std::uint16_t>(seq);
      feed(c.heartbeats ? heartbeat_datagram(number, 20, 1) : peaks_datagram(number, 1));
    };
    for (int seq = kFirst; seq <= kLast; ++seq) send(seq);
    // With peaks the reach is 64 and with heartbeats 8, as the case table shows.
    send(kLast - c.back);
    send(kLast - c.back + 1);
    send(kLast + 1);
    const auto counted = report();
    const std::uint64_t received = c.heartbeats ? counted.heartbeats_received : counted.peaks_received;
    const std::uint64_t dropped = c.heartbeats ? counted.heartbeats_dropped : counted.peaks_dropped;
    const std::uint64_t duplicates = c.heartbeats ? counted.heartbeats_duplicates : counted.peaks_duplicates;
    const std::uint64_t in_order = kLast - kFirst;  // the first only primes tracking
    // For example, peaks with back 65 send 135, 136, then 201. 135 counts as a duplicate, 136
    // following it marks the restart, and 201 then skips 137..200, that is 64 dropped.
    if (c.restart) {
      EXPECT_EQ(received, in_order + 2);  // the pair's second number and the one after the last
      EXPECT_EQ(duplicates, 1u);
      EXPECT_EQ(dropped, c.back - 1u);  // between the new numbering and the number after the last
    } else {
      EXPECT_EQ(received, in_order + 1);
      EXPECT_EQ(duplicates, 2u);
      EXPECT_EQ(dropped, 0u);
    }
    EXPECT_EQ(capture_.count(Level::Info, "sequence restarted"), c.restart ? 1u : 0u);
  }
}

// Seven peaks in batches of 3 send two full batches and keep the seventh waiting. sent[1][2] is
// the sixth datagram, with ramp 5.
TEST_F(ReceiveLoopTest, BatchesFillToBatchSize) {
  start(3);
  for (std::uint16_t i = 0; i < 7; ++i) feed(peaks_datagram(i, i));
  const auto sent = batches();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(ramp_of(sent[1][2]), 5);
}

// The heartbeat sends the single pending peaks message as a batch of its own even though
// batch_size 2 was not reached. Its own batch then holds the snapshot followed by a peaks message.
TEST_F(ReceiveLoopTest, HeartbeatFlushesBeforeAndOpensItsOwnBatch) {
  start(2);
  feed(peaks_datagram(0, 0));
  feed(heartbeat_datagram(0, 20, 42, 1));
  const auto sent = batches();
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(sent[0].size(), 1u);
  ASSERT_EQ(sent[1].size(), 2u);
  const auto& snapshot = std::get<quelto_types::SensorStateRawV1>(sent[1][0]);
  EXPECT_EQ(snapshot.last_heartbeat_frame(), 42u);
  EXPECT_EQ(snapshot.total_frame_count(), 42u);
  EXPECT_TRUE(is_peaks(sent[1][1]));
  EXPECT_EQ(ramp_of(sent[1][1]), 1);
}

// The heartbeat's frame rate code fixes which ramp counter ends a frame: 20 gives 5791, 2 gives
// 60703 and 40 gives 2719. Reaching that ramp sends the batch of 2 at once, well short of
// batch_size 100.
TEST_F(ReceiveLoopTest, LastRampOfTheFrameFlushesEarly) {
  struct Case {
    std::uint8_t frame_rate_code;
    std::uint16_t last_ramp;
  };
  for (const Case c : {Case{20, 5791}, Case{2, 60703}, Case{40, 2719}}) {
    start(100);
    feed(heartbeat_datagram(0, c.frame_rate_code, 1));
    // The heartbeat's own batch goes out at once, so it is drained here before the peaks are
    // checked.
    ASSERT_EQ(batches().size(), 1u);
    feed(peaks_datagram(0, c.last_ramp - 1));
    EXPECT_TRUE(batches().empty()) << int{c.frame_rate_code};
    feed(peaks_datagram(1, c.last_ramp));
    const auto sent = batches();
    ASSERT_EQ(sent.size(), 1u) << int{c.frame_rate_code};
    EXPECT_EQ(sent[0].size(), 2u);
  }
}

// Code 1 gives 121760 peaks per frame, more than a 16-bit ramp counter can reach, so no ramp ends
// a frame. The three ramps tried are 0, 56223 (121760 - 65536 - 1) and 65535, and none of them
// flushes.
TEST_F(ReceiveLoopTest, HalfFpsDisablesLastRampFlush) {
  start(100);
  feed(heartbeat_datagram(0, 1, 1));
  EXPECT_EQ(capture_.count(Level::Warn, "compute_peaks_per_frame (121760) exceeds"), 1u);
  // Drains the heartbeat's own batch so that only peaks batches are left to check.
  batches();
  for (std::uint16_t ramp : {0, 121760 % 65536 - 1, 65535}) feed(peaks_datagram(ramp, ramp));
  EXPECT_TRUE(batches().empty());
}

// With capacity 1, the first full batch of 10 fills the channel. Each of the next 100 batches of
// 10 is then dropped whole, 1000 messages in all, and only the first and the last of those drops
// log a warning.
TEST_F(ReceiveLoopTest, FullChannelDropsWholeBatchesAndWarnsSparingly) {
  start(10, 1);
  for (std::uint16_t i = 0; i < 10; ++i) feed(peaks_datagram(i, 1));  // fills the channel
  for (std::uint16_t i = 10; i < 1010; ++i) feed(peaks_datagram(i, 1));
  EXPECT_EQ(report().backpressure_drops, 1000u);
  EXPECT_EQ(capture_.count(Level::Warn, "Dropped 10 batch due to backpressure (total: 10)"), 1u);
  EXPECT_EQ(capture_.count(Level::Warn, "Dropped 10 batch due to backpressure (total: 1000)"), 1u);
  EXPECT_EQ(capture_.count(Level::Warn, "due to backpressure"), 2u);
  // 1010 peaks less the one that primed tracking: dropping batches does not touch sequence
  // counting.
  EXPECT_EQ(report().peaks_received, 1009u);  // sequence tracking is unaffected
  EXPECT_EQ(batches().size(), 1u);
}

// Cases: a heartbeat shortened by one byte, an empty datagram (logged as opcode 0x00), and an
// unknown opcode. Each returns Continue, counts as unparsable, adds nothing to heartbeat tracking
// and sends nothing.
TEST_F(ReceiveLoopTest, MalformedDatagramsAreSkippedAndCounted) {
  auto short_heartbeat = heartbeat_datagram(0, 20, 1);
  short_heartbeat.erase(short_heartbeat.begin() + 20);
  struct Case {
    std::vector<std::uint8_t> datagram;
    const char* warning;
  };
  const Case cases[] = {
      {short_heartbeat,
       "Dropping packet with opcode 0x05: Payload size mismatch for HeartbeatMessage: expected 280 bytes, got 279"},
      {{}, "Dropping packet with opcode 0x00: Packet too small"},
      {{0x2A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "Dropping packet with opcode 0x2a: Invalid opcode: 0x2a"},
  };
  for (const Case& c : cases) {
    counters_ = std::make_shared<ReceiverCounters>();
    start(100);
    EXPECT_EQ(feed(c.datagram), ReceiveLoop::Control::Continue);
    EXPECT_EQ(capture_.count(Level::Warn, c.warning), 1u) << c.warning;
    const auto counted = report();
    EXPECT_EQ(counted.unparsable_datagrams, 1u) << c.warning;
    EXPECT_EQ(counted.heartbeats_received + counted.heartbeats_dropped + counted.heartbeats_duplicates, 0u);
    EXPECT_TRUE(batches().empty());
  }
  // A well-formed packet of a kind the stream does not carry is ignored silently.
  feed(stelor_interface_contract::build_register_read(stelor_interface_contract::registers::kMajorFpgaVersion, 7));
  EXPECT_EQ(report().other_datagrams, 1u);
  EXPECT_EQ(capture_.count(Level::Warn, "Dropping packet"), 3u);
  EXPECT_TRUE(batches().empty());
  log_summary(report());
  EXPECT_EQ(capture_.count(Level::Warn, "Unparsable datagrams (dropped): 1"), 1u);
  EXPECT_EQ(capture_.count(Level::Warn, "Datagrams of other kinds (ignored): 1"), 1u);
}

// A datagram as damaged on the way: one payload byte changed, the trailer as sent.
std::vector<std::uint8_t> damaged(std::vector<std::uint8_t> datagram) {
  // Flips bits in one payload byte while leaving the trailer as it was, so the trailer no longer
  // matches the bytes.
  datagram[20] ^= 0x5A;
  return datagram;
}

// A datagram from a sensor that leaves its trailers unfilled.
std::vector<std::uint8_t> unfilled(std::vector<std::uint8_t> datagram) {
  // Zeroes the last two bytes, where the trailer sits.
  datagram[datagram.size() - 1] = 0;
  datagram[datagram.size() - 2] = 0;
  return datagram;
}

// The trailer is enforced only after sixteen matches in a row. Before that a damaged datagram
// passes as a sound one, and a mismatch resets the count. Zeroed trailers never build a run, so
// none are dropped.
TEST_F(ReceiveLoopTest, DamagedDatagramsAreDroppedOnceTheTrailersHaveMatchedSixteenTimesInARow) {
  enum Kind { Sound, Damaged, Unfilled };
  struct Case {
    const char* name;
    std::vector<std::pair<int, Kind>> runs;  // datagrams in order: how many of which kind
    std::uint64_t unparsable;
  };
  const Case cases[] = {
      {"damaged after sixteen sound ones: dropped", {{16, Sound}, {1, Damaged}, {3, Sound}}, 1},
      {"damaged after fifteen: nothing to go by yet", {{15, Sound}, {1, Damaged}, {3, Sound}}, 0},
      {"a mismatch starts the count again", {{10, Sound}, {1, Damaged}, {10, Sound}, {1, Damaged}}, 0},
      {"every one damaged once checked", {{16, Sound}, {5, Damaged}, {1, Sound}}, 5},
      {"a sensor that leaves its trailers unfilled", {{100, Unfilled}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    counters_ = std::make_shared<ReceiverCounters>();
    start(100);
    std::uint16_t seq = 0;
    for (const auto& [count, kind] : c.runs) {
      for (int i = 0; i < count; ++i, ++seq) {
        const auto sound = peaks_datagram(seq, seq % 100);
        feed(kind == Sound ? sound : kind == Damaged ? damaged(sound) : unfilled(sound));
      }
    }
    const auto counted = report();
    EXPECT_EQ(counted.unparsable_datagrams, c.unparsable);
    // Every number is accounted for: what was dropped shows as a gap.
    EXPECT_EQ(counted.peaks_received + 1, seq - c.unparsable);
    EXPECT_EQ(counted.peaks_dropped, c.unparsable);
  }
  // One warning for each case that dropped any (more only if a case took over a second).
  EXPECT_GE(capture_.count(Level::Warn, "Dropping packet with opcode 0x04: CRC mismatch: trailer 0x"), 2u);
}

TEST_F(ReceiveLoopTest, AFloodOfJunkIsCountedWithAWarningASecond) {
  start(100);
  const auto begin = std::chrono::steady_clock::now();
  // The second byte varies, but each datagram fails on the 0x2a opcode.
  for (int i = 0; i < 10000; ++i) feed({0x2A, static_cast<std::uint8_t>(i), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin);
  EXPECT_EQ(report().unparsable_datagrams, 10000u);
  const std::size_t warnings = capture_.count(Level::Warn, "Dropping packet with opcode 0x2a: Invalid opcode: 0x2a");
  EXPECT_GE(warnings, 1u);
  // Warnings are limited to roughly one a second, so the count is bounded by the first one plus
  // the whole seconds elapsed.
  EXPECT_LE(warnings, 1u + static_cast<std::size_t>(seconds.count()));
}

TEST_F(ReceiveLoopTest, AWaitingPipelineIsWokenOnceARoundNotForEachBatch) {
  start(2);
  // Without work of its own the context would stop once the first wait ended.
  const auto keep_running = asio::make_work_guard(io_);
  bool woke = false;
  // The single poll starts the coroutine, so it is already waiting before any datagram is fed.
  const auto wait_for_batches = [&] {
    woke = false;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          co_await receiver_->wait_for_change();
          woke = true;
        },
        asio::detached);
    io_.poll();
  };
  // The eventfd's readiness reaches the reactor on a later poll, not always the first.
  const auto poll_a_while = [&] {
    for (int i = 0; i < 50 && !woke; ++i) io_.run_for(std::chrono::milliseconds(2));
  };

  wait_for_batches();
  // At batch_size 2 this sends three batches, yet no one is woken until the round ends.
  for (std::uint16_t i = 0; i < 6; ++i) feed(peaks_datagram(i, i));
  poll_a_while();
  EXPECT_FALSE(woke) << "woken before the round ended";
  loop_->end_round();
  poll_a_while();
  EXPECT_TRUE(woke);
  EXPECT_EQ(batches().size(), 3u);

  // A round that handed nothing on wakes no one; a heartbeat's batch is a batch like any other.
  wait_for_batches();
  // A lone peak stays in a half-filled batch, so this round sends nothing.
  feed(peaks_datagram(6, 6));
  loop_->end_round();
  poll_a_while();
  EXPECT_FALSE(woke);
  // The heartbeat sends the pending peak's batch and its own, two batches in all, and the wake
  // still waits for end_round.
  feed(heartbeat_datagram(0, 20, 1));
  poll_a_while();
  EXPECT_FALSE(woke);
  loop_->end_round();
  poll_a_while();
  EXPECT_TRUE(woke);
  EXPECT_EQ(batches().size(), 2u);
}

TEST_F(ReceiveLoopTest, ClosedChannelStopsTheLoop) {
  start(2);
  // Dropping the receiving end closes the channel.
  receiver_.reset();
  // This peak only fills half a batch and is not yet sent, so the closure is seen on the next
  // feed, which completes the batch.
  feed(peaks_datagram(0, 0));
  EXPECT_EQ(feed(peaks_datagram(1, 1)), ReceiveLoop::Control::Stop);
  EXPECT_EQ(capture_.count(Level::Info, "Downstream channel closed while sending batch - shutting down receiver"), 1u);
  EXPECT_EQ(capture_.count(Level::Info, "Receiver loop exiting cleanly due to downstream disconnect"), 1u);
}

TEST_F(ReceiveLoopTest, HostTimeReplacesMessageTimestampsWhenAsked) {
  // The datagrams carry a sensor time of 2023; the host clock reads later.
  start(2, 100, false);
  const auto before = std::chrono::system_clock::now();
  feed(heartbeat_datagram(0, 20, 1));
  feed(peaks_datagram(0, 1));
  feed(peaks_datagram(1, 2));
  const auto sent = batches();
  // The heartbeat's batch holds the snapshot and a peaks message, and the two later peaks make a
  // second batch.
  ASSERT_EQ(sent.size(), 2u);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  EXPECT_GE(std::get<0>(sent[0][1]).timestamp().seconds(), seconds);
  EXPECT_GE(std::get<1>(sent[0][0]).dsp_header_time().seconds(), seconds);
  for (const auto& message : sent[1]) EXPECT_GE(std::get<0>(message).timestamp().seconds(), seconds);

  // Kept when asked to.
  start(2, 100, true);
  feed(peaks_datagram(0, 1));
  feed(peaks_datagram(1, 2));
  EXPECT_EQ(std::get<0>(batches().at(0)[0]).timestamp().seconds(), 1'700'000'000);
}

}  // namespace
}  // namespace quelto::stelor_receiver
