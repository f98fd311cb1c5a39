#pragma once
// BareReceiver: the baseline the library's receive path is measured
// against. A datagram socket with the kernel buffer the stream endpoint
// gets, read by waiting for readiness with poll and draining up to 32
// datagrams per recvmmsg into buffers allocated once. Nothing is parsed.
// One thread at a time.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "udp_base/file_descriptor.h"
#include "udp_base/receive_batch.h"

namespace quelto::bench {

class BareReceiver {
 public:
  // Bound to 127.0.0.1 on a free port. Exits the process when the socket
  // cannot be made: a benchmark without its baseline has nothing to report.
  static BareReceiver loopback();
  // Bound to `group`:`port`, sharing the port with other listeners (as the
  // library's endpoint does) and joined to the group on 127.0.0.1.
  static BareReceiver multicast(in_addr group, std::uint16_t port);

  std::uint16_t port() const;
  int native_handle() const { return socket_.get(); }

  // Waits until the socket, or `other_fd` when it is not -1, is readable, or
  // until `timeout_ms` (-1: no limit) have passed. True when the socket is.
  bool wait_readable(int timeout_ms, int other_fd = -1) const;
  // Reads what is queued, without waiting: the number of datagrams (0 when none).
  std::size_t drain();

 private:
  explicit BareReceiver(udp_base::FileDescriptor socket);

  udp_base::FileDescriptor socket_;
  udp_base::ReceiveBatch batch_;
};

}  // namespace quelto::bench
