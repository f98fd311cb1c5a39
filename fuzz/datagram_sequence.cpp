/*
 * Turns fuzz input into stream settings and a list of datagrams, and writes that same format for
 * seed corpora. InputReader hands out bytes from the front and zeros once the input runs out, so
 * every input decodes. decode_datagram_sequence reads the settings byte, then tagged records until
 * the input ends or the datagram cap is reached. It builds peaks and heartbeat datagrams with
 * datagram_of and reseals raw ones. last_peaks and last_seq carry across records, so a run
 * continues from the latest peaks record or run. Before any of them, it starts from a default
 * PeaksMessage and sequence 0. DatagramSequenceWriter emits the inverse encoding: the constructor
 * writes the settings byte, and each method writes a tag and its body.
 */
#include "fuzz/datagram_sequence.h"

#include <algorithm>

#include "stelor_interface_contract/crc16.h"
#include "stelor_interface_contract/stelor_udp_packet.h"

namespace quelto::fuzz {
namespace {

using namespace stelor_interface_contract;

// Only the low two bits of a tag select the kind and bit 2 is the stall flag; the decoder ignores
// the other bits.
enum RecordKind : std::uint8_t { kRaw = 0, kPeaks = 1, kHeartbeat = 2, kRun = 3 };
constexpr std::uint8_t kStallBit = 4;

// Takes bytes off the front of the input; past its end, zeros.
class InputReader {
 public:
  explicit InputReader(std::span<const std::uint8_t> input) : input_(input) {}
  // at_ can end up past the end because fill advances by the full requested size, hence >= rather
  // than ==.
  bool done() const { return at_ >= input_.size(); }
  std::uint8_t u8() { return at_ < input_.size() ? input_[at_++] : 0; }
  // Reading the low byte into a named local fixes the order of the two reads, which a single
  // expression with two calls would leave unspecified.
  std::uint16_t u16() {
    const std::uint8_t low = u8();
    return static_cast<std::uint16_t>(low | (u8() << 8));
  }
  // Example: with 3 bytes left and an out of 5, it copies 3, zeros 2 and moves at_ 2 past the end.
  // The min(at_, size) terms keep the subtraction and the iterator from going past the input.
  void fill(std::span<std::uint8_t> out) {
    const std::size_t available = std::min(out.size(), input_.size() - std::min(at_, input_.size()));
    std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(std::min(at_, input_.size())), available, out.begin());
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(available), out.end(), 0);
    at_ += out.size();
  }

 private:
  std::span<const std::uint8_t> input_;
  std::size_t at_ = 0;
};

// Rewrites the trailer of a datagram long enough to have one.
void seal(std::vector<std::uint8_t>& datagram) {
  // Shorter datagrams keep every byte as read, including whatever ends them.
  if (datagram.size() < kMinPacketSize) return;
  // The trailer is the last kPacketCrcSize bytes, and the CRC covers everything before it, stored
  // little-endian.
  const std::size_t body = datagram.size() - kPacketCrcSize;
  store_le(datagram.data() + body, crc16_xmodem(std::span(datagram).first(body)));
}

template <class Payload>
std::vector<std::uint8_t> datagram_of(Opcode opcode, std::uint16_t seq, const Payload& payload) {
  // Zero-filled, so the header bytes other than the opcode and the sequence number stay zero.
  std::vector<std::uint8_t> datagram(kPacketHeaderSize + Payload::kSize + kPacketCrcSize, 0);
  datagram[0] = static_cast<std::uint8_t>(opcode);
  store_le(datagram.data() + 1, seq);
  std::copy(payload.bytes.begin(), payload.bytes.end(), datagram.begin() + kPacketHeaderSize);
  seal(datagram);
  return datagram;
}

// The peaks datagram that follows `last` in a frame.
PeaksMessage next_ramp(const PeaksMessage& last) {
  // Every other byte of `last`, peak entries included, is carried over; the counter wraps from
  // 65535 to 0 through the 16-bit cast.
  PeaksMessage next = last;
  next.set_ramp_counter(static_cast<std::uint16_t>(last.ramp_counter() + 1));
  // Any nonzero direction becomes 0, so only 0 turns into 1.
  next.set_chirp_direction(last.chirp_direction() == 0 ? 1 : 0);
  return next;
}

}  // namespace

DatagramSequence decode_datagram_sequence(std::span<const std::uint8_t> input) {
  InputReader reader(input);
  DatagramSequence sequence;
  const std::uint8_t settings = reader.u8();
  // Example: 0x5A gives batch 2 + 10 = 12, capacity 1 + (5 & 3) = 2, and diagnostic mode on. Bit 7
  // is ignored. An empty input reads 0 here, giving 2, 1, false and no datagrams.
  sequence.settings = {2u + (settings & 15u), 1u + ((settings >> 4) & 3u), ((settings >> 6) & 1u) != 0};
  PeaksMessage last_peaks;
  std::uint16_t last_seq = 0;
  while (!reader.done() && sequence.datagrams.size() < kMaxDatagrams) {
    const std::uint8_t tag = reader.u8();
    const bool stall = (tag & kStallBit) != 0;
    switch (tag & 3) {
      case kRaw: {
        // The length can be up to 65535; bytes missing at the input's end become zeros before the
        // trailer is resealed.
        std::vector<std::uint8_t> datagram(reader.u16());
        reader.fill(datagram);
        seal(datagram);
        sequence.datagrams.push_back({std::move(datagram), stall});
        break;
      }
      case kPeaks: {
        // Only peaks records and runs update last_seq and last_peaks; heartbeats and raw datagrams
        // leave them as they were.
        last_seq = reader.u16();
        reader.fill(last_peaks.bytes);
        sequence.datagrams.push_back({datagram_of(Opcode::PeaksMessage, last_seq, last_peaks), stall});
        break;
      }
      case kHeartbeat: {
        const std::uint16_t seq = reader.u16();
        HeartbeatMessage heartbeat;
        reader.fill(heartbeat.bytes);
        sequence.datagrams.push_back({datagram_of(Opcode::HeartbeatMessage, seq, heartbeat), stall});
        break;
      }
      case kRun: {
        // A run holds 1 to 256 datagrams.
        const std::size_t count = 1u + reader.u8();
        for (std::size_t i = 0; i < count && sequence.datagrams.size() < kMaxDatagrams; ++i) {
          last_peaks = next_ramp(last_peaks);
          ++last_seq;
          // Only the run's final datagram carries the stall flag. If the cap cuts the run short,
          // none of its datagrams does, because i + 1 never reaches count.
          sequence.datagrams.push_back(
              {datagram_of(Opcode::PeaksMessage, last_seq, last_peaks), stall && i + 1 == count});
        }
        break;
      }
    }
  }
  return sequence;
}

DatagramSequenceWriter::DatagramSequenceWriter(const StreamSettings& settings) {
  // The inverse of the decoding above; it expects batch_size in 2..17 and channel_capacity in 1..4
  // so each value fits its bit field.
  bytes_.push_back(static_cast<std::uint8_t>((settings.batch_size - 2) | (settings.channel_capacity - 1) << 4 |
                                             (settings.diagnostic_mode ? 1 : 0) << 6));
}

void DatagramSequenceWriter::raw(std::span<const std::uint8_t> datagram, bool stall) {
  tag(kRaw, stall);
  // The length is stored in 16 bits and read back by the decoder. The decoder reseals the trailer
  // of any datagram long enough, so a bad CRC written here does not survive.
  u16(static_cast<std::uint16_t>(datagram.size()));
  bytes_.insert(bytes_.end(), datagram.begin(), datagram.end());
}

void DatagramSequenceWriter::peaks(std::uint16_t seq, const PeaksMessage& peaks, bool stall) {
  tag(kPeaks, stall);
  u16(seq);
  bytes_.insert(bytes_.end(), peaks.bytes.begin(), peaks.bytes.end());
}

void DatagramSequenceWriter::heartbeat(std::uint16_t seq, const HeartbeatMessage& heartbeat, bool stall) {
  tag(kHeartbeat, stall);
  u16(seq);
  bytes_.insert(bytes_.end(), heartbeat.bytes.begin(), heartbeat.bytes.end());
}

// Expects count in 1..256, stored as count - 1 to fit one byte.
void DatagramSequenceWriter::run(std::size_t count, bool stall) {
  tag(kRun, stall);
  bytes_.push_back(static_cast<std::uint8_t>(count - 1));
}

void DatagramSequenceWriter::tag(std::uint8_t kind, bool stall) {
  bytes_.push_back(static_cast<std::uint8_t>(kind | (stall ? kStallBit : 0)));
}

// Low byte first, matching InputReader::u16.
void DatagramSequenceWriter::u16(std::uint16_t value) {
  bytes_.push_back(static_cast<std::uint8_t>(value));
  bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace quelto::fuzz
