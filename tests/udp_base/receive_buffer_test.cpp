/*
 * Tests enlarge_receive_buffer against the kernel's real limit, read from /proc. They cover a
 * request within the limit, a request below the current size, a privileged request past the limit,
 * and an unprivileged one. The unprivileged case runs in a child process, because dropping the
 * user id cannot be undone.
 */
#include "udp_base/receive_buffer.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/child_process.h"

namespace quelto::udp_base {
namespace {

int rmem_max() {
  std::ifstream limit("/proc/sys/net/core/rmem_max");
  int bytes = 0;
  // If the file cannot be read, bytes stays 0, and the first test's 4096 floor then fails.
  limit >> bytes;
  return bytes;
}

bool may_force_buffers() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // CapEff is a hexadecimal mask of effective capabilities; substr(7) drops the "CapEff:" label,
    // and stoull skips the whitespace after it before the CAP_NET_ADMIN bit is tested.
    if (line.starts_with("CapEff:")) return ((std::stoull(line.substr(7), nullptr, 16) >> CAP_NET_ADMIN) & 1) != 0;
  }
  return false;
}

FileDescriptor datagram_socket() { return FileDescriptor(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)); }

TEST(ReceiveBuffer, ARequestWithinTheLimitIsGrantedAsAsked) {
  ASSERT_GE(rmem_max(), 4096);
  const FileDescriptor fd = datagram_socket();
  const auto grant = enlarge_receive_buffer(fd, rmem_max());
  ASSERT_TRUE(grant.has_value()) << grant.error().to_string();
  EXPECT_EQ(grant->requested, rmem_max());
  // Linux doubles the value given to SO_RCVBUF, so a request of rmem_max bytes reads back as twice
  // that.
  EXPECT_EQ(grant->granted, 2 * rmem_max());
  EXPECT_TRUE(grant->in_full());
  EXPECT_FALSE(grant->forced);
}

TEST(ReceiveBuffer, NeverShrinks) {
  const FileDescriptor fd = datagram_socket();
  const auto grant = enlarge_receive_buffer(fd, 1024);
  ASSERT_TRUE(grant.has_value()) << grant.error().to_string();
  // A 1024-byte request is below the socket's default size, so the request is raised to the
  // current size rather than shrinking the buffer.
  EXPECT_GT(grant->before, 1024);
  EXPECT_EQ(grant->requested, grant->before);
  EXPECT_GE(grant->granted, grant->before);
}

TEST(ReceiveBuffer, APrivilegedProcessGoesPastTheLimit) {
  if (!may_force_buffers()) GTEST_SKIP() << "needs CAP_NET_ADMIN";
  const int request = rmem_max() + (1 << 20);
  const FileDescriptor fd = datagram_socket();
  const auto grant = enlarge_receive_buffer(fd, request);
  ASSERT_TRUE(grant.has_value()) << grant.error().to_string();
  EXPECT_EQ(grant->granted, 2 * request);
  EXPECT_TRUE(grant->in_full());
  EXPECT_TRUE(grant->forced);
}

TEST(ReceiveBuffer, WithoutPermissionTheCappedBufferStands) {
  const int limit = rmem_max();
  // The child reports negative codes to say which step failed; otherwise it reports requested,
  // granted, in_full and forced, with the flags as 0 or 1.
  const auto outcome = test_support::run_in_child([&]() -> std::vector<std::int64_t> {
    // Root gives up every capability with its user id.
    if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) return {-1};
    if (may_force_buffers()) return {-2};
    const FileDescriptor fd = datagram_socket();
    const auto grant = enlarge_receive_buffer(fd, limit + (1 << 20));
    if (!grant) return {-3};
    return {grant->requested, grant->granted, grant->in_full(), grant->forced};
  });
  ASSERT_TRUE(outcome.exited_cleanly());
  if (outcome.reports == std::vector<std::int64_t>{-2}) GTEST_SKIP() << "cannot give up CAP_NET_ADMIN";
  ASSERT_EQ(outcome.reports.size(), 4u) << "child step " << (outcome.reports.empty() ? 0 : outcome.reports[0]);
  EXPECT_EQ(outcome.reports[0], limit + (1 << 20));
  // Without the capability, the kernel caps the request at rmem_max and then doubles it, so the
  // grant falls short of the request and is not forced.
  EXPECT_EQ(outcome.reports[1], 2L * limit);
  EXPECT_EQ(outcome.reports[2], 0);
  EXPECT_EQ(outcome.reports[3], 0);
}

TEST(ReceiveBuffer, AClosedDescriptorIsAnError) {
  const FileDescriptor closed;
  const auto grant = enlarge_receive_buffer(closed, 4096);
  ASSERT_FALSE(grant.has_value());
  // The error text carries the OS error number that the closed descriptor produced.
  EXPECT_NE(grant.error().to_string().find("(os error 9)"), std::string::npos);
}

}  // namespace
}  // namespace quelto::udp_base
