#pragma once
// StelorReceiver: owns the sensor stream's socket and the task that receives
// it (see ReceiveLoop), with the counters both share. Created validated and
// idle; start_receiver_task() opens the endpoint and starts the task on a
// runtime, start_receiver_thread() on a thread of its own. Dropping it logs
// the shutdown summary, aborts the task and waits for its thread. The
// counters may be read from any thread.

#include <netinet/in.h>

#include <asio/any_io_executor.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "async/task_handle.h"
#include "async/task_thread.h"
#include "logging_utils/error.h"
#include "stelor_receiver/receiver_config.h"
#include "stelor_receiver/receiver_counters.h"
#include "stelor_receiver/receiver_message.h"
#include "stelor_receiver/sender_filter.h"

namespace quelto::stelor_receiver {

class StelorReceiver {
 public:
  // Fails with the config's first validation message. With a `sensor`
  // address, and unless the config accepts any sender, datagrams from other
  // addresses are counted as foreign and dropped.
  static Result<std::unique_ptr<StelorReceiver>> create(ReceiverConfig config,
                                                        std::optional<in_addr> sensor = std::nullopt);
  ~StelorReceiver();

  // Opens the multicast endpoint, moves it onto `executor` and starts the
  // receive task, which hands batches to `sender`. On an endpoint error the
  // receiver is dropped (with its shutdown lines) and the error returned.
  // Throws nothing: running out of memory is an error here, and in the task
  // a failure of the task.
  static Result<std::unique_ptr<StelorReceiver>> start_receiver_task(std::unique_ptr<StelorReceiver> receiver,
                                                                     const asio::any_io_executor& executor,
                                                                     BatchSender sender);
  // The same on a thread that only this task uses, so that the stream is
  // drained whenever the receiver gets a core, never after another task's
  // work on a shared runtime (the pipeline's at a frame's end, for one).
  // Drop the receiver from any thread but that one.
  static Result<std::unique_ptr<StelorReceiver>> start_receiver_thread(std::unique_ptr<StelorReceiver> receiver,
                                                                       BatchSender sender);

  StelorReceiverDropsReport generate_drops_report() const { return drops_report_of(*counters_); }
  const ReceiverConfig& config() const { return config_; }
  // Why the receive task ended other than by its channel closing or an
  // abort (a receive error, an exception); none while it runs.
  std::optional<std::string> task_failure() const { return task_.failure(); }
  // Blocks until the receive task has ended; not from a runtime thread.
  void join_task() { task_.join(); }
  // The port the endpoint is bound to; 0 before the task starts.
  std::uint16_t local_port() const { return local_port_; }

 private:
  StelorReceiver(ReceiverConfig config, SenderFilter senders);

  ReceiverConfig config_;
  SenderFilter senders_;
  std::shared_ptr<ReceiverCounters> counters_;
  // The thread of its own, if it has one; declared before the task, which
  // must be dropped first.
  std::unique_ptr<async::TaskThread> own_thread_;
  async::TaskHandle task_;
  std::uint16_t local_port_ = 0;
};

}  // namespace quelto::stelor_receiver
