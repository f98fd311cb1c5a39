#pragma once
// Socket addresses given as text ("127.0.0.1:5678", "localhost:5678") and
// the OS errors of socket calls, as this library reports them.

#include <netinet/in.h>

#include <string>
#include <string_view>
#include <vector>

#include "logging_utils/error.h"

namespace quelto::udp_base {

// An IPv4 address such as "239.255.48.84".
Result<in_addr> parse_ipv4(std::string_view text);
// An "ip:port" socket address; IPv6 addresses are written "[::1]:5678".
Result<sockaddr_storage> parse_socket_address(std::string_view text);
// Every address "host:port" resolves to, for binding in turn.
Result<std::vector<sockaddr_storage>> resolve_socket_address(std::string_view text);

// The socket address's length for the OS calls.
socklen_t address_length(const sockaddr_storage& address);
std::string address_text(const sockaddr_storage& address);

}  // namespace quelto::udp_base
