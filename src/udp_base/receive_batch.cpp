/*
 * Lays out the buffers for recvmmsg. One contiguous byte block is split into fixed-size slots,
 * with one iovec per slot pointing into it and one header and sender address per slot. prepare
 * rewires the headers before each call, and datagram reads back the length the kernel wrote for a
 * slot.
 */
#include "udp_base/receive_batch.h"

#include <algorithm>

namespace quelto::udp_base {

ReceiveBatch::ReceiveBatch(std::size_t datagrams, std::size_t datagram_size)
    : datagram_size_(datagram_size),
      storage_(datagrams * datagram_size),
      vectors_(datagrams),
      headers_(datagrams),
      senders_(datagrams) {
  for (std::size_t i = 0; i < datagrams; ++i) {
    // These pointers into storage_ stay valid because storage_ is never resized and copying is
    // deleted.
    vectors_[i] = {storage_.data() + i * datagram_size, datagram_size};
  }
}

std::span<const std::uint8_t> ReceiveBatch::datagram(std::size_t index) const {
  // The length is capped at the slot size, so a reported length beyond the slot never reads past
  // it.
  const std::size_t length = std::min<std::size_t>(headers_[index].msg_len, datagram_size_);
  return {storage_.data() + index * datagram_size_, length};
}

mmsghdr* ReceiveBatch::prepare() {
  for (std::size_t i = 0; i < headers_.size(); ++i) {
    // The reset clears msg_len and msg_flags from the previous call and restores msg_namelen,
    // which the kernel overwrites with the sender's address length.
    headers_[i] = {};
    headers_[i].msg_hdr.msg_iov = &vectors_[i];
    headers_[i].msg_hdr.msg_iovlen = 1;
    headers_[i].msg_hdr.msg_name = &senders_[i];
    headers_[i].msg_hdr.msg_namelen = sizeof senders_[i];
  }
  return headers_.data();
}

}  // namespace quelto::udp_base
