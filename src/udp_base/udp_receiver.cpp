#include "udp_base/udp_receiver.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio/buffer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>

#include "logging_utils/log.h"
#include "udp_base/bound_socket.h"
#include "udp_base/receive_buffer.h"
#include "udp_base/socket_address.h"

namespace quelto::udp_base {
namespace {

constexpr const char* kSyncModeError = "Socket is in sync mode. Call convert_to_async first";
constexpr const char* kAsyncModeError = "Socket is in async mode";

// Carries the sync-mode text through the error_code that receive_async returns.
class ReceiverModeCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "quelto.udp_receiver"; }
  std::string message(int) const override { return kSyncModeError; }
};

Result<FileDescriptor> open_socket(int family) {
  FileDescriptor fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(os_error(errno));
  return fd;
}

Result<void> set_option(const FileDescriptor& fd, int level, int name, const void* value, socklen_t length) {
  if (::setsockopt(fd.get(), level, name, value, length) != 0) return std::unexpected(os_error(errno));
  return {};
}

// Logs what the kernel granted; a capped buffer is only a warning.
Result<void> request_stream_buffer(const FileDescriptor& fd) {
  const auto grant = enlarge_receive_buffer(fd, kMulticastReceiveBufferBytes);
  if (!grant) return std::unexpected(grant.error());
  if (grant->in_full()) {
    QLOG_INFO("Kernel receive buffer size increased from {} -> {} (requested {})", grant->before, grant->granted,
              grant->requested);
    if (grant->forced) QLOG_DEBUG("the request exceeds net.core.rmem_max; granted with SO_RCVBUFFORCE");
  } else {
    QLOG_WARN(
        "OS capped the UDP receive buffer: granted {} bytes for a {} byte request. A small buffer makes burst packet "
        "loss more likely under scheduling hiccups; raise net.core.rmem_max on Linux (kern.ipc.maxsockbuf on macOS) "
        "to allow the full request.",
        grant->granted, grant->requested);
  }
  return {};
}

ip_mreq_source source_membership(const ip_mreq& group, in_addr source) {
  ip_mreq_source membership{};
  membership.imr_multiaddr = group.imr_multiaddr;
  membership.imr_interface = group.imr_interface;
  membership.imr_sourceaddr = source;
  return membership;
}

// The source-specific join first; a platform without it joins for every
// source (the caller then has to check senders itself).
Result<std::optional<in_addr>> join_group(const FileDescriptor& fd, const ip_mreq& group,
                                          std::optional<in_addr> source) {
  if (source) {
    const ip_mreq_source membership = source_membership(group, *source);
    if (::setsockopt(fd.get(), IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, &membership, sizeof membership) == 0) {
      return source;
    }
    QLOG_INFO("Source-specific multicast join unavailable ({}); joining the group for every sender",
              os_error(errno).to_string());
  }
  if (auto joined = set_option(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group); !joined) {
    return std::unexpected(joined.error());
  }
  return std::nullopt;
}

Result<FileDescriptor> bind_unicast(const UnicastReceiverConfig& config) {
  QLOG_INFO("Starting unicast receiver");
  QLOG_INFO("Binding to {}", config.bind_addr);
  const auto addresses = resolve_socket_address(config.bind_addr);
  if (!addresses) return std::unexpected(addresses.error());
  return bind_first(*addresses);
}

}  // namespace

asio::error_code sync_mode_error() {
  static const ReceiverModeCategory category;
  return {1, category};
}

Result<UdpReceiver> UdpReceiver::create(const UdpReceiverConfig& config, std::optional<in_addr> source) {
  UdpReceiver receiver;
  if (const auto* unicast = std::get_if<UnicastReceiverConfig>(&config)) {
    auto fd = bind_unicast(*unicast);
    if (!fd) return std::unexpected(fd.error());
    receiver.blocking_ = std::move(*fd);
    return receiver;
  }

  const auto& multicast = std::get<MulticastReceiverConfig>(config);
  const auto group = parse_ipv4(multicast.group_addr);
  if (!group) {
    return fail_with_cause(fmt::format("invalid multicast group_addr '{}'", multicast.group_addr), group.error());
  }
  const auto interface = parse_ipv4(multicast.interface_addr);
  if (!interface) {
    return fail_with_cause(fmt::format("invalid multicast interface_addr '{}'", multicast.interface_addr),
                           interface.error());
  }
  const auto bind_address = parse_socket_address(multicast.bind_addr);
  if (!bind_address) return std::unexpected(bind_address.error());

  auto fd = open_socket(AF_INET);
  if (!fd) return std::unexpected(fd.error());
  const int enable = 1;
  for (const int option : {SO_REUSEADDR, SO_REUSEPORT}) {
    if (auto set = set_option(*fd, SOL_SOCKET, option, &enable, sizeof enable); !set) {
      return std::unexpected(set.error());
    }
  }
  if (auto enlarged = request_stream_buffer(*fd); !enlarged) return std::unexpected(enlarged.error());
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&*bind_address), address_length(*bind_address)) != 0) {
    return std::unexpected(os_error(errno));
  }
  const ip_mreq membership{*group, *interface};
  const auto joined_source = join_group(*fd, membership, source);
  if (!joined_source) return std::unexpected(joined_source.error());
  receiver.blocking_ = std::move(*fd);
  receiver.membership_ = Membership{membership, *joined_source};
  return receiver;
}

UdpReceiver::UdpReceiver(UdpReceiver&&) noexcept = default;

UdpReceiver& UdpReceiver::operator=(UdpReceiver&& other) noexcept {
  if (this != &other) {
    leave_group();
    blocking_ = std::move(other.blocking_);
    socket_ = std::move(other.socket_);
    membership_ = std::exchange(other.membership_, std::nullopt);
  }
  return *this;
}

UdpReceiver::~UdpReceiver() { leave_group(); }

void UdpReceiver::leave_group() {
  if (membership_ && native_handle() >= 0) {
    // Leaving can only fail for a group already gone; nothing to do then.
    if (membership_->source) {
      const ip_mreq_source membership = source_membership(membership_->group, *membership_->source);
      ::setsockopt(native_handle(), IPPROTO_IP, IP_DROP_SOURCE_MEMBERSHIP, &membership, sizeof membership);
    } else {
      ::setsockopt(native_handle(), IPPROTO_IP, IP_DROP_MEMBERSHIP, &membership_->group, sizeof membership_->group);
    }
  }
  membership_.reset();
}

int UdpReceiver::native_handle() const {
  if (socket_) return socket_->native_handle();
  return blocking_.get();
}

Result<void> UdpReceiver::convert_to_async(const asio::any_io_executor& executor) {
  if (socket_) return fail(kAsyncModeError);
  FileDescriptor duplicate(::fcntl(blocking_.get(), F_DUPFD_CLOEXEC, 0));
  if (!duplicate.valid()) return std::unexpected(os_error(errno));
  auto socket = std::make_unique<asio::ip::udp::socket>(executor);
  asio::error_code error;
  socket->assign(asio::ip::udp::v4(), duplicate.get(), error);
  if (error) return fail("{}", error.message());
  // The socket owns the descriptor from here on, also when the next step
  // fails, so that it is closed exactly once.
  static_cast<void>(duplicate.release_to_owner());
  socket->non_blocking(true, error);
  if (error) return fail("{}", error.message());
  socket_ = std::move(socket);
  blocking_.reset();
  QLOG_INFO("Converted receiver to async mode");
  return {};
}

Result<sockaddr_in> UdpReceiver::local_address() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(native_handle(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(os_error(errno));
  }
  return address;
}

Result<std::size_t> UdpReceiver::receive(std::span<std::uint8_t> buffer) {
  if (socket_) return fail(kAsyncModeError);
  for (;;) {
    const ssize_t received = ::recv(blocking_.get(), buffer.data(), buffer.size(), 0);
    if (received >= 0) return static_cast<std::size_t>(received);
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
}

asio::awaitable<std::pair<asio::error_code, std::size_t>> UdpReceiver::receive_async(std::span<std::uint8_t> buffer) {
  sockaddr_in ignored{};
  co_return co_await receive_from_async(buffer, ignored);
}

asio::awaitable<std::pair<asio::error_code, std::size_t>> UdpReceiver::receive_from_async(
    std::span<std::uint8_t> buffer, sockaddr_in& sender) {
  if (!socket_) co_return std::pair{sync_mode_error(), std::size_t{0}};
  // A receive, not a readiness wait: asio tries it at once, so a datagram
  // that arrived while the caller was busy is not left waiting for the next.
  asio::error_code error;
  asio::ip::udp::endpoint from;
  const std::size_t length = co_await socket_->async_receive_from(asio::buffer(buffer.data(), buffer.size()), from,
                                                                  asio::redirect_error(asio::use_awaitable, error));
  if (!error) std::memcpy(&sender, from.data(), std::min<std::size_t>(sizeof sender, from.size()));
  co_return std::pair{error, length};
}

Result<std::size_t> UdpReceiver::receive_queued(ReceiveBatch& batch) {
  if (!socket_) return fail(kSyncModeError);
  for (;;) {
    const int received = ::recvmmsg(socket_->native_handle(), batch.prepare(), static_cast<unsigned>(batch.capacity()),
                                    MSG_DONTWAIT, nullptr);
    if (received >= 0) return static_cast<std::size_t>(received);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
}

}  // namespace quelto::udp_base
