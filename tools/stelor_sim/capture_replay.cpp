/*
 * Turns a capture's messages into heartbeat and peaks datagrams and hands them out at their
 * recorded pace. prepare_next() builds one pending Due from the reader through take(), which first
 * returns any message held back in lookahead_. produce_due() releases pending datagrams once the
 * pacer no longer asks to wait, and records when to try again. end() marks the replay finished and
 * writes the outcome into status_, the only state guarded by status_mutex_.
 */
#include "stelor_sim/capture_replay.h"

#include <limits>

#include "logging_utils/log.h"

namespace quelto::stelor_sim {
namespace {

using stelor_interface_contract::Opcode;
using stelor_interface_contract::PeaksMessage;
using stelor_interface_contract::Timestamp;

// Messages due within this much of each other go out as one burst.
constexpr auto kGather = std::chrono::microseconds(250);

// Converts a timestamp to nanoseconds, treating negative seconds as 0 and saturating at the
// largest uint64 instead of wrapping; for example 2 s and 5 ns give 2'000'000'005.
std::uint64_t nanoseconds_of(const Timestamp& time) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  const auto seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(time.seconds(), 0));
  if (seconds > (kLargest - time.nanoseconds()) / 1'000'000'000u) return kLargest;
  return seconds * 1'000'000'000u + time.nanoseconds();
}

}  // namespace

CaptureReplay::CaptureReplay(CaptureReader reader, bool loop, double rate, quelto_playback_base::PlaybackPacer::Now now)
    : reader_(std::move(reader)), loop_(loop) {
  // When pacing_rate yields no rate, pacer_ stays empty and produce_due never waits.
  if (const auto pacing = quelto_playback_base::PlaybackPacer::pacing_rate(rate)) {
    pacer_.emplace(*pacing, std::move(now));
  }
}

Result<std::optional<stelor_receiver::ReceiverMessage>> CaptureReplay::take() {
  if (lookahead_) return std::exchange(lookahead_, std::nullopt);
  return reader_.next();
}

void CaptureReplay::end(std::optional<std::string> failure) {
  ended_ = true;
  const std::lock_guard lock(status_mutex_);
  if (failure) {
    QLOG_ERROR("Replay ended early: {}", *failure);
  } else {
    QLOG_INFO("Replay of {:?} finished: {} heartbeat(s) and {} peaks message(s) replayed", reader_.path(),
              status_.heartbeats_replayed, status_.peaks_replayed);
  }
  status_.finished = true;
  status_.failure = std::move(failure);
}

bool CaptureReplay::prepare_next() {
  if (ended_) return false;
  auto message = take();
  // A pass counts at each clean end of the file, before deciding whether to loop.
  if (message && !*message) {
    {
      const std::lock_guard lock(status_mutex_);
      ++status_.passes;
    }
    if (!loop_) {
      end(std::nullopt);
      return false;
    }
    if (auto rewound = reader_.rewind(); !rewound) {
      end(rewound.error().to_string());
      return false;
    }
    if (pacer_) pacer_->clear_anchor();  // the next pass starts at once
    message = take();
    // Still empty right after a rewind: ending here keeps a file without messages from looping
    // forever.
    if (message && !*message) {
      end("the capture holds no messages");
      return false;
    }
  }
  if (!message) {
    end(message.error().to_string());
    return false;
  }

  Due due;
  if (const auto* peaks = std::get_if<PeaksMessage>(&**message)) {
    due.datagram.encode(Opcode::PeaksMessage, peaks_seq_++, peaks->bytes);
    due.time_ns = nanoseconds_of(peaks->timestamp());
  } else {
    const auto& snapshot = std::get<quelto_types::SensorStateRawV1>(**message);
    // The receiver hands on a heartbeat's own ramp right after its state.
    auto following = take();
    if (!following) {
      end(following.error().to_string());
      return false;
    }
    PeaksMessage embedded;
    // A following peaks message becomes the heartbeat's ramp; anything else is kept in lookahead_
    // for the next take(), and the heartbeat then carries a default PeaksMessage.
    if (*following && std::holds_alternative<PeaksMessage>(**following)) {
      embedded = std::get<PeaksMessage>(**following);
    } else {
      lookahead_ = std::move(*following);
    }
    const auto heartbeat = snapshot.to_heartbeat(embedded);
    due.datagram.encode(Opcode::HeartbeatMessage, heartbeat_seq_++, heartbeat.bytes);
    due.time_ns = nanoseconds_of(heartbeat.embedded_peaks().timestamp());
  }
  next_ = due;
  return true;
}

bool CaptureReplay::produce_due(Clock::time_point now, std::size_t max_datagrams, std::vector<PushedDatagram>& out) {
  // Returns true once out holds max_datagrams; false when the replay has ended or the next
  // datagram is not yet due, in which case next_ is kept for a later call.
  while (out.size() < max_datagrams) {
    if (!next_ && !prepare_next()) return false;
    if (pacer_) {
      if (const auto wait = pacer_->wait_for(next_->time_ns); wait.count() > 0) {
        // now plus the wait becomes next_due_, which next_wake reports.
        next_due_ = now + wait;
        return false;
      }
    }
    out.push_back(next_->datagram);
    {
      const std::lock_guard lock(status_mutex_);
      ++(next_->datagram.opcode == Opcode::HeartbeatMessage ? status_.heartbeats_replayed : status_.peaks_replayed);
    }
    next_.reset();
  }
  return true;
}

DatagramSource::Clock::time_point CaptureReplay::next_wake() const {
  // An ended replay asks never to be woken again.
  if (ended_) return Clock::time_point::max();
  return next_due_ + kGather;
}

void CaptureReplay::power_on(Clock::time_point now) {
  if (ended_) return;
  // Restarts from the first message: held-back and pending messages are dropped so nothing from
  // before the boot goes out, and both sequence counters start at 0 again.
  if (auto rewound = reader_.rewind(); !rewound) {
    end(rewound.error().to_string());
    return;
  }
  lookahead_.reset();
  next_.reset();
  next_due_ = now;
  if (pacer_) pacer_->clear_anchor();
  peaks_seq_ = 0;
  heartbeat_seq_ = 0;
}

ReplayStatus CaptureReplay::status() const {
  const std::lock_guard lock(status_mutex_);
  return status_;
}

}  // namespace quelto::stelor_sim
