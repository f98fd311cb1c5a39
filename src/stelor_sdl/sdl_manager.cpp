/*
 * Drives one SDL command at a time from hand-over to a verdict, with pending_ as the only state
 * kept between calls. send() and send_orchestrated() validate a command and pass it to
 * send_command(), which owns the seq counter. poll() takes the pending command out and either puts
 * it back (no new heartbeat) or passes it to judge(). judge() reads the sensor's echoed status and
 * finishes, waits, or goes through unconfirmed() and resend(), which reinstall the command with
 * one more retry. Any other path leaves the manager idle, unless a follow-up is sent.
 */
#include "stelor_sdl/sdl_manager.h"

#include <algorithm>

#include "logging_utils/log.h"
#include "quelto_types/sensor_state.h"
#include "stelor_interface_contract/stelor_udp_packet.h"
#include "stelor_sdl/sdl_validation.h"

namespace quelto::stelor_sdl {
namespace {

using quelto_types::SdlStatus;
using stelor_interface_contract::SdlCommand;
using stelor_interface_contract::SdlMsgStatus;
using stelor_interface_contract::SdlState;

// A sensor may refuse a command for a passing reason; more re-sends than
// this would only repeat a verdict.
constexpr std::uint8_t kMaxRejectionResends = 2;

std::string echo_text(const quelto_types::SdlStateRawV1& echo) {
  return quelto_types::SdlDeviceState::from_raw(echo).to_string();
}

// Values not named here, including bytes outside the enumeration, are not rejections, and judge()
// treats them as unconfirmed.
bool is_rejection(std::uint8_t msg_status) {
  switch (static_cast<SdlMsgStatus>(msg_status)) {
    case SdlMsgStatus::ValidSDLMessageParsed:
    case SdlMsgStatus::BadFOVCenterCombo:
    case SdlMsgStatus::InvalidParameterSupplied:
    case SdlMsgStatus::InvalidStateTransitionRequested:
    case SdlMsgStatus::MissingCalibration:
    case SdlMsgStatus::UnableToCalibrate:
    case SdlMsgStatus::OtherSDLParsingError:
    case SdlMsgStatus::OtherSDLApplicationError: return true;
    default: return false;
  }
}

}  // namespace

SdlManager::SdlManager(stelor_register_io::RegisterIoHandle handle, Clock::duration timeout, std::uint8_t max_retries)
    : handle_(std::move(handle)), timeout_(timeout), max_retries_(max_retries) {}

SdlStatus SdlManager::send(const SdlCommand& command, std::uint64_t frame) {
  // A second send while one waits is refused rather than replacing it, so the caller must poll to
  // a verdict or call abandon() first.
  if (pending_) {
    QLOG_WARN("SDL send rejected: command already pending confirmation");
    return SdlStatus::PreviousCommandPending;
  }
  // Validation writes its own warning; its status is returned as is and nothing is sent.
  if (const auto invalid = validate_sdl_command(command)) return *invalid;
  if (auto sent = send_command(command); !sent) {
    QLOG_ERROR("SDL send failed: {}", sent.error().to_string());
    return SdlStatus::SendFailed;
  }
  QLOG_INFO("SDL command sent: {}", command.to_string());
  // The timeout starts here and re-sends keep it. `frame` is stored so that poll() does not judge
  // the heartbeat that was current at sending.
  pending_ = Pending{Clock::now(), frame, command};
  return SdlStatus::Pending;
}

SdlStatus SdlManager::send_orchestrated(const SdlCommand& command, std::uint64_t frame) {
  const auto state = command.req_state();
  // A command with no request state is InvalidParameter, just like one asking for a state that is
  // not host-requestable.
  if (!state || !stelor_interface_contract::is_host_requestable(*state)) return SdlStatus::InvalidParameter;
  if (*state != SdlState::PointCloud) return send(command, frame);
  // The sensor takes new settings in Idle; streaming resumes with a second command.
  SdlCommand settle = command;
  SdlCommand stream = command;
  if (!settle.set_req_state(SdlState::Idle) || !stream.set_req_state(SdlState::PointCloud)) {
    return SdlStatus::CommandBuildFailed;
  }
  const SdlStatus sent = send(settle, frame);
  // The PointCloud half rides on the Idle half only once that half is pending; if the Idle send
  // fails, the PointCloud half is dropped.
  if (sent == SdlStatus::Pending) pending_->follow_up = stream;
  return sent;
}

SdlStatus SdlManager::poll(const quelto_types::SensorStateRawV1& snapshot) {
  if (!pending_) return SdlStatus::Idle;
  // Taken out first, so every return below leaves the manager idle unless it puts the command back
  // itself.
  Pending pending = std::move(*pending_);
  pending_.reset();
  // Checked before the heartbeat, so a late confirmation cannot rescue an expired command: with a
  // 5 s timeout, a poll 5 s after the first send gives Timeout.
  if (Clock::now() - pending.sent_at >= timeout_) return SdlStatus::Timeout;
  const std::uint64_t frame = snapshot.last_heartbeat_frame();
  // No heartbeat newer than the last one judged, so there is nothing to decide yet.
  if (frame == pending.seen_frame) {
    pending_ = std::move(pending);
    return SdlStatus::Pending;
  }
  // A lower frame number is taken as a reset of the stream, and the command is dropped.
  if (frame < pending.seen_frame) return SdlStatus::StreamReset;
  return judge(std::move(pending), snapshot);
}

SdlStatus SdlManager::judge(Pending pending, const quelto_types::SensorStateRawV1& snapshot) {
  const std::uint64_t frame = snapshot.last_heartbeat_frame();
  const quelto_types::SdlStateRawV1 echo = snapshot.sdl_state();
  const std::uint8_t status = echo.msg_status();
  // The sensor holds the message but has not applied it. The manager waits with no retry spent,
  // and moves the base to this heartbeat so the next verdict needs a newer one.
  if (status == static_cast<std::uint8_t>(SdlMsgStatus::MessageReadyForMCU)) {
    pending.seen_frame = frame;
    pending_ = std::move(pending);
    return SdlStatus::Pending;
  }
  if (status == static_cast<std::uint8_t>(SdlMsgStatus::SDLSuccessfullyApplied)) {
    // A success that echoes some other configuration confirms nothing.
    if (!snapshot.matches_command(pending.command)) return unconfirmed(std::move(pending), echo, frame);
    QLOG_DEBUG("SDL roundtrip confirmed:  sent: {}  received: {}", pending.command.to_string(), echo_text(echo));
    if (!pending.follow_up) return SdlStatus::Applied;
    QLOG_INFO("SDL command applied; sending follow-up: {}", pending.follow_up->to_string());
    // The follow-up is a fresh send, with a new timeout, zero retries and no follow-up of its own.
    // That send's status, Pending or a failure, is what this poll returns.
    return send(*pending.follow_up, frame);
  }
  if (is_rejection(status)) {
    // Rejections get at most two re-sends: a max_retries of 5 gives a limit of 2, 1 gives 1, and 0
    // gives none.
    const std::uint8_t limit = std::min(max_retries_, kMaxRejectionResends);
    // retries counts every re-send of this command, so re-sends for unconfirmed echoes also use up
    // the rejection allowance.
    if (pending.retries < limit) return resend(std::move(pending), limit, echo, frame);
    // Once the allowance is spent, the sensor's rejection byte becomes the returned status.
    const SdlStatus rejection = quelto_types::from_msg_status(status);
    QLOG_DEBUG("SDL rejected by sensor ({}):  sent: {}  received: {}", quelto_types::display_text(rejection),
               pending.command.to_string(), echo_text(echo));
    return rejection;
  }
  // Any other status is handled like a success that echoes another configuration.
  return unconfirmed(std::move(pending), echo, frame);
}

SdlStatus SdlManager::unconfirmed(Pending pending, const quelto_types::SdlStateRawV1& echo, std::uint64_t frame) {
  // With max_retries 5, retries 0 to 4 each lead to a re-send, so the sixth unconfirmed verdict
  // ends the command.
  if (pending.retries >= max_retries_) {
    QLOG_DEBUG("SDL roundtrip failed after {} retries:  sent: {}  received: {}", max_retries_,
               pending.command.to_string(), echo_text(echo));
    return SdlStatus::MaxRetriesExceeded;
  }
  return resend(std::move(pending), max_retries_, echo, frame);
}

SdlStatus SdlManager::resend(Pending pending, std::uint8_t limit, const quelto_types::SdlStateRawV1& echo,
                             std::uint64_t frame) {
  // Counted before sending, so a failed hand-over still spends a retry.
  ++pending.retries;
  QLOG_DEBUG("SDL retry {}/{}: resending {}  (heartbeat shows: {})", pending.retries, limit,
             pending.command.to_string(), echo_text(echo));
  // A failed hand-over leaves the command pending: the next new heartbeat,
  // or the timeout, decides.
  if (auto sent = send_command(pending.command); !sent) {
    QLOG_ERROR("SDL retry {}: send failed: {}", pending.retries, sent.error().to_string());
  }
  // The heartbeat just judged becomes the base, so the re-send's echo is looked for in a later
  // frame.
  pending.seen_frame = frame;
  pending_ = std::move(pending);
  return SdlStatus::Pending;
}

Result<void> SdlManager::send_command(const SdlCommand& command) {
  // send_raw never waits. If the packet cannot be queued, the error is returned and seq is not
  // advanced, so the next packet reuses this seq.
  if (auto handed = handle_.send_raw(stelor_interface_contract::build_sdl_command_packet(command, seq_)); !handed) {
    return handed;
  }
  // The 16-bit seq wraps from 65535 to 0.
  ++seq_;
  return {};
}

}  // namespace quelto::stelor_sdl
