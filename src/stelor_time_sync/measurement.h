#pragma once
// One measurement of the host - FPGA clock difference, taken from a timed
// read of the FPGA clock: the host time at the midpoint of the exchange
// minus the FPGA time read, and how long the exchange took. The shorter the
// round trip, the less the unknown split between its two legs can bias the
// midpoint, so of several measurements the one with the shortest round trip
// is kept. Plain values, any thread.

#include <optional>

#include "logging_utils/error.h"
#include "stelor_register_io/requests.h"
#include "stelor_time_sync/convert.h"

namespace quelto::stelor_time_sync {

struct Measurement {
  SignedNanos offset_ns = 0;  // positive when the FPGA clock is behind the host
  SignedNanos round_trip_ns = 0;
};

// The measurement a timed read of system_time.internal_sys_time gives; fails
// when the host clock read before the epoch or ran backwards across the read.
Result<Measurement> measure_offset(const stelor_register_io::TimedRead& read);

// Keeps the offered measurement with the shortest round trip; of equal ones,
// the first offered.
class ShortestRoundTrip {
 public:
  void offer(const Measurement& measurement) {
    if (!best_ || measurement.round_trip_ns < best_->round_trip_ns) best_ = measurement;
  }
  // None until the first offer.
  const std::optional<Measurement>& best() const { return best_; }

 private:
  std::optional<Measurement> best_;
};

}  // namespace quelto::stelor_time_sync
