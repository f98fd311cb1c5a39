/*
 * Raises a socket's SO_RCVBUF. It reads the size, asks for the larger of that and the minimum, and
 * reads the size back. When the result falls short of in_full, it retries with SO_RCVBUFFORCE and
 * records whether that call succeeded.
 */
#include "udp_base/receive_buffer.h"

#include <sys/socket.h>

#include <cerrno>

namespace quelto::udp_base {
namespace {

Result<int> receive_buffer_size(const FileDescriptor& fd) {
  int size = 0;
  socklen_t length = sizeof size;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, &length) != 0) return std::unexpected(os_error(errno));
  return size;
}

}  // namespace

Result<ReceiveBufferGrant> enlarge_receive_buffer(const FileDescriptor& fd, int minimum_bytes) {
  ReceiveBufferGrant grant;
  const auto current = receive_buffer_size(fd);
  if (!current) return std::unexpected(current.error());
  grant.before = *current;
  // For example, current 212'992 and minimum 8'388'608 give a request of 8'388'608, and in_full
  // then needs 16'777'216 read back.
  grant.requested = *current <= minimum_bytes ? minimum_bytes : *current;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &grant.requested, sizeof grant.requested) != 0) {
    return std::unexpected(os_error(errno));
  }
  auto granted = receive_buffer_size(fd);
  if (!granted) return std::unexpected(granted.error());
  grant.granted = *granted;
  if (grant.in_full()) return grant;
  // Refused (EPERM) without CAP_NET_ADMIN: the capped buffer is what there is.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &grant.requested, sizeof grant.requested) != 0) return grant;
  granted = receive_buffer_size(fd);
  if (!granted) return std::unexpected(granted.error());
  grant.granted = *granted;
  // forced only says the forced call succeeded; the size read back may still fall short of
  // in_full.
  grant.forced = true;
  return grant;
}

}  // namespace quelto::udp_base
