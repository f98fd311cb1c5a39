/*
 * Turns the first rule broken, as reported by first_sdl_limit_violation(), into one warning and a
 * status. The warning values are decoded from the command's raw codes with the limit header's unit
 * constants, so the log shows degrees, GHz and fps rather than codes. Only HfovAboveCap maps to
 * FovFpsError; every other rule broken gives InvalidParameter.
 */
#include "stelor_sdl/sdl_validation.h"

#include "logging_utils/float_text.h"
#include "logging_utils/log.h"
#include "stelor_interface_contract/sdl_limits.h"

namespace quelto::stelor_sdl {
namespace {

using quelto_types::SdlStatus;
using namespace stelor_interface_contract;

// These bounds appear only in the frame-rate warning text; the verdict comes from
// first_sdl_limit_violation().
constexpr int kMinSweptFps = 1;
constexpr int kMaxSweptFps = 20;

// The ramp length byte as an optional enumeration's debug form.
std::string ramp_length_debug_text(std::uint8_t byte) {
  const auto length = sdl_ramp_length_from_byte(byte);
  // A byte with no defined length prints as None, and a known one prints as Some(name).
  return length ? fmt::format("Some({})", name(*length)) : "None";
}

float angle_deg(int code) { return static_cast<float>(code) * kAngleUnitDeg; }

}  // namespace

std::optional<SdlStatus> validate_sdl_command(const SdlCommand& command) {
  // Decoded up front for whichever warning fires; none of these values affects the verdict.
  const std::uint8_t rate = command.frame_rate_code();
  const float rate_fps = static_cast<float>(rate) * kFrameRateUnitFps;
  const float hfov = angle_deg(command.hfov_code());
  const float centre = angle_deg(command.hfov_center_code());
  switch (first_sdl_limit_violation(command)) {
    case SdlLimitViolation::None: return std::nullopt;
    case SdlLimitViolation::RampLength:
      QLOG_WARN("SDL validation failed: ramp_length must be V16_384us, got {}",
                ramp_length_debug_text(command.ramp_length_byte()));
      return SdlStatus::InvalidParameter;
    case SdlLimitViolation::RampBandwidth:
      QLOG_WARN("SDL validation failed: ramp_bandwidth {} GHz is not supported",
                float_text(static_cast<float>(command.ramp_bandwidth_code()) * kBandwidthUnitGhz));
      return SdlStatus::InvalidParameter;
    case SdlLimitViolation::CentreWhileSwept:
      QLOG_WARN("SDL validation failed: hfov_center {} deg requires hfov == 0 (static-line mode), got hfov {} deg",
                float_text(centre), float_text(hfov));
      return SdlStatus::InvalidParameter;
    case SdlLimitViolation::CentreInLinescan:
      QLOG_WARN(
          "SDL validation failed: linescan beam steering (hfov_center {} deg) is temporarily unsupported by firmware; "
          "use a 0° center",
          float_text(centre));
      return SdlStatus::InvalidParameter;
    case SdlLimitViolation::HfovAboveCap:
      // The cap is looked up from the raw rate code, not from the fps value.
      QLOG_WARN("SDL validation failed: hfov {} deg exceeds the {} deg cap at {} fps", float_text(hfov),
                swept_hfov_cap_deg(rate), float_text(rate_fps));
      return SdlStatus::FovFpsError;
    case SdlLimitViolation::FrameRateRange:
      QLOG_WARN("SDL validation failed: frame rate {} fps out of supported range [{}, {}]", float_text(rate_fps),
                kMinSweptFps, kMaxSweptFps);
      return SdlStatus::InvalidParameter;
    case SdlLimitViolation::LinescanSentinel:
      QLOG_WARN(
          "SDL validation failed: hfov and the linescan frame-rate sentinel ({}) must agree (both for linescan, "
          "neither for swept); got hfov {} deg, req_frame_rate {}",
          kLinescanFrameRateCode, float_text(hfov), rate);
      return SdlStatus::InvalidParameter;
  }
  // Reached only for a violation value the switch does not list, which is still refused.
  return SdlStatus::InvalidParameter;
}

}  // namespace quelto::stelor_sdl
