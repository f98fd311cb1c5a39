#pragma once
// The kernel receive buffer of a datagram socket: what it holds is what
// absorbs the stream while the receiving thread is not scheduled. Linux caps
// an ordinary request at net.core.rmem_max (a small value on many hosts); a
// process with CAP_NET_ADMIN may go past it, and is let to.

#include "logging_utils/error.h"
#include "udp_base/file_descriptor.h"

namespace quelto::udp_base {

// Sizes as the kernel reports them: it reports twice what it was asked for,
// the other half being its own bookkeeping.
struct ReceiveBufferGrant {
  int before = 0;     // the size found
  int requested = 0;  // what was asked for
  int granted = 0;    // the size read back
  // Past net.core.rmem_max, which only a privileged process may ask for.
  bool forced = false;

  bool in_full() const { return static_cast<long>(granted) >= 2L * requested; }
};

// Asks for `minimum_bytes`, or for the current size when that is larger (the
// buffer never shrinks). When the OS caps the request, asks again with
// SO_RCVBUFFORCE; where that is not permitted the capped size stands and
// only the grant says so. Fails only when the socket cannot be read or set.
Result<ReceiveBufferGrant> enlarge_receive_buffer(const FileDescriptor& fd, int minimum_bytes);

}  // namespace quelto::udp_base
