// The C interface's raw UDP endpoints.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ffi_utils/c_guard.h"
#include "ffi_utils/c_text.h"
#include "quelto.h"
#include "udp_base/udp_receiver.h"
#include "udp_base/udp_sender.h"

// The handles are opaque to C callers, who get them from the new_* functions and give them back to
// free_receiver and free_sender.
struct UdpReceiverHandle {
  quelto::udp_base::UdpReceiver receiver;
  // Room for the largest UDP payload, reused by every receive_c.
  std::vector<std::uint8_t> scratch = std::vector<std::uint8_t>(65507);
};

struct UdpSenderHandle {
  quelto::udp_base::UdpSender sender;
};

namespace {

namespace udp = quelto::udp_base;
using quelto::ffi_utils::c_str_to_text;
using quelto::ffi_utils::guard_c_call;

// Where an empty datagram's data pointer points: valid, never to be read.
std::uint8_t g_empty_datagram = 0;

// The creation error is dropped; the C caller only sees nullptr.
UdpReceiverHandle* receiver_handle(const udp::UdpReceiverConfig& config) {
  auto receiver = udp::UdpReceiver::create(config);
  if (!receiver) return nullptr;
  // The handle is heap-allocated and owned by the caller until free_receiver.
  return new UdpReceiverHandle{std::move(*receiver)};
}

UdpSenderHandle* sender_handle(const udp::UdpSenderConfig& config) {
  auto sender = udp::UdpSender::create(config);
  if (!sender) return nullptr;
  return new UdpSenderHandle{std::move(*sender)};
}

}  // namespace

extern "C" {

UdpReceiverHandle* new_unicast_receiver_c(const char* bind_addr) {
  // An argument that does not convert to text, or a failed create, gives nullptr.
  return guard_c_call("new_unicast_receiver_c", static_cast<UdpReceiverHandle*>(nullptr), [&]() -> UdpReceiverHandle* {
    const auto bind = c_str_to_text(bind_addr);
    if (!bind) return nullptr;
    return receiver_handle(udp::UnicastReceiverConfig{std::string(*bind)});
  });
}

UdpReceiverHandle* new_multicast_receiver_c(const char* bind_addr, const char* group_addr, const char* interface_addr) {
  return guard_c_call("new_multicast_receiver_c", static_cast<UdpReceiverHandle*>(nullptr),
                      [&]() -> UdpReceiverHandle* {
                        const auto bind = c_str_to_text(bind_addr);
                        const auto group = c_str_to_text(group_addr);
                        const auto interface = c_str_to_text(interface_addr);
                        if (!bind || !group || !interface) return nullptr;
                        return receiver_handle(udp::MulticastReceiverConfig::with_interface(
                            std::string(*bind), std::string(*group), std::string(*interface)));
                      });
}

UdpSenderHandle* new_unicast_sender_c(const char* bind_addr, const char* target_addr) {
  return guard_c_call("new_unicast_sender_c", static_cast<UdpSenderHandle*>(nullptr), [&]() -> UdpSenderHandle* {
    const auto bind = c_str_to_text(bind_addr);
    const auto target = c_str_to_text(target_addr);
    if (!bind || !target) return nullptr;
    return sender_handle(udp::UnicastSenderConfig{std::string(*bind), std::string(*target)});
  });
}

UdpSenderHandle* new_multicast_sender_c(const char* bind_addr, const char* group_addr, uint32_t ttl) {
  return guard_c_call("new_multicast_sender_c", static_cast<UdpSenderHandle*>(nullptr), [&]() -> UdpSenderHandle* {
    const auto bind = c_str_to_text(bind_addr);
    const auto group = c_str_to_text(group_addr);
    if (!bind || !group) return nullptr;
    // A ttl of 0 is taken as 5.
    return sender_handle(udp::MulticastSenderConfig{std::string(*bind), std::string(*group), ttl == 0 ? 5u : ttl});
  });
}

ReceivedDatagram receive_c(UdpReceiverHandle* receiver) {
  // A null handle and a failed receive both return {nullptr, 0, false}; the third field is what
  // tells success apart.
  return guard_c_call("receive_c", ReceivedDatagram{nullptr, 0, false}, [&] {
    if (receiver == nullptr) return ReceivedDatagram{nullptr, 0, false};
    // Every receive on a handle fills the same scratch buffer, so one handle takes receives from
    // one thread at a time.
    const auto received = receiver->receiver.receive(receiver->scratch);
    if (!received) return ReceivedDatagram{nullptr, 0, false};
    // An empty datagram succeeds with a non-null pointer to a static byte. free_buffer returns
    // early for length 0, so that byte is never freed.
    if (*received == 0) return ReceivedDatagram{&g_empty_datagram, 0, true};
    // Each datagram is copied into its own malloc'd buffer, which the caller releases with
    // free_buffer(data, length).
    auto* data = static_cast<std::uint8_t*>(std::malloc(*received));
    // Out of memory is reported as a failed receive, never written through.
    if (data == nullptr) return ReceivedDatagram{nullptr, 0, false};
    std::memcpy(data, receiver->scratch.data(), *received);
    return ReceivedDatagram{data, *received, true};
  });
}

// The handle arrives through a pointer, and both levels are checked for null. Null data with
// length 0 sends an empty datagram.
bool send_c(UdpSenderHandle* const* sender, const uint8_t* data, size_t length) {
  return guard_c_call("send_c", false, [&] {
    if (sender == nullptr || *sender == nullptr || (data == nullptr && length > 0)) return false;
    // The error detail of a failed send is reduced to false.
    return (*sender)->sender.send(std::span(data, length)).has_value();
  });
}

void free_receiver(UdpReceiverHandle* receiver) {
  // Deleting nullptr does nothing, so freeing a null handle is harmless.
  guard_c_call("free_receiver", [&] { delete receiver; });
}

void free_sender(UdpSenderHandle* sender) {
  guard_c_call("free_sender", [&] { delete sender; });
}

void free_buffer(uint8_t* data, size_t length) {
  guard_c_call("free_buffer", [&] {
    // Returning early for length 0 is what keeps receive_c's static empty-datagram pointer from
    // reaching std::free.
    if (data == nullptr || length == 0) return;
    std::free(data);
  });
}

}  // extern "C"
