/*
 * Gives the handle its blocking surface over a StelorClient. create() builds a thread pool first
 * and the client second, then hands both to the handle. start() drops the caller's subscription
 * before starting the client on that pool, and stop() aborts and joins the pipeline task the
 * client gives back. Frames come through a subscription made on the first try_receive_frame().
 * Heartbeat waits poll the client's shared sensor state at a fixed interval.
 */
#include "stelor_client/stelor_client_handle.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "logging_utils/log.h"

namespace quelto::stelor_client {
namespace {

Result<std::unique_ptr<asio::thread_pool>> build_runtime() {
  // hardware_concurrency() may report 0 when it cannot tell, and the max keeps at least two
  // workers: 0 gives 2, 1 gives 2, and 8 gives 8.
  const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
  try {
    return std::make_unique<asio::thread_pool>(workers);
  } catch (const std::exception& error) {
    return fail("cannot build the client's runtime: {}", error.what());
  }
}

// A duration as "10s" or "250ms".
std::string duration_text(std::chrono::milliseconds duration) {
  // Whole seconds are printed as seconds and anything else as milliseconds: 10000 gives "10s", 250
  // gives "250ms" and 1500 gives "1500ms".
  if (duration.count() % 1000 == 0) return fmt::format("{}s", duration.count() / 1000);
  return fmt::format("{}ms", duration.count());
}

}  // namespace

Result<std::unique_ptr<StelorClientHandle>> StelorClientHandle::create(StelorConfig config) {
  // The runtime comes first, so a client is created only once a pool exists for it. Either error
  // is passed up unchanged.
  auto runtime = build_runtime();
  if (!runtime) return std::unexpected(runtime.error());
  auto client = StelorClient::create(std::move(config));
  if (!client) return std::unexpected(client.error());
  return std::unique_ptr<StelorClientHandle>(new StelorClientHandle(std::move(*runtime), std::move(*client)));
}

StelorClientHandle::~StelorClientHandle() {
  // Totals exist only for a subscription made by try_receive_frame(); they are logged before
  // stop() ends the client.
  if (subscription_) {
    QLOG_INFO("Frame subscription stats on shutdown:");
    QLOG_INFO("  Frames received: {}", subscription_->frames_taken());
    if (const auto dropped = subscription_->frames_dropped(); dropped > 0) {
      QLOG_WARN("  Frames dropped: {}", dropped);
    } else {
      QLOG_INFO("  No frames dropped");
    }
  }
  stop();
}

Result<void> StelorClientHandle::start() {
  // Reset before the start so that no frame buffered in the previous run is handed out after it;
  // the next try_receive_frame() subscribes afresh.
  subscription_.reset();
  return client_->start(runtime_->get_executor());
}

void StelorClientHandle::stop() {
  auto pipeline = client_->stop();
  // Nothing was started, so there is nothing to end. Otherwise the pipeline is aborted rather than
  // left to drain, and join() waits until it has ended.
  if (!pipeline) return;
  pipeline->abort();
  pipeline->join();
}

std::optional<stelor_pipeline::SharedFrame> StelorClientHandle::try_receive_frame() {
  if (!subscription_) {
    // A failure is logged and yields none, and the subscription stays empty, so every later call
    // tries to subscribe again.
    auto subscribed = client_->subscribe_buffered(kHandleSubscriptionFrames);
    if (!subscribed) {
      QLOG_ERROR("failed to subscribe to frames: {}", subscribed.error().to_string());
      return std::nullopt;
    }
    subscription_.emplace(std::move(*subscribed));
  }
  return subscription_->try_recv();
}

Error no_heartbeat_error(std::chrono::milliseconds timeout) {
  return Error(fmt::format("no heartbeat from sensor within {}", duration_text(timeout)));
}

// A last heartbeat frame of 0 counts as no heartbeat yet.
bool StelorClientHandle::heard_heartbeat() const { return client_->sensor_state_raw().last_heartbeat_frame() != 0; }

Result<void> StelorClientHandle::wait_for_heartbeat(std::chrono::milliseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (heard_heartbeat()) return {};
    // The heartbeat is tested before the deadline, so one that arrives at the deadline still
    // succeeds. The wait can run past the timeout by up to one 50 ms sleep.
    if (std::chrono::steady_clock::now() - start > timeout) return std::unexpected(no_heartbeat_error(timeout));
    std::this_thread::sleep_for(kHeartbeatPollInterval);
  }
}

}  // namespace quelto::stelor_client
