#pragma once
// Driving one SDL command to its end as the driver that holds the client's
// SDL manager (a calibration, or the session restoring the sensor's state):
// send it, then poll every 50 ms until the manager no longer reports it
// pending. A task on the client's runtime.

#include <asio/awaitable.hpp>
#include <chrono>

#include "logging_utils/error.h"
#include "quelto_types/sdl_status.h"
#include "stelor_client/client_sdl.h"
#include "stelor_interface_contract/sdl_command.h"

namespace quelto::stelor_client {

// How the command ended; an error when it could not be sent at all
// (retrying the same packet would not help).
asio::awaitable<Result<quelto_types::SdlStatus>> drive_exclusive(ClientSdl& sdl,
                                                                 stelor_interface_contract::SdlCommand command);

// Waits `duration` on the task's executor.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace quelto::stelor_client
