#pragma once
// CaptureReplay: a diagnostic capture pushed again as the sensor sent it.
// Its messages go out in file order, each due at its own timestamp's
// distance from the first one's, divided by the rate (the pace of the
// recording, or a multiple of it). A sensor-state entry and the peaks
// message after it (the ramp the receiver unpacked from the heartbeat) go
// out together as the heartbeat they came from. Sequence numbers are fresh,
// one run per kind from 0. With loop the file starts again after its end,
// at once; the sequence numbers go on. When the sensor boots, a replay not
// yet ended starts again from the first message with fresh sequence
// numbers. A file that ends inside an entry, or a failed read, ends the
// replay with its reason, after the complete messages before it went out.
//
// produce_due() and next_wake() belong to the sensor's thread; the status
// may be read from any thread.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "quelto_playback_base/playback_pacer.h"
#include "stelor_sim/capture_reader.h"
#include "stelor_sim/datagram_source.h"

namespace quelto::stelor_sim {

struct ReplayStatus {
  bool finished = false;                  // played to its end (without loop), or ended by an error
  std::optional<std::string> failure;     // why it ended early
  std::uint64_t passes = 0;               // complete passes through the file
  std::uint64_t heartbeats_replayed = 0;  // handed to the thread to send
  std::uint64_t peaks_replayed = 0;
};

class CaptureReplay final : public DatagramSource {
 public:
  // `rate` as PlaybackPacer takes it (a rate that does not pace sends as
  // fast as the thread can); `now` is the pacer's clock.
  CaptureReplay(CaptureReader reader, bool loop, double rate,
                quelto_playback_base::PlaybackPacer::Now now = quelto_playback_base::PlaybackPacer::Clock::now);

  bool produce_due(Clock::time_point now, std::size_t max_datagrams, std::vector<PushedDatagram>& out) override;
  Clock::time_point next_wake() const override;
  void power_on(Clock::time_point now) override;

  ReplayStatus status() const;

 private:
  struct Due {
    PushedDatagram datagram;
    std::uint64_t time_ns = 0;  // the message's own timestamp
  };

  // Builds the next datagram; false once the replay has ended.
  bool prepare_next();
  // The next message of the file, the one looked ahead at first.
  Result<std::optional<stelor_receiver::ReceiverMessage>> take();
  void end(std::optional<std::string> failure);

  CaptureReader reader_;
  bool loop_;
  std::optional<quelto_playback_base::PlaybackPacer> pacer_;  // none: as fast as the thread can
  std::optional<stelor_receiver::ReceiverMessage> lookahead_;
  std::optional<Due> next_;
  Clock::time_point next_due_{};
  bool ended_ = false;
  std::uint16_t peaks_seq_ = 0;
  std::uint16_t heartbeat_seq_ = 0;

  mutable std::mutex status_mutex_;
  ReplayStatus status_;
};

}  // namespace quelto::stelor_sim
