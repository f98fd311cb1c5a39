/*
 * Encodes and validates the nine-byte SDL command image. Getters decode quantized fields by
 * multiplying each code by its unit. Setters and configure range-check a value first, quantize it
 * by rounding half away from zero, and write only after every check has passed, so a failed call
 * leaves the image as it was. An HFOV code of zero means linescan, where the frame-rate byte holds
 * a sentinel, so the single setters refuse any mode change and only configure, or linescan built
 * on it, may switch modes.
 */
#include "stelor_interface_contract/sdl_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "logging_utils/float_text.h"

namespace quelto::stelor_interface_contract {
namespace {

// Accepted ranges for the host-settable fields, all inclusive. HFOV's lower bound of zero is the
// value that selects linescan.
constexpr float kMinFrameRateFps = 1.0f;
constexpr float kMaxFrameRateFps = 20.0f;
constexpr float kMaxHfovDeg = 120.0f;
constexpr float kMaxHfovCenterDeg = 60.0f;
constexpr float kMinBandwidthGhz = 0.5f;
constexpr float kMaxBandwidthGhz = 10.0f;

// A NaN fails because both comparisons are false.
bool within(float value, float low, float high) { return low <= value && value <= high; }

// Divide by the unit, round half away from zero, clamp to the field.
template <class Int>
Int quantize(float value, float unit) {
  // std::round takes halves away from zero, so 2.5 units gives 3 and -2.5 gives -3. A result
  // beyond the field clamps, so 300 steps for a uint8_t becomes 255.
  const double steps = std::round(value / unit);
  return static_cast<Int>(std::clamp<double>(steps, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max()));
}

std::string state_text(SdlState state) {
  // A value sdl_state_from_byte does not recognise prints as its integer instead of a name.
  return sdl_state_from_byte(static_cast<std::uint8_t>(state)) ? std::string(name(state))
                                                               : fmt::format("{}", static_cast<int>(state));
}

Result<void> check_frame_rate(float fps) {
  if (!within(fps, kMinFrameRateFps, kMaxFrameRateFps)) {
    return fail("frame_rate {} fps out of valid range [{}, {}]", float_text(fps), float_text(kMinFrameRateFps),
                float_text(kMaxFrameRateFps));
  }
  return {};
}

Result<void> check_hfov(float deg) {
  if (!within(deg, 0.0f, kMaxHfovDeg)) {
    return fail("hfov {} deg out of valid range [{}, {}]", float_text(deg), 0, float_text(kMaxHfovDeg));
  }
  return {};
}

Result<void> check_hfov_center(float deg) {
  // Written as a negated <= so that a NaN is rejected like any other out-of-range angle.
  if (!(std::fabs(deg) <= kMaxHfovCenterDeg)) {
    return fail("hfov_center {} deg out of valid range [{}, {}]", float_text(deg), float_text(-kMaxHfovCenterDeg),
                float_text(kMaxHfovCenterDeg));
  }
  return {};
}

Result<void> check_bandwidth(float ghz) {
  if (!within(ghz, kMinBandwidthGhz, kMaxBandwidthGhz)) {
    return fail("ramp_bandwidth {} GHz out of valid range [{}, {}]", float_text(ghz), float_text(kMinBandwidthGhz),
                float_text(kMaxBandwidthGhz));
  }
  return {};
}

Result<void> check_requestable(SdlState state) {
  if (!is_host_requestable(state)) return fail("req_state {} is not a valid host-requestable state", state_text(state));
  return {};
}

}  // namespace

// linescan starts from this default image, so its msg_status byte must read as MessageReadyForMCU
// or configure rejects it.
SdlCommand::SdlCommand() { bytes = {0x00, 0x14, 0xC2, 0x01, 0x00, 0x00, 0x3C, 0x02, 0x01}; }

float SdlCommand::frame_rate_fps() const {
  // In linescan mode the stored byte holds a sentinel, so the fixed line rate is reported instead
  // of decoding it.
  return is_linescan() ? kLinescanLineRateFps : static_cast<float>(frame_rate_code()) * kFrameRateUnitFps;
}
float SdlCommand::hfov_deg() const { return static_cast<float>(hfov_code()) * kAngleUnitDeg; }
float SdlCommand::hfov_center_deg() const { return static_cast<float>(hfov_center_code()) * kAngleUnitDeg; }
float SdlCommand::ramp_bandwidth_ghz() const { return static_cast<float>(ramp_bandwidth_code()) * kBandwidthUnitGhz; }
SdlRampLength SdlCommand::ramp_length() const {
  return sdl_ramp_length_from_byte(ramp_length_byte()).value_or(SdlRampLength::Unknown);
}

Result<void> SdlCommand::set_req_state(SdlState state) {
  if (auto checked = check_requestable(state); !checked) return checked;
  bytes[0] = static_cast<std::uint8_t>(state);
  return {};
}

Result<void> SdlCommand::set_frame_rate_fps(float fps) {
  // While in linescan the frame-rate byte must stay the sentinel, so writing a rate here would
  // pair HFOV zero with a real rate.
  if (is_linescan()) {
    return fail(
        "set_frame_rate_fps({}) is invalid in linescan mode (HFOV = 0°): the line rate is firmware-fixed at {} fps "
        "— use configure() to leave linescan",
        float_text(fps), float_text(kLinescanLineRateFps));
  }
  if (auto checked = check_frame_rate(fps); !checked) return checked;
  bytes[1] = quantize<std::uint8_t>(fps, kFrameRateUnitFps);
  return {};
}

Result<void> SdlCommand::set_hfov_deg(float deg) {
  if (auto checked = check_hfov(deg); !checked) return checked;
  const auto code = quantize<std::uint16_t>(deg, kAngleUnitDeg);
  // The comparison uses the quantized code, not the angle. In linescan only code 0 is accepted,
  // otherwise only a non-zero code, so an angle small enough to round to zero counts as entering
  // linescan.
  if (is_linescan() == (code != 0)) {
    return fail(
        "set_hfov_deg({}) would {} linescan mode (HFOV = 0°); HFOV and the frame-rate sentinel must change together "
        "— use configure() to switch modes",
        float_text(deg), is_linescan() ? "leave" : "enter");
  }
  set<std::uint16_t>(2, code);
  return {};
}

Result<void> SdlCommand::set_hfov_center_deg(float deg) {
  if (auto checked = check_hfov_center(deg); !checked) return checked;
  // Stored as a signed 16-bit value at offset 4, so a negative centre keeps its sign.
  set<std::int16_t>(4, quantize<std::int16_t>(deg, kAngleUnitDeg));
  return {};
}

Result<void> SdlCommand::set_ramp_bandwidth_ghz(float ghz) {
  if (auto checked = check_bandwidth(ghz); !checked) return checked;
  bytes[6] = quantize<std::uint8_t>(ghz, kBandwidthUnitGhz);
  return {};
}

Result<void> SdlCommand::configure(SdlState req_state, SdlRampLength ramp_length, float frame_rate_fps, float hfov_deg,
                                   float hfov_center_deg, float ramp_bandwidth_ghz) {
  // Every check runs before the first write, so a failure leaves all bytes unchanged.
  if (auto checked = check_hfov(hfov_deg); !checked) return checked;
  if (auto checked = check_hfov_center(hfov_center_deg); !checked) return checked;
  if (auto checked = check_bandwidth(ramp_bandwidth_ghz); !checked) return checked;
  if (ramp_length != SdlRampLength::V8_192us && ramp_length != SdlRampLength::V16_384us) {
    return fail("ramp_length {} is not valid, must be V8_192us or V16_384us", name(ramp_length));
  }
  // configure never writes the status byte and requires it to be in the ready state already. It
  // names a recognised but different status, or prints the raw number of an unknown one.
  if (msg_status_byte() != static_cast<std::uint8_t>(SdlMsgStatus::MessageReadyForMCU)) {
    if (const auto status = sdl_msg_status_from_byte(msg_status_byte())) {
      return fail("msg_status {} is not a valid host-writable value, must be MessageReadyForMCU", name(*status));
    }
    return fail("msg_status {} is not a recognized value", msg_status_byte());
  }
  if (auto checked = check_requestable(req_state); !checked) return checked;

  // The mode follows the quantized HFOV: code 0 writes the linescan sentinel and skips checking
  // frame_rate_fps altogether.
  const auto hfov_code = quantize<std::uint16_t>(hfov_deg, kAngleUnitDeg);
  std::uint8_t frame_rate_code = kLinescanFrameRateCode;
  if (hfov_code != 0) {
    if (auto checked = check_frame_rate(frame_rate_fps); !checked) return checked;
    frame_rate_code = quantize<std::uint8_t>(frame_rate_fps, kFrameRateUnitFps);
  }
  bytes[0] = static_cast<std::uint8_t>(req_state);
  bytes[1] = frame_rate_code;
  set<std::uint16_t>(2, hfov_code);
  set<std::int16_t>(4, quantize<std::int16_t>(hfov_center_deg, kAngleUnitDeg));
  bytes[6] = quantize<std::uint8_t>(ramp_bandwidth_ghz, kBandwidthUnitGhz);
  bytes[7] = static_cast<std::uint8_t>(ramp_length);
  return {};
}

Result<SdlCommand> SdlCommand::linescan(SdlState req_state, SdlRampLength ramp_length, float hfov_center_deg,
                                        float ramp_bandwidth_ghz) {
  SdlCommand command;
  // Passing an HFOV of 0 makes the code zero, so the 1.0 fps argument is never checked or stored.
  if (auto configured = command.configure(req_state, ramp_length, 1.0f, 0.0f, hfov_center_deg, ramp_bandwidth_ghz);
      !configured) {
    return std::unexpected(configured.error());
  }
  return command;
}

std::string SdlCommand::to_string() const {
  const auto status = sdl_msg_status_from_byte(msg_status_byte());
  // Unrecognised fields print as fallbacks: req_state as Unknown, the status as
  // UnknownStateInitialStateAfterReset, and the ramp length through display_text.
  return fmt::format(
      "SdlCommand {{ req_state: {}, req_frame_rate: {} fps, req_hfov: {} deg, req_hfov_center: {} deg, "
      "req_ramp_bandwidth: {} GHz, req_ramp_length: {}, msg_status: {} }}",
      name(req_state().value_or(SdlState::Unknown)), float_text(frame_rate_fps()), float_text(hfov_deg()),
      float_text(hfov_center_deg()), float_text(ramp_bandwidth_ghz()), display_text(ramp_length()),
      name(status.value_or(SdlMsgStatus::UnknownStateInitialStateAfterReset)));
}

}  // namespace quelto::stelor_interface_contract
