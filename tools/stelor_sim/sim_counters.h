#pragma once
// What a software sensor has done, counted for tests and the summary line.
// Written by the sensor's thread, read from any thread.

#include <array>
#include <atomic>
#include <cstdint>

namespace quelto::stelor_sim {

enum class SimCounter : std::size_t {
  PeaksSent,
  HeartbeatsSent,
  RepliesSent,
  SdlCommandsReceived,
  SdlCommandsApplied,
  SdlCommandsRejected,
  RegisterReads,
  RegisterWrites,
  RamReads,
  RamWrites,
  UnparsableDatagrams,  // control datagrams the packet parser refused
  IgnoredDatagrams,     // parsed, but nothing a sensor answers or applies
  OversizedReads,       // reads whose reply would not fit one datagram: unanswered
  DatagramsLost,        // pushed datagrams dropped by the loss fault
  DatagramsDuplicated,
  DatagramsReordered,
  DatagramsCorrupted,
  RepliesLost,
  RepliesDelayed,
  FramesStarted,
  // Frame periods whose heartbeat was not sent because heartbeats were stopped.
  HeartbeatsWithheld,
  // Heartbeats that announced a new frame length only after ramps of the
  // new frame had gone out.
  LateAnnouncements,
  // Ramp slots by which the stream was held back after the sensor's thread
  // fell far behind: it pauses rather than bursting to catch up.
  PausedSlots,
  // Field outages: boots after a power cut, and blackouts, as each ends.
  PowerCycles,
  Blackouts,
  // Control datagrams that arrived during an outage, dropped unread.
  UnheardDatagrams,
  // Datagrams due to go out during an outage and never sent: the stream made
  // during a blackout, and delayed replies that fell due in either.
  SilencedDatagrams,
  Count,
};

using SimCounterValues = std::array<std::uint64_t, static_cast<std::size_t>(SimCounter::Count)>;

class SimCounters {
 public:
  void add(SimCounter counter, std::uint64_t amount = 1) {
    values_[index(counter)].fetch_add(amount, std::memory_order_relaxed);
  }
  std::uint64_t get(SimCounter counter) const { return values_[index(counter)].load(std::memory_order_relaxed); }
  SimCounterValues snapshot() const {
    SimCounterValues values{};
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = values_[i].load(std::memory_order_relaxed);
    return values;
  }

  static constexpr std::size_t index(SimCounter counter) { return static_cast<std::size_t>(counter); }

 private:
  std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(SimCounter::Count)> values_{};
};

}  // namespace quelto::stelor_sim
