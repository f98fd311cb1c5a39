/*
 * Turns one timed read into a Measurement. The payload is decoded as whole seconds above bit 32
 * and nanoseconds in the low 32 bits. The host timestamps and that reading are checked, and the
 * FPGA time is subtracted from the host midpoint; each failed check returns an error instead.
 */
#include "stelor_time_sync/measurement.h"

namespace quelto::stelor_time_sync {
namespace {

constexpr HostNanos kSecondNs = 1'000'000'000;

}  // namespace

Result<Measurement> measure_offset(const stelor_register_io::TimedRead& read) {
  const HostNanos raw = le_bytes_to_u128(read.payload);
  // The actor reports a host clock before the epoch as 0.
  if (read.t_send_ns == 0 || read.t_recv_ns == 0) return fail("host clock unavailable during timed read (pre-epoch)");
  const auto t_send = static_cast<SignedNanos>(read.t_send_ns);
  const auto t_recv = static_cast<SignedNanos>(read.t_recv_ns);
  const SignedNanos round_trip = t_recv - t_send;
  if (round_trip < 0) return fail("non-monotonic host clock during timed read (round-trip {} ns)", round_trip);
  const HostNanos nanoseconds = raw & 0xFFFF'FFFF;
  if (nanoseconds >= kSecondNs) {
    return fail("FPGA time read with {} ns in its second", static_cast<std::uint32_t>(nanoseconds));
  }
  // For example, seconds 2 and nanoseconds 500 give 2'000'000'500.
  const auto fpga_ns = static_cast<SignedNanos>((raw >> 32) * kSecondNs + nanoseconds);
  // The midpoint is the halved sum. For example, t_send 1000 and t_recv 1010 give 1005, and an
  // FPGA time of 1000 then gives offset 5.
  const SignedNanos offset = ((t_send + t_recv) >> 1) - fpga_ns;
  if (offset > kMaxPlausibleOffset || offset < -kMaxPlausibleOffset) {
    return fail("FPGA time read {} ns off the host's just after it was set", offset);
  }
  return Measurement{offset, round_trip};
}

}  // namespace quelto::stelor_time_sync
