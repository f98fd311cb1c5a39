#include "stelor_sim/push_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ranges>
#include <tuple>

#include "stelor_interface_contract/register_catalogue.h"
#include "stelor_sim/test_host.h"
#include "support/network_namespace.h"
#include "udp_base/udp_receiver.h"

namespace quelto::stelor_sim {
namespace {

using namespace stelor_interface_contract;
using testing::sdl_echo;
using testing::TestHost;

// A sensor streaming from power-on, straight to the host.
SimConfig streaming_config(const TestHost& host, float fps = 10.0f) {
  SimConfig config = host.sim_config();
  config.initial_state = SdlState::PointCloud;
  EXPECT_TRUE(
      config.initial_settings.configure(SdlState::PointCloud, SdlRampLength::V16_384us, fps, 45.0f, 0.0f, 6.0f));
  config.push_to = fmt::format("127.0.0.1:{}", host.data_port());
  return config;
}

// A stream driven slot by slot, without sockets, at the real line rate.
class DirectStream {
 public:
  DirectStream(SdlState state, const SdlCommand& settings) : config_(with(state, settings)) {}

  // Produces every slot before `end_slot`.
  std::vector<PushedDatagram> produce_until(std::uint64_t end_slot) {
    std::vector<PushedDatagram> out;
    while (stream_.next_slot() < end_slot) stream_.produce(end_slot, out.size() + 64, out);
    return out;
  }
  std::uint64_t frames_started() const { return counters_.get(SimCounter::FramesStarted); }
  std::uint64_t counter(SimCounter counter) const { return counters_.get(counter); }
  PushStream& stream() { return stream_; }
  void restart_frame_counter() { stream_.restart_frame_counter(); }

 private:
  static SimConfig with(SdlState state, const SdlCommand& settings) {
    SimConfig config;
    config.initial_state = state;
    config.initial_settings = settings;
    return config;
  }

  SimConfig config_;
  SdlFirmware firmware_{config_.initial_state, config_.initial_settings};
  SensorMemory memory_;
  FpgaClock clock_{0.0};
  SimCounters counters_;
  PushStream stream_{config_, firmware_, memory_, clock_, counters_, std::chrono::steady_clock::now()};
};

std::vector<std::uint64_t> heartbeat_frame_counts(const std::vector<PushedDatagram>& datagrams) {
  std::vector<std::uint64_t> counts;
  for (const PushedDatagram& datagram : datagrams) {
    if (datagram.opcode != Opcode::HeartbeatMessage) continue;
    const auto packet = parse(datagram.view());
    if (packet) counts.push_back(std::get<HeartbeatMessage>(packet->message).total_frame_count());
  }
  return counts;
}

SdlCommand swept_settings(SdlState state) {
  SdlCommand settings;
  EXPECT_TRUE(settings.configure(state, SdlRampLength::V16_384us, 10.0f, 45.0f, 0.0f, 6.0f));
  return settings;
}

// A host confirms a command by the next new heartbeat, in whatever state the
// sensor is: every heartbeat of a frame period counts a frame.
TEST(PushStream, EveryHeartbeatAdvancesTheFrameCounterInEveryState) {
  for (const SdlState state :
       {SdlState::Standby, SdlState::WarmUp, SdlState::Idle, SdlState::CoolDown, SdlState::PointCloud}) {
    SCOPED_TRACE(name(state));
    DirectStream stream(state, swept_settings(state));
    const auto counts = heartbeat_frame_counts(stream.produce_until(5 * 6100 + 1));  // five 10 fps periods
    ASSERT_EQ(counts.size(), 6u);
    for (std::size_t i = 1; i < counts.size(); ++i) EXPECT_EQ(counts[i], counts[i - 1] + 1);
  }
}

std::size_t count_of(const std::vector<PushedDatagram>& datagrams, Opcode kind) {
  return static_cast<std::size_t>(
      std::ranges::count_if(datagrams, [&](const PushedDatagram& datagram) { return datagram.opcode == kind; }));
}

// Faults switched while the stream runs, as a test of a host's recovery does.
TEST(PushStream, FaultsSwitchedAtRunTimeActFromTheNextDatagram) {
  DirectStream direct(SdlState::PointCloud, swept_settings(SdlState::PointCloud));
  const std::uint64_t period = 6100;  // slots of a 10 fps frame period
  const auto clean = direct.produce_until(period);
  ASSERT_GT(count_of(clean, Opcode::PeaksMessage), 5000u);

  direct.stream().set_datagram_faults(DatagramFaults{.loss = 1.0}, DatagramFaults{});
  direct.stream().set_heartbeats_enabled(false);
  const auto faulty = direct.produce_until(4 * period);
  EXPECT_EQ(count_of(faulty, Opcode::PeaksMessage), 0u);
  EXPECT_EQ(count_of(faulty, Opcode::HeartbeatMessage), 0u);
  EXPECT_EQ(direct.counter(SimCounter::HeartbeatsWithheld), 3u);
  // Without heartbeats every ramp travels as peaks, and each is lost.
  EXPECT_EQ(direct.counter(SimCounter::DatagramsLost), 3 * (count_of(clean, Opcode::PeaksMessage) + 1));

  direct.stream().set_datagram_faults(DatagramFaults{}, DatagramFaults{});
  direct.stream().set_heartbeats_enabled(true);
  const auto recovered = direct.produce_until(5 * period);
  EXPECT_EQ(count_of(recovered, Opcode::PeaksMessage), count_of(clean, Opcode::PeaksMessage));
  EXPECT_EQ(count_of(recovered, Opcode::HeartbeatMessage), 1u);
  EXPECT_EQ(direct.counter(SimCounter::HeartbeatsWithheld), 3u);
}

// The firmware fixes the static line's rate at 900 lines per second, although
// 61,000 ramp slots do not divide into 900 whole frames.
TEST(PushStream, AStaticLineRunsAtExactly900FramesPerSecond) {
  DirectStream stream(SdlState::PointCloud,
                      *SdlCommand::linescan(SdlState::PointCloud, SdlRampLength::V16_384us, 0.0f, 6.0f));
  const auto one_second = stream.produce_until(61000);
  EXPECT_EQ(stream.frames_started(), 900u);
  EXPECT_EQ(heartbeat_frame_counts(one_second).size(), 900u);
  // Every frame still holds its 64 ramps: the heartbeat carries ramp 0.
  EXPECT_EQ(one_second.size(), 900u * 64u);
  stream.produce_until(9 * 61000);
  EXPECT_EQ(stream.frames_started(), 8100u);
}

TEST(PushStream, WithoutHeartbeatsRampZeroTravelsAsPeaks) {
  TestHost host;
  auto sim = std::move(*StelorSim::start(streaming_config(host)));
  ASSERT_TRUE(host.heartbeat_where([](const auto&) { return true; }));
  sim->set_heartbeats_enabled(false);
  bool ramp_zero_seen = false;
  std::size_t peaks_after = 0;
  while (peaks_after < 3 * 5792) {
    const auto packet = host.pushed();
    ASSERT_TRUE(packet.has_value());
    if (const auto* peaks = std::get_if<PeaksMessage>(&packet->message)) {
      ramp_zero_seen = ramp_zero_seen || peaks->ramp_counter() == 0;
      if (ramp_zero_seen) ++peaks_after;
    } else {
      ASSERT_FALSE(ramp_zero_seen) << "a heartbeat after they were stopped";
    }
  }
  sim->set_heartbeats_enabled(true);
  EXPECT_TRUE(host.heartbeat_where([](const auto&) { return true; }));
}

TEST(PushStream, ARestartCountsFramesFromOneAgain) {
  DirectStream stream(SdlState::PointCloud, swept_settings(SdlState::PointCloud));
  const auto before = heartbeat_frame_counts(stream.produce_until(3 * 6100 + 1));  // three 10 fps periods
  ASSERT_EQ(before.size(), 4u);
  stream.restart_frame_counter();
  const auto after = heartbeat_frame_counts(stream.produce_until(6 * 6100 + 1));
  EXPECT_EQ(after, (std::vector<std::uint64_t>{1, 2, 3}));
}

// What a host tells a fresh stream by: each datagram's kind and seq, and
// each heartbeat's frame counter.
std::vector<std::tuple<Opcode, std::uint16_t, std::uint64_t>> stream_marks(
    const std::vector<PushedDatagram>& datagrams) {
  std::vector<std::tuple<Opcode, std::uint16_t, std::uint64_t>> marks;
  for (const PushedDatagram& datagram : datagrams) {
    const auto packet = parse(datagram.view());
    if (!packet) continue;
    const auto* heartbeat = std::get_if<HeartbeatMessage>(&packet->message);
    marks.emplace_back(datagram.opcode, packet->seq(), heartbeat ? heartbeat->total_frame_count() : 0);
  }
  return marks;
}

TEST(PushStream, APowerOnStartsAgainAsTheFirstBootDid) {
  DirectStream direct(SdlState::PointCloud, swept_settings(SdlState::PointCloud));
  const std::uint64_t two_periods = 2 * 6100 + 1;
  const auto first_boot = stream_marks(direct.produce_until(two_periods));
  ASSERT_EQ(std::ranges::count(first_boot | std::views::elements<0>, Opcode::HeartbeatMessage), 3);
  // Neither a heartbeat held back nor a restart asked for survives a boot.
  direct.stream().set_datagram_faults(DatagramFaults{}, DatagramFaults{.reorder = 1.0});
  direct.produce_until(5 * 6100 + 1);  // the last heartbeat held back
  direct.stream().set_datagram_faults(DatagramFaults{}, DatagramFaults{});
  direct.restart_frame_counter();
  direct.stream().power_on(std::chrono::steady_clock::now());
  EXPECT_EQ(direct.stream().next_slot(), 0u);
  EXPECT_EQ(stream_marks(direct.produce_until(two_periods)), first_boot);
}

// Over the sockets, where a busy host may lose datagrams: a restart after
// twenty frames shows in any of the nineteen heartbeats that follow it.
TEST(PushStream, ARestartSendsTheFrameCounterBackwards) {
  TestHost host;
  auto sim = std::move(*StelorSim::start(streaming_config(host)));
  constexpr std::uint64_t kRunning = 20;
  ASSERT_TRUE(host.heartbeat_where([](const auto& hb) { return hb.total_frame_count() >= kRunning; }));
  sim->restart_stream();
  EXPECT_TRUE(host.heartbeat_where([](const auto& hb) { return hb.total_frame_count() < kRunning; }));
}

TEST(PushStream, ALateAnnouncementSendsNewRampsBeforeTheirHeartbeat) {
  TestHost host;
  SimConfig config = streaming_config(host, 20.0f);  // 2720 ramps per frame
  config.faults.late_announce_ramps = 3000;
  auto sim = std::move(*StelorSim::start(config));
  SdlCommand longer;
  ASSERT_TRUE(longer.configure(SdlState::PointCloud, SdlRampLength::V16_384us, 10.0f, 45.0f, 0.0f, 6.0f));
  host.send(build_sdl_command_packet(longer, 1), sim->control_port());

  ASSERT_TRUE(host.heartbeat_where([](const auto& hb) { return sdl_echo(hb).msg_status_byte() == 1; }));
  // From here the heartbeats still announce 20 fps until the one that is late.
  std::uint16_t highest_before_announcement = 0;
  for (;;) {
    const auto packet = host.pushed();
    ASSERT_TRUE(packet.has_value());
    if (const auto* peaks = std::get_if<PeaksMessage>(&packet->message)) {
      highest_before_announcement = std::max(highest_before_announcement, peaks->ramp_counter());
      continue;
    }
    const auto& heartbeat = std::get<HeartbeatMessage>(packet->message);
    if (sdl_echo(heartbeat).frame_rate_code() == 20) {
      EXPECT_EQ(sdl_echo(heartbeat).msg_status_byte(), 3);
      EXPECT_EQ(heartbeat.embedded_peaks().ramp_counter(), 3000);
      break;
    }
  }
  EXPECT_EQ(highest_before_announcement, 2999);
  EXPECT_EQ(sim->counter(SimCounter::LateAnnouncements), 1u);
}

TEST(PushStream, ACoveredWindowShowsNoiseShapedByTheMaskInRam) {
  TestHost host;
  SimConfig config = streaming_config(host);
  config.scene.covered_window = true;
  auto sim = std::move(*StelorSim::start(config));
  // The mean peak magnitude per channel over 2000 ramps stamped after
  // `since`. Ramps are told apart by their time, not by draining the
  // socket: a slow host never sees the socket empty.
  const auto mean_magnitudes = [&](const Timestamp& since) {
    std::array<double, 8> sums{};
    for (int ramps = 0; ramps < 2000;) {
      const auto packet = host.pushed();
      if (!packet) break;
      const auto* peaks = std::get_if<PeaksMessage>(&packet->message);
      if (!peaks) continue;
      const Timestamp time = peaks->timestamp();
      if (std::pair(time.raw_seconds(), time.raw_nanoseconds()) <=
          std::pair(since.raw_seconds(), since.raw_nanoseconds())) {
        continue;
      }
      ++ramps;
      for (std::size_t channel = 0; channel < 8; ++channel) {
        EXPECT_GE(peaks->peak(channel).noise_code, 1024);
        sums[channel] += peaks->peak(channel).mag_peak / 2000.0;
      }
    }
    return sums;
  };
  const auto before = mean_magnitudes(Timestamp());
  const std::vector<std::uint8_t> tenth(1459, 10);
  for (std::uint16_t offset : {0, 1459, 2918}) {
    const std::size_t count = std::min<std::size_t>(1459, 4096 - offset);
    host.send(*build_ram_write(rams::kWhiteningFilterWeights[0], offset, std::span(tenth).first(count), 1),
              sim->control_port());
  }
  // The sensor takes its control datagrams in order: the clock it reads
  // after the writes is later than every ramp made before them.
  host.send(build_register_read(registers::kInternalSysTime, 2), sim->control_port());
  const auto reply = host.reply();
  ASSERT_TRUE(reply.has_value());
  const auto* clock = std::get_if<ResponseMessage>(&reply->message);
  ASSERT_TRUE(clock != nullptr && clock->payload.size() == Timestamp::kSize);
  Timestamp written;
  written.assign(clock->payload);
  const auto after = mean_magnitudes(written);
  EXPECT_NEAR(after[0] / before[0], 0.1, 0.02);
  EXPECT_NEAR(after[1] / before[1], 1.0, 0.1);
}

TEST(PushStream, AMulticastPushDestinationReachesTheGroup) {
  if (const auto why = enter_private_network()) GTEST_SKIP() << *why;
  auto receiver = udp_base::UdpReceiver::create(
      udp_base::MulticastReceiverConfig::with_interface("0.0.0.0:0", "239.255.48.84", "127.0.0.1"));
  ASSERT_TRUE(receiver.has_value()) << receiver.error().to_string();
  TestHost host;
  SimConfig config = streaming_config(host);
  config.push_to.reset();
  config.data_port = ntohs(receiver->local_address()->sin_port);
  auto sim = std::move(*StelorSim::start(config));
  const std::array<std::uint8_t, 4> group = {0x54, 0x30, 0xFF, 0xEF};
  host.send(*build_register_write(registers::kPushDestIp, group, 1), sim->control_port());

  std::array<std::uint8_t, 512> buffer{};
  const auto received = receiver->receive(buffer);
  ASSERT_TRUE(received.has_value());
  const auto packet = parse(std::span(buffer).first(*received));
  ASSERT_TRUE(packet.has_value());
  EXPECT_TRUE(packet->opcode == Opcode::PeaksMessage || packet->opcode == Opcode::HeartbeatMessage);
}

}  // namespace
}  // namespace quelto::stelor_sim
