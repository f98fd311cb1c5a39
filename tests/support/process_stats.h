#pragma once
// Figures the kernel keeps about this process, for tests that bound memory
// or account for every datagram: resident memory, and the datagrams a UDP
// socket's receive queue had no room for.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quelto::test_support {

// Resident memory of this process, in bytes (0 if it cannot be read).
inline std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size_pages = 0;
  std::uint64_t resident_pages = 0;
  if (!(statm >> size_pages >> resident_pages)) return 0;
  return resident_pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The drops column of the first line of /proc/net/udp whose fields satisfy
// `matches`; none when no line does.
template <class Matches>
std::optional<std::uint64_t> udp_table_drops(Matches matches) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
    std::istringstream fields(line);
    std::vector<std::string> field;
    for (std::string word; fields >> word;) field.push_back(word);
    if (field.size() >= 13 && matches(field)) return std::stoull(field[12]);
  }
  return std::nullopt;
}

// Datagrams the kernel dropped for the IPv4 UDP socket `fd` (its receive
// queue was full); none when the socket is not listed.
inline std::optional<std::uint64_t> udp_socket_drops(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  const std::string inode = std::to_string(status.st_ino);
  return udp_table_drops([&](const std::vector<std::string>& field) { return field[9] == inode; });
}

// The same for the socket bound to 127.0.0.1:`port`, which may be another
// thread's (a software sensor's).
inline std::optional<std::uint64_t> loopback_port_drops(std::uint16_t port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  return udp_table_drops([&](const std::vector<std::string>& field) { return field[1] == local; });
}

}  // namespace quelto::test_support
