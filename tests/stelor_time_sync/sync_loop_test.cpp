// The time-sync loop against the software sensor with a drifting clock: the
// agreement it reaches; an outage (one warning, the record turning stale five
// seconds after the last success and still ageing, the recovery); against a
// scripted peer: republishing without progress, and an abort mid-cycle.

#include "stelor_time_sync/sync_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/thread_pool.hpp>
#include <functional>
#include <thread>

#include "async/task_handle.h"
#include "logging_utils/log_capture.h"
#include "stelor_interface_contract/register_catalogue.h"
#include "stelor_time_sync/drifting_sensor.h"
#include "support/scripted_peer.h"

namespace quelto::stelor_time_sync {
namespace {

using namespace std::chrono_literals;
using logging_utils::Level;
using logging_utils::LogCapture;
using quelto_types::SyncQuality;
using quelto_types::TimeSyncState;

constexpr std::string_view kWarning = "time-sync update failed (silencing until recovery): no ResponseMessage for seq";

// The target of the first record whose message starts with `text`.
std::optional<std::string> target_of(const LogCapture& log, std::string_view text) {
  const auto records = log.records();
  const auto found =
      std::ranges::find_if(records, [&](const auto& record) { return record.message.starts_with(text); });
  if (found == records.end()) return std::nullopt;
  return found->target;
}

// A time-sync loop on its own runtime, the records it shares with the client
// and a stand-in for the pipeline's progress signals.
class SyncLoopTest : public ::testing::Test {
 protected:
  ~SyncLoopTest() override {
    loop_.abort();
    loop_.join();
  }

  void start_loop(const std::string& target) {
    io_.emplace(stelor_register_io::spawn_on(pool_.get_executor(), "127.0.0.1:0", target));
    loop_ = async::TaskHandle::spawn(pool_.get_executor(), "time-sync loop",
                                     run_sync_loop(io_->handle, progress_, state_, sensor_resets_));
  }
  // Polls the published record until `holds` is true of it, raising progress
  // each time if `raise`, for at most `limit`; the last record seen.
  template <class Holds>
  std::optional<TimeSyncState> published_when(Holds holds, bool raise, std::chrono::milliseconds limit = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (raise) progress_->notify();
      const TimeSyncState state = state_->read();
      if (holds(state)) return state;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  asio::thread_pool pool_{2};
  std::shared_ptr<async::Notifier> progress_ = std::make_shared<async::Notifier>(pool_.get_executor());
  std::shared_ptr<async::SharedRecord<TimeSyncState>> state_ = std::make_shared<async::SharedRecord<TimeSyncState>>();
  std::shared_ptr<std::atomic<std::uint64_t>> sensor_resets_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<stelor_register_io::SpawnedRegisterIo> io_;
  async::TaskHandle loop_;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitized host and software sensor answer several times slower: the write
// that seeds the sensor's clock, whose delivery delay is the least offset the
// loop can reach, then at times arrives more than 100 us late. Within 1 ms.
constexpr SyncQuality kSyncedQuality = SyncQuality::Fair;
#else
constexpr SyncQuality kSyncedQuality = SyncQuality::Good;
#endif

TEST_F(SyncLoopTest, ProgressKeepsTheDriftingSensorClockWithinAHundredMicroseconds) {
  LogCapture log;
  const auto sim = start_drifting_sensor();
  ASSERT_TRUE(sim);
  start_loop(sim->control_address());
  const auto synced =
      published_when([](const TimeSyncState& state) { return state.valid && state.quality >= kSyncedQuality; }, true);
  ASSERT_TRUE(synced) << "quality " << quelto_types::name(state_->read().quality);
  EXPECT_GE(synced->sample_count, 1u);
  EXPECT_LE(synced->sample_count, 32u);
  EXPECT_GE(synced->round_trip_ns, 0);
  EXPECT_LE(synced->age_ms, 5000u);
  EXPECT_EQ(log.count(Level::Info, "Time-sync task started"), 1u);
  EXPECT_EQ(log.count(Level::Warn, "time-sync update failed"), 0u);
  EXPECT_EQ(target_of(log, "Time-sync task started"), "stelor_time_sync::sync_loop");
}

TEST_F(SyncLoopTest, AnOutageWarnsOnceGoesStaleAfterFiveSecondsKeepsAgeingAndRecovers) {
  LogCapture log;
  const auto sim = start_drifting_sensor();
  ASSERT_TRUE(sim);
  start_loop(sim->control_address());
  ASSERT_TRUE(published_when([](const TimeSyncState& state) { return state.valid; }, true));

  sim->lose_next_replies(1'000'000);  // the sensor stops answering
  const auto failing = published_when([&](const TimeSyncState&) { return log.count(Level::Warn, kWarning) > 0; }, true);
  ASSERT_TRUE(failing);
  // No cycle can succeed from here on: what is shown now is the last success.
  const TimeSyncState last_good = state_->read();
  ASSERT_GE(last_good.sample_count, 1u);

  // Further failed cycles (ten lost replies each) and the stale turn.
  const auto stale = published_when(
      [&](const TimeSyncState& state) {
        return !state.valid && sim->counter(stelor_sim::SimCounter::RepliesLost) >= 30;
      },
      true);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->quality, SyncQuality::Unsynced);
  EXPECT_GE(stale->age_ms, 5000u);
  EXPECT_EQ(stale->offset_ns, last_good.offset_ns);
  EXPECT_EQ(stale->round_trip_ns, last_good.round_trip_ns);
  EXPECT_EQ(stale->jitter_ns, last_good.jitter_ns);
  EXPECT_EQ(stale->sample_count, last_good.sample_count);
  EXPECT_EQ(log.count(Level::Warn, kWarning), 1u);

  // Without progress the once-a-second republishing still ages the record.
  const auto older =
      published_when([&](const TimeSyncState& state) { return state.age_ms > stale->age_ms; }, false, 5s);
  ASSERT_TRUE(older);
  EXPECT_FALSE(older->valid);

  sim->lose_next_replies(0);  // answers return
  const auto recovered = published_when([](const TimeSyncState& state) { return state.valid; }, true);
  ASSERT_TRUE(recovered);
  EXPECT_LT(recovered->age_ms, 5000u);
  EXPECT_NE(recovered->quality, SyncQuality::Unsynced);
  EXPECT_EQ(log.count(Level::Info, "time-sync recovered"), 1u);
  EXPECT_EQ(log.count(Level::Warn, kWarning), 1u);
  EXPECT_EQ(target_of(log, kWarning), "stelor_time_sync::sync_loop");
}

// Offsets measured against a clock that is gone mean nothing: after the
// sensor started again, or the host's clock was stepped, the record reads
// Unsynced, with an empty window, until a cycle measures afresh.
TEST_F(SyncLoopTest, AResetOrAHostClockStepForgetsEveryMeasurementUntilTheNextCycle) {
  struct Case {
    const char* name;
    std::function<void(SyncLoopTest&)> happen;
    Level level;
    const char* log_line;
  } cases[] = {
      {"the sensor started again", [resets = sensor_resets_](SyncLoopTest&) { resets->fetch_add(1); }, Level::Info,
       "time sync starts afresh: the sensor started again"},
      {"the host clock stepped an hour back",
       [](SyncLoopTest&) { stelor_register_io::step_host_clock_for_testing(-3'600'000'000'000); }, Level::Warn,
       "time sync starts afresh: the host clock stepped by -3600.0 s"},
  };
  const auto sim = start_drifting_sensor();
  ASSERT_TRUE(sim);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    start_loop(sim->control_address());
    ASSERT_TRUE(published_when([](const TimeSyncState& state) { return state.sample_count >= 3; }, true));
    c.happen(*this);
    // A cycle may still follow at once, for progress raised before: then
    // its measurement is the only one.
    const auto forgotten = published_when([](const TimeSyncState& state) { return state.sample_count <= 1; }, false);
    ASSERT_TRUE(forgotten);
    if (forgotten->sample_count == 0) {
      EXPECT_FALSE(forgotten->valid);
      EXPECT_EQ(forgotten->quality, SyncQuality::Unsynced);
    }
    EXPECT_EQ(log.count(c.level, c.log_line), 1u);
    const auto afresh = published_when([](const TimeSyncState& state) { return state.valid; }, true);
    ASSERT_TRUE(afresh);
    EXPECT_NE(afresh->quality, SyncQuality::Unsynced);
    loop_.abort();
    loop_.join();
  }
  stelor_register_io::step_host_clock_for_testing(0);
}

TEST_F(SyncLoopTest, WithoutProgressTheRecordIsRepublishedAndNothingIsSent) {
  test_support::ScriptedPeer peer;
  TimeSyncState stand_in;  // what the record held before the loop published
  stand_in.quality = SyncQuality::Excellent;
  stand_in.valid = true;
  stand_in.age_ms = 7;
  state_->write(stand_in);
  start_loop(peer.address());
  const auto republished = published_when([](const TimeSyncState& state) { return !state.valid; }, false, 5s);
  ASSERT_TRUE(republished);
  EXPECT_EQ(republished->quality, SyncQuality::Unsynced);
  EXPECT_EQ(republished->age_ms, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(peer.drain(), 0u);
}

TEST_F(SyncLoopTest, AbortingTheLoopMidCycleEndsItAndAbandonsItsRead) {
  test_support::ScriptedPeer peer;
  start_loop(peer.address());
  progress_->notify();
  for (const auto* reg :
       {&stelor_interface_contract::registers::kSysTimeOffset, &stelor_interface_contract::registers::kSetSysTime,
        &stelor_interface_contract::registers::kInternalSysTime}) {
    const auto datagram = peer.next();
    ASSERT_TRUE(datagram && datagram->packet);
    EXPECT_EQ(datagram->packet->address(), reg->address);
  }
  // The cycle now waits for a reply that never comes.
  loop_.abort();
  loop_.join();
  EXPECT_TRUE(loop_.is_finished());
  // The actor gives the abandoned read up at once instead of trying ten times.
  std::size_t resent = 0;
  while (peer.next(300ms)) ++resent;
  EXPECT_LT(resent, 9u);
}

}  // namespace
}  // namespace quelto::stelor_time_sync
