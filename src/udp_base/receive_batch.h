#pragma once
// ReceiveBatch: the buffers one recvmmsg call fills, allocated once, so that
// draining a socket allocates nothing per datagram.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quelto::udp_base {

class ReceiveBatch {
 public:
  // Room for `datagrams` datagrams of up to `datagram_size` bytes each;
  // longer datagrams are truncated.
  ReceiveBatch(std::size_t datagrams, std::size_t datagram_size);
  ReceiveBatch(const ReceiveBatch&) = delete;
  ReceiveBatch& operator=(const ReceiveBatch&) = delete;

  std::size_t capacity() const { return headers_.size(); }
  // Precondition: index < the count of the last fill.
  std::span<const std::uint8_t> datagram(std::size_t index) const;
  // Who sent it (an IPv4 socket address); same precondition.
  const sockaddr_in& sender(std::size_t index) const { return senders_[index]; }

  // For the socket layer: the headers to fill, reset for a new call.
  mmsghdr* prepare();

 private:
  std::size_t datagram_size_;
  std::vector<std::uint8_t> storage_;
  std::vector<iovec> vectors_;
  std::vector<mmsghdr> headers_;
  std::vector<sockaddr_in> senders_;
};

}  // namespace quelto::udp_base
