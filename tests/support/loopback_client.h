#pragma once
// Clients and software sensors wired together on loopback for the client's
// tests: every address is 127.0.0.1, ports are free ones.

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "stelor_client/stelor_client_handle.h"
#include "stelor_receiver/receiver_config.h"
#include "stelor_sim/sim_config.h"
#include "support/loopback_sockets.h"

namespace quelto::test_support {

// A client receiving on 127.0.0.1:`data_port` and controlling the sensor at `control_addr`.
inline stelor_client::StelorConfig loopback_client_config(std::uint16_t data_port, std::string control_addr) {
  stelor_client::StelorConfig config;
  config.receiver.multicast = udp_base::MulticastReceiverConfig::with_interface(
      "127.0.0.1:" + std::to_string(data_port), "239.255.48.84", "127.0.0.1");
  config.sdl.target_addr = std::move(control_addr);
  return config;
}

// An observer (it never commands the sensor) receiving on
// 127.0.0.1:`data_port`, bound before the sensor starts so that it sees every
// datagram, with room for half a second of stream between receiver and
// pipeline: for tests about accounting, not about a busy machine (bench/).
inline stelor_client::StelorConfig loopback_observer_config(std::uint16_t data_port) {
  stelor_client::StelorConfig config = loopback_client_config(data_port, "127.0.0.1:9");
  config.observer_only = true;
  config.receiver.channel_capacity = stelor_receiver::kMaxChannelCapacity;
  return config;
}

// A sensor on an ephemeral control port, streaming the room at 20 frames/s
// from power-on to 127.0.0.1:`data_port`.
inline stelor_sim::SimConfig streaming_sensor_config(std::uint16_t data_port) {
  using namespace stelor_interface_contract;
  stelor_sim::SimConfig config;
  config.control_addr = "127.0.0.1:0";
  config.data_port = data_port;
  config.push_to = "127.0.0.1:" + std::to_string(data_port);
  config.initial_state = SdlState::PointCloud;
  (void)config.initial_settings.configure(SdlState::PointCloud, SdlRampLength::V16_384us, 20.0f, 45.0f, 0.0f, 6.0f);
  return config;
}

// The next `count` frames the handle hands out; fewer after `timeout`.
inline std::vector<stelor_pipeline::SharedFrame> receive_frames(
    stelor_client::StelorClientHandle& handle, std::size_t count,
    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  std::vector<stelor_pipeline::SharedFrame> frames;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (frames.size() < count && std::chrono::steady_clock::now() < end) {
    if (auto frame = handle.try_receive_frame()) {
      frames.push_back(std::move(*frame));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return frames;
}

}  // namespace quelto::test_support
