/*
 * Applies datagram faults per kind: state_of picks the peaks or heartbeat state by opcode, and
 * pass draws loss, corruption, duplication and reordering from that kind's generator before
 * emitting into `out`. A reordered datagram waits in its kind's held slot and goes out right after
 * the next datagram of that kind. The shared counters record each fault taken.
 */
#include "stelor_sim/push_faults.h"

#include <utility>

namespace quelto::stelor_sim {

// Each kind gets its own seed derived from the fault seed, so its draws depend only on that seed
// and its own datagrams.
PushFaults::PushFaults(const FaultConfig& config, SimCounters& counters)
    : kinds_{KindState{config.peaks, std::mt19937_64(config.seed * 2 + 1), std::nullopt},
             KindState{config.heartbeats, std::mt19937_64(config.seed * 2 + 2), std::nullopt}},
      counters_(counters) {}

PushFaults::KindState& PushFaults::state_of(const PushedDatagram& datagram) {
  return kinds_[datagram.opcode == stelor_interface_contract::Opcode::HeartbeatMessage ? 1 : 0];
}

void PushFaults::set(const DatagramFaults& peaks, const DatagramFaults& heartbeats) {
  kinds_[0].faults = peaks;
  kinds_[1].faults = heartbeats;
}

void PushFaults::forget_held() {
  for (KindState& kind : kinds_) kind.held.reset();
}

bool PushFaults::happens(KindState& kind, double probability) {
  // Always draw, so that one fault's setting does not shift another's dice.
  const double roll = std::uniform_real_distribution<double>(0.0, 1.0)(kind.random);
  return roll < probability;
}

void PushFaults::pass(const PushedDatagram& datagram, std::vector<PushedDatagram>& out) {
  KindState& kind = state_of(datagram);
  // With no faults set nothing is drawn, yet a datagram held from before still follows this one.
  if (!kind.faults.any()) {
    out.push_back(datagram);
    if (kind.held) out.push_back(*std::exchange(kind.held, std::nullopt));
    return;
  }
  const bool lose = happens(kind, kind.faults.loss);
  const bool corrupt = happens(kind, kind.faults.corrupt);
  const bool duplicate = happens(kind, kind.faults.duplicate);
  const bool reorder = happens(kind, kind.faults.reorder);
  // Drawn whether or not corruption happens, keeping the draws per datagram fixed; the last two
  // bytes are never picked, and a mask of 1 to 255 always changes the byte.
  const std::size_t corrupt_at = std::uniform_int_distribution<std::size_t>(0, datagram.size - 3)(kind.random);
  const auto corrupt_bits = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 255)(kind.random));
  // Losing a datagram leaves any held one waiting for the next.
  if (lose) {
    counters_.add(SimCounter::DatagramsLost);
    return;
  }
  PushedDatagram sent = datagram;
  if (corrupt) {
    sent.bytes[corrupt_at] ^= corrupt_bits;
    counters_.add(SimCounter::DatagramsCorrupted);
  }
  // At most one datagram is held per kind; with one already held, this one goes out and releases
  // it.
  if (reorder && !kind.held) {
    kind.held = sent;
    counters_.add(SimCounter::DatagramsReordered);
    return;
  }
  out.push_back(sent);
  if (duplicate) {
    out.push_back(sent);
    counters_.add(SimCounter::DatagramsDuplicated);
  }
  if (kind.held) {
    out.push_back(*kind.held);
    kind.held.reset();
  }
}

}  // namespace quelto::stelor_sim
