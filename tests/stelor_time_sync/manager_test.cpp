// The time-sync manager: how one timed read is measured and several are
// judged, the published record (quality, freshness, jitter, the window,
// saturation), and whole cycles against a scripted peer (exact packets, a
// failure mid-cycle) and against the software sensor with a drifting clock.

#include "stelor_time_sync/manager.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <cstdlib>
#include <functional>
#include <limits>

#include "stelor_interface_contract/register_catalogue.h"
#include "stelor_time_sync/drifting_sensor.h"
#include "support/scripted_peer.h"

namespace quelto::stelor_time_sync {
namespace {

using namespace std::chrono_literals;
using namespace stelor_interface_contract;
using quelto_types::SyncQuality;
using quelto_types::TimeSyncState;
using stelor_register_io::TimedRead;
using Clock = TimeSyncManager::Clock;
using I64 = std::numeric_limits<std::int64_t>;

// One second in the nanosecond units used by host times and offsets in the cases below.
constexpr HostNanos kSecond = 1'000'000'000;

// The 12-byte FPGA clock reading of `ns` nanoseconds since the epoch.
std::vector<std::uint8_t> fpga_reading(HostNanos ns) { return u128_to_le_bytes(unix_ns_to_fpga_time(ns), 12); }

// A handle whose actor never runs: enough for the manager's arithmetic.
stelor_register_io::RegisterIoHandle idle_handle() {
  // Only the sending end of the capacity-1 channel is kept. The managers built on it only ever
  // have record and state called, never sync, so no request is sent.
  return stelor_register_io::RegisterIoHandle(async::make_polled_channel<stelor_register_io::Request>(1).first);
}

TEST(Measurement, TheHostMidpointMinusTheFpgaTimeOverTheRoundTrip) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> payload;
    HostNanos t_send;
    HostNanos t_recv;
    SignedNanos offset;
    SignedNanos round_trip;
  } cases[] = {
      {"midpoint rounded down", fpga_reading(1000), 1000, 3001, 1000, 2001},
      {"seconds and nanoseconds", fpga_reading(1'500'000'000), 2 * kSecond, 2 * kSecond + 10, 500'000'005, 10},
      {"FPGA ahead", fpga_reading(7 * kSecond), 5 * kSecond, 5 * kSecond, -2'000'000'000, 0},
      {"a short payload reads as zeros above", {0xE8, 0x03}, 2000, 2000, 1000, 0},
      {"bytes past sixteen ignored",
       {0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF},
       2000,
       2000,
       1000,
       0},
  };
  // Offset is the host midpoint minus the FPGA time. For "midpoint rounded down", (1000 + 3001) /
  // 2 = 2000 by integer division, 2000 − 1000 = 1000, and the round trip is 3001 − 1000 = 2001.
  // For "FPGA ahead", 5 s − 7 s = −2 s.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A timed read carries the reply payload, then the host times just before sending and just
    // after receiving.
    const auto measured = measure_offset(TimedRead{c.payload, c.t_send, c.t_recv});
    ASSERT_TRUE(measured.has_value()) << measured.error().to_string();
    EXPECT_TRUE(measured->offset_ns == c.offset) << static_cast<std::int64_t>(measured->offset_ns);
    EXPECT_TRUE(measured->round_trip_ns == c.round_trip);
  }
}

TEST(Measurement, AHostClockThatFailsOrAReadingThatIsNoClockTimeFailsTheMeasurement) {
  std::vector<std::uint8_t> nanoseconds_past_a_second = fpga_reading(5 * kSecond);
  nanoseconds_past_a_second[0] = 0x00, nanoseconds_past_a_second[1] = 0xCA, nanoseconds_past_a_second[2] = 0x9A,
  nanoseconds_past_a_second[3] = 0x3B;  // 10^9 ns
  // A plausible host time in the recent past, so a zeroed FPGA clock reads exactly this far off:
  // 1.8e18 ns, as the "a clock read as zero" error shows.
  const HostNanos now = 1'800'000'000 * kSecond;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> payload;
    HostNanos t_send;
    HostNanos t_recv;
    const char* error;
  } cases[] = {
      {"sent before the epoch", fpga_reading(1000), 0, 3001, "host clock unavailable during timed read (pre-epoch)"},
      {"received before the epoch", fpga_reading(1000), 1000, 0,
       "host clock unavailable during timed read (pre-epoch)"},
      {"host clock ran back", fpga_reading(1000), 3001, 1000,
       "non-monotonic host clock during timed read (round-trip -2001 ns)"},
      {"nanoseconds past a second", nanoseconds_past_a_second, 5 * kSecond, 5 * kSecond,
       "FPGA time read with 1000000000 ns in its second"},
      {"a clock read as zero", std::vector<std::uint8_t>(12, 0), now, now,
       "FPGA time read 1800000000000000000 ns off the host's just after it was set"},
      {"just past the bound behind", fpga_reading(now - 10 * kSecond - 1), now, now,
       "FPGA time read 10000000001 ns off the host's just after it was set"},
      {"just past the bound ahead", fpga_reading(now + 10 * kSecond + 1), now, now,
       "FPGA time read -10000000001 ns off the host's just after it was set"},
  };
  // Each case must fail with exactly its message. A zero host timestamp is reported as the host
  // clock being unavailable. A receive time before the send gives a negative round trip, 1000 −
  // 3001 = −2001. An FPGA time more than 10 s from the host's is refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto measured = measure_offset(TimedRead{c.payload, c.t_send, c.t_recv});
    ASSERT_FALSE(measured.has_value());
    EXPECT_EQ(measured.error().to_string(), c.error);
  }
  // Exactly ±10 s from the host's time is accepted, so the refusal starts one nanosecond beyond
  // the bound.
  for (const HostNanos fpga : {now - 10 * kSecond, now + 10 * kSecond}) {
    EXPECT_TRUE(measure_offset(TimedRead{fpga_reading(fpga), now, now}).has_value()) << "the bound itself is fine";
  }
}

TEST(Measurement, TheShortestRoundTripIsKeptAndOnTiesTheEarliest) {
  ShortestRoundTrip kept;
  // Nothing offered yet means no best measurement, rather than a zero one.
  EXPECT_FALSE(kept.best().has_value());
  const SignedNanos round_trips_us[] = {40, 30, 30, 50, 35};
  SignedNanos offset = 0;
  // Each offer is tagged with its position, 1 to 5, as its offset, so the winner can be
  // identified. The offers at positions 2 and 3 both take 30 µs; keeping position 2 shows a later
  // tie does not replace the earlier one.
  for (const SignedNanos round_trip : round_trips_us) kept.offer({++offset, round_trip * 1000});
  ASSERT_TRUE(kept.best().has_value());
  EXPECT_TRUE(kept.best()->offset_ns == 2);  // the second
  EXPECT_TRUE(kept.best()->round_trip_ns == 30'000);
}

// A manager that has recorded nothing reports the maximum age as "never measured", together with
// zeros and Unsynced.
TEST(TimeSyncState, BeforeAnyMeasurementNothingIsKnown) {
  const TimeSyncManager manager(idle_handle());
  const TimeSyncState state = manager.state();
  EXPECT_EQ(state.quality, SyncQuality::Unsynced);
  EXPECT_FALSE(state.valid);
  EXPECT_EQ(state.offset_ns, 0);
  EXPECT_EQ(state.round_trip_ns, 0);
  EXPECT_EQ(state.jitter_ns, 0);
  EXPECT_EQ(state.sample_count, 0u);
  EXPECT_EQ(state.age_ms, std::numeric_limits<std::uint64_t>::max());
}

// The bands are symmetric in sign. Up to 1 µs is Excellent, up to 100 µs Good, up to 1 ms Fair,
// and anything beyond is Poor; each bound belongs to the better band.
TEST(TimeSyncState, AFreshOffsetIsJudgedByItsMagnitude) {
  struct Case {
    SignedNanos offset;
    SyncQuality quality;
  } cases[] = {
      {0, SyncQuality::Excellent},     {1000, SyncQuality::Excellent}, {-1000, SyncQuality::Excellent},
      {1001, SyncQuality::Good},       {-1001, SyncQuality::Good},     {100'000, SyncQuality::Good},
      {100'001, SyncQuality::Fair},    {1'000'000, SyncQuality::Fair}, {1'000'001, SyncQuality::Poor},
      {-1'000'001, SyncQuality::Poor},
  };
  // Recording and reading at the same instant gives an age of 0 ms, so only the magnitude decides
  // the quality.
  const auto at = Clock::now();
  for (const Case& c : cases) {
    TimeSyncManager manager(idle_handle());
    manager.record(c.offset, 500, at);
    const TimeSyncState state = manager.state(at);
    EXPECT_EQ(state.quality, c.quality) << static_cast<std::int64_t>(c.offset);
    EXPECT_TRUE(state.valid);
    EXPECT_EQ(state.offset_ns, static_cast<std::int64_t>(c.offset));
    EXPECT_EQ(state.round_trip_ns, 500);
    EXPECT_EQ(state.sample_count, 1u);
    EXPECT_EQ(state.age_ms, 0u);
  }
}

// An age equal to the stale window is still valid, and one nanosecond more is not. The age is
// truncated to milliseconds (1,234,567,891 ns reads as 1234), and a negative age reads as 0.
TEST(TimeSyncState, AMeasurementOlderThanTheStaleWindowIsShownButNotTrusted) {
  const auto at = Clock::now();
  struct Case {
    Clock::duration stale;
    Clock::duration age;
    bool valid;
    std::uint64_t age_ms;
  } cases[] = {
      {5s, 0ns, true, 0},
      {5s, 1'234'567'891ns, true, 1234},
      {5s, 5s, true, 5000},
      {5s, 5s + 1ns, false, 5000},
      {5s, 1h, false, 3'600'000},
      {5s, -1s, true, 0},  // a reading from before the record counts as no age
      {100ms, 100ms + 1ns, false, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stale " << c.stale.count() << " age " << c.age.count());
    // The constructor arguments after the handle are the window size, the sample count and the
    // stale window, here varied per case.
    TimeSyncManager manager(idle_handle(), kDefaultWindow, kDefaultSamples, c.stale);
    // Two offsets feed the window. The mean of −40,000 and 20,000 is −10,000, each deviates by
    // 30,000, so the jitter is 30,000. The later record supplies the shown offset and round trip,
    // and |20,000| ≤ 100 µs makes it Good while valid.
    manager.record(-40'000, 7'000, at - 1s);
    manager.record(20'000, 9'000, at);
    const TimeSyncState state = manager.state(at + c.age);
    EXPECT_EQ(state.valid, c.valid);
    EXPECT_EQ(state.quality, c.valid ? SyncQuality::Good : SyncQuality::Unsynced);
    EXPECT_EQ(state.age_ms, c.age_ms);
    // Stale or not, the last measurement and the window are shown.
    EXPECT_EQ(state.offset_ns, 20'000);
    EXPECT_EQ(state.round_trip_ns, 9'000);
    EXPECT_EQ(state.jitter_ns, 30'000);
    EXPECT_EQ(state.sample_count, 2u);
  }
}

TEST(TimeSyncState, JitterIsThePopulationStandardDeviationRoundedHalfAwayFromZero) {
  // Two to the power of 100 needs more than 64 bits, so a jitter this large can only be reported
  // by saturating.
  const SignedNanos huge = static_cast<SignedNanos>(HostNanos{1} << 100);
  struct Case {
    const char* name;
    std::vector<SignedNanos> offsets;
    std::int64_t jitter;
  } cases[] = {
      {"one offset", {100}, 0},
      {"100 and 300", {100, 300}, 100},
      {"a half rounds up", {0, 1}, 1},
      {"2.5 rounds away from zero", {0, 5}, 3},
      {"a half below zero offsets", {-1, -2}, 1},
      {"0.47 rounds down", {0, 0, 1}, 0},
      {"all equal", {-5, -5, -5}, 0},
      {"10 to 40", {10, 20, 30, 40}, 11},
      {"beyond 64 bits saturates", {huge, -huge}, I64::max()},
  };
  const auto at = Clock::now();
  // Worked values: {0,1} has a deviation of 0.5, which rounds to 1. {0,5} gives 2.5, rounded to 3.
  // {0,0,1} has a variance of 2/9, so the deviation is about 0.47, rounded to 0. {10,20,30,40}
  // deviates by 15, 5, 5 and 15 from 25, a variance of 125, so about 11.18, rounded to 11.
  for (const Case& c : cases) {
    TimeSyncManager manager(idle_handle());
    for (const SignedNanos offset : c.offsets) manager.record(offset, 1, at);
    EXPECT_EQ(manager.state(at).jitter_ns, c.jitter) << c.name;
  }
}

// Two to the power of 70 is past int64_t, so the published offset and round trip clamp to the
// int64_t limits. A huge magnitude still judges as Poor.
TEST(TimeSyncState, OffsetsAndRoundTripsBeyond64BitsSaturate) {
  const SignedNanos huge = static_cast<SignedNanos>(HostNanos{1} << 70);
  const auto at = Clock::now();
  struct Case {
    SignedNanos offset;
    SignedNanos round_trip;
    std::int64_t offset_ns;
    std::int64_t round_trip_ns;
  } cases[] = {
      {huge, huge, I64::max(), I64::max()},
      {-huge, 3, I64::min(), 3},
      {I64::min(), 0, I64::min(), 0},
  };
  // A round trip of 3 passes through unchanged beside a saturated offset, and int64_t's minimum
  // offset is kept as is.
  for (const Case& c : cases) {
    TimeSyncManager manager(idle_handle());
    manager.record(c.offset, c.round_trip, at);
    const TimeSyncState state = manager.state(at);
    EXPECT_EQ(state.offset_ns, c.offset_ns);
    EXPECT_EQ(state.round_trip_ns, c.round_trip_ns);
    EXPECT_EQ(state.quality, SyncQuality::Poor);
  }
}

// The window holds 32 offsets: the oldest is dropped when a 33rd arrives.
TEST(TimeSyncState, TheWindowKeepsTheLast32OffsetsOnly) {
  const auto at = Clock::now();
  TimeSyncManager manager(idle_handle());
  manager.record(1'000'000'000, 1, at);  // an outlier, first in
  // For i = 0..30 the loop adds sixteen 100s and fifteen 300s, which fills the window to 32 with
  // the outlier.
  for (int i = 0; i < 31; ++i) manager.record(i % 2 == 0 ? 100 : 300, 1, at);
  TimeSyncState state = manager.state(at);
  EXPECT_EQ(state.sample_count, 32u);
  EXPECT_GT(state.jitter_ns, 100'000'000);  // the outlier still counts

  manager.record(300, 1, at);  // the 33rd
  state = manager.state(at);
  EXPECT_EQ(state.sample_count, 32u);
  // Once the outlier is evicted, sixteen 100s and sixteen 300s have a mean of 200, each deviating
  // by 100.
  EXPECT_EQ(state.jitter_ns, 100);  // sixteen 100s and sixteen 300s
  EXPECT_EQ(state.offset_ns, 300);

  // With a zero window nothing is kept for jitter, but the last record is still shown. An age of 0
  // is not past a stale window of 0, so the record stays valid.
  TimeSyncManager windowless(idle_handle(), 0, 0, 0s);
  windowless.record(5, 1, at);
  state = windowless.state(at);
  EXPECT_EQ(state.sample_count, 0u);
  EXPECT_EQ(state.jitter_ns, 0);
  EXPECT_TRUE(state.valid);
  EXPECT_EQ(state.offset_ns, 5);
}

// Cycles whose packets reach a scripted peer or the software sensor.
class TimeSyncCycleTest : public ::testing::Test {
 protected:
  // The coroutine runs on a strand of the two-thread pool, and the returned future lets the test
  // thread block on the result while it plays the peer's side.
  template <class T>
  std::future<T> start(asio::awaitable<T> operation) {
    return asio::co_spawn(asio::make_strand(pool_), std::move(operation), asio::use_future);
  }
  // Each call emplaces a fresh register-I/O actor on an ephemeral loopback port aimed at `target`,
  // replacing any earlier one. The manager gets the actor's handle.
  TimeSyncManager manager_to(const std::string& target) {
    io_.emplace(stelor_register_io::spawn_on(pool_.get_executor(), "127.0.0.1:0", target));
    return TimeSyncManager(io_->handle);
  }
  // The next packet the peer received: a write to or a read of `reg`.
  std::optional<test_support::PeerDatagram> expect_next(const RegisterDescriptor& reg, Opcode opcode) {
    // A missing datagram, or one that does not parse as a packet, fails the expectation and yields
    // nothing, so callers must ASSERT on the result.
    auto datagram = peer_.next();
    EXPECT_TRUE(datagram && datagram->packet);
    if (!datagram || !datagram->packet) return std::nullopt;
    EXPECT_EQ(datagram->packet->opcode, opcode) << reg.name;
    EXPECT_EQ(datagram->packet->address(), reg.address) << reg.name;
    return datagram;
  }
  // std::get throws bad_variant_access if the packet is not a write request.
  static std::vector<std::uint8_t> written(const test_support::PeerDatagram& datagram) {
    return std::get<WriteRequest>(datagram.packet->message).payload;
  }

  // Members are destroyed in reverse order, so the actor in io_ goes before the peer and the pool.
  asio::thread_pool pool_{2};
  test_support::ScriptedPeer peer_;
  std::optional<stelor_register_io::SpawnedRegisterIo> io_;
};

// A cycle sends: a write of zero to the offset register, a write of the host's time as the seed,
// five timed reads, and then one write of the kept offset.
TEST_F(TimeSyncCycleTest, ACycleZeroesSeedsReadsFiveTimesThenWritesTheBestOffset) {
  // The peer answers each read with its own time less `fpga_lag`.
  for (const SignedNanos fpga_lag : {SignedNanos{1'000'000'000}, SignedNanos{-2'000'000'000}}) {
    SCOPED_TRACE(static_cast<std::int64_t>(fpga_lag));
    TimeSyncManager manager = manager_to(peer_.address());
    const HostNanos before = host_now_ns();
    auto cycle = start(manager.sync());

    const auto zeroed = expect_next(registers::kSysTimeOffset, Opcode::WriteRequest);
    ASSERT_TRUE(zeroed);
    EXPECT_EQ(written(*zeroed), std::vector<std::uint8_t>(12, 0));
    const auto seeded = expect_next(registers::kSetSysTime, Opcode::WriteRequest);
    ASSERT_TRUE(seeded);
    ASSERT_EQ(written(*seeded).size(), 12u);
    const HostNanos seed = le_bytes_to_u128(written(*seeded));
    // The seed must be host time taken between the call to sync and the peer's receipt of the
    // seed, in FPGA time.
    EXPECT_TRUE(seed >= unix_ns_to_fpga_time(before) && seed <= unix_ns_to_fpga_time(seeded->received_ns));
    for (int i = 0; i < 5; ++i) {
      const auto read = expect_next(registers::kInternalSysTime, Opcode::ReadRequest);
      ASSERT_TRUE(read);
      // The reading is the peer's receive time minus the lag, so the true offset is the lag, give
      // or take the exchange's round trip.
      peer_.reply(read->packet->seq(), fpga_reading(static_cast<HostNanos>(read->received_ns - fpga_lag)));
    }
    const auto corrected = expect_next(registers::kSysTimeOffset, Opcode::WriteRequest);
    ASSERT_TRUE(corrected);
    const auto done = cycle.get();
    ASSERT_TRUE(done.has_value()) << done.error().to_string();

    const TimeSyncState state = manager.state();
    EXPECT_EQ(written(*corrected), offset_ns_to_le_bytes(state.offset_ns, 12));
    // The kept read's midpoint lies within its round trip of the peer's reading.
    EXPECT_GE(state.round_trip_ns, 0);
    EXPECT_LE(state.offset_ns, static_cast<std::int64_t>(fpga_lag) + state.round_trip_ns);
    EXPECT_GE(state.offset_ns, static_cast<std::int64_t>(fpga_lag) - state.round_trip_ns);
    // Offsets near ±1 s or ±2 s are far beyond 1 ms, hence Poor.
    EXPECT_EQ(state.quality, SyncQuality::Poor);
    EXPECT_TRUE(state.valid);
    // A cycle records a single offset, the best of its five reads, not every read.
    EXPECT_EQ(state.sample_count, 1u);
    // Nothing beyond the awaited packets was sent.
    EXPECT_EQ(peer_.drain(), 0u);
  }
}

// The two answered reads are discarded along with the failed one.
TEST_F(TimeSyncCycleTest, AFailedReadEndsTheCycleRecordingNothingAndWritingNoCorrection) {
  TimeSyncManager manager = manager_to(peer_.address());
  auto cycle = start(manager.sync());
  ASSERT_TRUE(expect_next(registers::kSysTimeOffset, Opcode::WriteRequest));
  ASSERT_TRUE(expect_next(registers::kSetSysTime, Opcode::WriteRequest));
  for (int i = 0; i < 2; ++i) {
    const auto read = expect_next(registers::kInternalSysTime, Opcode::ReadRequest);
    ASSERT_TRUE(read);
    peer_.reply(read->packet->seq(), fpga_reading(read->received_ns));
  }
  // The third read goes unanswered through all its attempts.
  const auto failed = cycle.get();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "no ResponseMessage for seq 5 after 10 attempts");
  EXPECT_EQ(peer_.drain(), 10u);  // the attempts, and no offset write after them

  // The failed cycle leaves the manager as if it had never measured.
  const TimeSyncState state = manager.state();
  EXPECT_EQ(state.quality, SyncQuality::Unsynced);
  EXPECT_EQ(state.sample_count, 0u);
  EXPECT_EQ(state.age_ms, std::numeric_limits<std::uint64_t>::max());
}

// What a reply claims is checked before it becomes a correction: a cycle
// whose reads are answered with something that is not the sensor's clock
// writes no offset and records nothing.
TEST_F(TimeSyncCycleTest, AReplyThatIsNoClockReadingFailsTheCycleAndIsNeverWritten) {
  // Payloads of 0 or 8 bytes are refused already at the response level, before any clock decoding,
  // even though measure_offset itself accepts a short payload. A reading 60 s off exceeds the ±10
  // s bound.
  struct Case {
    const char* name;
    std::function<std::vector<std::uint8_t>(HostNanos received_ns)> reply;
    const char* error_start;
  } cases[] = {
      {"no bytes", [](HostNanos) { return std::vector<std::uint8_t>{}; }, "ResponseMessage for seq"},
      {"eight bytes", [](HostNanos) { return std::vector<std::uint8_t>(8, 1); }, "ResponseMessage for seq"},
      {"a clock a minute behind", [](HostNanos at) { return fpga_reading(at - 60 * kSecond); }, "FPGA time read"},
      {"nanoseconds past a second",
       [](HostNanos at) {
         auto bytes = fpga_reading(at);
         // Byte 3 is the top byte of the nanoseconds field, as the earlier "nanoseconds past a
         // second" case shows. At 0xFF the field is far beyond 10^9.
         bytes[3] = 0xFF;
         return bytes;
       },
       "FPGA time read with"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimeSyncManager manager = manager_to(peer_.address());
    auto cycle = start(manager.sync());
    ASSERT_TRUE(expect_next(registers::kSysTimeOffset, Opcode::WriteRequest));
    ASSERT_TRUE(expect_next(registers::kSetSysTime, Opcode::WriteRequest));
    const auto read = expect_next(registers::kInternalSysTime, Opcode::ReadRequest);
    ASSERT_TRUE(read);
    peer_.reply(read->packet->seq(), c.reply(read->received_ns));
    const auto failed = cycle.get();
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().to_string().starts_with(c.error_start)) << failed.error().to_string();
    // The read was answered, so there are no resends, and the failure stops the cycle before the
    // correction write.
    EXPECT_EQ(peer_.drain(), 0u) << "no correction written";
    EXPECT_EQ(manager.state().sample_count, 0u);
    EXPECT_EQ(manager.state().quality, SyncQuality::Unsynced);
  }
}

// A reply that arrives only after its read was sent again must not pass for a
// quick answer to the later sending: its offset would be off by half the gap
// between the two, and the shortest round trip would be the one kept.
TEST_F(TimeSyncCycleTest, AReplyToAnEarlierSendingIsMeasuredOverItsWholeRoundTrip) {
  // Five reads, each sent twice, with its first sending answered only after the second has
  // arrived.
  TimeSyncManager manager = manager_to(peer_.address());
  auto cycle = start(manager.sync());
  ASSERT_TRUE(expect_next(registers::kSysTimeOffset, Opcode::WriteRequest));
  ASSERT_TRUE(expect_next(registers::kSetSysTime, Opcode::WriteRequest));
  for (int i = 0; i < 5; ++i) {
    // The peer reads its clock (the host's) as each first sending arrives,
    // and its reply comes back only after the read was sent again.
    const auto first = expect_next(registers::kInternalSysTime, Opcode::ReadRequest);
    ASSERT_TRUE(first);
    ASSERT_TRUE(expect_next(registers::kInternalSysTime, Opcode::ReadRequest));
    // The reply carries the host time at the first arrival, so the true offset is about zero.
    peer_.reply(first->packet->seq(), fpga_reading(first->received_ns));
  }
  ASSERT_TRUE(expect_next(registers::kSysTimeOffset, Opcode::WriteRequest));
  const auto done = cycle.get();
  ASSERT_TRUE(done.has_value()) << done.error().to_string();
  const TimeSyncState state = manager.state();
  // The FPGA time read lies within the exchange, so the midpoint is at most
  // half the round trip from it; the round trip spans the reply window.
  EXPECT_GE(state.round_trip_ns, 50'000'000);
  // One extra nanosecond allows for integer rounding of the midpoint.
  EXPECT_LE(std::abs(state.offset_ns), state.round_trip_ns / 2 + 1);
}

// The 33 cycles run against one actor and one sensor, so the window fills at 32 and then slides.
TEST_F(TimeSyncCycleTest, ThirtyThreeCyclesKeepTheDriftingSoftwareSensorOnTheHostsTime) {
  const auto sim = start_drifting_sensor();
  ASSERT_TRUE(sim);
  TimeSyncManager manager = manager_to(sim->control_address());

  for (int cycle = 1; cycle <= 33; ++cycle) {
    SCOPED_TRACE(cycle);
    const HostNanos before = host_now_ns();
    const auto done = start(manager.sync()).get();
    const HostNanos after = host_now_ns();
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
    const TimeSyncState state = manager.state();
    EXPECT_TRUE(state.valid);
    // The sample count follows the cycle number until it caps at 32.
    EXPECT_EQ(state.sample_count, static_cast<std::uint32_t>(std::min(cycle, 32)));
    // Writes are not acknowledged, but the sensor takes its datagrams in
    // order: once a later read is answered, it has applied the cycle's writes.
    ASSERT_TRUE(start(io_->handle.read_timed(registers::kMajorFpgaVersion)).get().has_value());
    // Its registers hold what the cycle wrote: the host's time, then the kept offset.
    const HostNanos seed = le_bytes_to_u128(sim->written_clock_time());
    // The seed must lie within the host times taken around that cycle.
    EXPECT_TRUE(seed >= unix_ns_to_fpga_time(before) && seed <= unix_ns_to_fpga_time(after));
    EXPECT_EQ(sim->written_clock_offset(), offset_ns_to_le_bytes(state.offset_ns, 12));
  }
  // Three writes per cycle: zero, seed and correction, with nothing written elsewhere.
  EXPECT_EQ(sim->counter(stelor_sim::SimCounter::RegisterWrites), 3u * 33u);
  // At least five timed reads plus the version read per cycle. Resent reads can only raise the
  // count, hence the lower bound.
  EXPECT_GE(sim->counter(stelor_sim::SimCounter::RegisterReads), 6u * 33u);
}

}  // namespace
}  // namespace quelto::stelor_time_sync
