/*
 * Checks the pure enum helpers: decoding SDL status wire bytes, formatting device ids, looking up
 * product bytes, banding clock offsets into sync qualities, and mapping a plain SDL command record
 * to either a built command or a failing status. Tests are table-driven where they can be, and
 * each row streams its input next to the expectation so a failing row names itself.
 */
#include <gtest/gtest.h>

#include "quelto.h"
#include "quelto_types/product_id.h"
#include "quelto_types/sdl_command_ffi.h"
#include "quelto_types/sdl_status.h"
#include "quelto_types/time_sync_state.h"

namespace quelto::quelto_types {
namespace {

TEST(SdlStatus, FromWireStatus) {
  // Bytes 1 to 8, 14 and 15 have statuses. Byte 0, the gap 9 to 13, and every byte from 16 up fall
  // back to Unknown, so the table probes both edges of the gap and the top of the byte range. No
  // byte here yields Pending or ObserverOnly; only their text is checked.
  const std::pair<int, SdlStatus> cases[] = {
      {0, SdlStatus::Unknown},
      {1, SdlStatus::MessageReadyForMcu},
      {2, SdlStatus::ValidMessageParsed},
      {3, SdlStatus::Applied},
      {4, SdlStatus::BadFovCenterCombo},
      {5, SdlStatus::InvalidParameter},
      {6, SdlStatus::InvalidStateTransition},
      {7, SdlStatus::MissingCalibration},
      {8, SdlStatus::UnableToCalibrate},
      {9, SdlStatus::Unknown},
      {13, SdlStatus::Unknown},
      {14, SdlStatus::ParseError},
      {15, SdlStatus::ApplicationError},
      {16, SdlStatus::Unknown},
      {255, SdlStatus::Unknown},
  };
  for (const auto& [byte, status] : cases) EXPECT_EQ(from_msg_status(static_cast<std::uint8_t>(byte)), status) << byte;
  EXPECT_EQ(display_text(SdlStatus::Pending), "Sending...");
  EXPECT_EQ(display_text(SdlStatus::ObserverOnly), "Unavailable — client is in observer-only mode");
  EXPECT_EQ(name(SdlStatus::MessageReadyForMcu), "MessageReadyForMcu");
}

TEST(ProductId, DeviceIdsAndUnknownBytes) {
  // Serials are zero-padded to three digits, but a wider serial such as 1234 is kept whole rather
  // than cut. The IsaacSim and Unknown ids ignore the serial entirely.
  EXPECT_EQ(device_id_string(ProductId::Stelor30, 5), "STL-30-005");
  EXPECT_EQ(device_id_string(ProductId::Stelor30, 1234), "STL-30-1234");
  EXPECT_EQ(device_id_string(ProductId::StelorBenchtop, 0), "STL-BT-000");
  EXPECT_EQ(device_id_string(ProductId::Orvel, 42), "ORV-042");
  EXPECT_EQ(device_id_string(ProductId::IsaacSim, 77), "SIM-ISAAC");
  EXPECT_EQ(device_id_string(ProductId::Unknown, 77), "Unknown");
  // Bytes 5, 249 and 255 are unlisted, so the lookup must degrade to Unknown and the known-byte
  // check must agree. Byte 253 maps to IsaacSim.
  for (std::uint8_t byte : {std::uint8_t{5}, std::uint8_t{249}, std::uint8_t{255}}) {
    EXPECT_EQ(product_id_from_byte(byte), ProductId::Unknown) << int{byte};
    EXPECT_FALSE(is_known_product_byte(byte));
  }
  EXPECT_EQ(product_id_from_byte(253), ProductId::IsaacSim);
  EXPECT_TRUE(is_simulator(ProductId::VivadoSimulator));
  EXPECT_FALSE(is_simulator(ProductId::Stelor30));
  EXPECT_EQ(display_text(ProductId::SoftwareSimulator), "Software Simulator");
}

TEST(SyncQuality, Thresholds) {
  // Bands go by absolute offset: up to 1000 is Excellent, up to 100000 Good, up to 1000000 Fair,
  // and beyond that Poor. INT64_MIN, whose magnitude has no positive int64 counterpart, still
  // lands in Poor.
  const std::pair<std::int64_t, SyncQuality> cases[] = {
      {0, SyncQuality::Excellent},  {-1000, SyncQuality::Excellent}, {1001, SyncQuality::Good},
      {100000, SyncQuality::Good},  {-100001, SyncQuality::Fair},    {1000000, SyncQuality::Fair},
      {1000001, SyncQuality::Poor}, {INT64_MIN, SyncQuality::Poor},
  };
  for (const auto& [offset, quality] : cases) EXPECT_EQ(sync_quality_for_offset(offset), quality) << offset;
  // A default state reports the largest uint64 age, the oldest possible reading. The ordering
  // check places worse qualities below better ones.
  EXPECT_EQ(TimeSyncState{}.age_ms, 18446744073709551615ull);
  EXPECT_LT(SyncQuality::Fair, SyncQuality::Good);
}

TEST(BuildSdlCommand, MapsFailuresToStatuses) {
  const SdlCommandFfi valid{7, 45.0f, 0.0f, 10.0f, 6.0f, 0};
  const auto command = build_sdl_command(valid);
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->req_state(), stelor_interface_contract::SdlState::PointCloud);
  EXPECT_EQ(command->ramp_length(), stelor_interface_contract::SdlRampLength::V16_384us);

  SdlCommandFfi record = valid;
  // req_state 16 is outside the state enum and 2 is a known but non-requestable state. An 11 GHz
  // bandwidth is only rejected when the command is built. Each of the three failures maps to its
  // own status.
  record.req_state = 16;
  EXPECT_EQ(build_sdl_command(record).error(), SdlStatus::InvalidParameter);
  record.req_state = 2;
  EXPECT_EQ(build_sdl_command(record).error(), SdlStatus::InvalidStateTransition);
  record.req_state = 7;
  record.ramp_bandwidth_ghz = 11.0f;
  EXPECT_EQ(build_sdl_command(record).error(), SdlStatus::CommandBuildFailed);
}

}  // namespace
}  // namespace quelto::quelto_types
