#pragma once
// The stream receiver's statistics: lock-free counters its task writes and
// any thread reads, and the report and summary made from them.

#include <atomic>
#include <cstdint>

namespace quelto::stelor_receiver {

// Per message kind: arrivals in sequence, after a gap or late; sequence
// numbers skipped and not arrived since; repeats; and how many of the
// arrivals came late (behind a later number).
struct KindCounters {
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> duplicates{0};
  std::atomic<std::uint64_t> reordered{0};
};

struct ReceiverCounters {
  KindCounters peaks;
  KindCounters heartbeats;
  // Messages in batches discarded because the pipeline's channel was full.
  std::atomic<std::uint64_t> backpressure_drops{0};
  // Datagrams refused because they did not come from the sensor.
  std::atomic<std::uint64_t> foreign_datagrams{0};
  // Datagrams that carried no stream message: refused by the packet parser
  // or damaged on the way (see ReceiveLoop); and well-formed packets of a
  // kind the stream does not carry.
  std::atomic<std::uint64_t> unparsable_datagrams{0};
  std::atomic<std::uint64_t> other_datagrams{0};
};

struct StelorReceiverDropsReport {
  std::uint64_t peaks_received = 0;
  std::uint64_t peaks_dropped = 0;
  std::uint64_t peaks_duplicates = 0;
  std::uint64_t backpressure_drops = 0;
  std::uint64_t heartbeats_received = 0;
  std::uint64_t heartbeats_dropped = 0;
  std::uint64_t heartbeats_duplicates = 0;
  std::uint64_t peaks_reordered = 0;
  std::uint64_t heartbeats_reordered = 0;
  std::uint64_t foreign_datagrams = 0;
  std::uint64_t unparsable_datagrams = 0;
  std::uint64_t other_datagrams = 0;
  // dropped / (received + dropped); 0 before anything was received.
  float peaks_drop_rate = 0;
  float heartbeats_drop_rate = 0;
};

StelorReceiverDropsReport drops_report_of(const ReceiverCounters& counters);
// Totals at info; each kind of loss at warn when non-zero, else an info line
// saying there was none; late arrivals, unparsable datagrams and datagrams of
// other kinds at warn, only when there were some.
void log_summary(const StelorReceiverDropsReport& report);

}  // namespace quelto::stelor_receiver
