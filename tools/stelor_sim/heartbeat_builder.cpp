/*
 * Fills a HeartbeatMessage field by field at the heartbeat_offsets positions. Identity and
 * versions come from DeviceConfig, and health words, temperatures and calibration are fixed
 * constants. The SDL block echoes the command the sensor runs, and the chirp bandwidth is derived
 * from its ramp bandwidth code. Counters and the embedded peaks message come from the caller on
 * each call. The result depends only on the arguments.
 */
#include "stelor_sim/heartbeat_builder.h"

#include <array>
#include <cstring>

namespace quelto::stelor_sim {
namespace {

namespace hb = stelor_interface_contract::heartbeat_offsets;

// Temperatures in 1/16 degC: boards at 38.5 and 41.25, PIC 35, SOA 45.5, ADC 50.
constexpr std::array<std::int16_t, 5> kTemperatures = {616, 660, 560, 728, 800};
constexpr std::uint16_t kFpgaTemperatureCode = 42617;  // about 55 degC
constexpr std::uint16_t kSettledFom = 11;              // 0.011: well settled at any bandwidth
constexpr std::uint16_t kSettlingFom = 180;            // 0.18: above every settling threshold
constexpr std::uint16_t kLoPowerMonitor = 1830;
constexpr std::uint32_t kHardwareHealth = 0x3F;
constexpr std::uint8_t kPowerHealth = 0x07;

constexpr std::int16_t kEncoderAzimuthOffset = 40;  // counts
constexpr std::int16_t kMirrorBias = 25;            // 1e-6
constexpr std::int16_t kMirrorOffset = 3500;        // 1e-6: the nominal 0.0035
constexpr std::array<std::int8_t, 3> kDatumDeltasMm = {12, -3, 25};
// Each coefficient is a 4-byte float, hence the stride of 4 below.
constexpr std::array<float, 6> kEccentricity = {0.0f, 0.0015f, -2.0e-6f, 0.0f, 0.0f, 0.0f};
constexpr std::array<std::int16_t, 4> kReflectancePoly = {20, 0, 950, 0};  // 1/1000
constexpr std::array<std::int16_t, 7> kChannelScales = {985, 1012, 996, 1021, 990, 1004, 978};
// A ramp bandwidth code of 30 gives 3000 MHz.
constexpr std::uint16_t kMhzPerBandwidthCode = 100;

}  // namespace

stelor_interface_contract::HeartbeatMessage build_heartbeat(const DeviceConfig& device,
                                                            const stelor_interface_contract::SdlCommand& sdl_echo,
                                                            const HeartbeatCounters& counters, bool settling,
                                                            const stelor_interface_contract::PeaksMessage& embedded) {
  stelor_interface_contract::HeartbeatMessage heartbeat;
  heartbeat.set<std::uint32_t>(hb::kSerialNumber, device.serial_number);
  heartbeat.bytes[hb::kProductId] = static_cast<std::uint8_t>(device.product);
  // Three version bytes are copied from each array in DeviceConfig.
  std::memcpy(heartbeat.bytes.data() + hb::kFpgaVersion, device.fpga_version, 3);
  std::memcpy(heartbeat.bytes.data() + hb::kMcuVersion, device.mcu_version, 3);
  heartbeat.set<std::uint64_t>(hb::kErrorWord, 0);
  heartbeat.set<std::uint32_t>(hb::kHardwareHealth, kHardwareHealth);
  heartbeat.bytes[hb::kPowerHealth] = kPowerHealth;
  // The temperatures sit at 2-byte strides, each an int16 deduced from kTemperatures.
  for (std::size_t i = 0; i < kTemperatures.size(); ++i) heartbeat.set(hb::kTemperatures + 2 * i, kTemperatures[i]);
  // Once settled, the raw figure of merit is one above the smoothed one (12 against 11); while
  // settling, both read 180.
  heartbeat.set<std::uint16_t>(hb::kLlFom, settling ? kSettlingFom : kSettledFom + 1);
  heartbeat.set<std::uint16_t>(hb::kLlFomSmoothed, settling ? kSettlingFom : kSettledFom);
  heartbeat.set<std::uint16_t>(hb::kLoPowerMon, kLoPowerMonitor);
  heartbeat.set<std::uint16_t>(hb::kFpgaTemperatureCode, kFpgaTemperatureCode);
  // The whole SDL command is copied, so the SDL block must be at least sdl_echo.bytes.size() long.
  std::memcpy(heartbeat.bytes.data() + hb::kSdlBlock, sdl_echo.bytes.data(), sdl_echo.bytes.size());

  heartbeat.set<std::int16_t>(hb::kEncoderAzimuthOffset, kEncoderAzimuthOffset);
  heartbeat.set<std::int16_t>(hb::kMirrorBias, kMirrorBias);
  heartbeat.set<std::int16_t>(hb::kMirrorOffset, kMirrorOffset);
  heartbeat.set<std::uint16_t>(hb::kChirpBandwidthMhz,
                               static_cast<std::uint16_t>(sdl_echo.ramp_bandwidth_code() * kMhzPerBandwidthCode));
  // The datum deltas are int8, one byte apart.
  for (std::size_t i = 0; i < kDatumDeltasMm.size(); ++i) heartbeat.set(hb::kDatumDeltas + i, kDatumDeltasMm[i]);
  for (std::size_t i = 0; i < kEccentricity.size(); ++i)
    heartbeat.set(hb::kEccentricityCoeffs + 4 * i, kEccentricity[i]);
  for (std::size_t i = 0; i < kReflectancePoly.size(); ++i)
    heartbeat.set(hb::kReflectancePoly + 2 * i, kReflectancePoly[i]);
  for (std::size_t i = 0; i < kChannelScales.size(); ++i)
    heartbeat.set(hb::kReflectanceScales + 2 * i, kChannelScales[i]);

  heartbeat.set<std::uint64_t>(hb::kTotalFrameCount, counters.frame_count);
  heartbeat.set<std::uint64_t>(hb::kTotalRampCount, counters.ramp_count);
  heartbeat.set<std::uint32_t>(hb::kTotalDropsCount, counters.drops_count);
  // The sticky flag is 1 whenever any drop has been counted.
  heartbeat.bytes[hb::kAnyDropsSticky] = counters.drops_count != 0 ? 1 : 0;
  heartbeat.set<std::uint32_t>(hb::kMcuCyclesCounter, counters.mcu_cycles);
  heartbeat.set_embedded_peaks(embedded);
  return heartbeat;
}

}  // namespace quelto::stelor_sim
