/*
 * Plays back a recording one point-frame entry at a time. open_file checks the framing and content
 * profile, and only then replaces the file, header and entry reader together. next_frame uses that
 * entry reader to skip to each point-frame entry. It decodes the entry's fixed header block into
 * the frame metadata and streams the points into the frame's reused vector through read_points.
 * reset rewinds the same reader and empties the frame, so next_frame and reset only work after a
 * successful open_file.
 */
#include "quelto_playback_base/quelto_playback_base.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "file_utils/filename_utils.h"
#include "logging_utils/log.h"
#include "quelto_api_version/quelto_version.h"
#include "quelto_types/file_format.h"
#include "recording_utils/log_open.h"

namespace quelto::quelto_playback_base {
namespace {

using namespace recording_utils;
using quelto_types::StateProvenance;

// Maps each error kind to its enumerator name for debug_text; the final empty return is reached
// only by a value outside the listed kinds.
std::string_view kind_name(FrameReadErrorKind kind) {
  switch (kind) {
    case FrameReadErrorKind::EndOfFile: return "EndOfFile";
    case FrameReadErrorKind::InvalidFrame: return "InvalidFrame";
    case FrameReadErrorKind::IOError: return "IOError";
    case FrameReadErrorKind::DeserializeError: return "DeserializeError";
    case FrameReadErrorKind::ParseError: return "ParseError";
  }
  return "";
}

std::unexpected<FrameReadError> read_error(FrameReadErrorKind kind, std::string message) {
  return std::unexpected(FrameReadError{kind, std::move(message)});
}

// Filter passed to the entry reader. It accepts both point-frame formats, but only when the entry
// can hold the fixed frame header block, so shorter entries are passed over instead of failing the
// read.
bool is_frame_entry(const PayloadHeader& header) {
  const std::uint16_t format = header.payload_format();
  return (format == payload_format::kPointFrame || format == payload_format::kStatelessPointFrame) &&
         header.data_size() >= quelto_types::kPointFrameHeaderSize;
}

}  // namespace

std::string FrameReadError::debug_text() const {
  // EndOfFile has no message and prints as its bare name; every other kind appends its message,
  // quoted and escaped by the {:?} format.
  if (kind == FrameReadErrorKind::EndOfFile) return std::string(kind_name(kind));
  return fmt::format("{}({:?})", kind_name(kind), message);
}

QueltoPlaybackBase::QueltoPlaybackBase(bool keep_invalid_points) : keep_invalid_points_(keep_invalid_points) {}

Result<void> QueltoPlaybackBase::open_file(const std::string& path) {
  auto file = file_utils::open_recording(path);
  if (!file) return std::unexpected(file.error());
  const auto length = file->length();
  auto framing = read_log_framing(*file, path);
  if (!framing) return std::unexpected(framing.error());
  const DataLogPrefix& prefix =
      std::visit([](const auto& found) -> const DataLogPrefix& { return found.prefix; }, *framing);
  QLOG_INFO("Found valid Quelto data log file: {}", prefix.debug_text());
  const auto* current = std::get_if<CurrentFraming>(&*framing);
  // Only the current framing is replayed; the legacy variant is refused with its own message.
  if (current == nullptr) return fail(legacy_recording_message(path));

  const std::uint8_t profile = current->header.content_profile();
  // Peaks, sensor-state and unassembled-point profiles are refused; any other profile falls
  // through and is read as frame entries.
  switch (static_cast<ContentProfile>(profile)) {
    case ContentProfile::Peaks:
    case ContentProfile::SensorState:
      return fail("{:?} is a {} log, not a frame recording — replay a peaks log with quelto_peaks_playback", path,
                  profile_name(profile));
    case ContentProfile::UnassembledPoints:
      return fail(
          "{:?} is a {} log, not a frame recording — these are points that bypassed frame assembly and no tool replays "
          "them yet",
          path, profile_name(profile));
    default: break;
  }
  QLOG_INFO("Log created at: {}.{:09}", current->header.created_seconds(), current->header.created_nanoseconds());
  QLOG_INFO("Logged using API version: {}",
            quelto_api_version::QueltoVersion::unpack(current->header.api_version()).text());

  // Nothing in the object changes until every check above has passed, which is what keeps the
  // previous file usable after a failed open.
  file_.emplace(std::move(*file));
  header_ = current->header;
  // The entry reader spans from the offset derived from the prefix's header size up to the file
  // length, which was taken before the framing was read.
  entries_.emplace(8 + prefix.file_header_size(), length);
  frames_delivered_ = 0;
  warned_partial_point_ = false;
  clear_frame();
  return {};
}

std::expected<const quelto_types::QueltoFrame*, FrameReadError> QueltoPlaybackBase::next_frame() {
  if (!file_) return read_error(FrameReadErrorKind::IOError, "No file is open");
  // Skips entries the filter rejects. An error means the read failed; an empty optional means no
  // further point-frame entry exists.
  const auto header = entries_->next_header(*file_, is_frame_entry);
  if (!header) return read_error(FrameReadErrorKind::IOError, header.error().to_string());
  if (!*header) return read_error(FrameReadErrorKind::EndOfFile, "");

  // The points go straight from the file into the frame's reused storage.
  std::array<std::uint8_t, quelto_types::kPointFrameHeaderSize> block;
  // The fixed header block is read first. A short read here means the file ends inside this entry
  // and is reported as EndOfFile, so a truncated recording ends instead of failing.
  auto complete = entries_->read_payload(*file_, block);
  if (!complete) return read_error(FrameReadErrorKind::IOError, complete.error().to_string());
  if (!*complete) return read_error(FrameReadErrorKind::EndOfFile, "");
  // Worked example with 36-byte points: a data_size of the header size plus 100 gives point_bytes
  // 100 and count 2, with 28 bytes left over.
  const std::size_t point_bytes = (*header)->data_size() - quelto_types::kPointFrameHeaderSize;
  const std::size_t count = point_bytes / sizeof(quelto_types::PointDataV1);
  // Only the entry's format records whether the frame carried state, so provenance is restored
  // from it and not from the block.
  const bool carried = (*header)->payload_format() == payload_format::kPointFrame;
  frame_.edit_in_place([&](quelto_types::FrameMeta& meta, std::vector<quelto_types::PointDataV1>& points) {
    meta = quelto_types::decode_point_frame_meta(block, (*header)->timestamp_seconds(),
                                                 (*header)->timestamp_nanoseconds());
    meta.provenance = carried ? StateProvenance::Carried : StateProvenance::Stateless;
    return read_points(count, points, complete);
  });
  // complete was last set by read_points inside the edit. A failed or short point read ends
  // delivery here, before the frame is counted.
  if (!complete) return read_error(FrameReadErrorKind::IOError, complete.error().to_string());
  if (!*complete) return read_error(FrameReadErrorKind::EndOfFile, "");
  // Logged at most once per opened file, since reset does not clear the flag; the leftover bytes
  // are never read into a point.
  if (point_bytes % sizeof(quelto_types::PointDataV1) >= 4 && !warned_partial_point_) {
    QLOG_WARN(
        "A point-frame entry's data_size leaves a partial trailing point — the recording is likely truncated or "
        "corrupt");
    warned_partial_point_ = true;
  }
  ++frames_delivered_;
  return &frame_;
}

std::size_t QueltoPlaybackBase::read_points(std::size_t count, std::vector<quelto_types::PointDataV1>& points,
                                            Result<bool>& complete) {
  // Chunk by chunk, so that each chunk is counted (and compacted) while it is
  // still in the cache it was read into.
  constexpr std::size_t kChunkPoints = 8192;
  // Sized to the full count first so that each chunk is read straight into its final slots; the
  // vector's capacity carries over from earlier frames.
  points.resize(count);
  std::size_t kept = 0;
  std::size_t valid = 0;
  // Worked example: 20000 points are read as chunks of 8192, 8192 and 3616.
  for (std::size_t first = 0; first < count; first += kChunkPoints) {
    const std::size_t chunk = std::min(kChunkPoints, count - first);
    // PointDataV1 is its own little-endian file image.
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(points.data() + first),
                                        chunk * sizeof(quelto_types::PointDataV1));
    complete = entries_->read_payload(*file_, bytes);
    // A failed or short read leaves complete saying so and returns 0, with points still sized to
    // count; next_frame checks complete, not the returned value.
    if (!complete || !*complete) return 0;
    for (std::size_t i = first; i < first + chunk; ++i) {
      if (!points[i].is_valid()) continue;
      ++valid;
      // kept never exceeds i, so compacting in place only moves a valid point down over a slot
      // already examined.
      if (!keep_invalid_points_) points[kept++] = points[i];
    }
  }
  // When invalid points are kept, the vector keeps all count points, while the return value still
  // counts only the valid ones.
  if (!keep_invalid_points_) points.resize(kept);
  return valid;
}

Result<void> QueltoPlaybackBase::reset() {
  if (!file_) return fail("No file is open");
  // A failed rewind returns its error as is and leaves the frame count and the current frame
  // untouched.
  if (auto rewound = entries_->rewind(*file_); !rewound) return rewound;
  frames_delivered_ = 0;
  clear_frame();
  return {};
}

void QueltoPlaybackBase::clear_frame() {
  // Empty, as before the first frame, but keeping the point storage for the next.
  frame_.edit_in_place([](quelto_types::FrameMeta& meta, std::vector<quelto_types::PointDataV1>& points) {
    meta = quelto_types::FrameMeta();
    points.clear();
  });
}

std::uint64_t QueltoPlaybackBase::frame_time_ns() const {
  // Worked example: 2 seconds and 5 nanoseconds give 2000000005; -3 seconds and 5 nanoseconds give
  // 5.
  const auto seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(frame_.timestamp_seconds(), 0));
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Dividing the headroom left after the nanoseconds by 1e9 tests the multiply-and-add for
  // overflow without performing it; any larger value saturates to the largest uint64.
  if (seconds > (kMax - frame_.timestamp_nanoseconds()) / 1'000'000'000) return kMax;
  return seconds * 1'000'000'000 + frame_.timestamp_nanoseconds();
}

std::optional<std::string> QueltoPlaybackBase::api_version_text() const {
  // header_ is set only by a successful open, so this is empty until then and keeps the last
  // opened file's version afterwards.
  if (!header_) return std::nullopt;
  return quelto_api_version::QueltoVersion::unpack(header_->api_version()).text();
}

}  // namespace quelto::quelto_playback_base
