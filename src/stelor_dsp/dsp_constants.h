#pragma once
// The physics the point pipeline fixes: a 4096-bin complex FFT over 250 MHz,
// 16.384 us ramps, and a 1550 nm laser. Everything derived from them is
// computed in single precision, as the sensor's own processing does.

#include <cstddef>
#include <cstdint>

namespace quelto::stelor_dsp {

inline constexpr std::size_t kFftBins = 4096;
inline constexpr std::uint16_t kNegativeBinStart = 2048;  // upper-half bins are negative frequencies
inline constexpr float kHzPerBin = 61035.15625f;          // 250 MHz / 4096
inline constexpr float kFftSpanHz = 2.5e8f;
inline constexpr float kSpeedOfLightTimesRampM = 4911.7993f;  // c x 16.384 us
inline constexpr float kHalfWavelengthM = 7.75e-7f;           // 1550 nm / 2
inline constexpr float kBeatHzPerMps = 1290322.625f;          // 1 / kHalfWavelengthM
inline constexpr float kNoiseCodeScale = 768.0f;
inline constexpr float kRadiansPerDegree = 0.017453292f;
inline constexpr std::size_t kRampsPerColumn = 32;  // 16 ramp pairs per azimuth column
inline constexpr std::uint8_t kElevationStepsPerChannel = 32;
inline constexpr float kElevationSteps = 254.0f;

// drop_reason codes of peak decoding, pairs, points, the combiner and the spatial filter.
namespace drop {
inline constexpr std::uint8_t kValid = 1;
inline constexpr std::uint8_t kNoPeak = 11;
inline constexpr std::uint8_t kNoNoise = 12;
inline constexpr std::uint8_t kBinTooLow = 13;
inline constexpr std::uint8_t kFrequencyConversion = 14;
inline constexpr std::uint8_t kInterpolation = 15;
inline constexpr std::uint8_t kSnrGate = 16;
inline constexpr std::uint8_t kChirpDirections = 21;
inline constexpr std::uint8_t kRampCounters = 22;
inline constexpr std::uint8_t kLineIndex = 23;
inline constexpr std::uint8_t kEncoderPosition = 24;
inline constexpr std::uint8_t kZeroRange = 41;
inline constexpr std::uint8_t kNegativeRange = 42;
inline constexpr std::uint8_t kInvalidSweep = 43;
inline constexpr std::uint8_t kAzimuthOrReflectance = 44;
inline constexpr std::uint8_t kBandwidth = 45;
inline constexpr std::uint8_t kTooFewInliers = 31;  // combiner: the anchor's neighbours disagree
inline constexpr std::uint8_t kNoSurvivor = 32;     // combiner: no partner candidate survived
inline constexpr std::uint8_t kIsolated = 51;       // spatial filter: too few (close) neighbours
inline constexpr std::uint8_t kUnsupported = 52;    // spatial filter: too little confidence support
inline constexpr std::uint8_t kStaticLine = 71;
inline constexpr std::uint8_t kRangeBounds = 81;
inline constexpr std::uint8_t kDopplerBounds = 82;
inline constexpr std::uint8_t kAzimuthBounds = 83;
inline constexpr std::uint8_t kElevationBounds = 84;
}  // namespace drop

// combine_method codes.
namespace combine {
inline constexpr std::uint8_t kPlaceholder = 0;
inline constexpr std::uint8_t kLiteralTwin = 10;
inline constexpr std::uint8_t kOwnPairConfirmed = 11;     // with beat outlier removal
inline constexpr std::uint8_t kOwnPairUnfiltered = 12;    // without
inline constexpr std::uint8_t kNeighbourDopplerFar = 13;  // anchor beyond 5 MHz
inline constexpr std::uint8_t kNeighbourDopplerNear = 14;
}  // namespace combine

}  // namespace quelto::stelor_dsp
