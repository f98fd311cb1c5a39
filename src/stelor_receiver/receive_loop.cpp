#include "stelor_receiver/receive_loop.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "logging_utils/log.h"
#include "quelto_types/sensor_state.h"
#include "stelor_interface_contract/crc16.h"
#include "stelor_interface_contract/stelor_udp_packet.h"

namespace quelto::stelor_receiver {
namespace {

using stelor_interface_contract::HeartbeatMessage;
using stelor_interface_contract::PeaksMessage;

constexpr std::uint64_t kBackpressureWarningEvery = 1000;
// A stream whose trailers have matched their contents this many times in a
// row comes from a sensor that fills them: from then on a mismatch means the
// datagram was damaged on the way. A sensor that leaves its trailers unfilled
// never gets there (a chance match is 1 in 65536), and its stream is taken
// as it comes.
constexpr std::uint32_t kMatchingTrailersBeforeChecking = 16;

// How far back a sequence number may step and still be reordering or a
// replayed datagram rather than a sensor that began its numbering again.
// Reordering on a link swaps datagrams sent within a burst, a fraction of a
// millisecond apart, and a duplicating device repeats one soon after it
// passed. A sensor restarting its numbering falls silent first (a power cycle
// takes seconds) and starts again from its first number, wherever the old
// numbering stood. Peaks come 61,000 a second: 64 numbers are a millisecond
// of stream, and a restart lands that close behind the old numbering once in
// a thousand (it then shows as up to 64 repeats). Heartbeats come once a frame,
// a millisecond or more apart even at 900 fps: 8 numbers reach as far back in
// time, and a sensor that restarts after running a second at 10 fps still
// shows as a restart, where the peaks' 64 would take over six seconds.
constexpr std::uint16_t kPeaksReplayReach = 64;
constexpr std::uint16_t kHeartbeatReplayReach = 8;

stelor_interface_contract::Timestamp now() {
  stelor_interface_contract::Timestamp time;
  time.set_from_systemtime(std::chrono::system_clock::now());
  return time;
}

}  // namespace

FlushOutcome flush_batch(ReceiverBatch& batch, std::size_t batch_size, BatchSender& sender,
                         std::atomic<std::uint64_t>& backpressure_drops) {
  ReceiverBatch full = std::move(batch);
  batch = ReceiverBatch();
  batch.reserve(batch_size);
  const std::size_t messages = full.size();
  switch (sender.try_send(std::move(full), async::Wake::Later)) {
    case async::SendResult::Sent: return FlushOutcome::Sent;
    case async::SendResult::Closed:
      QLOG_INFO("Downstream channel closed while sending {} - shutting down receiver", "batch");
      return FlushOutcome::Closed;
    case async::SendResult::Full: break;
  }
  const std::uint64_t before = backpressure_drops.fetch_add(messages, std::memory_order_relaxed);
  const std::uint64_t total = before + messages;
  if (before == 0 || total % kBackpressureWarningEvery == 0) {
    QLOG_WARN("Dropped {} {} due to backpressure (total: {})", messages, "batch", total);
  }
  return FlushOutcome::Dropped;
}

ReceiveLoop::ReceiveLoop(const ReceiverConfig& config, std::shared_ptr<ReceiverCounters> counters, BatchSender sender)
    : batch_size_(config.batch_size),
      use_msg_timestamp_(config.use_msg_timestamp),
      counters_(std::move(counters)),
      sender_(std::move(sender)),
      peaks_sequence_(kPeaksReplayReach),
      heartbeat_sequence_(kHeartbeatReplayReach) {
  batch_.reserve(batch_size_);
}

template <typename Reason>
void ReceiveLoop::refuse(std::span<const std::uint8_t> datagram, const Reason& reason) {
  counters_->unparsable_datagrams.fetch_add(1, std::memory_order_relaxed);
  const auto held_back = unparsable_warnings_.admit();
  if (!held_back) return;
  const int opcode = datagram.empty() ? 0 : datagram[0];
  if (*held_back == 0) {
    QLOG_WARN("Dropping packet with opcode {:#04x}: {}", opcode, reason());
  } else {
    QLOG_WARN("Dropping packet with opcode {:#04x}: {} ({} more unparsable datagrams dropped since the last warning)",
              opcode, reason(), *held_back);
  }
}

ReceiveLoop::Control ReceiveLoop::handle_datagram(std::span<const std::uint8_t> datagram) {
  auto packet = stelor_interface_contract::parse(datagram);
  if (!packet) {
    refuse(datagram, [&] { return packet.error().to_string(); });
    return Control::Continue;
  }
  auto* peaks = std::get_if<PeaksMessage>(&packet->message);
  auto* heartbeat = std::get_if<HeartbeatMessage>(&packet->message);
  if (!peaks && !heartbeat) {
    counters_->other_datagrams.fetch_add(1, std::memory_order_relaxed);
    return Control::Continue;
  }
  if (!trailer_checks_out(datagram, packet->crc)) return Control::Continue;
  const std::uint16_t seq = packet->seq();
  if (peaks) {
    track_sequence(peaks_sequence_, seq, counters_->peaks, "DSP");
    return handle_peaks(*peaks);
  }
  track_sequence(heartbeat_sequence_, seq, counters_->heartbeats, "Heartbeat");
  return handle_heartbeat(*heartbeat);
}

bool ReceiveLoop::trailer_checks_out(std::span<const std::uint8_t> datagram, std::uint16_t trailer) {
  const std::uint16_t computed = stelor_interface_contract::crc16_xmodem(
      datagram.first(datagram.size() - stelor_interface_contract::kPacketCrcSize));
  const bool checking = matching_trailers_ >= kMatchingTrailersBeforeChecking;
  if (computed == trailer) {
    if (!checking) ++matching_trailers_;
    return true;
  }
  if (!checking) {
    matching_trailers_ = 0;
    return true;
  }
  refuse(datagram, [&] { return fmt::format("CRC mismatch: trailer {:#06x}, contents {:#06x}", trailer, computed); });
  return false;
}

ReceiveLoop::Control ReceiveLoop::handle_peaks(PeaksMessage& peaks) {
  if (!use_msg_timestamp_) peaks.set_timestamp(now());
  const bool last_ramp =
      frame_length_ && *frame_length_ != 0 && static_cast<std::uint16_t>(peaks.ramp_counter() + 1) == *frame_length_;
  batch_.emplace_back(peaks);
  if (batch_.size() >= batch_size_ || last_ramp) return flush();
  return Control::Continue;
}

ReceiveLoop::Control ReceiveLoop::handle_heartbeat(HeartbeatMessage& heartbeat) {
  PeaksMessage embedded = heartbeat.embedded_peaks();
  if (!use_msg_timestamp_) {
    embedded.set_timestamp(now());
    heartbeat.set_embedded_peaks(embedded);
  }
  // A heartbeat always opens a batch of its own.
  if (!batch_.empty() && flush() == Control::Stop) return Control::Stop;
  quelto_types::SensorStateRawV1 snapshot;
  snapshot.update_from_heartbeat(heartbeat, heartbeat.total_frame_count());
  update_frame_length(snapshot);
  batch_.emplace_back(snapshot);
  batch_.emplace_back(embedded);
  return flush();
}

void ReceiveLoop::track_sequence(SequenceTracker& tracker, std::uint16_t seq, KindCounters& counters,
                                 const char* kind) {
  const SequenceStep step = tracker.observe(seq);
  switch (step.event) {
    case SequenceEvent::First: return;
    case SequenceEvent::Repeat:
      counters.duplicates.fetch_add(1, std::memory_order_relaxed);
      QLOG_WARN("{} duplicate sequence ID: {}", kind, seq);
      return;
    case SequenceEvent::Gap:
      counters.dropped.fetch_add(step.gap, std::memory_order_relaxed);
      QLOG_WARN("{} sequence drop detected: {} -> {} ({} dropped)", kind, step.last, seq, step.gap);
      break;
    case SequenceEvent::Late:
      counters.reordered.fetch_add(1, std::memory_order_relaxed);
      if (step.loss_taken_back) counters.dropped.fetch_sub(1, std::memory_order_relaxed);
      QLOG_WARN("{} sequence {} arrived late (after {}): reordered, not lost", kind, seq, step.last);
      break;
    case SequenceEvent::Restart: QLOG_INFO("{} sequence restarted: {} -> {}", kind, step.last, seq); break;
    case SequenceEvent::Next: break;
  }
  counters.received.fetch_add(1, std::memory_order_relaxed);
}

void ReceiveLoop::update_frame_length(const quelto_types::SensorStateRawV1& snapshot) {
  const float fps =
      static_cast<float>(snapshot.sdl_state().frame_rate_code()) * stelor_interface_contract::kFrameRateUnitFps;
  const std::uint32_t ramps = quelto_types::compute_peaks_per_frame(fps);
  if (ramps == 0) {
    frame_length_.reset();
  } else if (ramps > 0xFFFF) {
    QLOG_WARN("compute_peaks_per_frame ({}) exceeds the largest 16-bit ramp counter; flush-on-last-ramp is disabled",
              ramps);
    frame_length_.reset();
  } else {
    frame_length_ = static_cast<std::uint16_t>(ramps);
  }
}

ReceiveLoop::Control ReceiveLoop::flush() {
  switch (flush_batch(batch_, batch_size_, sender_, counters_->backpressure_drops)) {
    case FlushOutcome::Sent: unannounced_ = true; break;
    case FlushOutcome::Dropped: break;
    case FlushOutcome::Closed:
      QLOG_INFO("Receiver loop exiting cleanly due to downstream disconnect");
      return Control::Stop;
  }
  return Control::Continue;
}

void ReceiveLoop::end_round() {
  if (std::exchange(unannounced_, false)) sender_.wake();
}

}  // namespace quelto::stelor_receiver
