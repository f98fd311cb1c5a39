#pragma once
// Frame subscriptions: a bounded queue of shared frames between the pipeline
// (SubscriberSender) and one caller (FrameSubscription). Delivery never
// waits: a full queue drops that frame for that subscriber and counts it.
// Threads: a sender is used by the pipeline task only and a subscription by
// one thread at a time; the inbox and the drop count may be used from any.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "async/bounded_channel.h"
#include "logging_utils/error.h"
#include "quelto_types/quelto_frame.h"

namespace quelto::stelor_pipeline {

using SharedFrame = std::shared_ptr<const quelto_types::QueltoFrame>;

class SubscriberSender {
 public:
  SubscriberSender(async::ChannelSender<SharedFrame> queue, std::shared_ptr<std::atomic<std::uint64_t>> dropped)
      : queue_(std::move(queue)), dropped_(std::move(dropped)) {}
  SubscriberSender(SubscriberSender&&) noexcept = default;
  SubscriberSender& operator=(SubscriberSender&&) noexcept = default;

  // Offers a frame; false once the caller has dropped its subscription.
  bool send(const SharedFrame& frame);

 private:
  async::ChannelSender<SharedFrame> queue_;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_;
};

class FrameSubscription {
 public:
  FrameSubscription(async::ChannelReceiver<SharedFrame> queue, std::shared_ptr<std::atomic<std::uint64_t>> dropped)
      : queue_(std::move(queue)), dropped_(std::move(dropped)) {}

  // The oldest queued frame, or none; never waits.
  std::optional<SharedFrame> try_recv();
  // Frames lost because the queue was full.
  std::uint64_t frames_dropped() const { return dropped_->load(std::memory_order_relaxed); }
  std::uint64_t frames_taken() const { return taken_; }

 private:
  async::ChannelReceiver<SharedFrame> queue_;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_;
  std::uint64_t taken_ = 0;
};

// The active subscribers, in the order they subscribed.
using SubscriberList = std::vector<SubscriberSender>;

// The most frames one subscription may hold back. A caller that falls
// further behind is not taking frames; holding more would only grow memory
// (a full frame is about 0.8 MB: 1024 of them near 1 GB).
inline constexpr std::size_t kMaxSubscriberCapacity = 1024;

// Fails with "Buffered capacity must be > 0" for a capacity of 0, and for a
// capacity above kMaxSubscriberCapacity.
Result<std::pair<SubscriberSender, FrameSubscription>> new_buffered(std::size_t capacity);

// Where new subscriptions wait until the pipeline adopts them at its next
// batch. Shared between the client (any thread) and the pipeline task.
class SubscriberInbox {
 public:
  // A subscription whose frames start with the pipeline's next batch.
  Result<FrameSubscription> subscribe_buffered(std::size_t capacity);
  // Moves every waiting sender, in arrival order, to the end of `active`.
  void drain_into(SubscriberList& active);

 private:
  std::mutex mutex_;
  SubscriberList waiting_;
};

// Offers a frame to every subscriber in order, removing those that are gone.
void deliver(const SharedFrame& frame, SubscriberList& subscribers);

}  // namespace quelto::stelor_pipeline
