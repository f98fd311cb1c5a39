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

// The largest host - FPGA difference a measurement may show. A cycle reads the
// FPGA clock just after setting it to the host's time, so only the time its
// write waited in the register-I/O queue lies between them; a reading further
// off is not the sensor's clock (a corrupt or forged reply, a sensor that did
// not take the time), and writing it as a correction would ruin the clock.
inline constexpr SignedNanos kMaxPlausibleOffset = SignedNanos{10} * 1'000'000'000;

// The measurement a timed read of system_time.internal_sys_time gives; fails
// when the host clock read before the epoch or ran backwards across the read,
// and when the reading is no clock time (nanoseconds past a second) or lies
// further than kMaxPlausibleOffset from the host's.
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
