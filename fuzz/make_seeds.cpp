// Writes the seed corpora of the fuzz targets: packets the host builds and
// the software sensor pushes, configuration documents, small recordings of
// every kind the library writes and a few it refuses, and stream inputs made
// from the software sensor's own stream. Usage: make_seeds <corpus folder>;
// each target's seeds go to <corpus folder>/<target>/. The committed corpora
// started from this program's output and grew by fuzzing.

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/datagram_sequence.h"
#include "quelto_types/file_format.h"
#include "quelto_types/quelto_frame.h"
#include "recording_utils/log_file.h"
#include "recording_utils/log_writer.h"
#include "stelor_interface_contract/crc16.h"
#include "stelor_interface_contract/stelor_udp_packet.h"
#include "stelor_sim/push_stream.h"

namespace {

using namespace quelto;
using namespace quelto::stelor_interface_contract;
using rams::kWhiteningFilterWeights;
using registers::kMajorFpgaVersion;
using registers::kPushDestIp;
using Bytes = std::vector<std::uint8_t>;

// Set once by main before any seed function runs; every seed path is joined under it.
std::filesystem::path g_root;

// Creates the target folder if needed and truncates any earlier seed with the same name.
void write_seed(const std::string& target, const std::string& name, std::span<const std::uint8_t> bytes) {
  const auto folder = g_root / target;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes the text's bytes only, with no terminator.
void write_text_seed(const std::string& target, const std::string& name, std::string_view text) {
  write_seed(target, name, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The software sensor's first datagrams in PointCloud at 20 fps, produced
// without sockets or waiting.
std::vector<Bytes> sensor_stream(std::size_t count, const stelor_sim::FaultConfig& faults = {}) {
  stelor_sim::SimConfig config;
  config.initial_state = SdlState::PointCloud;
  // A refused configuration aborts the program, since nothing below could run without it.
  if (!config.initial_settings.configure(SdlState::PointCloud, SdlRampLength::V16_384us, 20.0f, 45.0f, 0.0f, 6.0f)) {
    std::abort();
  }
  config.faults = faults;
  // The firmware, memory, clock and counters are locals the stream works on; they stay alive until
  // the datagrams have been copied out below.
  stelor_sim::SdlFirmware firmware(config.initial_state, config.initial_settings);
  stelor_sim::SensorMemory memory;
  stelor_sim::FpgaClock clock(0.0);
  stelor_sim::SimCounters counters;
  stelor_sim::PushStream stream(config, firmware, memory, clock, counters, stelor_sim::FpgaClock::Instant{});
  std::vector<stelor_sim::PushedDatagram> produced;
  // The first argument is at its maximum, so `count` is what bounds how many datagrams come out.
  stream.produce(std::numeric_limits<std::uint64_t>::max(), count, produced);
  std::vector<Bytes> datagrams;
  // Copies each produced datagram's bytes into an owned vector, taken through its view().
  for (const auto& datagram : produced) datagrams.emplace_back(datagram.view().begin(), datagram.view().end());
  return datagrams;
}

template <class Message>
Message message_of(const Bytes& datagram) {
  // Only for datagrams known to parse as that kind; std::get throws bad_variant_access on any
  // other message.
  return std::get<Message>(parse(datagram)->message);
}

// A packet of any kind with the header the host's builders write.
Bytes packet(Opcode opcode, std::uint16_t seq, const Bytes& payload) {
  // The opcode, the sequence number little-endian, then eight fixed bytes, the same for every
  // kind.
  Bytes datagram{static_cast<std::uint8_t>(opcode),
                 static_cast<std::uint8_t>(seq),
                 static_cast<std::uint8_t>(seq >> 8),
                 0,
                 8,
                 0,
                 1,
                 0,
                 0,
                 1,
                 0};
  // Room for the whole packet first: GCC 12 takes an insert that grows the
  // vector for a copy past its end (-Warray-bounds, a false positive).
  datagram.reserve(datagram.size() + payload.size() + 2);
  datagram.insert(datagram.end(), payload.begin(), payload.end());
  // The CRC covers the header and payload and is appended little-endian, the layout seal writes.
  const std::uint16_t crc = crc16_xmodem(datagram);
  datagram.push_back(static_cast<std::uint8_t>(crc));
  datagram.push_back(static_cast<std::uint8_t>(crc >> 8));
  return datagram;
}

void packet_seeds() {
  const std::string target = "packet_fuzz";
  write_seed(target, "register_read", build_register_read(kMajorFpgaVersion, 0x0102));
  // The build result is dereferenced unchecked, so a refused build here is not caught.
  write_seed(target, "register_write", *build_register_write(kPushDestIp, Bytes{127, 0, 0, 1}, 7));
  write_seed(target, "ram_read", build_ram_read(kWhiteningFilterWeights[0], 16, 64, 9));
  write_seed(target, "ram_write", *build_ram_write(kWhiteningFilterWeights[3], 0, Bytes(24, 100), 10));
  SdlCommand command;
  if (!command.configure(SdlState::PointCloud, SdlRampLength::V16_384us, 10.0f, 45.0f, 0.0f, 6.0f)) std::abort();
  write_seed(target, "sdl_command", build_sdl_command_packet(command, 3));
  write_seed(target, "clock_reply", packet(Opcode::ResponseMessage, 11, Bytes(12, 0x5a)));
  // Index 0 is read as the heartbeat and indices 1 and 2 as peaks datagrams, the order the stream
  // is expected to begin with.
  const auto stream = sensor_stream(3);
  write_seed(target, "sensor_heartbeat", stream[0]);
  write_seed(target, "sensor_peaks_down", stream[1]);
  write_seed(target, "sensor_peaks_up", stream[2]);
  Bytes corrupt = stream[1];
  // Flipping every bit of the last trailer byte breaks the CRC, so this seed reaches the parser's
  // refusal path.
  corrupt.back() ^= 0xff;
  write_seed(target, "corrupt_trailer", corrupt);
  const std::pair<Opcode, std::size_t> opaque[] = {
      {Opcode::McuBootimageWrite, 27},       {Opcode::McuBootimageHostread, 27}, {Opcode::QspiMailboxWrite, 69},
      {Opcode::DebugConfigMailboxWrite, 39}, {Opcode::StelorWhoami, 22},         {Opcode::Other173, 5}};
  for (const auto& [opcode, size] : opaque) {
    // Each file is named by the opcode's numeric value, and each payload is filled with 0x11.
    write_seed(target, "opcode_" + std::to_string(static_cast<int>(opcode)), packet(opcode, 1, Bytes(size, 0x11)));
  }
  // Twelve bytes, one short of the length the stream format seals.
  write_seed(target, "too_short", Bytes(12, 4));
}

void config_seeds() {
  const std::string target = "config_fuzz";
  write_text_seed(target, "empty_object", "{}");
  write_text_seed(target, "loopback", R"({
  "receiver": {
    "multicast": {"bind_addr": "127.0.0.1:5678", "group_addr": "239.255.48.84", "interface_addr": "127.0.0.1"}
  },
  "sdl": {"target_addr": "127.0.0.1:1234"},
  "stream_transport": "unicast"
})");
  write_text_seed(target, "every_key", R"({
  "receiver": {
    "multicast": {"bind_addr": "127.0.0.1:7000", "group_addr": "239.1.2.3", "interface_addr": "127.0.0.1"},
    "batch_size": 64, "recv_buffer_size": 2048, "channel_capacity": 20, "use_msg_timestamp": false
  },
  "dsp": {
    "vel_corr_factor": 0.5, "bandwidth_hz": 2e9, "elevation_fov_deg": 20,
    "peak_combine": {
      "twin_only": true, "cluster_min_size": 3, "beat_thresh_hz": 1.5e6, "beat_outlier_removal": false,
      "snr_pre_threshold_enabled": false, "snr_pre_threshold_max_db": 12.5, "snr_pre_threshold_min_db": 9.5,
      "snr_pre_threshold_slope_db_per_hz": 1e-6
    }
  },
  "rd_outlier": {"range_thresh_min_m": 0.2, "range_thresh_max_m": 0.5, "doppler_thresh_min_mps": 0.1,
                 "doppler_thresh_max_mps": 0.3, "ref_range_m": 100},
  "bounds": {"range_min": 1, "range_max": 80, "doppler_min": -5, "doppler_max": 5, "azimuth_deg_min": -30,
             "azimuth_deg_max": 30, "elevation_deg_min": -10, "elevation_deg_max": 10},
  "spatial_filter": {"enabled": false, "min_valid_neighbors": 2, "point_cluster_size": 3, "support_threshold": 0.5},
  "frame_assembler": {"diagnostic_mode": true},
  "eval": {"enabled": true, "report_dir": "/tmp/\"reports\""},
  "sdl": {"target_addr": "127.0.0.1:1234", "timeout_sec": 2.5, "max_retries": 3},
  "observer_only": true,
  "stream_transport": "multicast"
})");
  write_text_seed(target, "nulls", R"({"dsp": {"bandwidth_hz": null, "peak_combine": {"beat_thresh_hz": null}},
 "bounds": {"range_max": null}, "sdl": {"target_addr": "[::1]:1234", "max_retries": 255}})");
  // Gives the strict reader a key repeated within one object.
  write_text_seed(target, "duplicate_key", R"({"sdl": {"max_retries": 1, "max_retries": 2}})");
  // 18446744073709551615 is the largest 64-bit unsigned value and 1e39 lies beyond the largest
  // float, so these reach the range checks.
  write_text_seed(target, "out_of_range", R"({"receiver": {"batch_size": 18446744073709551615,
 "recv_buffer_size": 292}, "spatial_filter": {"min_valid_neighbors": 256}, "sdl": {"timeout_sec": 1e39}})");
  // Each value has the wrong JSON type for its key, and dsp is an array holding one value of each
  // kind.
  write_text_seed(target, "wrong_types", R"({"observer_only": null, "receiver": {"batch_size": "32"},
 "stream_transport": 1, "dsp": [1, 2.5, -3e-7, "x", {"a": true}]})");
}

// Example: for i = 2 the range is 4, the azimuth 0.2, and drop_reason 41; every third point
// carries that non-valid reason.
std::vector<quelto_types::PointDataV1> points(std::size_t count) {
  std::vector<quelto_types::PointDataV1> points(count);
  for (std::size_t i = 0; i < count; ++i) {
    points[i].range_m = 2.0f + static_cast<float>(i);
    points[i].azimuth_rad = 0.1f * static_cast<float>(i);
    points[i].azimuth_idx = static_cast<std::uint16_t>(i);
    points[i].drop_reason = i % 3 == 2 ? 41 : quelto_types::kValidPoint;
  }
  return points;
}

// A recording written by the library's own writer, returned as bytes.
template <class Entries>
Bytes recording(recording_utils::ContentProfile profile, Entries&& entries) {
  // A fixed temporary path, reused by every call and removed before the call returns.
  const auto path = std::filesystem::temp_directory_path() / "quelto-make-seeds.qlto";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // The creation and adoption results are dereferenced unchecked; a failed open or create is not
  // handled here.
  auto writer =
      std::move(*recording_utils::LogWriter::create(std::move(*recording_utils::LogFile::adopt(fd, "wb")), profile));
  entries(writer);
  // finalize consumes the writer and must finish before the file is read back, or the bytes would
  // be incomplete.
  if (!std::move(writer).finalize()) std::abort();
  std::ifstream file(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return bytes;
}

void recording_seeds() {
  const std::string target = "recording_fuzz";
  using recording_utils::ContentProfile;
  namespace format = recording_utils::payload_format;
  // Three frames with 3, 4 and 5 points and timestamps one second apart.
  const auto frames = recording(ContentProfile::Unspecified, [](recording_utils::LogWriter& writer) {
    Bytes payload;
    for (std::uint32_t i = 0; i < 3; ++i) {
      const auto frame = *quelto_types::QueltoFrame::synthetic(
          points(3 + i), quelto_types::ProductId::SoftwareSimulator, 1'700'000'000 + i, 1000 * i, 40 + i);
      quelto_types::encode_point_frame(frame, payload);
      if (!writer.write_entry(frame.timestamp_seconds(), frame.timestamp_nanoseconds(), format::kPointFrame, payload)) {
        std::abort();
      }
    }
  });
  write_seed(target, "frames", frames);
  // Drops the last 50 bytes; this assumes the recording is longer than that.
  write_seed(target, "frames_cut_in_last_entry", std::span(frames).first(frames.size() - 50));
  write_seed(target, "stateless_and_other_entries",
             recording(ContentProfile::Unspecified, [](recording_utils::LogWriter& writer) {
               Bytes payload;
               const auto frame = quelto_types::QueltoFrame::stateless(points(2), quelto_types::ProductId::Stelor30, 5,
                                                                       1'700'000'000, 5, 7);
               quelto_types::encode_point_frame(frame, payload);
               (void)writer.write_entry(1'700'000'000, 5, format::kStatelessPointFrame, payload);
               quelto_types::encode_sensor_state(quelto_types::SensorStateRawV1(), payload);
               (void)writer.write_entry(1'700'000'001, 0, format::kSensorState, payload);
               (void)writer.write_entry(1'700'000'002, 0, 0x0102, Bytes(5, 1));
               (void)writer.write_entry(1'700'000'003, 0, 0x0701, Bytes(8, 2));
               // Keeps the leading bytes of the previous payload, cut or zero-extended to a
               // point-frame header plus four bytes, so this point-frame entry's body does not
               // hold a well-formed frame.
               payload.resize(quelto_types::kPointFrameHeaderSize + 4);
               (void)writer.write_entry(1'700'000'004, 0, format::kPointFrame, payload);
             }));
  // Recordings with no entries, differing only in their content profile.
  write_seed(target, "empty", recording(ContentProfile::Frames, [](recording_utils::LogWriter&) {}));
  write_seed(target, "peaks_profile", recording(ContentProfile::Peaks, [](recording_utils::LogWriter&) {}));
  // A hand-built 62-byte file: the four magic letters, then 28 in the next byte, and zeros
  // elsewhere.
  Bytes legacy = {'Q', 'L', 'T', 'O', 28, 0, 0, 0};
  legacy.resize(8 + 28 + 26, 0);
  write_seed(target, "legacy", legacy);
}

// The sensor's stream, with the first `explicit_ramps` datagrams after each
// heartbeat written out and the rest of each frame as runs.
void write_stream(fuzz::DatagramSequenceWriter& writer, const std::vector<Bytes>& datagrams, std::size_t explicit_ramps,
                  bool stall_at_heartbeats) {
  // Counts the peaks datagrams since the last heartbeat. Any beyond explicit_ramps are only
  // counted, and at the next heartbeat or at the end they go out as runs of at most 256. Example:
  // 2720 ramps with 24 explicit leave 2696, written as ten runs of 256 and one of 136.
  std::size_t since_heartbeat = 0;
  std::size_t pending_run = 0;
  const auto flush_run = [&] {
    for (; pending_run > 0;) {
      const std::size_t count = std::min<std::size_t>(pending_run, 256);
      writer.run(count);
      pending_run -= count;
    }
  };
  for (const auto& datagram : datagrams) {
    // Every datagram is assumed to parse and to hold either a heartbeat or a peaks message;
    // anything else would throw or fail the dereference.
    const auto parsed = parse(datagram);
    if (const auto* heartbeat = std::get_if<HeartbeatMessage>(&parsed->message)) {
      flush_run();
      writer.heartbeat(parsed->seq(), *heartbeat, stall_at_heartbeats);
      since_heartbeat = 0;
    } else if (++since_heartbeat <= explicit_ramps) {
      writer.peaks(parsed->seq(), std::get<PeaksMessage>(parsed->message));
    } else {
      // A run reproduces these datagrams only as the decoder rebuilds them from the last explicit
      // peaks datagram.
      ++pending_run;
    }
  }
  flush_run();
}

void stream_seeds() {
  const std::string target = "stream_fuzz";
  // Two whole frames of 2720 ramps and the third frame's heartbeat.
  const auto two_frames = sensor_stream(2 * 2720 + 1);
  {
    fuzz::DatagramSequenceWriter writer({32, 4, false});
    write_stream(writer, two_frames, 24, false);
    write_seed(target, "sensor_two_frames", writer.bytes());
  }
  {
    // The smallest batch and channel, with diagnostic mode on and a stall at every heartbeat, so
    // the channel fills.
    fuzz::DatagramSequenceWriter writer({2, 1, true});
    write_stream(writer, two_frames, 8, true);
    write_seed(target, "sensor_diagnostic_backpressure", writer.bytes());
  }
  {
    stelor_sim::FaultConfig faults;
    faults.peaks = {0.05, 0.05, 0.05, 0.05};
    faults.heartbeats = {0.0, 0.2, 0.0, 0.0};
    fuzz::DatagramSequenceWriter writer({17, 2, false});
    // Written as raw records so faulted datagrams keep their bytes, though the decoder reseals the
    // trailer of every one long enough.
    for (const auto& datagram : sensor_stream(48, faults)) writer.raw(datagram);
    write_seed(target, "sensor_faults", writer.bytes());
  }
  {
    // Frames of 160 ramps at the highest rate a heartbeat can state, a
    // restart of the frame counter and a change of rate mid-frame.
    fuzz::DatagramSequenceWriter writer({30, 4, false});
    const auto sensor_heartbeat = message_of<HeartbeatMessage>(two_frames[0]);
    // Copies the sensor's heartbeat and overwrites the byte after the start of the SDL block with
    // the rate code, then sets the total frame count.
    const auto heartbeat = [&](std::uint16_t seq, std::uint8_t rate_code, std::uint64_t frame) {
      HeartbeatMessage changed = sensor_heartbeat;
      changed.bytes[heartbeat_offsets::kSdlBlock + 1] = rate_code;
      changed.set<std::uint64_t>(heartbeat_offsets::kTotalFrameCount, frame);
      writer.heartbeat(seq, changed);
    };
    // The same peaks message starts every explicit record, each time with ramp counter 0 and chirp
    // direction 0.
    PeaksMessage up = message_of<PeaksMessage>(two_frames[2]);
    up.set_ramp_counter(0);
    up.set_chirp_direction(0);
    heartbeat(0, 255, 1);
    writer.peaks(0, up);
    // 1 + 159 = 160 peaks with seq 0 to 159; the next frame resumes at seq 160.
    writer.run(159);
    heartbeat(1, 255, 2);
    writer.peaks(160, up);
    writer.run(100);
    // Sets the frame count back to 1 after frame 2; the explicit peaks then jumps from seq 260 to
    // 300.
    heartbeat(2, 255, 1);
    writer.peaks(300, up);
    writer.run(50);
    heartbeat(3, 40, 2);
    // 200 peaks continue from seq 350 and its ramp counter after the rate code changes, with no
    // explicit peaks to begin a new frame.
    writer.run(200);
    write_seed(target, "short_frames_restart_and_reconfig", writer.bytes());
  }
  {
    fuzz::DatagramSequenceWriter writer({6, 1, false});
    // An empty datagram, twelve bytes, a small packet with another opcode, a host register read,
    // and a heartbeat cut to 200 bytes, which the decoder reseals.
    writer.raw(Bytes{});
    writer.raw(Bytes(12, 4));
    writer.raw(packet(Opcode::Other44, 1, Bytes(3, 9)));
    writer.raw(build_register_read(kMajorFpgaVersion, 1));
    Bytes truncated_heartbeat = two_frames[0];
    truncated_heartbeat.resize(200);
    writer.raw(truncated_heartbeat);
    write_seed(target, "not_stream_datagrams", writer.bytes());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Exits with 2 unless exactly one folder argument is given.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <corpus folder>\n");
    return 2;
  }
  g_root = argv[1];
  packet_seeds();
  config_seeds();
  recording_seeds();
  stream_seeds();
  return 0;
}
