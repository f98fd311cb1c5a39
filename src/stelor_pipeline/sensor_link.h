#pragma once
// SensorLink: what the pipeline, which takes in every heartbeat in order,
// tells the rest of the client about the sensor's presence: how many
// heartbeats came and when the last one was taken in, how often the sensor
// started again, and how many frames were lost whole. The pipeline is its
// only writer; the client's session task reads it from any thread.
//
// And the two rules the pipeline judges the stream by:
// - a silence: no datagram for `silence_frames` frame periods;
// - a sensor reset: a heartbeat whose frame counter runs back, together with
//   evidence that the sensor itself started again, not only its stream: its
//   count of ramps since boot running back (with the frame counter further
//   back than a reordered heartbeat can be, 8 frames), its clock running back
//   by more than two seconds (a powered-up sensor's clock starts from zero,
//   years before a synchronised one; a reordered heartbeat is a frame period
//   old at most), or the stream having fallen silent first (then a frame
//   counter that merely stood still counts too: a sensor that ran on through
//   the silence counted its frames meanwhile). A restart of the stream alone
//   keeps the sensor's clock and ramp count, and never goes silent.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "async/notifier.h"
#include "quelto_types/sensor_state_raw.h"

namespace quelto::stelor_pipeline {

struct SensorLink {
  SensorLink(std::uint32_t silence_frames, std::shared_ptr<async::Notifier> reset_notifier)
      : silence_frames(silence_frames), reset_notifier(std::move(reset_notifier)) {}

  const std::uint32_t silence_frames;
  // Raised at every reset, so that the session reacts at once; may be null.
  const std::shared_ptr<async::Notifier> reset_notifier;

  std::atomic<std::uint64_t> heartbeats{0};
  std::atomic<std::int64_t> last_heartbeat_ns{0};  // steady clock, since its epoch
  std::atomic<std::uint64_t> resets{0};
  std::atomic<std::uint64_t> frames_lost{0};
};

// How long the stream may pause before the sensor counts as silent:
// `silence_frames` frame periods at the rate `snapshot` reports (one frame a
// second when it reports none).
std::chrono::steady_clock::duration silence_after(const quelto_types::SensorStateRawV1& snapshot,
                                                  std::uint32_t silence_frames);

// Whether `current`, the heartbeat after `previous`, shows the sensor started
// again (see above).
bool shows_sensor_reset(const quelto_types::SensorStateRawV1& previous, const quelto_types::SensorStateRawV1& current,
                        bool after_silence);

}  // namespace quelto::stelor_pipeline
