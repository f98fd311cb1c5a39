#pragma once
// ReceiveLoop: what the receiver task does with each datagram, kept apart
// from the socket so it can be driven directly. It parses the datagram,
// drops (and counts) what is no stream message or, once the sensor has shown
// that it fills its CRC trailers, a datagram whose trailer does not match,
// tracks each kind's sequence numbers, turns a heartbeat into a snapshot
// followed by its embedded peaks, and hands messages on in batches: full
// batches, a batch ending at the frame's last ramp, and a batch before and
// at every heartbeat. The pipeline is woken once per round of reads
// (end_round()), not per batch. Allocates only when a batch is handed on.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "logging_utils/log_throttle.h"
#include "stelor_interface_contract/heartbeat_message.h"
#include "stelor_receiver/receiver_config.h"
#include "stelor_receiver/receiver_counters.h"
#include "stelor_receiver/receiver_message.h"
#include "stelor_receiver/sequence_tracker.h"

namespace quelto::stelor_receiver {

enum class FlushOutcome { Sent, Dropped, Closed };

// Moves the batch out (leaving it empty with room for batch_size) and hands
// it to the channel without waiting or waking its receiver (the caller
// does that once for a burst of batches). A full channel discards the batch and
// adds its size to `backpressure_drops`, with a warning for the first discard
// and at every thousandth message since.
FlushOutcome flush_batch(ReceiverBatch& batch, std::size_t batch_size, BatchSender& sender,
                         std::atomic<std::uint64_t>& backpressure_drops);

class ReceiveLoop {
 public:
  enum class Control { Continue, Stop };

  ReceiveLoop(const ReceiverConfig& config, std::shared_ptr<ReceiverCounters> counters, BatchSender sender);

  // Stop once the pipeline's end of the channel is gone.
  Control handle_datagram(std::span<const std::uint8_t> datagram);
  // Wakes the pipeline for the batches handed on since the last round.
  void end_round();

 private:
  // False for a damaged datagram, which is then counted and dropped.
  bool trailer_checks_out(std::span<const std::uint8_t> datagram, std::uint16_t trailer);
  // Counts an unparsable datagram and warns, at most once a second; `reason`
  // makes the text only when it is needed.
  template <typename Reason>
  void refuse(std::span<const std::uint8_t> datagram, const Reason& reason);
  Control handle_peaks(stelor_interface_contract::PeaksMessage& peaks);
  Control handle_heartbeat(stelor_interface_contract::HeartbeatMessage& heartbeat);
  void track_sequence(SequenceTracker& tracker, std::uint16_t seq, KindCounters& counters, const char* kind);
  void update_frame_length(const quelto_types::SensorStateRawV1& snapshot);
  Control flush();

  std::size_t batch_size_;
  bool use_msg_timestamp_;
  std::shared_ptr<ReceiverCounters> counters_;
  BatchSender sender_;
  ReceiverBatch batch_;
  SequenceTracker peaks_sequence_;
  SequenceTracker heartbeat_sequence_;
  // Ramps per frame from the last heartbeat: the batch is flushed at the last
  // one. None while no usable frame length is known.
  std::optional<std::uint16_t> frame_length_;
  // Trailers that matched in a row, up to the number after which they are checked.
  std::uint32_t matching_trailers_ = 0;
  // Batches handed on that the pipeline has not been woken for.
  bool unannounced_ = false;
  // A flood of junk must not become a flood of warnings.
  logging_utils::LogThrottle unparsable_warnings_;
};

}  // namespace quelto::stelor_receiver
