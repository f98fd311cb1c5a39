/*
 * Checks a command against the firmware's limits and returns at the first rule it breaks, so the
 * order of checks decides which violation is reported: ramp length first, then bandwidth, then
 * centre, and only then static line against swept FOV.
 */
#include "stelor_interface_contract/sdl_limits.h"

#include <algorithm>
#include <array>

namespace quelto::stelor_interface_contract {
namespace {

constexpr std::array<std::uint8_t, 5> kSupportedBandwidthCodes = {20, 40, 60, 80, 90};
constexpr std::uint8_t kMinSweptFrameRateCode = 2;   // 1 fps
constexpr std::uint8_t kMaxSweptFrameRateCode = 40;  // 20 fps

}  // namespace

// Integer division truncates. Code 22 (11 fps) gives 1084/9 = 120. Code 24 gives 1064/9 = 118.
// Code 40 (20 fps) gives 904/9 = 100.
int swept_hfov_cap_deg(std::uint8_t frame_rate_code) { return std::min((1304 - 10 * frame_rate_code) / 9, 120); }

SdlLimitViolation first_sdl_limit_violation(const SdlCommand& command) {
  if (command.ramp_length_byte() != static_cast<std::uint8_t>(SdlRampLength::V16_384us)) {
    return SdlLimitViolation::RampLength;
  }
  if (std::ranges::find(kSupportedBandwidthCodes, command.ramp_bandwidth_code()) == kSupportedBandwidthCodes.end()) {
    return SdlLimitViolation::RampBandwidth;
  }
  const std::uint8_t rate = command.frame_rate_code();
  if (command.hfov_center_code() != 0) {
    // The centre is checked before the sentinel, so a static line with a non-zero centre reports
    // CentreInLinescan even if its frame-rate byte is wrong.
    return command.hfov_code() != 0 ? SdlLimitViolation::CentreWhileSwept : SdlLimitViolation::CentreInLinescan;
  }
  if (command.hfov_code() == 0) {
    return rate == kLinescanFrameRateCode ? SdlLimitViolation::None : SdlLimitViolation::LinescanSentinel;
  }
  if (rate == kLinescanFrameRateCode) return SdlLimitViolation::LinescanSentinel;
  if (rate < kMinSweptFrameRateCode || rate > kMaxSweptFrameRateCode) return SdlLimitViolation::FrameRateRange;
  // The cap is in whole degrees and the hfov code is in 0.1 degree, hence the factor 10. At code
  // 40, hfov codes up to 1000 pass and 1001 fails.
  if (swept_hfov_cap_deg(rate) * 10 < command.hfov_code()) return SdlLimitViolation::HfovAboveCap;
  return SdlLimitViolation::None;
}

}  // namespace quelto::stelor_interface_contract
