#pragma once
// Moves the calling thread into a private network namespace with only a
// loopback interface, up, that carries multicast; so multicast tests never
// touch a real network. Returns an explanation when that is not permitted.

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

inline std::optional<std::string> enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) {
    return std::string("cannot create a private network namespace (") + std::strerror(errno) + ")";
  }
  if (std::system("ip link set lo up && ip route add 224.0.0.0/4 dev lo") != 0) {
    return std::string("cannot set up loopback multicast in the private network namespace");
  }
  return std::nullopt;
}
