/*
 * Connects the pipeline to frame consumers through bounded polled channels. new_buffered checks
 * the capacity and pairs a sender with a receiver that share one drop counter. SubscriberInbox
 * holds new senders under a mutex until the pipeline's drain_into moves them to its active list.
 * deliver offers each frame to every active sender and removes those whose receiver has closed.
 */
#include "stelor_pipeline/subscription.h"

#include <algorithm>

#include "logging_utils/log.h"

namespace quelto::stelor_pipeline {

bool SubscriberSender::send(const SharedFrame& frame) {
  switch (queue_.try_send(frame)) {
    case async::SendResult::Sent: return true;
    case async::SendResult::Closed: return false;
    case async::SendResult::Full: break;
  }
  // A full queue keeps the subscriber but loses this frame for it. The count is relaxed because
  // readers need only the total.
  dropped_->fetch_add(1, std::memory_order_relaxed);
  QLOG_WARN("FrameSubscription: buffer full, dropping frame");
  return true;
}

std::optional<SharedFrame> FrameSubscription::try_recv() {
  auto frame = queue_.try_receive();
  // Only frames actually received count as taken.
  if (frame) ++taken_;
  return frame;
}

Result<std::pair<SubscriberSender, FrameSubscription>> new_buffered(std::size_t capacity) {
  if (capacity == 0) return fail("Buffered capacity must be > 0");
  if (capacity > kMaxSubscriberCapacity) {
    return fail("Buffered capacity must be at most {} frames, got {}", kMaxSubscriberCapacity, capacity);
  }
  auto [sender, receiver] = async::make_polled_channel<SharedFrame>(capacity);
  auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  return std::pair{SubscriberSender(std::move(sender), dropped), FrameSubscription(std::move(receiver), dropped)};
}

Result<FrameSubscription> SubscriberInbox::subscribe_buffered(std::size_t capacity) {
  auto ends = new_buffered(capacity);
  // A rejected capacity returns before the lock, so the inbox is left unchanged.
  if (!ends) return std::unexpected(ends.error());
  const std::lock_guard lock(mutex_);
  waiting_.push_back(std::move(ends->first));
  return std::move(ends->second);
}

void SubscriberInbox::drain_into(SubscriberList& active) {
  const std::lock_guard lock(mutex_);
  for (auto& sender : waiting_) active.push_back(std::move(sender));
  // The moved-from senders are still in the vector, so it is cleared afterwards.
  waiting_.clear();
}

void deliver(const SharedFrame& frame, SubscriberList& subscribers) {
  std::erase_if(subscribers, [&](SubscriberSender& subscriber) { return !subscriber.send(frame); });
}

}  // namespace quelto::stelor_pipeline
