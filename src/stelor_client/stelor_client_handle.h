#pragma once
// StelorClientHandle: a StelorClient together with the runtime its tasks
// run on (a thread pool of one worker per core, at least two) and the
// caller's own frame subscription, so that plain blocking calls can drive a
// client: the form the C and Python surfaces use. The subscription buffers
// four frames; it is made by the first try_receive_frame() and replaced by
// every start(), so frames buffered before a restart are lost. When the
// caller reads more slowly than frames come, the newest frames are dropped
// and counted. Dropping the handle logs the subscription's totals and stops
// the client.
//
// One thread at a time, and never a thread of the handle's runtime; the
// handle does not lock.

#include <asio/thread_pool.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "logging_utils/error.h"
#include "stelor_client/stelor_client.h"
#include "stelor_pipeline/subscription.h"

namespace quelto::stelor_client {

// How long wait_for_heartbeat() waits unless told otherwise.
inline constexpr std::chrono::milliseconds kHeartbeatWait{10'000};
// How often a wait for the first heartbeat looks.
inline constexpr std::chrono::milliseconds kHeartbeatPollInterval{50};
// Frames the handle's own subscription buffers.
inline constexpr std::size_t kHandleSubscriptionFrames = 4;

// The error of a wait for the first heartbeat that gave up after `timeout`:
// "no heartbeat from sensor within 10s".
Error no_heartbeat_error(std::chrono::milliseconds timeout);

class StelorClientHandle {
 public:
  // Builds the runtime (its failure is an error), then the client.
  static Result<std::unique_ptr<StelorClientHandle>> create(StelorConfig config);
  StelorClientHandle(const StelorClientHandle&) = delete;
  StelorClientHandle& operator=(const StelorClientHandle&) = delete;
  ~StelorClientHandle();

  // Drops the frame subscription, then starts the client on the runtime.
  Result<void> start();
  // Stops the client and ends its pipeline task, which logs the pipeline's
  // summaries before this returns. Harmless when not started.
  void stop();

  // The oldest buffered frame, or none; never waits.
  std::optional<stelor_pipeline::SharedFrame> try_receive_frame();
  // Returns once a heartbeat has been received (at once if one was, even
  // before a restart); fails with "no heartbeat from sensor within {timeout}"
  // after `timeout`, looking every 50 ms.
  Result<void> wait_for_heartbeat(std::chrono::milliseconds timeout = kHeartbeatWait);
  // True once a heartbeat has been received (also before a restart): what
  // wait_for_heartbeat() waits for, for callers that wait their own way.
  bool heard_heartbeat() const;
  bool is_running() const { return client_->is_running(); }

  StelorClient& client() { return *client_; }
  const StelorClient& client() const { return *client_; }
  // The caller's subscription, once try_receive_frame() has made it.
  const stelor_pipeline::FrameSubscription* subscription() const { return subscription_ ? &*subscription_ : nullptr; }

 private:
  StelorClientHandle(std::unique_ptr<asio::thread_pool> runtime, std::unique_ptr<StelorClient> client)
      : runtime_(std::move(runtime)), client_(std::move(client)) {}

  // Declared first: the client's tasks need it until the client is gone.
  std::unique_ptr<asio::thread_pool> runtime_;
  std::unique_ptr<StelorClient> client_;
  std::optional<stelor_pipeline::FrameSubscription> subscription_;
};

}  // namespace quelto::stelor_client
