/*
 * Turns the receiver's atomic counters into a plain report and logs a summary of it.
 * drops_report_of loads each counter separately with relaxed order, so the report is not one
 * instant: a counter may advance between two loads while the receiving task runs. Each kind's drop
 * rate is then derived from the received and dropped values already loaded, so a rate always
 * matches the counts printed next to it. log_summary reads only the report and never touches the
 * atomics.
 */
#include "stelor_receiver/receiver_counters.h"

#include "logging_utils/log.h"

namespace quelto::stelor_receiver {
namespace {

// The rate is taken over all the numbers the sequence covered, received plus dropped. For example,
// 990 received and 10 dropped give 0.01. Nothing received gives 0 whatever dropped holds.
float drop_rate(std::uint64_t received, std::uint64_t dropped) {
  if (received == 0) return 0.0f;
  return static_cast<float>(dropped) / static_cast<float>(received + dropped);
}

void log_losses(const char* kind, std::uint64_t received, std::uint64_t dropped, std::uint64_t duplicates,
                std::uint64_t reordered, float rate) {
  if (dropped > 0) {
    // Nine decimal places keep a rare loss visible. One loss in 100 million messages prints as
    // 0.000001000% rather than rounding to zero.
    QLOG_WARN("{} dropped (UDP): {} / {} [{:.9f}%]", kind, dropped, received + dropped, rate * 100.0f);
  } else {
    QLOG_INFO("No {} UDP drops", kind);
  }
  if (duplicates > 0) {
    QLOG_WARN("{} duplicates: {}", kind, duplicates);
  } else {
    QLOG_INFO("No {} duplicates", kind);
  }
  // Unlike drops and duplicates, late arrivals get no info line when there were none.
  if (reordered > 0) QLOG_WARN("{} reordered (arrived late): {}", kind, reordered);
}

}  // namespace

StelorReceiverDropsReport drops_report_of(const ReceiverCounters& counters) {
  StelorReceiverDropsReport report;
  // Relaxed loads suffice because each field is only a count. Nothing else is read in an order
  // that depends on them.
  report.peaks_received = counters.peaks.received.load(std::memory_order_relaxed);
  report.peaks_dropped = counters.peaks.dropped.load(std::memory_order_relaxed);
  report.peaks_duplicates = counters.peaks.duplicates.load(std::memory_order_relaxed);
  report.backpressure_drops = counters.backpressure_drops.load(std::memory_order_relaxed);
  report.heartbeats_received = counters.heartbeats.received.load(std::memory_order_relaxed);
  report.heartbeats_dropped = counters.heartbeats.dropped.load(std::memory_order_relaxed);
  report.heartbeats_duplicates = counters.heartbeats.duplicates.load(std::memory_order_relaxed);
  report.peaks_reordered = counters.peaks.reordered.load(std::memory_order_relaxed);
  report.heartbeats_reordered = counters.heartbeats.reordered.load(std::memory_order_relaxed);
  report.foreign_datagrams = counters.foreign_datagrams.load(std::memory_order_relaxed);
  report.unparsable_datagrams = counters.unparsable_datagrams.load(std::memory_order_relaxed);
  report.other_datagrams = counters.other_datagrams.load(std::memory_order_relaxed);
  report.peaks_drop_rate = drop_rate(report.peaks_received, report.peaks_dropped);
  report.heartbeats_drop_rate = drop_rate(report.heartbeats_received, report.heartbeats_dropped);
  return report;
}

void log_summary(const StelorReceiverDropsReport& report) {
  QLOG_INFO("Total received DSP messages: {}", report.peaks_received);
  QLOG_INFO("Total received Heartbeat messages: {}", report.heartbeats_received);
  if (report.backpressure_drops > 0) {
    QLOG_WARN("Dropped (backpressure): {}", report.backpressure_drops);
  } else {
    QLOG_INFO("No backpressure drops");
  }
  log_losses("DSP", report.peaks_received, report.peaks_dropped, report.peaks_duplicates, report.peaks_reordered,
             report.peaks_drop_rate);
  log_losses("Heartbeat", report.heartbeats_received, report.heartbeats_dropped, report.heartbeats_duplicates,
             report.heartbeats_reordered, report.heartbeats_drop_rate);
  // These three are logged only when non-zero. No line says there were none.
  if (report.foreign_datagrams > 0) QLOG_WARN("Dropped (not from the sensor): {}", report.foreign_datagrams);
  if (report.unparsable_datagrams > 0) QLOG_WARN("Unparsable datagrams (dropped): {}", report.unparsable_datagrams);
  if (report.other_datagrams > 0) QLOG_WARN("Datagrams of other kinds (ignored): {}", report.other_datagrams);
}

}  // namespace quelto::stelor_receiver
