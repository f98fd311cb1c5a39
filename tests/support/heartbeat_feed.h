#pragma once
// Publishes each heartbeat that reaches a loopback port to a shared sensor
// state, as a client's receiver and pipeline do, so that SDL commands can be
// confirmed against the software sensor without the whole data path. Other
// datagrams are read and ignored. Runs a thread of its own.

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "stelor_interface_contract/stelor_udp_packet.h"
#include "stelor_pipeline/points_pipeline.h"
#include "stelor_sim/test_host.h"

namespace quelto::test_support {

class HeartbeatFeed {
 public:
  HeartbeatFeed() : socket_(stelor_sim::testing::loopback_socket()), thread_([this] { run(); }) {}
  ~HeartbeatFeed() {
    stopping_.store(true);
    thread_.join();
  }

  std::uint16_t port() const { return stelor_sim::testing::port_of(socket_); }
  // A software sensor on an ephemeral control port that pushes to this feed
  // from power-on, twice as fast as real time.
  stelor_sim::SimConfig sensor_config() const {
    stelor_sim::SimConfig config;
    config.control_addr = "127.0.0.1:0";
    config.push_to = fmt::format("127.0.0.1:{}", port());
    config.data_port = port();
    config.rate = 2.0;
    return config;
  }
  std::shared_ptr<stelor_pipeline::SharedSensorState> state() const { return state_; }

  // Waits until a heartbeat later than frame `frame` has been published.
  bool wait_beyond(std::uint64_t frame, std::chrono::seconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return published_.wait_for(lock, timeout, [&] { return latest_frame_ > frame; });
  }

 private:
  void run() {
    std::vector<std::uint8_t> buffer(4096);
    while (!stopping_.load()) {
      pollfd watched{socket_.get(), POLLIN, 0};
      if (::poll(&watched, 1, 20) <= 0) continue;
      const ssize_t received = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
      if (received <= 0) continue;
      const auto packet = stelor_interface_contract::parse(std::span(buffer).first(static_cast<std::size_t>(received)));
      const auto* heartbeat =
          packet ? std::get_if<stelor_interface_contract::HeartbeatMessage>(&packet->message) : nullptr;
      if (heartbeat == nullptr) continue;
      quelto_types::SensorStateRawV1 snapshot;
      snapshot.update_from_heartbeat(*heartbeat, heartbeat->total_frame_count());
      state_->write(snapshot);
      {
        const std::lock_guard lock(mutex_);
        latest_frame_ = heartbeat->total_frame_count();
      }
      published_.notify_all();
    }
  }

  udp_base::FileDescriptor socket_;
  std::shared_ptr<stelor_pipeline::SharedSensorState> state_ = std::make_shared<stelor_pipeline::SharedSensorState>();
  std::mutex mutex_;
  std::condition_variable published_;
  std::uint64_t latest_frame_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace quelto::test_support
