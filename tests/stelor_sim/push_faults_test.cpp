/*
 * Exercises PushFaults, the filter that each pushed datagram goes through on its way out. Every
 * pass call takes one datagram and appends what survives to an output vector. That can be nothing
 * when it is lost, two copies when duplicated, a delayed release when reordered, or a copy with
 * one byte changed when corrupted. Rates are set per kind in FaultConfig, and every fault is
 * tallied in a shared SimCounters. The tests also cover switching rates with set, dropping the
 * held datagram with forget_held, and determinism under a seed.
 */
#include "stelor_sim/push_faults.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "stelor_interface_contract/byte_image.h"

namespace quelto::stelor_sim {
namespace {

using stelor_interface_contract::Opcode;

PushedDatagram numbered(Opcode kind, std::uint16_t seq) {
  PushedDatagram datagram;
  // Heartbeats and peaks get payloads of different lengths, filled with one constant byte, so any
  // change made by corruption stands out.
  const std::vector<std::uint8_t> payload(kind == Opcode::HeartbeatMessage ? 280 : 147, 0x5A);
  datagram.encode(kind, seq, payload);
  return datagram;
}

std::uint16_t seq_of(const PushedDatagram& datagram) {
  // The seq is read as a little-endian 16-bit value starting at the second byte, where encode is
  // expected to have put it.
  return stelor_interface_contract::load_le<std::uint16_t>(datagram.bytes.data() + 1);
}

// The sequence numbers `faults` lets through for `count` peaks datagrams.
std::vector<std::uint16_t> pass_peaks(PushFaults& faults, int count) {
  std::vector<PushedDatagram> out;
  for (int i = 0; i < count; ++i) faults.pass(numbered(Opcode::PeaksMessage, static_cast<std::uint16_t>(i)), out);
  std::vector<std::uint16_t> seqs;
  for (const auto& datagram : out) seqs.push_back(seq_of(datagram));
  return seqs;
}

TEST(PushFaults, LossDropsTheGivenShareOfItsKindOnly) {
  FaultConfig config;
  config.peaks.loss = 0.2;
  SimCounters counters;
  PushFaults faults(config, counters);
  const auto seqs = pass_peaks(faults, 10000);
  // Of 10000 peaks at a loss of 0.2, about 2000 should go, within 200, and the counter must match
  // the shortfall exactly.
  EXPECT_NEAR(static_cast<double>(10000 - seqs.size()), 2000.0, 200.0);
  EXPECT_EQ(counters.get(SimCounter::DatagramsLost), 10000 - seqs.size());
  // Loss alone never reorders what it lets through.
  EXPECT_TRUE(std::ranges::is_sorted(seqs));

  std::vector<PushedDatagram> out;
  // Only peaks have faults configured, so all 100 heartbeats pass untouched.
  for (int i = 0; i < 100; ++i) faults.pass(numbered(Opcode::HeartbeatMessage, static_cast<std::uint16_t>(i)), out);
  EXPECT_EQ(out.size(), 100u);
}

TEST(PushFaults, DuplicateReorderAndCorruptDoWhatTheySay) {
  // The counters are shared by all three blocks, so the totals checked at the end add up across
  // them.
  SimCounters counters;
  {
    FaultConfig config;
    config.peaks.duplicate = 1.0;
    PushFaults faults(config, counters);
    EXPECT_EQ(pass_peaks(faults, 3), (std::vector<std::uint16_t>{0, 0, 1, 1, 2, 2}));
  }
  {
    FaultConfig config;
    config.peaks.reorder = 1.0;
    PushFaults faults(config, counters);
    // Reorder holds each datagram until the next one has gone out. Seq 0 is held and released
    // after 1, then 2 after 3, giving 1,0,3,2 and two reorders.
    EXPECT_EQ(pass_peaks(faults, 4), (std::vector<std::uint16_t>{1, 0, 3, 2}));
  }
  {
    FaultConfig config;
    config.heartbeats.corrupt = 1.0;
    PushFaults faults(config, counters);
    const PushedDatagram original = numbered(Opcode::HeartbeatMessage, 9);
    std::vector<PushedDatagram> out;
    for (int i = 0; i < 50; ++i) faults.pass(original, out);
    for (const auto& corrupted : out) {
      int differing = 0;
      // Each corrupted copy differs from the original in exactly one byte.
      for (std::size_t i = 0; i < original.size; ++i) differing += corrupted.bytes[i] != original.bytes[i];
      EXPECT_EQ(differing, 1);
      // The trailer is never the corrupted byte: it still belongs to the original.
      EXPECT_EQ(corrupted.bytes[original.size - 1], original.bytes[original.size - 1]);
    }
  }
  EXPECT_EQ(counters.get(SimCounter::DatagramsDuplicated), 3u);
  EXPECT_EQ(counters.get(SimCounter::DatagramsReordered), 2u);
  EXPECT_EQ(counters.get(SimCounter::DatagramsCorrupted), 50u);
}

TEST(PushFaults, NewFaultsTakeOverAtTheNextDatagramAndReleaseTheOneHeldBack) {
  SimCounters counters;
  FaultConfig config;
  config.peaks.reorder = 1.0;
  PushFaults faults(config, counters);
  std::vector<PushedDatagram> out;
  const auto pass = [&](std::uint16_t seq) { faults.pass(numbered(Opcode::PeaksMessage, seq), out); };
  // Seqs 3 and 4 pass cleanly, with the held 2 released right after 3. Seqs 5 and 6 are both lost
  // under loss 1.0, and 7 passes cleanly. That gives 1,0,3,2,4,7, with two reorders and two
  // losses.
  for (std::uint16_t seq : {0, 1, 2}) pass(seq);  // 2 is held back
  faults.set(DatagramFaults{}, DatagramFaults{});
  for (std::uint16_t seq : {3, 4}) pass(seq);
  faults.set(DatagramFaults{.loss = 1.0}, DatagramFaults{});
  for (std::uint16_t seq : {5, 6}) pass(seq);
  faults.set(DatagramFaults{}, DatagramFaults{});
  pass(7);
  std::vector<std::uint16_t> seqs;
  for (const auto& datagram : out) seqs.push_back(seq_of(datagram));
  EXPECT_EQ(seqs, (std::vector<std::uint16_t>{1, 0, 3, 2, 4, 7}));
  EXPECT_EQ(counters.get(SimCounter::DatagramsReordered), 2u);
  EXPECT_EQ(counters.get(SimCounter::DatagramsLost), 2u);
}

TEST(PushFaults, ADatagramHeldBackIsForgottenWithThePower) {
  SimCounters counters;
  FaultConfig config;
  config.peaks.reorder = 1.0;
  PushFaults faults(config, counters);
  // This yields 1,0 with seq 2 held. forget_held drops 2, so the clean pass that follows emits
  // only the new 0.
  std::vector<std::uint16_t> seqs = pass_peaks(faults, 3);  // 2 is held back
  faults.forget_held();
  faults.set(DatagramFaults{}, DatagramFaults{});
  std::vector<PushedDatagram> out;
  faults.pass(numbered(Opcode::PeaksMessage, 0), out);
  for (const auto& datagram : out) seqs.push_back(seq_of(datagram));
  EXPECT_EQ(seqs, (std::vector<std::uint16_t>{1, 0, 0}));
}

TEST(PushFaults, TheSeedDecidesEverything) {
  const auto run = [](std::uint64_t seed) {
    FaultConfig config;
    config.peaks = {0.1, 0.05, 0.05, 0.0};
    config.seed = seed;
    SimCounters counters;
    PushFaults faults(config, counters);
    return pass_peaks(faults, 2000);
  };
  // Identical seeds must give identical surviving seqs over 2000 peaks with mixed fault rates, and
  // a different seed a different outcome.
  EXPECT_EQ(run(7), run(7));
  EXPECT_NE(run(7), run(8));
}

}  // namespace
}  // namespace quelto::stelor_sim
