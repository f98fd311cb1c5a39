#pragma once
// ReceiverConfig: the stream receiver's settings, validated once. Its JSON
// form is one section of the client configuration: every key optional,
// unknown and repeated keys rejected.

#include <cstdint>

#include "json_config/json_section.h"
#include "logging_utils/error.h"
#include "udp_base/udp_receiver.h"

namespace quelto::stelor_receiver {

struct ReceiverConfig {
  // The stream endpoint. The interface default names the sensor network's
  // host address, unlike the endpoint's own "0.0.0.0".
  udp_base::MulticastReceiverConfig multicast{"0.0.0.0:5678", "239.255.48.84", "192.168.1.100"};
  // Messages per batch before a flush; a heartbeat and its embedded peaks need 2.
  std::uint64_t batch_size = 32;
  // Bytes per datagram buffer; a heartbeat packet needs 293.
  std::uint64_t recv_buffer_size = 4096;
  // Batches the channel to the pipeline holds: about half a second of the
  // stream at any frame rate (batches end early only at heartbeats and frame
  // ends), enough for a pipeline thread that a busy host leaves unscheduled for
  // a while. Queued batches cost memory only while the pipeline lags: at
  // most 1024 x 32 messages, about 5 MiB.
  std::uint64_t channel_capacity = 1024;
  // Keep the sensor's timestamps rather than stamping the host time of
  // receipt. Stamping makes the receiver read each datagram as it comes,
  // instead of in rounds a millisecond apart, at more than twice the CPU of
  // the receiving thread.
  bool use_msg_timestamp = true;
  // Take the stream from any sender, not only from the sensor (for a stream
  // relayed through another host).
  bool accept_any_sender = false;

  // The first failing rule, in a fixed order.
  Result<void> validate() const;
};

inline constexpr std::uint64_t kMinRecvBufferSize = 293;
// Upper limits, so that no setting can ask for more memory than the process
// can have. Every batch reserves room for batch_size messages (about 160
// bytes each) and the channel may hold channel_capacity of them while the
// pipeline is stalled: at most 1024 x 1024 messages, about 160 MiB. Larger
// batches would only add latency; 1024 default-sized batches already buffer
// half a second of the stream.
inline constexpr std::uint64_t kMaxBatchSize = 1024;
inline constexpr std::uint64_t kMaxChannelCapacity = 1024;
// The receive task allocates 33 buffers of this size; no UDP datagram is
// larger than 64 KiB.
inline constexpr std::uint64_t kMaxRecvBufferSize = 65536;

// Reads the JSON object form; absent keys keep their defaults. Does not validate.
Result<ReceiverConfig> receiver_config_from_json(const json_config::JsonNode& node);
Result<udp_base::MulticastReceiverConfig> multicast_config_from_json(const json_config::JsonNode& node,
                                                                     udp_base::MulticastReceiverConfig defaults);

}  // namespace quelto::stelor_receiver
