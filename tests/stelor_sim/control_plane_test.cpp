/*
 * Drives the simulator's control plane: register and RAM reads and writes sent as UDP datagrams
 * from a TestHost, plus the fault settings that lose or delay replies. The fixture starts a
 * StelorSim on the host's config. Each helper sends one request and waits for its reply, so tests
 * proceed request by request and then check the sim's counters and stored state. Two tests build a
 * ControlPlane and an FpgaClock by hand, without sockets, to check reply size limits and clock
 * drift.
 */
#include "stelor_sim/control_plane.h"

#include <gtest/gtest.h>

#include "stelor_interface_contract/register_catalogue.h"
#include "stelor_sim/fpga_clock.h"
#include "stelor_sim/test_host.h"

namespace quelto::stelor_sim {
namespace {

using namespace stelor_interface_contract;
using testing::TestHost;

std::vector<std::uint8_t> payload_of(const StelorUdpPacket& packet) {
  // std::get throws if the reply is not a ResponseMessage, and the test then fails.
  return std::get<ResponseMessage>(packet.message).payload;
}

class ControlPlaneTest : public ::testing::Test {
 protected:
  void start(SimConfig config) { sim_ = std::move(*StelorSim::start(std::move(config))); }
  void start() { start(host_.sim_config()); }
  void send(const std::vector<std::uint8_t>& datagram) { host_.send(datagram, sim_->control_port()); }
  // Returns the reply payload after checking that it is a response echoing the request's sequence
  // number; returns an empty vector when no reply comes.
  std::vector<std::uint8_t> read(const RegisterDescriptor& reg, std::uint16_t seq) {
    send(build_register_read(reg, seq));
    const auto reply = host_.reply();
    EXPECT_TRUE(reply.has_value());
    if (!reply) return {};
    EXPECT_EQ(reply->opcode, Opcode::ResponseMessage);
    EXPECT_EQ(reply->seq(), seq);
    return payload_of(*reply);
  }
  std::vector<std::uint8_t> read_ram(std::size_t channel, std::uint16_t offset, std::uint16_t count) {
    // Reads `count` words of whitening RAM `channel` from `offset`, under sequence number 7;
    // returns an empty vector when no reply comes.
    send(build_ram_read(rams::kWhiteningFilterWeights[channel], offset, count, 7));
    const auto reply = host_.reply();
    return reply ? payload_of(*reply) : std::vector<std::uint8_t>{};
  }
  std::int64_t read_clock_seconds() {
    const auto value = read(registers::kInternalSysTime, 1);
    EXPECT_EQ(value.size(), 12u);
    // The time is 12 bytes, with the whole seconds as a little-endian u64 at byte 4; -1 marks a
    // reply of the wrong size.
    return value.size() == 12 ? static_cast<std::int64_t>(load_le<std::uint64_t>(value.data() + 4)) : -1;
  }

  TestHost host_;
  std::unique_ptr<StelorSim> sim_;
};

TEST_F(ControlPlaneTest, RegisterReadsCarryTheRequestSeqAndTheValue) {
  SimConfig config = host_.sim_config();
  config.device.fpga_version[0] = 9;
  start(config);
  EXPECT_EQ(read(registers::kMajorFpgaVersion, 0x0102), std::vector<std::uint8_t>{9});
  const auto now_s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The clock starts from wall time, so its seconds come within 2 s of the system clock.
  EXPECT_NEAR(static_cast<double>(read_clock_seconds()), static_cast<double>(now_s), 2.0);
  EXPECT_EQ(sim_->counter(SimCounter::RegisterReads), 2u);
}

TEST_F(ControlPlaneTest, TheClockRestartsFromSetSysTimeAndAddsTheOffset) {
  start();
  EXPECT_TRUE(sim_->written_clock_time().empty());
  EXPECT_TRUE(sim_->written_clock_offset().empty());
  // A 12-byte time whose seconds field, from byte 4, holds 1000, matching the read-back below.
  const std::array<std::uint8_t, 12> thousand_seconds = {0, 0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0};
  send(*build_register_write(registers::kSetSysTime, thousand_seconds, 1));
  EXPECT_EQ(read_clock_seconds(), 1000);

  std::array<std::uint8_t, 12> offset{};
  store_le<std::int64_t>(offset.data(), 5'000'000'000);  // +5 s
  send(*build_register_write(registers::kSysTimeOffset, offset, 2));
  // The offset is added to the time set before, giving 1005.
  EXPECT_EQ(read_clock_seconds(), 1005);

  // store_le writes only the low 8 bytes, so filling first leaves the upper four at 0xFF.
  offset.fill(0xFF);
  store_le<std::int64_t>(offset.data(), -3'000'000'000);  // -3 s, sign-extended to 12 bytes
  send(*build_register_write(registers::kSysTimeOffset, offset, 3));
  // The new offset replaces the old one instead of adding to it: 1000 - 3 = 997.
  EXPECT_EQ(read_clock_seconds(), 997);
  EXPECT_EQ(sim_->counter(SimCounter::RegisterWrites), 3u);
  // The registers read back as the host last wrote them.
  EXPECT_EQ(sim_->written_clock_time(), std::vector<std::uint8_t>(thousand_seconds.begin(), thousand_seconds.end()));
  EXPECT_EQ(sim_->written_clock_offset(), std::vector<std::uint8_t>(offset.begin(), offset.end()));
}

// A read request for `count` words of `width_bits` at `target`, from an
// address no register lives at (it reads as zeros).
std::vector<std::uint8_t> read_request(std::uint8_t target, std::uint16_t width_bits, std::uint16_t count) {
  // Builds a descriptor with the given target and word width, so one helper covers both a register
  // target and the whitening RAM's; the request uses sequence number 9.
  const RamDescriptor ram{"any", "test", 65535, width_bits, target, true};
  return build_ram_read(ram, 0x3000, count, 9);
}

// The largest UDP payload is 65,507 bytes: 13 of packet framing leave 65,494
// bytes of data. A read asking for more cannot be answered in one datagram.
TEST(ControlPlane, AReadWhoseReplyCannotFitOneDatagramIsCountedAndUnanswered) {
  SimConfig config;
  SensorMemory memory;
  SdlFirmware firmware(config.initial_state, config.initial_settings);
  FpgaClock clock(0.0);
  SimCounters counters;
  ScriptedReplyFaults no_script;
  // Built directly, without sockets, so handle returns the reply datagram or nothing, and the test
  // sees the result at once.
  ControlPlane control(config, memory, firmware, clock, counters, no_script);
  const std::uint8_t whitening = rams::kWhiteningFilterWeights[0].ram_id;
  // The cases sit at the limit: 65494 one-byte words fit and one more does not. 32748 16-bit words
  // are 65496 bytes, two over. The widest words times the most words lands far past the limit and
  // must be refused too.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> request;
    std::optional<std::size_t> reply_payload;
  } cases[] = {
      {"register, largest that fits", read_request(1, 8, 65494), 65494},
      {"register, one byte more", read_request(1, 8, 65495), std::nullopt},
      {"register, 16-bit words", read_request(1, 16, 32748), std::nullopt},
      {"register, widest words times most words", read_request(1, 65535, 65535), std::nullopt},
      {"RAM, largest that fits", read_request(whitening, 8, 65494), 65494},
      {"RAM, one word more", read_request(whitening, 8, 65495), std::nullopt},
  };
  std::uint64_t unanswerable = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = control.handle(c.request, std::chrono::steady_clock::now());
    ASSERT_EQ(reply.has_value(), c.reply_payload.has_value());
    if (reply) {
      const auto packet = parse(reply->datagram);
      ASSERT_TRUE(packet.has_value());
      EXPECT_EQ(payload_of(*packet).size(), *c.reply_payload);
    } else {
      ++unanswerable;
    }
    // The counter is checked after every case, so each refusal must add exactly one and each
    // answer none.
    EXPECT_EQ(counters.get(SimCounter::OversizedReads), unanswerable);
  }
}

TEST(FpgaClock, DriftsAgainstTheMonotonicClock) {
  FpgaClock clock(100.0);  // 100 ppm fast
  const auto start = std::chrono::steady_clock::now();
  clock.set_time(Timestamp(50, 0).bytes, start);
  EXPECT_EQ(clock.time_at(start).raw_seconds(), 50u);
  const auto later = clock.time_at(start + std::chrono::seconds(10));
  EXPECT_EQ(later.raw_seconds(), 60u);
  // 10 s at 100 ppm fast gains 1 ms (1,000,000 ns) on top of the 10 s.
  EXPECT_EQ(later.raw_nanoseconds(), 1'000'000u);  // 10 s x 100 ppm
}

TEST(FpgaClock, APowerOnRunsFromZeroWithoutTheOffset) {
  FpgaClock clock(100.0);
  const auto start = std::chrono::steady_clock::now();
  // Time and offset are set first, so the power-on can be seen to clear both.
  clock.set_time(Timestamp(50, 0).bytes, start);
  std::array<std::uint8_t, 12> offset{};
  store_le<std::int64_t>(offset.data(), 5'000'000'000);
  clock.set_offset(offset);
  const auto boot = start + std::chrono::seconds(3);
  clock.power_on(boot);
  // At boot the time reads zero, and ten seconds later it shows 10 s, not 15: the +5 s offset is
  // gone.
  EXPECT_EQ(clock.time_at(boot), Timestamp());
  const auto later = clock.time_at(boot + std::chrono::seconds(10));
  EXPECT_EQ(later.raw_seconds(), 10u);
  EXPECT_EQ(later.raw_nanoseconds(), 1'000'000u);  // the drift runs on
}

TEST_F(ControlPlaneTest, WhiteningRamsStartAtOneHundredAndReadBackWhatWasWritten) {
  start();
  // Every word of a whitening RAM starts at 100, as the untouched RAM 2 confirms in full below.
  EXPECT_EQ(read_ram(0, 0, 16), std::vector<std::uint8_t>(16, 100));

  std::vector<std::uint8_t> words(1459);
  // Values i % 251 vary along the 1459 words, so a shifted or partial write would not match.
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint8_t>(i % 251);
  send(*build_ram_write(rams::kWhiteningFilterWeights[3], 1459, words, 5));
  EXPECT_EQ(read_ram(3, 1459, 1459), words);
  // A read past the end answers zeros for the missing words.
  const auto tail = read_ram(3, 4090, 10);
  // 4090 + 10 runs past the 4096-word RAM. Words 4090 to 4095 come back, and index 5 is word 4095,
  // still 100 because the write ended at 2917; the last four are zeros.
  ASSERT_EQ(tail.size(), 10u);
  EXPECT_EQ(tail[5], 100);
  EXPECT_EQ(tail[6], 0);

  const auto mask = sim_->whitening(3);
  EXPECT_TRUE(std::equal(words.begin(), words.end(), mask.begin() + 1459));
  EXPECT_EQ(mask[0], 100);
  EXPECT_EQ(sim_->whitening(2), std::vector<std::uint8_t>(4096, 100));
  EXPECT_EQ(sim_->counter(SimCounter::RamWrites), 1u);
  // Three reads: the first 16 words, the written block and the tail.
  EXPECT_EQ(sim_->counter(SimCounter::RamReads), 3u);
}

TEST_F(ControlPlaneTest, PushDestinationIsStoredAsWritten) {
  start();
  const std::array<std::uint8_t, 4> group = {0x54, 0x30, 0xFF, 0xEF};  // 239.255.48.84
  send(*build_register_write(registers::kPushDestIp, group, 1));
  read(registers::kMajorFpgaVersion, 2);  // answered after the write was applied
  // The four bytes are read as a little-endian u32.
  EXPECT_EQ(sim_->push_dest_ip(), 0xEFFF3054u);
}

TEST_F(ControlPlaneTest, UnparsableDatagramsAreCountedAndIgnored) {
  start();
  send({0x01, 0x02, 0x03});                          // too short
  send({0x0E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // no opcode 14
  // A valid read is still answered after both, so bad datagrams do not stop the control plane.
  EXPECT_EQ(read(registers::kMajorFpgaVersion, 3).size(), 1u);
  EXPECT_EQ(sim_->counter(SimCounter::UnparsableDatagrams), 2u);
}

TEST_F(ControlPlaneTest, ReplyFaultsLoseOrDelayReads) {
  SimConfig config = host_.sim_config();
  config.faults.reply_loss = 1.0;
  start(config);
  send(build_register_read(registers::kMajorFpgaVersion, 1));
  // With reply_loss 1.0 every reply is dropped; 300 ms leaves time for one to have come.
  EXPECT_FALSE(host_.reply(std::chrono::milliseconds(300)).has_value());
  EXPECT_EQ(sim_->counter(SimCounter::RepliesLost), 1u);
}

TEST_F(ControlPlaneTest, ScriptedFaultsLoseThenDelayTheNextReplies) {
  start();
  // Scripted faults act on the next replies in order: two are lost, so only seq 3 arrives.
  sim_->lose_next_replies(2);
  for (std::uint16_t seq : {1, 2, 3}) send(build_register_read(registers::kMajorFpgaVersion, seq));
  auto reply = host_.reply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->seq(), 3);
  EXPECT_EQ(sim_->counter(SimCounter::RepliesLost), 2u);

  // Only one reply is held for 300 ms, so seq 4 is delayed and seq 5 goes out at once.
  sim_->delay_next_replies(1, std::chrono::milliseconds(300));
  for (std::uint16_t seq : {4, 5}) send(build_register_read(registers::kMajorFpgaVersion, seq));
  reply = host_.reply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->seq(), 5);  // overtakes the delayed one
  reply = host_.reply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->seq(), 4);
  EXPECT_EQ(sim_->counter(SimCounter::RepliesDelayed), 1u);
}

TEST_F(ControlPlaneTest, DelayedRepliesArriveLate) {
  SimConfig config = host_.sim_config();
  config.faults.reply_delay_probability = 1.0;
  config.faults.reply_delay = std::chrono::milliseconds(400);
  start(config);
  send(build_register_read(registers::kMajorFpgaVersion, 4));
  // Nothing within the host's 50 ms reply window (and well beyond) ...
  EXPECT_FALSE(host_.reply(std::chrono::milliseconds(150)).has_value());
  // ... but it does come.
  const auto reply = host_.reply(std::chrono::seconds(3));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->seq(), 4);
  EXPECT_EQ(sim_->counter(SimCounter::RepliesDelayed), 1u);
}

}  // namespace
}  // namespace quelto::stelor_sim
