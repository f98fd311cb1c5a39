/*
 * Adds up the kernel's drop counters for the UDP sockets that belong to one process and are bound
 * to one port. Rows of /proc/net/udp are matched to the process by the socket inodes found in its
 * /proc/PID/fd links.
 */
#include "udp_socket_drops.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace quelto::bench {
namespace {

// The inodes of the sockets process `pid` has open ("socket:[1234]").
std::set<std::uint64_t> socket_inodes(pid_t pid) {
  std::set<std::uint64_t> inodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    unsigned long long inode = 0;
    // Links that cannot be read, or that point at anything but a socket, are skipped.
    if (!error && std::sscanf(target.c_str(), "socket:[%llu]", &inode) == 1) inodes.insert(inode);
  }
  return inodes;
}

}  // namespace

std::optional<std::uint64_t> udp_socket_drops(pid_t pid, std::uint16_t port) {
  const auto inodes = socket_inodes(pid);
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the column names
  std::optional<std::uint64_t> drops;
  while (std::getline(table, line)) {
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, pointer;
    std::uint64_t inode = 0, references = 0, dropped = 0;
    // A row too short for all thirteen fields puts the stream into a failed state, and the check
    // below skips that row.
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode >>
        references >> pointer >> dropped;
    const auto colon = local.find(':');
    if (!fields || colon == std::string::npos || !inodes.contains(inode)) continue;
    // The local address is written as hex address:hex port, so ':1F90' means port 8080.
    if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    drops = drops.value_or(0) + dropped;
  }
  return drops;
}

}  // namespace quelto::bench
