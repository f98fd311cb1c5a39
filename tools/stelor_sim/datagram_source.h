#pragma once
// DatagramSource: what the sensor's thread pushes, and when: the synthetic
// stream of a scene, or a replayed capture. The thread asks for whatever is
// due, sends it in bursts, and sleeps until the source's next wake-up (or a
// control packet). Used by the sensor's thread only.

#include <chrono>
#include <cstddef>
#include <vector>

#include "stelor_sim/pushed_datagram.h"

namespace quelto::stelor_sim {

class DatagramSource {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~DatagramSource() = default;
  // Appends the datagrams due by `now` to `out`, stopping once it holds
  // `max_datagrams` (one step may add a few more); true while more are due.
  virtual bool produce_due(Clock::time_point now, std::size_t max_datagrams, std::vector<PushedDatagram>& out) = 0;
  // When to wake for the next datagrams, which may be gathered into one
  // burst; the largest time point when nothing more will come.
  virtual Clock::time_point next_wake() const = 0;
  // Starts again from the beginning at `now`, as the sensor's stream does
  // when it boots.
  virtual void power_on(Clock::time_point now) = 0;
};

}  // namespace quelto::stelor_sim
