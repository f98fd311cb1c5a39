// Field outages: when each ends, and what a host sees of a power cycle and a
// blackout of the software sensor.

#include "stelor_sim/outages.h"

#include <gtest/gtest.h>

#include "stelor_interface_contract/register_catalogue.h"
#include "stelor_sim/test_host.h"

namespace quelto::stelor_sim {
namespace {

using namespace stelor_interface_contract;
using testing::eventually;
using testing::sdl_echo;
using testing::TestHost;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(Outages, OnlyAStepEndsAnOutageAndTheLatestRequestSetsItsEnd) {
  const struct {
    const char* name;
    void (Outages::*request)(Clock::time_point, std::chrono::milliseconds);
    bool (Outages::*in_force)() const;
    bool Outages::Ended::*ended;
  } kinds[] = {{"power cycle", &Outages::power_cycle, &Outages::powered_off, &Outages::Ended::power_cut},
               {"blackout", &Outages::blackout, &Outages::blacked_out, &Outages::Ended::blackout}};
  const Clock::time_point t0(std::chrono::hours(1));
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    Outages outages;
    EXPECT_FALSE(outages.silent());
    EXPECT_EQ(outages.next_end(), Clock::time_point::max());
    (outages.*kind.request)(t0, 500ms);
    EXPECT_TRUE((outages.*kind.in_force)());
    EXPECT_TRUE(outages.silent());
    EXPECT_EQ(outages.next_end(), t0 + 500ms);
    EXPECT_FALSE(outages.step(t0 + 499ms).*kind.ended);

    // Asked for again: the later request's end holds, even a sooner one,
    // and still only a step ends it.
    (outages.*kind.request)(t0 + 100ms, 0ms);
    EXPECT_EQ(outages.next_end(), t0 + 100ms);
    EXPECT_TRUE((outages.*kind.in_force)());
    EXPECT_TRUE(outages.step(t0 + 600ms).*kind.ended);
    EXPECT_FALSE((outages.*kind.in_force)());
    EXPECT_FALSE(outages.silent());
    EXPECT_EQ(outages.next_end(), Clock::time_point::max());
    EXPECT_FALSE(outages.step(t0 + 1h).*kind.ended);
  }
}

TEST(Outages, ASensorOffStaysSilentPastTheEndOfABlackout) {
  Outages outages;
  const Clock::time_point t0(std::chrono::hours(1));
  outages.power_cycle(t0, 500ms);
  outages.blackout(t0, 200ms);
  EXPECT_EQ(outages.next_end(), t0 + 200ms);
  const auto ended = outages.step(t0 + 200ms);
  EXPECT_TRUE(ended.blackout);
  EXPECT_FALSE(ended.power_cut);
  EXPECT_TRUE(outages.silent());
  EXPECT_EQ(outages.next_end(), t0 + 500ms);
}

// A sensor idling on ephemeral ports, four times faster than real time, and
// a host that talks to it.
class SensorOutage : public ::testing::Test {
 protected:
  // Pushing to the host from the start unless `push_to` is false.
  void start(bool push_to = true) {
    SimConfig config = host_.sim_config();
    config.clock_drift_ppm = 0.0;
    if (push_to) config.push_to = fmt::format("127.0.0.1:{}", host_.data_port());
    sim_ = std::move(*StelorSim::start(std::move(config)));
  }
  void send(const std::vector<std::uint8_t>& datagram) { host_.send(datagram, sim_->control_port()); }
  void command(SdlState state) {
    SdlCommand command;
    ASSERT_TRUE(command.configure(state, SdlRampLength::V16_384us, 10.0f, 45.0f, 0.0f, 6.0f));
    send(build_sdl_command_packet(command, 1));
  }
  // The seq of the next reply.
  std::optional<std::uint16_t> reply_seq() {
    const auto reply = host_.reply();
    return reply ? std::optional(reply->seq()) : std::nullopt;
  }
  // The FPGA clock in whole seconds, as internal_sys_time reads.
  std::uint64_t clock_seconds() {
    send(build_register_read(registers::kInternalSysTime, 9));
    const auto reply = host_.reply();
    EXPECT_TRUE(reply.has_value());
    if (!reply) return 0;
    Timestamp time;
    time.assign(std::get<ResponseMessage>(reply->message).payload);
    return time.raw_seconds();
  }
  std::uint64_t counter(SimCounter which) const { return sim_->counter(which); }

  TestHost host_;
  std::unique_ptr<StelorSim> sim_;
};

bool in_state(const HeartbeatMessage& heartbeat, SdlState state) {
  return sdl_echo(heartbeat).req_state_byte() == static_cast<std::uint8_t>(state) &&
         sdl_echo(heartbeat).msg_status_byte() == static_cast<std::uint8_t>(SdlMsgStatus::SDLSuccessfullyApplied);
}

TEST_F(SensorOutage, APowerCycleBootsTheSensorAsItFirstStartedButForItsClock) {
  start();
  const auto first = host_.pushed();
  ASSERT_TRUE(first && std::holds_alternative<HeartbeatMessage>(first->message));
  const auto& first_heartbeat = std::get<HeartbeatMessage>(first->message);

  // Everything a host changes, changed: clock, whitening RAM, push destination, state.
  const std::array<std::uint8_t, 12> thousand_seconds = {0, 0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0};
  send(*build_register_write(registers::kSetSysTime, thousand_seconds, 1));
  send(*build_ram_write(rams::kWhiteningFilterWeights[0], 0, std::vector<std::uint8_t>(16, 7), 2));
  const std::array<std::uint8_t, 4> loopback = {1, 0, 0, 127};  // still this host
  send(*build_register_write(registers::kPushDestIp, loopback, 3));
  command(SdlState::PointCloud);
  ASSERT_TRUE(host_.heartbeat_where([](const auto& hb) { return in_state(hb, SdlState::PointCloud); }));
  ASSERT_EQ(sim_->push_dest_ip(), 0x7F000001u);
  // A command taken in (the read after it is answered) but not yet decided,
  // which takes a frame period or more.
  command(SdlState::Idle);
  ASSERT_EQ(clock_seconds(), 1000u);

  sim_->power_cycle(200ms);
  ASSERT_TRUE(eventually([&] { return counter(SimCounter::PowerCycles) == 1; }));
  EXPECT_FALSE(sim_->powered_off());
  // Every heartbeat before the cut read 1000 s or more; the booted clock starts from zero.
  const auto booted = host_.heartbeat_packet_where(
      [](const auto& hb) { return hb.embedded_peaks().timestamp().raw_seconds() < 1000; }, 400);
  ASSERT_TRUE(booted.has_value());
  const auto& booted_heartbeat = std::get<HeartbeatMessage>(booted->message);
  EXPECT_EQ(booted->seq(), first->seq());
  EXPECT_EQ(booted_heartbeat.total_frame_count(), first_heartbeat.total_frame_count());
  EXPECT_EQ(sdl_echo(booted_heartbeat), sdl_echo(first_heartbeat));  // Idle, settings, nothing pending
  EXPECT_EQ(sdl_echo(booted_heartbeat).req_state_byte(), static_cast<std::uint8_t>(SdlState::Idle));
  EXPECT_LT(booted_heartbeat.embedded_peaks().timestamp().raw_seconds(), 5u);
  EXPECT_LT(clock_seconds(), 5u);  // until a host sets it
  EXPECT_TRUE(sim_->written_clock_time().empty());
  EXPECT_EQ(sim_->whitening(0), std::vector<std::uint8_t>(kWhiteningWords, kPowerOnWeight));
  EXPECT_EQ(sim_->push_dest_ip(), 0u);
}

TEST_F(SensorOutage, WithoutPushToTheBootedSensorPushesNowhereUntilAHostTalksToIt) {
  start(false);
  send(build_register_read(registers::kMajorFpgaVersion, 1));
  ASSERT_EQ(reply_seq(), 1);
  ASSERT_TRUE(host_.heartbeat_where([](const auto&) { return true; }));

  sim_->power_cycle(100ms);
  ASSERT_TRUE(eventually([&] { return counter(SimCounter::PowerCycles) == 1; }));
  const auto sent_at_boot = counter(SimCounter::HeartbeatsSent);
  // The booted sensor makes its heartbeats, and sends none of them.
  ASSERT_TRUE(eventually([&] { return sim_->status().frame_count >= 5; }));
  EXPECT_EQ(counter(SimCounter::HeartbeatsSent), sent_at_boot);

  send(build_register_read(registers::kMajorFpgaVersion, 2));
  ASSERT_EQ(reply_seq(), 2);
  EXPECT_TRUE(host_.heartbeat_where([](const auto& hb) { return hb.total_frame_count() >= 5; }));
}

// Control datagrams of every kind go unheard while the sensor is off or cut
// off, and it sends nothing, until the outage ends.
TEST_F(SensorOutage, DuringAnOutageNothingIsSentHeardOrApplied) {
  const struct {
    const char* name;
    void (StelorSim::*begin)(std::chrono::milliseconds);
  } cases[] = {{"power cycle", &StelorSim::power_cycle}, {"blackout", &StelorSim::blackout}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.reset();
    host_ = TestHost();
    start();
    ASSERT_TRUE(host_.heartbeat_where([](const auto&) { return true; }));

    ((*sim_).*c.begin)(std::chrono::minutes(1));
    send(build_register_read(registers::kMajorFpgaVersion, 1));
    send(*build_ram_write(rams::kWhiteningFilterWeights[0], 0, std::vector<std::uint8_t>(16, 7), 2));
    command(SdlState::PointCloud);
    ASSERT_TRUE(eventually([&] { return counter(SimCounter::UnheardDatagrams) == 3; }));
    // What was sent before the outage began, then nothing for a dozen frame periods.
    while (host_.pushed_bytes(0ms)) {
    }
    EXPECT_FALSE(host_.pushed_bytes(300ms).has_value());

    ((*sim_).*c.begin)(0ms);  // ends it at once
    ASSERT_TRUE(eventually([&] { return !sim_->powered_off() && !sim_->blacked_out(); }));
    send(build_register_read(registers::kMajorFpgaVersion, 2));
    EXPECT_EQ(reply_seq(), 2);  // the read during the outage was never answered
    EXPECT_EQ(counter(SimCounter::RegisterReads), 1u);
    EXPECT_EQ(counter(SimCounter::RamWrites), 0u);
    EXPECT_EQ(counter(SimCounter::SdlCommandsReceived), 0u);
    EXPECT_EQ(sim_->whitening(0), std::vector<std::uint8_t>(kWhiteningWords, kPowerOnWeight));
    EXPECT_TRUE(host_.heartbeat_where([](const auto&) { return true; }));  // the stream is back
  }
}

TEST_F(SensorOutage, AReplyStillToBeSentDiesWithThePower) {
  start();
  sim_->delay_next_replies(1, 500ms);
  send(build_register_read(registers::kMajorFpgaVersion, 1));
  ASSERT_TRUE(eventually([&] { return counter(SimCounter::RepliesDelayed) == 1; }));
  sim_->power_cycle(0ms);
  ASSERT_TRUE(eventually([&] { return counter(SimCounter::PowerCycles) == 1; }));
  EXPECT_EQ(counter(SimCounter::SilencedDatagrams), 1u);
  send(build_register_read(registers::kMajorFpgaVersion, 2));
  EXPECT_EQ(reply_seq(), 2);
  EXPECT_FALSE(host_.reply(1s).has_value());  // nor later, when the first was due
}

// A pulled cable: the sensor runs on, so its heartbeats after the blackout
// follow on from those before by as many frames and seqs as the time it
// lasted, on its own clock, holds; nothing is reset.
TEST_F(SensorOutage, ABlackoutLosesTheDatagramsOfItsTimeAndChangesNothingElse) {
  start();
  command(SdlState::Standby);  // not the state it booted in
  auto before = host_.heartbeat_packet_where([](const auto& hb) { return in_state(hb, SdlState::Standby); });
  ASSERT_TRUE(before.has_value());

  sim_->blackout(500ms);
  ASSERT_TRUE(eventually([&] { return counter(SimCounter::Blackouts) == 1; }));
  // Heartbeats arrive in order on loopback: the blackout is the one gap.
  std::optional<StelorUdpPacket> after;
  for (int heartbeats = 0; heartbeats < 200 && !after; ++heartbeats) {
    auto next = host_.heartbeat_packet_where([](const auto&) { return true; });
    ASSERT_TRUE(next.has_value());
    if (next->seq() == static_cast<std::uint16_t>(before->seq() + 1)) {
      before = std::move(next);
    } else {
      after = std::move(next);
    }
  }
  ASSERT_TRUE(after.has_value());
  const auto& last = std::get<HeartbeatMessage>(before->message);
  const auto& resumed = std::get<HeartbeatMessage>(after->message);
  const auto seq_step = static_cast<std::uint16_t>(after->seq() - before->seq());
  EXPECT_GT(seq_step, 1u);
  EXPECT_EQ(seq_step - 1u, counter(SimCounter::SilencedDatagrams));  // made, counted and lost
  EXPECT_EQ(resumed.total_frame_count() - last.total_frame_count(), seq_step);
  EXPECT_EQ(sdl_echo(resumed), sdl_echo(last));

  // 10 frames/s four times faster: a frame every 25 ms of the sensor's clock,
  // which ran on through the blackout. The stream may have been held back
  // (by up to 200 ms at a time) if the sensor's thread fell behind, and the
  // clock ran on meanwhile.
  const auto nanoseconds = [](const HeartbeatMessage& heartbeat) {
    const Timestamp time = heartbeat.embedded_peaks().timestamp();
    return static_cast<std::int64_t>(time.raw_seconds()) * 1'000'000'000 + time.raw_nanoseconds();
  };
  const auto elapsed = std::chrono::nanoseconds(nanoseconds(resumed) - nanoseconds(last));
  EXPECT_GE(elapsed, 300ms);
  const auto frames_time = seq_step * std::chrono::nanoseconds(25ms);
  const auto held_back = std::chrono::duration_cast<std::chrono::nanoseconds>(
      counter(SimCounter::PausedSlots) * std::chrono::duration<double, std::nano>(1e9 / (61000.0 * 4)));
  EXPECT_LE(frames_time, elapsed + 1ms);
  EXPECT_LE(elapsed, frames_time + held_back + 1ms);
}

}  // namespace
}  // namespace quelto::stelor_sim
