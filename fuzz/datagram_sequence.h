#pragma once
// The input format of the stream fuzz target: a few settings, then datagrams
// as the sensor would push them, built so that mutations reach past the
// packet parser. The byte layout:
//   settings  1 byte: batch size 2 + (b & 15), channel capacity
//             1 + ((b >> 4) & 3), diagnostic mode (b >> 6) & 1
//   records   until the input ends, each a tag byte and its body:
//     tag & 3 == 0  raw datagram: u16 length, that many bytes (any kind)
//     tag & 3 == 1  peaks: u16 seq, the 147-byte payload
//     tag & 3 == 2  heartbeat: u16 seq, the 280-byte payload
//     tag & 3 == 3  run: u8 n; 1 + n peaks datagrams continuing the last
//                   peaks one (seq and ramp counter + 1, chirp direction
//                   flipped, the same peaks), so whole frames cost bytes
//     tag & 4       the pipeline stalls after this record: what the
//                   receiver sends stays in the channel
// Every datagram of at least 13 bytes gets a correct CRC trailer, and bytes
// missing at the end of the input read as zeros. Integers little-endian. A
// sequence ends after kMaxDatagrams, so that every input runs quickly.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "stelor_interface_contract/heartbeat_message.h"
#include "stelor_interface_contract/peaks_message.h"

namespace quelto::fuzz {

// A few frames at the highest frame rates.
inline constexpr std::size_t kMaxDatagrams = 16384;

struct StreamSettings {
  std::size_t batch_size = 2;
  std::size_t channel_capacity = 1;
  bool diagnostic_mode = false;
};

struct StreamDatagram {
  std::vector<std::uint8_t> bytes;
  bool stall = false;  // the pipeline takes nothing after this one
};

struct DatagramSequence {
  StreamSettings settings;
  std::vector<StreamDatagram> datagrams;
};

DatagramSequence decode_datagram_sequence(std::span<const std::uint8_t> input);

// Writes inputs of that format, for seed corpora.
class DatagramSequenceWriter {
 public:
  explicit DatagramSequenceWriter(const StreamSettings& settings);

  void raw(std::span<const std::uint8_t> datagram, bool stall = false);
  void peaks(std::uint16_t seq, const stelor_interface_contract::PeaksMessage& peaks, bool stall = false);
  void heartbeat(std::uint16_t seq, const stelor_interface_contract::HeartbeatMessage& heartbeat, bool stall = false);
  // 1..256 peaks datagrams after the last one.
  void run(std::size_t count, bool stall = false);

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void tag(std::uint8_t kind, bool stall);
  void u16(std::uint16_t value);

  std::vector<std::uint8_t> bytes_;
};

}  // namespace quelto::fuzz
