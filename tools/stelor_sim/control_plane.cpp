/*
 * Parses each control datagram and routes it by message kind. Reads go to read(), which serves the
 * whitening RAMs from SensorMemory, the internal time from FpgaClock and the major FPGA version
 * from the config, and zeros for anything else. Read data becomes a ResponseMessage that reuses
 * the request header, and only those replies then pass through with_reply_faults, where scripted
 * faults and the seeded generator decide loss and delay. Writes update SensorMemory and FpgaClock,
 * and SDL commands go to SdlFirmware. Each branch records its outcome in SimCounters.
 */
#include "stelor_sim/control_plane.h"

#include <algorithm>
#include <variant>

#include "stelor_interface_contract/register_catalogue.h"
#include "stelor_interface_contract/stelor_udp_packet.h"

namespace quelto::stelor_sim {
namespace {

using namespace stelor_interface_contract;

// Target id of the register file; a target that is neither this nor a whitening RAM id is counted
// as ignored.
constexpr std::uint8_t kRegisterFile = 1;
// The largest UDP payload over IPv4, less the packet's header and trailer:
// the most data one ResponseMessage can carry.
constexpr std::size_t kMaxReplyData = 65507 - kMinPacketSize;

// The channel whose whitening RAM `target` names, if it names one.
std::optional<std::size_t> whitening_channel(std::uint8_t target) {
  // Linear scan of the whitening RAM descriptors; the first whose ram_id matches gives the channel
  // index.
  for (std::size_t channel = 0; channel < rams::kWhiteningFilterWeights.size(); ++channel) {
    if (rams::kWhiteningFilterWeights[channel].ram_id == target) return channel;
  }
  return std::nullopt;
}

// Counts one off a scripted fault; false when none is left.
bool take_one(std::atomic<unsigned>& left) {
  // compare_exchange_weak reloads `count` when another thread changed the counter, so the loop
  // retries with the fresh value and never takes the counter below zero; with 2 left, one call
  // returns true and leaves 1.
  unsigned count = left.load();
  while (count > 0 && !left.compare_exchange_weak(count, count - 1)) {
  }
  return count > 0;
}

}  // namespace

// The generator is seeded from the fault seed, so runs with the same seed make the same sequence
// of draws; only the first byte of fpga_version is kept.
ControlPlane::ControlPlane(const SimConfig& config, SensorMemory& memory, SdlFirmware& firmware, FpgaClock& clock,
                           SimCounters& counters, ScriptedReplyFaults& scripted)
    : fpga_major_(config.device.fpga_version[0]),
      faults_(config.faults),
      scripted_(scripted),
      random_(config.faults.seed * 2 + 3),
      memory_(memory),
      firmware_(firmware),
      clock_(clock),
      counters_(counters) {}

std::optional<ControlReply> ControlPlane::handle(std::span<const std::uint8_t> datagram, FpgaClock::Instant now) {
  auto packet = parse(datagram);
  if (!packet) {
    counters_.add(SimCounter::UnparsableDatagrams);
    return std::nullopt;
  }
  if (std::holds_alternative<ReadRequest>(packet->message)) {
    // An empty result means no reply at all: an oversized read, or a target that is not modelled.
    auto data = read(packet->target(), packet->address(), packet->count(), packet->width_bits(), now);
    if (!data) return std::nullopt;
    // The request's header is copied, so the reply carries the request's seq.
    StelorUdpPacket reply{ResponseMessage{std::move(*data)}, Opcode::ResponseMessage, packet->header, 0};
    // Loss and delay apply to read replies only, since nothing else is answered.
    return with_reply_faults(to_bytes(reply));
  }
  if (const auto* request = std::get_if<WriteRequest>(&packet->message)) {
    write(packet->target(), packet->address(), request->payload, now);
    return std::nullopt;
  }
  if (const auto* command = std::get_if<SdlCommand>(&packet->message)) {
    counters_.add(SimCounter::SdlCommandsReceived);
    firmware_.receive(*command);
    return std::nullopt;
  }
  // Any other message kind is counted and dropped.
  counters_.add(SimCounter::IgnoredDatagrams);
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> ControlPlane::read(std::uint8_t target, std::uint16_t address,
                                                            std::uint16_t count, std::uint16_t width_bits,
                                                            FpgaClock::Instant now) {
  // Whitening targets are checked before the register file; count is taken as bytes because RAM
  // words are one byte.
  if (const auto channel = whitening_channel(target)) {
    counters_.add(SimCounter::RamReads);
    if (!fits_one_reply(count)) return std::nullopt;  // one-byte words
    return memory_.read_whitening(*channel, address, count);
  }
  if (target != kRegisterFile) {
    counters_.add(SimCounter::IgnoredDatagrams);
    return std::nullopt;
  }
  counters_.add(SimCounter::RegisterReads);
  // The time and version registers answer with their own fixed-size data, whatever count and
  // width_bits ask for.
  if (address == registers::kInternalSysTime.address) {
    const auto time = clock_.time_at(now);
    return std::vector<std::uint8_t>(time.bytes.begin(), time.bytes.end());
  }
  if (address == registers::kMajorFpgaVersion.address) return std::vector<std::uint8_t>{fpga_major_};
  // One word is ceil(width_bits / 8) bytes, and a count of 0 is read as one word: width 32 with
  // count 3 gives 4 * 3 = 12 zero bytes. Width 65535 with count 65535 would give 8192 * 65535
  // bytes, which fits_one_reply rejects.
  const std::size_t bytes = static_cast<std::size_t>((width_bits + 7) / 8) * std::max<std::uint16_t>(count, 1);
  if (!fits_one_reply(bytes)) return std::nullopt;
  return std::vector<std::uint8_t>(bytes, 0);
}

bool ControlPlane::fits_one_reply(std::size_t data_bytes) {
  // Checked before anything is allocated: one 13-byte request could
  // otherwise ask for half a gigabyte and stall the sensor's thread.
  if (data_bytes <= kMaxReplyData) return true;
  counters_.add(SimCounter::OversizedReads);
  return false;
}

void ControlPlane::write(std::uint8_t target, std::uint16_t address, std::span<const std::uint8_t> data,
                         FpgaClock::Instant now) {
  if (const auto channel = whitening_channel(target)) {
    counters_.add(SimCounter::RamWrites);
    memory_.write_whitening(*channel, address, data);
    return;
  }
  if (target != kRegisterFile) {
    counters_.add(SimCounter::IgnoredDatagrams);
    return;
  }
  counters_.add(SimCounter::RegisterWrites);
  // A push-destination write shorter than 4 bytes is counted but changes nothing, and bytes past
  // the fourth are ignored.
  if (address == registers::kPushDestIp.address && data.size() >= 4) {
    memory_.set_push_dest_ip(load_le<std::uint32_t>(data.data()));
  } else if (address == registers::kSetSysTime.address) {
    // The raw bytes are kept in memory before the clock applies them; register addresses not
    // listed here are counted and otherwise dropped.
    memory_.keep_clock_write(ClockRegister::SetTime, data);
    clock_.set_time(data, now);
  } else if (address == registers::kSysTimeOffset.address) {
    memory_.keep_clock_write(ClockRegister::Offset, data);
    clock_.set_offset(data);
  }
}

std::optional<ControlReply> ControlPlane::with_reply_faults(std::vector<std::uint8_t> datagram) {
  // Both draws are made whatever the script says, so that the configured
  // faults of a seed stay the same.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const bool drawn_loss = unit(random_) < faults_.reply_loss;
  const bool drawn_delay = unit(random_) < faults_.reply_delay_probability;
  const bool scripted_loss = take_one(scripted_.lose);
  // A scripted delay is not used up on a reply that a scripted loss already drops.
  const bool scripted_delay = !scripted_loss && take_one(scripted_.delay);
  if (scripted_loss || drawn_loss) {
    counters_.add(SimCounter::RepliesLost);
    return std::nullopt;
  }
  ControlReply reply{std::move(datagram)};
  if (scripted_delay || drawn_delay) {
    // When both a scripted and a drawn delay apply, the scripted delay_ms wins; it is read at this
    // moment, so a change from another thread takes effect on the next delayed reply.
    reply.delay = scripted_delay ? std::chrono::milliseconds(scripted_.delay_ms.load()) : faults_.reply_delay;
    counters_.add(SimCounter::RepliesDelayed);
  }
  return reply;
}

}  // namespace quelto::stelor_sim
