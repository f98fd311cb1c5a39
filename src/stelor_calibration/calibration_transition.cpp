/*
 * Builds the fixed calibration SDL command for a requested state and drives the sensor there
 * through a caller-supplied attempt function. calibration_command must succeed before anything is
 * sent. Each attempt awaits a final status: a send error ends the loop at once, while any status
 * other than Applied is logged and retried, up to kTransitionAttempts times.
 */
#include "stelor_calibration/calibration_transition.h"

#include "logging_utils/log.h"

namespace quelto::stelor_calibration {

using stelor_interface_contract::SdlCommand;
using stelor_interface_contract::SdlRampLength;
using stelor_interface_contract::SdlState;

Result<SdlCommand> calibration_command(SdlState state) {
  SdlCommand command;
  // If configure refuses the fixed parameters for this state, its error is passed on unchanged so
  // the caller sees why.
  if (auto configured = command.configure(state, SdlRampLength::V16_384us, 10.0f, 45.0f, 0.0f, 6.0f); !configured) {
    return std::unexpected(configured.error());
  }
  return command;
}

asio::awaitable<Result<void>> transition_to(SdlState state, const SdlAttempt& attempt) {
  const auto command = calibration_command(state);
  // The command is built once and reused for every attempt, so a build error ends the transition
  // before anything is sent.
  if (!command) co_return std::unexpected(command.error());
  for (int attempt_number = 1; attempt_number <= kTransitionAttempts; ++attempt_number) {
    const auto status = co_await attempt(*command);
    if (!status) co_return std::unexpected(status.error());
    if (*status == quelto_types::SdlStatus::Applied) co_return Result<void>{};
    QLOG_WARN("SDL transition to {} failed (attempt {}/{}): {}", name(state), attempt_number, kTransitionAttempts,
              name(*status));
  }
  // Reached only when every attempt returned a final status other than Applied.
  co_return fail("SDL transition to {} failed after {} attempts", name(state), kTransitionAttempts);
}

}  // namespace quelto::stelor_calibration
