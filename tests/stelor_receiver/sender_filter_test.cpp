/*
 * Tests SenderFilter, which decides whether a datagram's source is the sensor. A filter from
 * only() accepts one IPv4 address from any port and adds one to a caller-owned atomic counter for
 * every other sender. A filter from any() accepts every sender and leaves the counter alone.
 * Warnings about foreign senders are rate-limited against a time passed in by the caller, and they
 * name the configuration keys that would let the stream through.
 */
#include "stelor_receiver/sender_filter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "logging_utils/log_capture.h"

namespace quelto::stelor_receiver {
namespace {

using namespace std::chrono_literals;
using logging_utils::Level;

// Parses dotted-quad text into the network-order form the filter compares against.
in_addr ip(const char* text) {
  in_addr address{};
  ::inet_pton(AF_INET, text, &address);
  return address;
}

// Builds a source address the way a socket reports it, with the port in network byte order.
sockaddr_in from(const char* text, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr = ip(text);
  return address;
}

TEST(SenderFilter, AcceptsTheSensorFromAnyPortAndCountsEveryOtherSender) {
  struct Case {
    const char* sender;
    std::uint16_t port;
    bool accepted;
  };
  // Ports 1, 5000 and 65535 on the sensor's address are all accepted. A neighbouring address, a
  // private one, the all-zero address and broadcast are all refused.
  const Case cases[] = {{"127.0.0.1", 5000, true}, {"127.0.0.1", 1, true}, {"127.0.0.2", 5000, false},
                        {"10.0.0.1", 5000, false}, {"0.0.0.0", 0, false},  {"255.255.255.255", 9, false},
                        {"127.0.0.1", 65535, true}};
  SenderFilter filter = SenderFilter::only(ip("127.0.0.1"));
  std::atomic<std::uint64_t> foreign{0};
  // Holds the expected count. After each case the shared counter must equal the refusals so far,
  // so each refusal adds exactly one and each acceptance adds nothing.
  std::uint64_t refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sender);
    EXPECT_EQ(filter.accepts(from(c.sender, c.port), foreign), c.accepted);
    refused += c.accepted ? 0 : 1;
    EXPECT_EQ(foreign.load(), refused);
  }
}

TEST(SenderFilter, AnyAcceptsEverySenderAndCountsNothing) {
  SenderFilter filter = SenderFilter::any();
  std::atomic<std::uint64_t> foreign{0};
  EXPECT_TRUE(filter.accepts(from("127.0.0.2", 1), foreign));
  EXPECT_TRUE(filter.accepts(from("10.1.2.3", 2), foreign));
  EXPECT_EQ(foreign.load(), 0u);
}

TEST(SenderFilter, WarnsAboutAForeignSenderAtMostEveryTenSeconds) {
  logging_utils::LogCapture capture;
  SenderFilter filter = SenderFilter::only(ip("127.0.0.1"));
  std::atomic<std::uint64_t> foreign{0};
  // The time is passed as the third argument to accepts(), starting an hour past the clock's
  // epoch.
  const auto start = SenderFilter::Clock::time_point{} + 1h;
  // 1000 refusals at 1 ms steps all fall within one ten-second window, so they produce a single
  // warning.
  for (int i = 0; i < 1000; ++i) filter.accepts(from("127.0.0.2", 4000), foreign, start + i * 1ms);
  EXPECT_EQ(capture.count(Level::Warn, "Dropping stream datagram from 127.0.0.2:4000"), 1u);
  // 9999 ms after the first warning the window is still closed, even for a different sender and
  // port.
  filter.accepts(from("127.0.0.3", 4000), foreign, start + 9999ms);
  EXPECT_EQ(capture.count(Level::Warn, "Dropping stream datagram"), 1u);
  // Exactly 10 s after the first warning a new one is logged. Its count is 1000 + 1 + 1 = 1002
  // foreign datagrams.
  filter.accepts(from("127.0.0.3", 4001), foreign, start + 10s);
  EXPECT_EQ(capture.count(Level::Warn, "127.0.0.3:4001, which is not the sensor (127.0.0.1); 1002 foreign"), 1u);
}

// An observer left with the default sdl.target_addr drops its whole sensor's
// stream: the warning says which key to set, and to what.
TEST(SenderFilter, TheWarningNamesTheKeysThatTakeTheStream) {
  logging_utils::LogCapture capture;
  SenderFilter filter = SenderFilter::only(ip("127.0.0.1"));
  std::atomic<std::uint64_t> foreign{0};
  // The very first foreign datagram warns at once, with a running count of 1.
  filter.accepts(from("127.0.0.2", 4000), foreign);
  EXPECT_EQ(capture.count(Level::Warn,
                          "Dropping stream datagram from 127.0.0.2:4000, which is not the sensor (127.0.0.1); 1 "
                          "foreign datagram(s) so far. If 127.0.0.2 is the sensor, set sdl.target_addr to its "
                          "address (\"127.0.0.2:<control port>\"), or receiver.accept_any_sender to true for a "
                          "stream relayed through another host"),
            1u);
}

}  // namespace
}  // namespace quelto::stelor_receiver
