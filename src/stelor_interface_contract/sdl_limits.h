#pragma once
// The scan settings the sensor's firmware supports, judged on a command's raw
// fields: ramp length 16.384 us, bandwidths of 2, 4, 6, 8 and 9 GHz, a zero
// FOV centre, and either a swept FOV within the frame-rate dependent cap at
// 1..20 fps or a static line (hfov 0 with the 170 sentinel). The host checks
// this before sending and a sensor applies the same rules, so both sides
// share one judgement. Pure functions.

#include <cstdint>

#include "stelor_interface_contract/sdl_command.h"

namespace quelto::stelor_interface_contract {

// The first rule a command breaks, in the order the rules are checked.
enum class SdlLimitViolation : std::uint8_t {
  None,
  RampLength,        // not V16_384us
  RampBandwidth,     // not one of the supported bandwidth codes
  CentreWhileSwept,  // non-zero centre with a non-zero hfov
  CentreInLinescan,  // non-zero centre on a static line (beam steering)
  HfovAboveCap,      // swept hfov wider than the cap at its frame rate
  FrameRateRange,    // swept frame-rate code outside 2..40
  LinescanSentinel,  // hfov 0 and the 170 sentinel do not go together
};

SdlLimitViolation first_sdl_limit_violation(const SdlCommand& command);

// The widest swept hfov in whole degrees at a frame-rate code of 2..40
// (1..20 fps): 120 up to 11 fps, falling to 100 at 20 fps.
int swept_hfov_cap_deg(std::uint8_t frame_rate_code);

}  // namespace quelto::stelor_interface_contract
