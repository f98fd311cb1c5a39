/*
 * Exercises the UDP receiver and sender: blocking and async receiving, the choice of bind
 * addresses by IP version, error texts, the receive-buffer log line, multicast inside a private
 * network namespace, and the C interface. Fault injection comes from the os_call_faults hooks,
 * which count double closes and fail one chosen malloc, and from a seccomp filter that runs only
 * in a child process. Most tests bind port 0 on loopback, so the kernel picks a free port that the
 * sender is then aimed at.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <vector>

#include "logging_utils/log_capture.h"
#include "quelto.h"
#include "support/network_namespace.h"
#include "udp_base/bound_socket.h"
#include "udp_base/os_call_faults.h"
#include "udp_base/socket_address.h"
#include "udp_base/udp_receiver.h"
#include "udp_base/udp_sender.h"

namespace quelto::udp_base {
namespace {

using Bytes = std::vector<std::uint8_t>;
using logging_utils::Level;

// This dereferences local_address(), so it presumes the receiver is bound.
std::string port_of(const UdpReceiver& receiver) { return std::to_string(ntohs(receiver.local_address()->sin_port)); }

UdpReceiver unicast_receiver() {
  // The helper uses EXPECT because gtest's ASSERT macros can only be used in functions returning
  // void.
  auto receiver = UdpReceiver::create(UnicastReceiverConfig{"127.0.0.1:0"});
  EXPECT_TRUE(receiver.has_value()) << receiver.error().to_string();
  return std::move(*receiver);
}

UdpSender sender_to(const UdpReceiver& receiver) {
  // The sender binds its own ephemeral loopback port and targets the port the kernel gave the
  // receiver.
  auto sender = UdpSender::create(UnicastSenderConfig{"127.0.0.1:0", "127.0.0.1:" + port_of(receiver)});
  EXPECT_TRUE(sender.has_value()) << sender.error().to_string();
  return std::move(*sender);
}

TEST(UdpEndpoints, UnicastBlockingReceiveCopiesTheDatagram) {
  logging_utils::LogCapture capture;
  UdpReceiver receiver = unicast_receiver();
  EXPECT_EQ(capture.count(Level::Info, "Starting unicast receiver"), 1u);
  EXPECT_EQ(capture.count(Level::Info, "Binding to 127.0.0.1:0"), 1u);
  UdpSender sender = sender_to(receiver);
  const Bytes datagram = {1, 2, 3, 4, 5};
  ASSERT_EQ(sender.send(datagram), 5u);
  Bytes buffer(64);
  const auto received = receiver.receive(buffer);
  ASSERT_TRUE(received.has_value());
  // The returned count is the datagram's length, so only that prefix of the 64-byte buffer is
  // compared.
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(*received)), datagram);
  ReceiveBatch batch(1, 64);
  // Batched draining is refused until the receiver is converted, and the error text tells the
  // caller how to convert.
  EXPECT_EQ(receiver.receive_queued(batch).error().to_string(), "Socket is in sync mode. Call convert_to_async first");
}

TEST(UdpEndpoints, AsyncModeDrainsQueuedDatagramsInOrder) {
  asio::thread_pool pool(1);
  logging_utils::LogCapture capture;
  UdpReceiver receiver = unicast_receiver();
  UdpSender sender = sender_to(receiver);
  ASSERT_TRUE(receiver.convert_to_async(pool.get_executor()));
  EXPECT_EQ(capture.count(Level::Info, "Converted receiver to async mode"), 1u);
  Bytes buffer(16);
  // Once the receiver is async, the blocking receive is refused.
  EXPECT_EQ(receiver.receive(buffer).error().to_string(), "Socket is in async mode");

  // Queued before the wait: the wait sees them and takes nothing.
  for (std::uint8_t i = 0; i < 5; ++i) ASSERT_TRUE(sender.send(Bytes(i + 1, i)));
  // wait_readable yields an error_code; a false value means the socket is readable.
  const auto error = asio::co_spawn(pool, receiver.wait_readable(), asio::use_future).get();
  ASSERT_FALSE(error) << error.message();
  std::vector<Bytes> received;
  // With 2 slots per call, draining the 5 datagrams takes at least 3 calls. The datagrams have
  // lengths 1 to 5, and each one's bytes equal its index, so the 4-byte {3,3,3,3} arrives as
  // {3,3,3}.
  ReceiveBatch batch(2, 3);  // datagrams above 3 bytes are truncated
  while (received.size() < 5) {
    const auto count = receiver.receive_queued(batch);
    ASSERT_TRUE(count.has_value());
    for (std::size_t i = 0; i < *count; ++i) received.emplace_back(batch.datagram(i).begin(), batch.datagram(i).end());
  }
  EXPECT_EQ(received, (std::vector<Bytes>{{0}, {1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}}));
  // With nothing queued, the call returns 0 rather than blocking.
  EXPECT_EQ(receiver.receive_queued(batch), 0u);

  // Sent while the wait is on.
  auto waiting = asio::co_spawn(pool, receiver.wait_readable(), asio::use_future);
  // The wait is still pending after 20 ms, which shows that it blocks while the queue is empty.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  ASSERT_TRUE(sender.send(Bytes{7}));
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(receiver.receive_queued(batch), 1u);
}

TEST(UdpEndpoints, AsyncWaitOnABlockingReceiverSaysHowToConvert) {
  asio::thread_pool pool(1);
  UdpReceiver receiver = unicast_receiver();
  const auto error = asio::co_spawn(pool, receiver.wait_readable(), asio::use_future).get();
  // In sync mode the wait fails at once with the same advice that receive_queued gives.
  EXPECT_EQ(error, sync_mode_error());
  EXPECT_EQ(error.message(), "Socket is in sync mode. Call convert_to_async first");
}

TEST(UdpEndpoints, UnicastBindTriesEachAddressInTurn) {
  sockaddr_storage no_socket_family{};
  no_socket_family.ss_family = AF_MAX;  // socket() refuses it, as it would IPv6 on a host without
  sockaddr_storage loopback{};
  auto& v4 = reinterpret_cast<sockaddr_in&>(loopback);
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::vector<sockaddr_storage> addresses = {no_socket_family, loopback};
  // bind_first moves past an address whose socket cannot be created and binds the next one in the
  // list.
  const auto bound = bind_first(addresses);
  ASSERT_TRUE(bound.has_value()) << bound.error().to_string();
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ASSERT_EQ(::getsockname(bound->get(), reinterpret_cast<sockaddr*>(&local), &length), 0);
  EXPECT_EQ(local.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

  // When every address fails, the last failure's OS error is returned.
  const auto none = bind_first(std::vector{no_socket_family});
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().to_string().find("(os error 97)"), std::string::npos);  // EAFNOSUPPORT
}

TEST(UdpEndpoints, ASocketForOnePeerBindsOnlyAddressesOfThePeersIpVersion) {
  // parse_socket_address is dereferenced, so every case text must parse.
  const auto addresses = [](const std::vector<const char*>& texts) {
    std::vector<sockaddr_storage> parsed;
    for (const char* text : texts) parsed.push_back(*parse_socket_address(text));
    return parsed;
  };
  const auto texts = [](const std::vector<sockaddr_storage>& parsed) {
    std::vector<std::string> rendered;
    for (const sockaddr_storage& address : parsed) rendered.push_back(address_text(address));
    return rendered;
  };
  const struct Case {
    std::vector<const char*> binds;
    const char* peer;
    std::vector<std::string> reaching;
  } cases[] = {
      // A wildcard stands for the peer version's wildcard, on its own port.
      {{"0.0.0.0:0"}, "[::1]:9", {"[::]:0"}},
      {{"[::]:5678"}, "127.0.0.1:9", {"0.0.0.0:5678"}},
      // A particular address of the other version cannot reach the peer.
      {{"127.0.0.1:0"}, "[::1]:9", {}},
      {{"[::1]:0"}, "127.0.0.1:9", {}},
      {{"[::1]:0", "127.0.0.1:7"}, "127.0.0.1:9", {"127.0.0.1:7"}},
      {{"127.0.0.2:7", "[::1]:8", "127.0.0.3:0"}, "127.0.0.1:9", {"127.0.0.2:7", "127.0.0.3:0"}},
      {{"[::1]:8"}, "[::1]:9", {"[::1]:8"}},
  };
  for (const Case& c : cases) {
    // addresses_reaching keeps only bind addresses usable toward the peer, in their original order
    // and with their ports. A wildcard of the other version becomes the peer version's wildcard.
    EXPECT_EQ(texts(addresses_reaching(addresses(c.binds), *parse_socket_address(c.peer))), c.reaching) << c.peer;
  }
}

TEST(UdpEndpoints, ASenderBindsInItsTargetsIpVersion) {
  const struct Case {
    const char* bind;
    const char* target;
    const char* error;  // none: created
  } cases[] = {
      {"0.0.0.0:0", "[::1]:9", nullptr},
      {"[::]:0", "127.0.0.1:9", nullptr},
      {"[::1]:0", "[::1]:9", nullptr},
      {"127.0.0.1:0", "[::1]:9", "no bind address is of the IP version of [::1]:9"},
      {"[::1]:0", "127.0.0.1:9", "no bind address is of the IP version of 127.0.0.1:9"},
  };
  for (const Case& c : cases) {
    const auto sender = UdpSender::create(UnicastSenderConfig{c.bind, c.target});
    if (c.error == nullptr) {
      ASSERT_TRUE(sender.has_value()) << c.bind << " -> " << c.target << ": " << sender.error().to_string();
      sockaddr_storage local{};
      socklen_t length = sizeof local;
      ASSERT_EQ(::getsockname(sender->native_handle(), reinterpret_cast<sockaddr*>(&local), &length), 0);
      // Even a wildcard bind of the other version ends up with a local socket of the target's
      // family.
      EXPECT_EQ(local.ss_family, parse_socket_address(c.target)->ss_family) << c.bind << " -> " << c.target;
    } else {
      ASSERT_FALSE(sender.has_value()) << c.bind << " -> " << c.target;
      EXPECT_EQ(sender.error().to_string(), c.error);
    }
  }
}

// Makes fcntl(F_SETFL), which setting a socket non-blocking needs, fail with
// EPERM for the rest of the calling process.
bool refuse_non_blocking() {
  // The filter loads the syscall number; anything other than fcntl jumps 3 ahead to ALLOW. It then
  // loads the second argument, the command; anything other than F_SETFL jumps 1 ahead to ALLOW.
  // Only fcntl(F_SETFL) reaches the EPERM return.
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fcntl, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_SETFL, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  // Without NO_NEW_PRIVS, an unprivileged process may not install a seccomp filter.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Each exit code names the step that failed, and 10 plus the count reports closes of an already
// closed descriptor. The inner block destroys the receiver before the closes are counted.
TEST(UdpEndpointsDeathTest, AFailedConversionLeavesABlockingReceiverAndClosesNothingTwice) {
  // In a child process: the filter cannot be lifted again.
  EXPECT_EXIT(
      {
        if (!refuse_non_blocking()) std::_Exit(2);
        asio::io_context io;
        test_support::reset_close_audit();
        {
          auto receiver = UdpReceiver::create(UnicastReceiverConfig{"127.0.0.1:0"});
          if (!receiver) std::_Exit(3);
          const auto converted = receiver->convert_to_async(io.get_executor());
          if (converted.has_value()) std::_Exit(4);
          if (receiver->is_async()) std::_Exit(5);
        }
        const int double_closes = test_support::double_closes();
        std::_Exit(double_closes == 0 ? 0 : 10 + double_closes);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(UdpEndpoints, UnicastSenderAbsorbsConnectionRefused) {
  // The port comes from a receiver that is then dropped, so nothing listens on it when the sender
  // sends.
  std::string closed_port;
  {
    UdpReceiver gone = unicast_receiver();
    closed_port = port_of(gone);
  }
  auto sender = UdpSender::create(UnicastSenderConfig{"127.0.0.1:0", "127.0.0.1:" + closed_port});
  ASSERT_TRUE(sender.has_value());
  // Each send reports the full length, although the datagrams reach no socket.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sender->send(Bytes(7, 0)), 7u) << i;
}

TEST(UdpEndpoints, AddressErrors) {
  // Each bad input fails in create with its own text: a multicast IPv6 target, an unparsable
  // target, an out-of-range group octet, an interface given as a name, and a bind address without
  // a port.
  EXPECT_EQ(UdpSender::create(MulticastSenderConfig{"127.0.0.1:0", "[ff02::1]:5678", 1}).error().to_string(),
            "Multicast requires IPv4 address");
  EXPECT_EQ(UdpSender::create(UnicastSenderConfig{"127.0.0.1:0", "nowhere"}).error().to_string(),
            "invalid socket address syntax");
  EXPECT_EQ(UdpReceiver::create(MulticastReceiverConfig::with_interface("127.0.0.1:0", "239.300.1.1", "127.0.0.1"))
                .error()
                .to_string(),
            "invalid multicast group_addr '239.300.1.1': invalid IPv4 address syntax");
  EXPECT_EQ(UdpReceiver::create(MulticastReceiverConfig::with_interface("127.0.0.1:0", "239.255.48.84", "lo"))
                .error()
                .to_string(),
            "invalid multicast interface_addr 'lo': invalid IPv4 address syntax");
  EXPECT_EQ(UdpReceiver::create(MulticastReceiverConfig::with_interface("127.0.0.1", "239.255.48.84", "127.0.0.1"))
                .error()
                .to_string(),
            "invalid socket address syntax");
  const auto taken = unicast_receiver();
  // Binding a port another receiver already holds fails, and the text carries the OS error number.
  const auto clash = UdpReceiver::create(UnicastReceiverConfig{"127.0.0.1:" + port_of(taken)});
  ASSERT_FALSE(clash.has_value());
  EXPECT_NE(clash.error().to_string().find("(os error 98)"), std::string::npos);
  // A host name is resolved, not rejected.
  EXPECT_TRUE(UdpReceiver::create(UnicastReceiverConfig{"localhost:0"}).has_value());
}

TEST(UdpEndpoints, MulticastReceiverReportsItsKernelBuffer) {
  logging_utils::LogCapture capture;
  auto receiver =
      UdpReceiver::create(MulticastReceiverConfig::with_interface("127.0.0.1:0", "239.255.48.84", "127.0.0.1"));
  ASSERT_TRUE(receiver.has_value()) << receiver.error().to_string();
  const auto records = capture.records();
  // Creating a multicast receiver logs exactly one line about its kernel buffer: Info when the
  // buffer grew in full, or Warn, with a hint about the limit, when the OS capped it.
  ASSERT_EQ(records.size(), 1u);
  long current = 0, granted = 0, requested = 0;
  if (records[0].level == Level::Info) {
    ASSERT_EQ(
        std::sscanf(records[0].message.c_str(), "Kernel receive buffer size increased from %ld -> %ld (requested %ld)",
                    &current, &granted, &requested),
        3);
    // A full grant is the kernel's doubling of the request, so it is at least twice what was
    // asked.
    EXPECT_GE(granted, 2 * requested);
  } else {
    ASSERT_EQ(records[0].level, Level::Warn);
    ASSERT_EQ(
        std::sscanf(records[0].message.c_str(),
                    "OS capped the UDP receive buffer: granted %ld bytes for a %ld byte request", &granted, &requested),
        2);
    EXPECT_LT(granted, 2 * requested);
    EXPECT_NE(records[0].message.find("raise net.core.rmem_max on Linux"), std::string::npos);
  }
  EXPECT_GE(requested, kMulticastReceiveBufferBytes);
}

// Groups joined in this namespace, as /proc lists them ("5430FFEF" for 239.255.48.84).
bool group_joined(const std::string& hex_group) {
  // The whole /proc file is read and searched as text.
  std::ifstream igmp("/proc/net/igmp");
  std::stringstream text;
  text << igmp.rdbuf();
  return text.str().find(hex_group) != std::string::npos;
}

// The TTL a multicast datagram arrived with.
int received_ttl(int fd) {
  // One datagram is read and its IP_TTL control message is returned; the socket must have
  // IP_RECVTTL set. The result is -1 when recvmsg fails or no TTL arrives.
  std::uint8_t data[64];
  iovec vector{data, sizeof data};
  alignas(cmsghdr) char control[64];
  msghdr header{};
  header.msg_iov = &vector;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  if (::recvmsg(fd, &header, 0) < 0) return -1;
  for (cmsghdr* entry = CMSG_FIRSTHDR(&header); entry != nullptr; entry = CMSG_NXTHDR(&header, entry)) {
    if (entry->cmsg_level == IPPROTO_IP && entry->cmsg_type == IP_TTL) return *reinterpret_cast<int*>(CMSG_DATA(entry));
  }
  return -1;
}

TEST(UdpEndpoints, MulticastInAPrivateNetwork) {
  // The test runs only inside a private network, with a skip that gives the reason otherwise.
  if (const auto why = enter_private_network()) GTEST_SKIP() << *why;

  std::string port;
  {
    auto receiver =
        UdpReceiver::create(MulticastReceiverConfig::with_interface("0.0.0.0:0", "239.255.48.84", "127.0.0.1"));
    ASSERT_TRUE(receiver.has_value()) << receiver.error().to_string();
    EXPECT_TRUE(group_joined("5430FFEF"));
    port = port_of(*receiver);
    // The Rust-free C++ sender here uses TTL 1, which is enough to reach a receiver on the same
    // host.
    auto sender = UdpSender::create(MulticastSenderConfig{"127.0.0.1:0", "239.255.48.84:" + port, 1});
    ASSERT_TRUE(sender.has_value()) << sender.error().to_string();
    const Bytes datagram = {9, 8, 7};
    ASSERT_EQ(sender->send(datagram), 3u);
    Bytes buffer(16);
    ASSERT_EQ(receiver->receive(buffer), 3u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), datagram);

    // Through the C interface: a TTL of 0 means 5.
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The probe shares the receiver's port through SO_REUSEADDR and SO_REUSEPORT, binds the
    // wildcard address, and joins the group on loopback. It therefore gets its own copy of each
    // datagram, with its TTL.
    const int enable = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &enable, sizeof enable);
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEPORT, &enable, sizeof enable);
    ::setsockopt(probe, IPPROTO_IP, IP_RECVTTL, &enable, sizeof enable);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    const ip_mreq membership{*parse_ipv4("239.255.48.84"), *parse_ipv4("127.0.0.1")};
    ASSERT_EQ(::setsockopt(probe, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership), 0);
    // Each pass creates a C sender with the given TTL, sends once, reads the TTL at the probe, and
    // frees the sender.
    for (const auto& [ttl, expected] : {std::pair{0u, 5}, std::pair{1u, 1}}) {
      UdpSenderHandle* c_sender = new_multicast_sender_c("127.0.0.1:0", ("239.255.48.84:" + port).c_str(), ttl);
      ASSERT_NE(c_sender, nullptr);
      // send_c takes the address of the handle, not the handle itself.
      EXPECT_TRUE(send_c(&c_sender, datagram.data(), datagram.size()));
      EXPECT_EQ(received_ttl(probe), expected) << ttl;
      free_sender(c_sender);
    }
    ::close(probe);
  }
  EXPECT_FALSE(group_joined("5430FFEF"));  // left on drop
}

TEST(UdpCInterface, NullOnEveryFailure) {
  // Each constructor returns null for a null argument, malformed text, or an address it cannot
  // use, rather than failing in some other way.
  EXPECT_EQ(new_unicast_receiver_c(nullptr), nullptr);
  EXPECT_EQ(new_unicast_receiver_c("\xff\xfe"), nullptr);
  EXPECT_EQ(new_unicast_receiver_c("not an address"), nullptr);
  EXPECT_EQ(new_multicast_receiver_c("127.0.0.1:0", nullptr, "127.0.0.1"), nullptr);
  EXPECT_EQ(new_unicast_sender_c("127.0.0.1:0", "nowhere"), nullptr);
  EXPECT_EQ(new_multicast_sender_c("127.0.0.1:0", "[ff02::1]:5678", 1), nullptr);
  // The free functions accept null, and free_buffer accepts null with a nonzero length as well as
  // a zero length.
  free_receiver(nullptr);
  free_sender(nullptr);
  free_buffer(nullptr, 10);
  std::uint8_t byte = 0;
  free_buffer(&byte, 0);
  UdpSenderHandle* none = nullptr;
  // send_c rejects both a null handle and a null pointer to a handle.
  EXPECT_FALSE(send_c(&none, &byte, 1));
  EXPECT_FALSE(send_c(nullptr, &byte, 1));
}

TEST(UdpCInterface, AnExceptionInsideAFunctionIsItsFailureValueNeverAnUnwind) {
  if (!test_support::malloc_faults_available()) GTEST_SKIP() << "the sanitizer's runtime owns malloc";
  // The receiver's 65507-byte scratch buffer cannot be had: operator new throws std::bad_alloc.
  // (The line it logs goes to the shared library's own logger, out of this test's sight.)
  test_support::fail_next_malloc_of(65507);
  // The non-null starting value proves that the call itself stored the null.
  UdpReceiverHandle* receiver = reinterpret_cast<UdpReceiverHandle*>(1);
  EXPECT_NO_THROW(receiver = new_unicast_receiver_c("127.0.0.1:0"));
  EXPECT_EQ(receiver, nullptr);
  // The next receiver gets its buffer.
  receiver = new_unicast_receiver_c("127.0.0.1:0");
  EXPECT_NE(receiver, nullptr);
  free_receiver(receiver);
}

TEST(UdpCInterface, ReceiveCopiesExactlyTheDatagram) {
  std::string port;
  {
    const UdpReceiver free_port = unicast_receiver();
    port = port_of(free_port);
  }
  const std::string address = "127.0.0.1:" + port;
  UdpReceiverHandle* receiver = new_unicast_receiver_c(address.c_str());
  ASSERT_NE(receiver, nullptr);
  UdpSenderHandle* sender = new_unicast_sender_c("127.0.0.1:0", address.c_str());
  ASSERT_NE(sender, nullptr);

  const Bytes datagram = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01};
  ASSERT_TRUE(send_c(&sender, datagram.data(), datagram.size()));
  // receive_c hands back a buffer that the caller owns, released with free_buffer and its length.
  ReceivedDatagram received = receive_c(receiver);
  ASSERT_TRUE(received.success);
  ASSERT_EQ(received.length, datagram.size());
  EXPECT_EQ(Bytes(received.data, received.data + received.length), datagram);
  free_buffer(received.data, received.length);

  // A zero-length datagram is a success with length 0.
  ASSERT_TRUE(send_c(&sender, nullptr, 0));
  received = receive_c(receiver);
  EXPECT_TRUE(received.success);
  EXPECT_EQ(received.length, 0u);
  free_buffer(received.data, received.length);

  // Out of memory for the copy: a failure, not a write through a null
  // pointer (checked where the allocation can be made to fail).
  if (test_support::malloc_faults_available()) {
    const Bytes odd_sized(4321, 7);
    ASSERT_TRUE(send_c(&sender, odd_sized.data(), odd_sized.size()));
    // The fault is armed only after the send, so it hits the copy that receive_c makes.
    test_support::fail_next_malloc_of(odd_sized.size());
    received = receive_c(receiver);
    EXPECT_FALSE(received.success);
    EXPECT_EQ(received.data, nullptr);
    EXPECT_EQ(received.length, 0u);
  }

  free_sender(sender);
  free_receiver(receiver);
}

TEST(UdpCInterface, NullHandlesAreBadArgumentsNotDereferenced) {
  // A null receiver handle gives the failure value, with no data and length 0.
  const ReceivedDatagram received = receive_c(nullptr);
  EXPECT_FALSE(received.success);
  EXPECT_EQ(received.data, nullptr);
  EXPECT_EQ(received.length, 0u);
  const std::uint8_t byte = 1;
  UdpSenderHandle* no_sender = nullptr;
  EXPECT_FALSE(send_c(nullptr, &byte, 1));
  EXPECT_FALSE(send_c(&no_sender, &byte, 1));
  free_receiver(nullptr);
  free_sender(nullptr);
}

}  // namespace
}  // namespace quelto::udp_base
