#pragma once
// PushFaults: the faults injected into the push stream, decided per datagram
// kind with the probabilities of its DatagramFaults: lost; corrupted (one
// random byte flipped, the trailer left as it was, so it may still parse);
// duplicated (sent twice); reordered (held back and sent right after the next
// datagram of its kind). Each kind draws from its own generator seeded from
// the fault seed, so a run repeats exactly. The probabilities may change
// between datagrams. Used by the sensor's thread only.

#include <array>
#include <optional>
#include <random>
#include <vector>

#include "stelor_sim/pushed_datagram.h"
#include "stelor_sim/sim_config.h"
#include "stelor_sim/sim_counters.h"

namespace quelto::stelor_sim {

class PushFaults {
 public:
  PushFaults(const FaultConfig& config, SimCounters& counters);

  // Passes `datagram` through the faults of its kind into `out`: nothing, one
  // or two datagrams, possibly the one held back before it as well.
  void pass(const PushedDatagram& datagram, std::vector<PushedDatagram>& out);
  // New probabilities from the next datagram on; the generators run on, and
  // a datagram held back still follows the next one of its kind.
  void set(const DatagramFaults& peaks, const DatagramFaults& heartbeats);
  // Drops the datagrams held back, as a sensor that loses power does.
  void forget_held();

 private:
  struct KindState {
    DatagramFaults faults;
    std::mt19937_64 random;
    std::optional<PushedDatagram> held;
  };
  KindState& state_of(const PushedDatagram& datagram);
  bool happens(KindState& kind, double probability);

  std::array<KindState, 2> kinds_;  // peaks, heartbeats
  SimCounters& counters_;
};

}  // namespace quelto::stelor_sim
