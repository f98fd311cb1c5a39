#pragma once
// The time-sync loop: the task that keeps the sensor's FPGA clock on the
// host's time for a primary client. It runs one TimeSyncManager cycle each
// time the pipeline signals progress (an end of frame, or a heartbeat with no
// frame ended since the last), and republishes the time-sync state after
// every cycle and at least once a second, so that the published record ages
// and turns stale while no progress or no answer comes. A failed cycle is
// logged once per run of failures; the loop carries on. It is the only
// writer of `state`.
//
// It starts afresh, forgetting every measurement so that the record reads
// Unsynced until the next one, when the sensor has started again (its clock
// restarted with it) and when the host's clock has been stepped (every offset
// measured against the old time is wrong).
//
// Runs on the client's runtime until it is aborted; `progress` must have been
// made on that runtime's executor, and the loop must be its only waiter.

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "async/notifier.h"
#include "async/shared_record.h"
#include "quelto_types/time_sync_state.h"
#include "stelor_register_io/register_io.h"
#include "stelor_time_sync/manager.h"

namespace quelto::stelor_time_sync {

// The task body. `sensor_resets` counts the sensor's resets (none: never
// reset); `window`, `samples` and `stale` are the manager's (see manager.h).
asio::awaitable<void> run_sync_loop(stelor_register_io::RegisterIoHandle handle,
                                    std::shared_ptr<async::Notifier> progress,
                                    std::shared_ptr<async::SharedRecord<quelto_types::TimeSyncState>> state,
                                    std::shared_ptr<const std::atomic<std::uint64_t>> sensor_resets,
                                    std::size_t window = kDefaultWindow, std::size_t samples = kDefaultSamples,
                                    std::chrono::steady_clock::duration stale = kDefaultStale);

}  // namespace quelto::stelor_time_sync
