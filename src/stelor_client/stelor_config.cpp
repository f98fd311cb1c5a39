/*
 * Turns a JSON configuration, from a file or from text, into a validated StelorConfig, and renders
 * a config as debug text. A file is read whole, up to 1 MiB, and must be UTF-8; it is then parsed
 * strictly and opened as a "StelorConfig" section with the names in kKeys. Each listed section is
 * read into its field by its own reader, and a section that is absent leaves its field at the
 * StelorConfig default. Read and parse failures are wrapped under a message naming the file or
 * text, while validate()'s error is returned as it is. The public loaders also log any failure at
 * error level.
 */
#include "stelor_client/stelor_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "ffi_utils/c_text.h"
#include "file_utils/regular_file.h"
#include "json_config/json_section.h"
#include "json_config/strict_json.h"
#include "logging_utils/debug_struct.h"
#include "logging_utils/log.h"
#include "udp_base/socket_address.h"

namespace quelto::stelor_client {
namespace {

// The eleven member names handed to JsonSection::open; config_from_document reads each of them
// into its field.
constexpr std::array<std::string_view, 11> kKeys = {
    "receiver", "dsp", "rd_outlier", "bounds",        "spatial_filter",  "frame_assembler",
    "eval",     "sdl", "session",    "observer_only", "stream_transport"};

// A configuration is a few kilobytes; anything this large is not one.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;

// The whole file as UTF-8 text; the error is the cause of the read failure.
Result<std::string> read_text_file(std::string_view path) {
  // The open failure is returned as it is, not converted through os_error like the read errors
  // below.
  const auto fd = file_utils::open_regular_file(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  std::string text;
  int error = 0;
  for (;;) {
    char chunk[16384];
    const ssize_t got = ::read(*fd, chunk, sizeof chunk);
    // A read interrupted by a signal is retried rather than treated as a failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      break;
    }
    if (got == 0) break;
    // The size is checked before appending, so the text never exceeds kMaxFileBytes: a file of
    // exactly 1048576 bytes is read, and one byte more fails with EFBIG.
    if (text.size() + static_cast<std::size_t>(got) > kMaxFileBytes) {
      error = EFBIG;
      break;
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(*fd);
  // The descriptor has already been closed on every way out of the loop, so an error return does
  // not leak it.
  if (error != 0) return std::unexpected(os_error(error));
  // The whole text is checked after reading, so a multibyte character split across two 16 KiB
  // chunks is not rejected.
  if (!ffi_utils::is_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

// Reads the member `key` of `section` with `reader` into `field`, if present.
template <class Field, class Reader>
Result<void> read_section(const json_config::JsonSection& section, std::string_view key, Field& field, Reader reader) {
  // An absent member is not an error and leaves `field` as it was, which keeps the default of the
  // config being built.
  const auto node = section.find(key);
  if (!node) return {};
  auto read = reader(*node);
  if (!read) return std::unexpected(read.error());
  // `field` is assigned only on success, so a failing reader leaves it unchanged.
  field = std::move(*read);
  return {};
}

Result<StelorConfig> config_from_document(const json_config::JsonNode& root) {
  const auto section = json_config::JsonSection::open(root, "StelorConfig", kKeys);
  if (!section) return std::unexpected(section.error());
  StelorConfig config;
  // Every reader runs while the initializer list is built, before any result is examined. Readers
  // of later sections therefore run even when an earlier one failed; the loop then returns the
  // first failure in list order.
  for (const auto& read : {
           read_section(*section, "receiver", config.receiver, stelor_receiver::receiver_config_from_json),
           read_section(*section, "dsp", config.dsp, stelor_dsp::dsp_config_from_json),
           read_section(*section, "rd_outlier", config.rd_outlier, stelor_pipeline::rd_outlier_config_from_json),
           read_section(*section, "bounds", config.bounds, stelor_dsp::bounds_config_from_json),
           read_section(*section, "spatial_filter", config.spatial_filter,
                        stelor_pipeline::spatial_outlier_config_from_json),
           read_section(*section, "frame_assembler", config.frame_assembler,
                        stelor_pipeline::frame_assembler_config_from_json),
           read_section(*section, "eval", config.eval, eval_config_from_json),
           read_section(*section, "sdl", config.sdl, stelor_sdl::sdl_config_from_json),
           read_section(*section, "session", config.session, session_config_from_json),
           section->read("observer_only", config.observer_only),
           read_stream_transport(*section, "stream_transport", config.stream_transport),
       }) {
    if (!read) return std::unexpected(read.error());
  }
  return config;
}

// The document `text`, validated; a reader's error is wrapped in `parse_failure`.
Result<StelorConfig> config_from_text(std::string_view text, const std::string& parse_failure) {
  const auto document = json_config::parse_strict(text);
  // A syntax error and an error in reading the sections are both wrapped as the cause under
  // `parse_failure`.
  if (!document) return fail_with_cause(parse_failure, document.error());
  auto config = config_from_document(*document);
  if (!config) return fail_with_cause(parse_failure, config.error());
  // A validation failure is not wrapped, so its message reaches the caller exactly as validate()
  // produced it.
  if (auto valid = config->validate(); !valid) return std::unexpected(valid.error());
  return config;
}

Result<StelorConfig> load(std::string_view path) {
  const auto text = read_text_file(path);
  // Read failures say "Failed to read" and content failures say "Failed to parse", so the message
  // shows whether the file could not be read or its content was rejected.
  if (!text) return fail_with_cause(fmt::format("Failed to read config file: {}", path), text.error());
  return config_from_text(*text, fmt::format("Failed to parse config file: {}", path));
}

Result<StelorConfig> load_text(std::string_view text) {
  const std::string parse_failure = "Failed to parse config text";
  // Text given directly has not passed through read_text_file, so it is checked for UTF-8 here.
  // Its error is wrapped under the parse message, whereas a file's UTF-8 failure is wrapped under
  // the read message.
  if (!ffi_utils::is_utf8(text)) return fail_with_cause(parse_failure, Error("text is not valid UTF-8"));
  return config_from_text(text, parse_failure);
}

std::string debug_text_of(const udp_base::MulticastReceiverConfig& c) {
  // These debug renderers each name a struct and its fields; a nested struct is rendered by its
  // own renderer and inserted as already formatted text.
  return debug_struct("MulticastReceiverConfig", {{"bind_addr", debug_value(c.bind_addr)},
                                                  {"group_addr", debug_value(c.group_addr)},
                                                  {"interface_addr", debug_value(c.interface_addr)}});
}

std::string debug_text_of(const stelor_receiver::ReceiverConfig& c) {
  // The multicast addresses are nested as a struct of their own inside the receiver's text.
  return debug_struct("ReceiverConfig", {{"multicast", debug_text_of(c.multicast)},
                                         {"batch_size", debug_value(c.batch_size)},
                                         {"recv_buffer_size", debug_value(c.recv_buffer_size)},
                                         {"channel_capacity", debug_value(c.channel_capacity)},
                                         {"use_msg_timestamp", debug_value(c.use_msg_timestamp)},
                                         {"accept_any_sender", debug_value(c.accept_any_sender)}});
}

std::string debug_text_of(const stelor_dsp::PeakCombineConfig& c) {
  return debug_struct("PeakCombineConfig",
                      {{"twin_only", debug_value(c.twin_only)},
                       {"cluster_min_size", debug_value(c.cluster_min_size)},
                       {"beat_thresh_hz", debug_value(c.beat_thresh_hz)},
                       {"beat_outlier_removal", debug_value(c.beat_outlier_removal)},
                       {"snr_pre_threshold_enabled", debug_value(c.snr_pre_threshold_enabled)},
                       {"snr_pre_threshold_max_db", debug_value(c.snr_pre_threshold_max_db)},
                       {"snr_pre_threshold_min_db", debug_value(c.snr_pre_threshold_min_db)},
                       {"snr_pre_threshold_slope_db_per_hz", debug_value(c.snr_pre_threshold_slope_db_per_hz)}});
}

std::string debug_text_of(const stelor_dsp::DspConfig& c) {
  // peak_combine is nested inside the DSP text through its own renderer.
  return debug_struct("DspConfig", {{"vel_corr_factor", debug_value(c.vel_corr_factor)},
                                    {"bandwidth_hz", debug_value(c.bandwidth_hz)},
                                    {"elevation_fov_deg", debug_value(c.elevation_fov_deg)},
                                    {"peak_combine", debug_text_of(c.peak_combine)}});
}

std::string debug_text_of(const stelor_pipeline::RdOutlierConfig& c) {
  return debug_struct("RdOutlierConfig", {{"range_thresh_min_m", debug_value(c.range_thresh_min_m)},
                                          {"range_thresh_max_m", debug_value(c.range_thresh_max_m)},
                                          {"doppler_thresh_min_mps", debug_value(c.doppler_thresh_min_mps)},
                                          {"doppler_thresh_max_mps", debug_value(c.doppler_thresh_max_mps)},
                                          {"ref_range_m", debug_value(c.ref_range_m)}});
}

std::string debug_text_of(const stelor_dsp::BoundsConfig& c) {
  return debug_struct("BoundsConfig", {{"range_min", debug_value(c.range_min)},
                                       {"range_max", debug_value(c.range_max)},
                                       {"doppler_min", debug_value(c.doppler_min)},
                                       {"doppler_max", debug_value(c.doppler_max)},
                                       {"azimuth_deg_min", debug_value(c.azimuth_deg_min)},
                                       {"azimuth_deg_max", debug_value(c.azimuth_deg_max)},
                                       {"elevation_deg_min", debug_value(c.elevation_deg_min)},
                                       {"elevation_deg_max", debug_value(c.elevation_deg_max)}});
}

std::string debug_text_of(const stelor_pipeline::SpatialOutlierConfig& c) {
  return debug_struct("SpatialOutlierConfig", {{"enabled", debug_value(c.enabled)},
                                               {"min_valid_neighbors", debug_value(c.min_valid_neighbors)},
                                               {"point_cluster_size", debug_value(c.point_cluster_size)},
                                               {"support_threshold", debug_value(c.support_threshold)}});
}

std::string debug_text_of(const stelor_sdl::SdlConfig& c) {
  return debug_struct("SdlConfig", {{"target_addr", debug_value(c.target_addr)},
                                    {"timeout_sec", debug_value(c.timeout_sec)},
                                    {"max_retries", debug_value(c.max_retries)}});
}

}  // namespace

// The error is both logged and returned, so a caller that ignores the result still leaves a trace
// in the log.
Result<StelorConfig> StelorConfig::from_json(std::string_view path) {
  auto config = load(path);
  if (!config) QLOG_ERROR("{}", config.error().to_string());
  return config;
}

Result<StelorConfig> StelorConfig::from_json_text(std::string_view text) {
  auto config = load_text(text);
  if (!config) QLOG_ERROR("{}", config.error().to_string());
  return config;
}

Result<void> StelorConfig::validate() const {
  // One section at a time: a later section's warnings belong to a check that passed.
  if (auto valid = receiver.validate(); !valid) return valid;
  // A failing section stops the checks, so no later section's warnings are logged for a config
  // that is rejected.
  if (auto valid = dsp.validate(); !valid) return valid;
  if (auto valid = rd_outlier.validate(); !valid) return valid;
  if (auto valid = spatial_filter.validate(); !valid) return valid;
  if (auto valid = sdl.validate(); !valid) return valid;
  if (auto valid = session.validate(); !valid) return valid;
  // Checked here, not first at start(): an address the stream cannot be
  // checked against would fail every start, observers' included.
  if (auto sender = stream_sender(); !sender) return std::unexpected(sender.error());
  // This combination is only warned about and does not fail validation; the config stays valid.
  if (observer_only && receiver.use_msg_timestamp) {
    QLOG_WARN(
        "observer_only with receiver.use_msg_timestamp on — frame timestamps come from the FPGA clock, which is only "
        "host-aligned while a primary (non-observer) client runs time-sync. Run a primary client alongside, or turn "
        "off use_msg_timestamp to stamp on the host.");
  }
  return {};
}

Result<std::optional<in_addr>> StelorConfig::stream_sender() const {
  // With accept_any_sender set there is no sender to check against, and sdl.target_addr is not
  // parsed here at all.
  if (receiver.accept_any_sender) return std::nullopt;
  const auto target = udp_base::parse_socket_address(sdl.target_addr);
  if (!target) return std::unexpected(target.error());
  // Only an IPv4 address can serve as the sender filter, so an IPv6 target_addr fails unless
  // accept_any_sender is set.
  if (target->ss_family != AF_INET) {
    return fail(
        "sdl.target_addr '{}' is not an IPv4 address, so the stream cannot be checked against it; set "
        "receiver.accept_any_sender to take the stream from any sender",
        sdl.target_addr);
  }
  // Once the family is AF_INET, the storage holds a sockaddr_in, and its address is the sender the
  // stream is checked against.
  return reinterpret_cast<const sockaddr_in&>(*target).sin_addr;
}

std::string StelorConfig::debug_text() const {
  // frame_assembler, eval and session are rendered inline with only the fields listed here, and
  // stream_transport appears as its name.
  return debug_struct(
      "StelorConfig",
      {{"receiver", debug_text_of(receiver)},
       {"dsp", debug_text_of(dsp)},
       {"rd_outlier", debug_text_of(rd_outlier)},
       {"bounds", debug_text_of(bounds)},
       {"spatial_filter", debug_text_of(spatial_filter)},
       {"frame_assembler",
        debug_struct("FrameAssemblerConfig", {{"diagnostic_mode", debug_value(frame_assembler.diagnostic_mode)}})},
       {"eval", debug_struct("EvalConfig",
                             {{"enabled", debug_value(eval.enabled)}, {"report_dir", debug_value(eval.report_dir)}})},
       {"sdl", debug_text_of(sdl)},
       {"session", debug_struct("SessionConfig",
                                {{"restore_state_after_reset", debug_value(session.restore_state_after_reset)},
                                 {"silence_frames", debug_value(session.silence_frames)}})},
       {"observer_only", debug_value(observer_only)},
       {"stream_transport", std::string(name(stream_transport))}});
}

}  // namespace quelto::stelor_client
