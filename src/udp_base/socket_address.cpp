/*
 * Turns textual socket addresses into `sockaddr_storage` values and back. `split_host_port` takes
 * the port after the last colon and strips IPv6 brackets. `parse_socket_address` accepts only a
 * numeric IPv4 or bracketed IPv6 literal, and `resolve_socket_address` falls back to a
 * `getaddrinfo` lookup when that literal parse fails. `address_length` and `address_text` read
 * `ss_family` to choose between the IPv4 and IPv6 layouts.
 */
#include "udp_base/socket_address.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>
#include <optional>

namespace quelto::udp_base {
namespace {

struct HostAndPort {
  std::string host;
  std::uint16_t port = 0;
};

// Splits at the last colon, so "[::1]:5678" gives host "::1" and port 5678. A missing or leading
// colon, an unclosed bracket, or a port that is empty, non-numeric, has trailing characters or is
// above 65535 gives nullopt.
std::optional<HostAndPort> split_host_port(std::string_view text) {
  const auto colon = text.rfind(':');
  // Rejecting a colon at index 0 also guarantees a non-empty host, so `front()` and `back()` below
  // are always defined.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  if (host.front() == '[') {
    if (host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  }
  unsigned port = 0;
  // `from_chars` into an unsigned value rejects a sign, so "-1" fails rather than wrapping.
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (error != std::errc{} || end != port_text.data() + port_text.size() || port > 65535 || port_text.empty()) {
    return std::nullopt;
  }
  return HostAndPort{std::string(host), static_cast<std::uint16_t>(port)};
}

}  // namespace

Result<in_addr> parse_ipv4(std::string_view text) {
  in_addr address{};
  if (inet_pton(AF_INET, std::string(text).c_str(), &address) != 1) return fail("invalid IPv4 address syntax");
  return address;
}

Result<sockaddr_storage> parse_socket_address(std::string_view text) {
  const auto parts = split_host_port(text);
  sockaddr_storage storage{};
  if (parts) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    if (inet_pton(AF_INET, parts->host.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(parts->port);
      return storage;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // A bracket-less IPv6 text such as "::1:5678" splits into host "::1" but is refused here,
    // because this branch requires the text to start with '['.
    if (text.front() == '[' && inet_pton(AF_INET6, parts->host.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(parts->port);
      return storage;
    }
  }
  return fail("invalid socket address syntax");
}

Result<std::vector<sockaddr_storage>> resolve_socket_address(std::string_view text) {
  // A literal skips the lookup and yields exactly one address.
  if (auto literal = parse_socket_address(text)) return std::vector{*literal};
  const auto parts = split_host_port(text);
  if (!parts) return fail("invalid socket address");
  addrinfo hints{};
  // Only the socket type is restricted. The zeroed `ai_family` is `AF_UNSPEC`, so both IPv4 and
  // IPv6 results come back in `getaddrinfo`'s order.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(parts->port);
  if (const int status = getaddrinfo(parts->host.c_str(), port.c_str(), &hints, &found); status != 0) {
    return fail("failed to lookup address information: {}", gai_strerror(status));
  }
  std::vector<sockaddr_storage> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    sockaddr_storage storage{};
    // Each entry is copied out because it points into memory that `freeaddrinfo` releases below.
    std::memcpy(&storage, entry->ai_addr, entry->ai_addrlen);
    addresses.push_back(storage);
  }
  freeaddrinfo(found);
  return addresses;
}

socklen_t address_length(const sockaddr_storage& address) {
  // Any family other than `AF_INET6`, an unset one included, gets the IPv4 length.
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

std::string address_text(const sockaddr_storage& address) {
  // A buffer of `INET6_ADDRSTRLEN` also holds any IPv4 text form.
  char host[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
    // The IPv6 form is bracketed, so the text parses back with `parse_socket_address`.
    return fmt::format("[{}]:{}", host, ntohs(v6.sin6_port));
  }
  const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
  inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
  return fmt::format("{}:{}", host, ntohs(v4.sin_port));
}

}  // namespace quelto::udp_base
