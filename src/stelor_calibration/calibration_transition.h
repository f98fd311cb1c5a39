#pragma once
// Moving the sensor between Idle and PointCloud for a calibration: always
// with the fixed calibration scan (16.384 us ramps, 10 fps, 45 deg field of
// view centred on 0, 6 GHz), confirmed through the client's SDL manager and
// tried up to three times.
//
// Runs as a task on the client's runtime.

#include <asio/awaitable.hpp>
#include <functional>

#include "logging_utils/error.h"
#include "quelto_types/sdl_status.h"
#include "stelor_interface_contract/sdl_command.h"

namespace quelto::stelor_calibration {

inline constexpr int kTransitionAttempts = 3;

// The fixed calibration configuration with `state` requested.
Result<stelor_interface_contract::SdlCommand> calibration_command(stelor_interface_contract::SdlState state);

// Sends `command` through the SDL manager and waits until it is no longer
// pending: its final status, or an error when it could not be built or sent.
using SdlAttempt =
    std::function<asio::awaitable<Result<quelto_types::SdlStatus>>(const stelor_interface_contract::SdlCommand&)>;

// Drives the sensor to `state`: Applied ends it; any other final status is
// warned about and retried, up to three attempts in all; a failure to send
// ends it at once.
asio::awaitable<Result<void>> transition_to(stelor_interface_contract::SdlState state, const SdlAttempt& attempt);

}  // namespace quelto::stelor_calibration
