/*
 * Converts the C interface's SdlCommandFfi record into an SdlCommand, reporting each way it can
 * fail as an SdlStatus; the record supplies no ramp length.
 */
#include "quelto_types/sdl_command_ffi.h"

namespace quelto::quelto_types {

std::expected<stelor_interface_contract::SdlCommand, SdlStatus> build_sdl_command(const SdlCommandFfi& record) {
  using namespace stelor_interface_contract;
  const auto state = sdl_state_from_byte(record.req_state);
  if (!state) return std::unexpected(SdlStatus::InvalidParameter);
  // The checks run in order: the state byte must parse, then be host-requestable, and only then
  // are the numeric settings handed to configure().
  if (!is_host_requestable(*state)) return std::unexpected(SdlStatus::InvalidStateTransition);
  SdlCommand command;
  if (!command.configure(*state, SdlRampLength::V16_384us, record.frame_rate_fps, record.hfov_deg,
                         record.hfov_center_deg, record.ramp_bandwidth_ghz)) {
    return std::unexpected(SdlStatus::CommandBuildFailed);
  }
  return command;
}

}  // namespace quelto::quelto_types
