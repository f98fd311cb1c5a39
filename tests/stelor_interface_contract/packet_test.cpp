/*
 * Tests the UDP packet layer. A datagram is an 11-byte header starting with the opcode, then a
 * payload, then a CRC-16/XMODEM trailer sent low byte first. parse checks the size, then the
 * opcode, then the payload size for each message kind, and yields a StelorUdpPacket whose message
 * variant to_bytes serialises again with a fresh CRC. The builders for register, RAM and SDL
 * packets are checked byte by byte, along with the register and RAM catalogue.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "stelor_interface_contract/contract_version.h"
#include "stelor_interface_contract/crc16.h"
#include "stelor_interface_contract/stelor_udp_packet.h"

namespace quelto::stelor_interface_contract {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A datagram with the given opcode, a recognisable header and payload, and a valid CRC.
Bytes datagram(std::uint8_t opcode, std::size_t payload_size) {
  // Sequence 0x1234 in bytes 1-2 and address 0xABCD in bytes 7-8, both little-endian, and count 2
  // in bytes 9-10. The parse test reads these back.
  Bytes bytes = {opcode, 0x34, 0x12, 0x00, 0x08, 0x00, 0x01, 0xCD, 0xAB, 0x02, 0x00};
  // Payload bytes follow the pattern i x 7 + 3, so a slice taken at the wrong offset shows up.
  for (std::size_t i = 0; i < payload_size; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  // The CRC covers header and payload and is appended low byte first.
  const std::uint16_t crc = crc16_xmodem(bytes);
  bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
  return bytes;
}

TEST(Crc16, XmodemCheckValue) {
  constexpr std::string_view kText = "123456789";
  const Bytes bytes(kText.begin(), kText.end());
  // The standard check value for the ASCII digits 1-9, and 0 for empty input, since the register
  // starts at 0.
  EXPECT_EQ(crc16_xmodem(bytes), 0x31C3);
  EXPECT_EQ(crc16_xmodem({}), 0x0000);
}

// Bit by bit, as the polynomial defines it.
std::uint16_t crc16_bitwise(const Bytes& bytes) {
  std::uint16_t crc = 0;
  for (const std::uint8_t byte : bytes) {
    // Each byte is XORed into the top 8 bits of the 16-bit register.
    crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit) {
      // Shift left, and when a 1 falls out of bit 15, XOR in the polynomial 0x1021.
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

TEST(Crc16, AgreesWithTheBitwiseDefinitionAtEveryLengthAndAlignment) {
  // A linear congruential generator fills the buffer, and only its top byte is kept for each
  // value.
  std::uint32_t state = 12345;
  Bytes buffer(700);
  for (auto& byte : buffer) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  // Eight start offsets and every length from 0 to 600 exercise any alignment or block handling in
  // crc16_xmodem.
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t length = 0; length <= 600; ++length) {
      const Bytes bytes(buffer.begin() + static_cast<std::ptrdiff_t>(offset),
                        buffer.begin() + static_cast<std::ptrdiff_t>(offset + length));
      ASSERT_EQ(crc16_xmodem(std::span(buffer).subspan(offset, length)), crc16_bitwise(bytes))
          << "offset " << offset << ", length " << length;
    }
  }
  // A message with its trailer appended checks to zero.
  Bytes framed(buffer.begin(), buffer.begin() + 37);
  const std::uint16_t crc = crc16_xmodem(framed);
  // High byte first here, unlike the packet trailer: only this order makes the CRC of message plus
  // trailer come out as zero.
  framed.push_back(static_cast<std::uint8_t>(crc >> 8));
  framed.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  EXPECT_EQ(crc16_xmodem(framed), 0);
}

TEST(Opcode, ExactlyTheListedBytesAreValid) {
  // Exactly 20 opcodes are valid, and every other byte value must be rejected.
  const std::vector<int> valid = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 44, 45, 46, 128, 137, 173};
  for (int byte = 0; byte < 256; ++byte) {
    const bool listed = std::find(valid.begin(), valid.end(), byte) != valid.end();
    EXPECT_EQ(opcode_from_byte(static_cast<std::uint8_t>(byte)).has_value(), listed) << byte;
  }
  // The error shows the byte as two lowercase hex digits.
  EXPECT_EQ(opcode_from_byte(14).error().to_string(), "Invalid opcode: 0x0e");
  EXPECT_EQ(opcode_from_byte(42).error().to_string(), "Invalid opcode: 0x2a");
  EXPECT_EQ(opcode_from_byte(255).error().to_string(), "Invalid opcode: 0xff");
}

TEST(Parse, RejectsDatagramsShorterThanAnEmptyPacket) {
  for (std::uint8_t first : {std::uint8_t{1}, std::uint8_t{5}, std::uint8_t{200}}) {
    // 13 bytes is the 11-byte header plus the CRC. The length check comes before the opcode, so
    // even the invalid first byte 200 gets the size error.
    Bytes bytes(12, 0);
    bytes[0] = first;
    EXPECT_EQ(parse(bytes).error().to_string(), "Packet too small: expected at least 13 bytes, got 12");
  }
  EXPECT_EQ(parse({}).error().to_string(), "Packet too small: expected at least 13 bytes, got 0");
}

// With enough bytes, an unknown opcode is reported ahead of any payload check.
TEST(Parse, ReportsInvalidOpcodes) { EXPECT_EQ(parse(datagram(14, 4)).error().to_string(), "Invalid opcode: 0x0e"); }

TEST(Parse, ByteBufferKindsTakeAnyLength) {
  const auto empty = parse(datagram(1, 0));
  ASSERT_TRUE(empty.has_value());
  ASSERT_TRUE(std::holds_alternative<ReadRequest>(empty->message));
  EXPECT_TRUE(std::get<ReadRequest>(empty->message).payload.empty());

  const Bytes bytes = datagram(3, 12);
  const auto response = parse(bytes);
  ASSERT_TRUE(response.has_value());
  // The payload is exactly the bytes between the 11-byte header and the 2-byte trailer.
  EXPECT_EQ(std::get<ResponseMessage>(response->message).payload, Bytes(bytes.begin() + 11, bytes.end() - 2));

  const auto other = parse(datagram(137, 5));
  ASSERT_TRUE(other.has_value());
  // Opcode 137 is kept as a raw byte alongside its payload.
  EXPECT_EQ(std::get<OtherMessage>(other->message).opcode, 137);
  EXPECT_EQ(std::get<OtherMessage>(other->message).payload.size(), 5u);
}

TEST(Parse, FixedSizeKindsNeedTheirExactSize) {
  struct Case {
    std::uint8_t opcode;
    std::size_t size;
    const char* name;
    std::size_t kind;  // position in the Message union
  };
  const Case cases[] = {{4, 147, "PeaksMessage", 3},
                        {5, 280, "HeartbeatMessage", 4},
                        {6, 9, "SdlCommand", 5},
                        {7, 27, "McuBootimageWrite", 6},
                        {10, 27, "McuBootimageHostread", 7},
                        {11, 69, "QspiMailboxWrite", 8},
                        {12, 39, "DebugConfigMailboxWrite", 9},
                        {13, 22, "StelorWhoami", 10}};
  for (const Case& c : cases) {
    const auto exact = parse(datagram(c.opcode, c.size));
    ASSERT_TRUE(exact.has_value()) << c.name;
    EXPECT_EQ(exact->message.index(), c.kind) << c.name;
    // Zero, one byte short and one byte long all give the same mismatch error naming the expected
    // size.
    for (std::size_t wrong : {std::size_t{0}, c.size - 1, c.size + 1}) {
      EXPECT_EQ(parse(datagram(c.opcode, wrong)).error().to_string(),
                fmt::format("Payload size mismatch for {}: expected {} bytes, got {}", c.name, c.size, wrong));
    }
  }
}

TEST(Parse, KeepsHeaderAndReceivedTrailerAndReserialisesWithAFreshCrc) {
  Bytes bytes = datagram(4, 147);
  const Bytes valid = bytes;
  // The corrupted trailer still parses, so parse does not reject a bad CRC.
  bytes[bytes.size() - 1] ^= 0xFF;  // corrupt the trailer
  const auto packet = parse(bytes);
  ASSERT_TRUE(packet.has_value());
  EXPECT_EQ(packet->opcode, Opcode::PeaksMessage);
  EXPECT_EQ(packet->seq(), 0x1234);
  EXPECT_EQ(packet->width_bits(), 8);
  EXPECT_EQ(packet->target(), 1);
  EXPECT_EQ(packet->address(), 0xABCD);
  EXPECT_EQ(packet->count(), 2);
  // The received trailer, read little-endian, is stored as it arrived.
  EXPECT_EQ(packet->crc, static_cast<std::uint16_t>(bytes[bytes.size() - 2] | bytes[bytes.size() - 1] << 8));
  // to_bytes computes a fresh CRC, so the output matches the uncorrupted datagram.
  EXPECT_EQ(to_bytes(*packet), valid);
}

TEST(Parse, PeaksFieldsDecodeFromTheirOffsets) {
  PeaksMessage peaks;
  peaks.set_timestamp(Timestamp(1'700'000'000, 123'456'789));
  peaks.set_ramp_counter(5791);
  peaks.set_chirp_direction(1);
  peaks.set_encoder_position(-1234);
  peaks.set_line_index(15);
  peaks.set_sweep_direction(1);
  peaks.set_peak(7, {0x1111, 2047, 10, 0xFFFFFFFF, 30});
  // The ramp counter sits at payload byte 12.
  EXPECT_EQ(peaks.bytes[12], 0x9F);               // 5791 = 0x169F, little-endian
  // Peak entries start at byte 19 and take 16 bytes each, with the bin after a 2-byte noise code.
  // 19 + 8 x 16 = 147 is the PeaksMessage size.
  EXPECT_EQ(peaks.bytes[19 + 7 * 16 + 2], 0xFF);  // bin 2047 low byte

  // The CRC field is 0 because serialising writes a computed one.
  StelorUdpPacket packet{peaks, Opcode::PeaksMessage, {}, 0};
  const auto parsed = parse(to_bytes(packet));
  ASSERT_TRUE(parsed.has_value());
  const auto& decoded = std::get<PeaksMessage>(parsed->message);
  EXPECT_EQ(decoded.timestamp().seconds(), 1'700'000'000);
  EXPECT_EQ(decoded.timestamp().nanoseconds(), 123'456'789u);
  EXPECT_EQ(decoded.ramp_counter(), 5791);
  EXPECT_EQ(decoded.chirp_direction(), 1);
  EXPECT_EQ(decoded.encoder_position(), -1234);
  EXPECT_EQ(decoded.line_index(), 15);
  EXPECT_EQ(decoded.sweep_direction(), 1);
  EXPECT_EQ(decoded.peak(7).noise_code, 0x1111);
  EXPECT_EQ(decoded.peak(7).bin, 2047);
  EXPECT_EQ(decoded.peak(7).mag_peak, 0xFFFFFFFFu);
  EXPECT_EQ(decoded.peak(7).mag_right, 30u);
  // A channel never set decodes as zeros.
  EXPECT_EQ(decoded.peak(0).bin, 0);
}

TEST(Builders, RegisterReadMatchesTheReferenceBytes) {
  // Opcode 1 with sequence 0x0102 stored as 02 01 and count 1 in bytes 9-10, no payload, and the
  // CRC trailer: 13 bytes.
  const Bytes expected = {0x01, 0x02, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x2D, 0xE7};
  EXPECT_EQ(build_register_read(registers::kMajorFpgaVersion, 0x0102), expected);
}

TEST(Builders, RegisterWriteChecksTheWidthAndMasksAPartialLastByte) {
  const RegisterDescriptor twelve_bit{"test", "test", true, true, 0x0010, 12, 1};
  const Bytes value = {0xFF, 0xFF};
  // A 12-bit register needs 2 value bytes, giving 11 + 2 + 2 = 15 bytes with opcode 2.
  const auto packet = build_register_write(twelve_bit, value, 7);
  ASSERT_TRUE(packet.has_value());
  ASSERT_EQ(packet->size(), 15u);
  EXPECT_EQ((*packet)[0], 2);
  EXPECT_EQ((*packet)[11], 0xFF);
  // The last byte keeps only the 12 - 8 = 4 bits in use, so 0xFF becomes 0x0F.
  EXPECT_EQ((*packet)[12], 0x0F);
  EXPECT_EQ(crc16_xmodem(std::span(*packet).first(13)), (*packet)[13] | (*packet)[14] << 8);

  // One byte and three bytes are both wrong for a 2-byte register.
  for (const Bytes& wrong : {Bytes{0xFF}, Bytes{1, 2, 3}}) {
    EXPECT_EQ(build_register_write(twelve_bit, wrong, 7).error().to_string(),
              fmt::format("build_register_write: value is {} bytes but register is 12-bit (2 bytes)", wrong.size()));
  }

  const Bytes time(12, 0xAB);
  const auto full = build_register_write(registers::kSetSysTime, time, 9);
  ASSERT_TRUE(full.has_value());
  // 96 bits is 12 bytes, so 11 + 12 + 2 = 25. The last data byte at index 22 stays 0xAB because no
  // bits are unused.
  EXPECT_EQ(full->size(), 25u);
  EXPECT_EQ((*full)[22], 0xAB);  // 96-bit register: no masking
}

TEST(Builders, RamReadAddressesWordsOfTheRam) {
  const auto& ram = rams::kWhiteningFilterWeights[3];
  const Bytes packet = build_ram_read(ram, 0x0100, 512, 0xBEEF);
  // Byte 6 holds RAM id 18 (15 + 3). Bytes 7-8 hold the start word 0x0100 and bytes 9-10 the count
  // 512 = 0x0200, little-endian.
  const Bytes header = {0x01, 0xEF, 0xBE, 0x00, 0x08, 0x00, 18, 0x00, 0x01, 0x00, 0x02};
  ASSERT_EQ(packet.size(), 13u);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), packet.begin()));
}

TEST(Builders, RamWriteCountsWordsAndRejectsBadLengths) {
  const RamDescriptor sixteen_bit{"test", "test", 64, 16, 30, true};
  // A 16-bit RAM takes whole 2-byte words, so 3 bytes are refused.
  EXPECT_EQ(build_ram_write(sixteen_bit, 0, Bytes(3, 0), 1).error().to_string(),
            "build_ram_write: words length 3 is not a multiple of word_bytes 2");
  const auto& whitening = rams::kWhiteningFilterWeights[0];
  // 131072 bytes come to more words than the 16-bit count field can hold.
  EXPECT_EQ(build_ram_write(whitening, 0, Bytes(131072, 0), 1).error().to_string(),
            "build_ram_write: word count 131072 overflows u16");

  // Start word 4 goes in byte 7 and 6 bytes make 3 words in byte 9, after RAM id 30 in byte 6.
  const auto packet = build_ram_write(sixteen_bit, 4, Bytes{1, 2, 3, 4, 5, 6}, 1);
  ASSERT_TRUE(packet.has_value());
  EXPECT_EQ((*packet)[6], 30);
  EXPECT_EQ((*packet)[7], 4);
  EXPECT_EQ((*packet)[9], 3);  // three 16-bit words
  EXPECT_EQ(packet->size(), 13u + 6u);

  const RamDescriptor zero_width{"test", "test", 0, 0, 31, false};
  // With zero word width the multiple check is skipped, the count is written as 0, and the data
  // goes out unmasked.
  const auto unchecked = build_ram_write(zero_width, 0, Bytes(5, 0xFF), 1);
  ASSERT_TRUE(unchecked.has_value());
  EXPECT_EQ((*unchecked)[9], 0);
  EXPECT_EQ((*unchecked)[11], 0xFF);  // data unmasked
}

TEST(Builders, SdlCommandPacketCarriesTheImage) {
  const Bytes packet = build_sdl_command_packet(SdlCommand{}, 0x0201);
  // Opcode 6, sequence 0x0201, count 9 and a 9-byte payload give 11 + 9 + 2 = 22 bytes.
  ASSERT_EQ(packet.size(), 22u);
  const Bytes header = {0x06, 0x01, 0x02, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x09, 0x00};
  EXPECT_TRUE(std::equal(header.begin(), header.end(), packet.begin()));
  const auto parsed = parse(packet);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(std::get<SdlCommand>(parsed->message), SdlCommand{});
  // Parsing and serialising again must give back the identical bytes.
  EXPECT_EQ(to_bytes(*parsed), packet);
}

TEST(Catalogue, RegistersAndRamsTheHostAddresses) {
  EXPECT_EQ(registers::kPushDestIp.address, 0x24E0);
  // Readability and word sizes come from the catalogue entries: 4 bytes for the destination IP and
  // 12 for the internal system time.
  EXPECT_EQ(registers::kPushDestIp.word_bytes(), 4u);
  EXPECT_EQ(registers::kInternalSysTime.word_bytes(), 12u);
  EXPECT_TRUE(registers::kInternalSysTime.readable);
  EXPECT_FALSE(registers::kSysTimeOffset.readable);
  for (std::size_t channel = 0; channel < rams::kWhiteningFilterWeights.size(); ++channel) {
    // The eight whitening RAMs take consecutive ids from 15 and are 4096 words deep each.
    EXPECT_EQ(rams::kWhiteningFilterWeights[channel].ram_id, 15 + channel);
    EXPECT_EQ(rams::kWhiteningFilterWeights[channel].depth_words, 4096u);
  }
  EXPECT_EQ(interface_contract_version_text(), "1.5.6");
}

}  // namespace
}  // namespace quelto::stelor_interface_contract
