/*
 * Builds and runs the receiving UDP socket. `create` either binds a resolved unicast address, or,
 * for multicast, parses the group, interface and literal bind address. It then opens an IPv4
 * socket, sets address and port reuse and the receive buffer, binds, and joins the group, storing
 * the membership so that `leave_group` can drop it from the destructor and from move assignment.
 * `convert_to_async` sets `O_NONBLOCK` and records the executor, which gates the reading paths:
 * `receive` works only without it, `wait_readable` and `receive_queued` only with it.
 * `wait_readable` lazily wraps the descriptor in an Asio socket that `stop_watching` releases
 * without closing.
 */
#include "udp_base/udp_receiver.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>

#include "logging_utils/log.h"
#include "udp_base/bound_socket.h"
#include "udp_base/receive_buffer.h"
#include "udp_base/socket_address.h"

namespace quelto::udp_base {
namespace {

constexpr const char* kSyncModeError = "Socket is in sync mode. Call convert_to_async first";
constexpr const char* kAsyncModeError = "Socket is in async mode";

// Carries the sync-mode text through the error_code that wait_readable returns.
class ReceiverModeCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "quelto.udp_receiver"; }
  // Every code maps to the same text; `sync_mode_error` is its only user, with code 1.
  std::string message(int) const override { return kSyncModeError; }
};

Result<FileDescriptor> open_socket(int family) {
  // `SOCK_CLOEXEC` keeps the descriptor out of any program started with exec.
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
  // Only a failed request stops creation; the size actually granted is logged, never enforced.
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

// Copies the group and interface of the any-source request and adds the one sender, for both the
// source-specific join and the drop.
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
  // On success the source is returned, so the stored membership records a source-specific join. A
  // refused join logs its errno and falls through to the any-source join.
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
  // nullopt tells the caller that the any-source join was made, which `leave_group` later drops
  // with `IP_DROP_MEMBERSHIP`.
  return std::nullopt;
}

Result<FileDescriptor> bind_unicast(const UnicastReceiverConfig& config) {
  QLOG_INFO("Starting unicast receiver");
  QLOG_INFO("Binding to {}", config.bind_addr);
  // Unlike the multicast `bind_addr`, the unicast one may be a host name; `bind_first` gets every
  // address it resolved to.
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
  // A unicast receiver gets no reuse options, buffer request or membership, so `leave_group` does
  // nothing for it.
  if (const auto* unicast = std::get_if<UnicastReceiverConfig>(&config)) {
    auto fd = bind_unicast(*unicast);
    if (!fd) return std::unexpected(fd.error());
    receiver.fd_ = std::move(*fd);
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
  // Only a numeric "ip:port" is accepted here; a host name fails with the parse error.
  const auto bind_address = parse_socket_address(multicast.bind_addr);
  if (!bind_address) return std::unexpected(bind_address.error());

  auto fd = open_socket(AF_INET);
  if (!fd) return std::unexpected(fd.error());
  const int enable = 1;
  // Both reuse options are set before `bind`, where they take effect, so several receivers can
  // bind the same group port.
  for (const int option : {SO_REUSEADDR, SO_REUSEPORT}) {
    if (auto set = set_option(*fd, SOL_SOCKET, option, &enable, sizeof enable); !set) {
      return std::unexpected(set.error());
    }
  }
  if (auto enlarged = request_stream_buffer(*fd); !enlarged) return std::unexpected(enlarged.error());
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&*bind_address), address_length(*bind_address)) != 0) {
    return std::unexpected(os_error(errno));
  }
  // `ip_mreq`'s first member is the group, its second the local interface to join on.
  const ip_mreq membership{*group, *interface};
  const auto joined_source = join_group(*fd, membership, source);
  if (!joined_source) return std::unexpected(joined_source.error());
  // `fd_` and `membership_` are set only after every step has succeeded, so an early return never
  // leaves the receiver holding a half-prepared socket.
  receiver.fd_ = std::move(*fd);
  receiver.membership_ = Membership{membership, *joined_source};
  return receiver;
}

UdpReceiver::UdpReceiver(UdpReceiver&&) noexcept = default;

// The current socket is unwatched and its group left before being replaced. `exchange` empties
// other's executor and membership, so other's destructor does not drop the group now held here.
UdpReceiver& UdpReceiver::operator=(UdpReceiver&& other) noexcept {
  if (this != &other) {
    stop_watching();
    leave_group();
    fd_ = std::move(other.fd_);
    executor_ = std::exchange(other.executor_, std::nullopt);
    watch_ = std::move(other.watch_);
    membership_ = std::exchange(other.membership_, std::nullopt);
  }
  return *this;
}

UdpReceiver::~UdpReceiver() {
  stop_watching();
  leave_group();
}

// Drops the same kind of membership that `join_group` made: source-specific when a source was
// stored, any-source otherwise. `membership_` is cleared in every case.
void UdpReceiver::leave_group() {
  if (membership_ && fd_.valid()) {
    // Leaving can only fail for a group already gone; nothing to do then.
    if (membership_->source) {
      const ip_mreq_source membership = source_membership(membership_->group, *membership_->source);
      ::setsockopt(fd_.get(), IPPROTO_IP, IP_DROP_SOURCE_MEMBERSHIP, &membership, sizeof membership);
    } else {
      ::setsockopt(fd_.get(), IPPROTO_IP, IP_DROP_MEMBERSHIP, &membership_->group, sizeof membership_->group);
    }
  }
  membership_.reset();
}

Result<void> UdpReceiver::convert_to_async(const asio::any_io_executor& executor) {
  if (executor_) return fail(kAsyncModeError);
  // The existing file status flags are read and kept, with only `O_NONBLOCK` added.
  const int flags = ::fcntl(fd_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(os_error(errno));
  // `executor_` is set only after the flag change succeeded, so a failed call leaves the receiver
  // in blocking mode and it may be retried.
  executor_ = executor;
  QLOG_INFO("Converted receiver to async mode");
  return {};
}

Result<sockaddr_in> UdpReceiver::local_address() const {
  // Read as IPv4; after binding port 0 this shows the port the OS chose.
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(os_error(errno));
  }
  return address;
}

Result<std::size_t> UdpReceiver::receive(std::span<std::uint8_t> buffer) {
  if (executor_) return fail(kAsyncModeError);
  for (;;) {
    // A datagram longer than the buffer is cut to `buffer.size()` bytes and the rest discarded. A
    // call interrupted by a signal is retried.
    const ssize_t received = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
    if (received >= 0) return static_cast<std::size_t>(received);
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
}

asio::awaitable<asio::error_code> UdpReceiver::wait_readable() {
  if (!executor_) co_return sync_mode_error();
  asio::error_code error;
  // The Asio socket is made on the first wait after each `stop_watching`. If `assign` fails,
  // `watch_` stays empty and the next call tries again.
  if (!watch_) {
    auto watch = std::make_unique<asio::ip::udp::socket>(*executor_);
    // The protocol is fixed to IPv4 whatever family `fd_` has.
    watch->assign(asio::ip::udp::v4(), fd_.get(), error);
    if (error) co_return error;
    watch_ = std::move(watch);
  }
  // A readiness wait re-arms the watch, so that a datagram queued before the
  // wait is seen as well as one that comes after.
  co_await watch_->async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, error));
  // `redirect_error` delivers failure and cancellation as this returned code instead of as an
  // exception.
  co_return error;
}

void UdpReceiver::stop_watching() {
  if (!watch_) return;
  asio::error_code ignored;
  // `release` hands the descriptor back without closing it, since `fd_` still owns it; its error
  // is ignored.
  static_cast<void>(watch_->release(ignored));
  watch_.reset();
}

Result<std::size_t> UdpReceiver::receive_queued(ReceiveBatch& batch) {
  if (!executor_) return fail(kSyncModeError);
  for (;;) {
    // `MSG_DONTWAIT` makes this one call non-blocking whatever the file flags are. No timeout is
    // passed, and the result counts the messages filled, at most `batch.capacity()`.
    const int received = ::recvmmsg(fd_.get(), batch.prepare(), static_cast<unsigned>(batch.capacity()),
                                    MSG_DONTWAIT, nullptr);
    if (received >= 0) return static_cast<std::size_t>(received);
    // An empty queue is not an error: it reports 0 datagrams.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
}

}  // namespace quelto::udp_base
