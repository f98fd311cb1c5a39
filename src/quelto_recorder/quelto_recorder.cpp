/*
 * Writes frames into one or more log files with per-file and total limits. create validates the
 * config and opens the first file, so a recorder it returns starts with a writer. record_frame
 * checks the total limits, and when a per-file limit is reached it splits to a new file through
 * start_new_file; it then writes and flushes one point-frame entry. Frame, byte and elapsed-time
 * counts are kept per file and in total, and first_reached turns either set into a stop reason. A
 * failed write finalizes the current file and makes later record_frame calls return Stop.
 */
#include "quelto_recorder/quelto_recorder.h"

#include <filesystem>

#include "file_utils/filename_utils.h"
#include "logging_utils/log.h"

namespace quelto::quelto_recorder {
namespace {

using recording_utils::payload_format::kPointFrame;
using recording_utils::payload_format::kStatelessPointFrame;

constexpr std::uint64_t kMib = 1024 * 1024;

template <class T>
bool reached(std::uint64_t value, const std::optional<T>& limit) {
  // An unset limit is never reached; a set one is reached at equality, so 3 frames against a limit
  // of 3 counts.
  return limit && value >= *limit;
}

// The first of the frame, duration and size limits that the counts reach.
template <class FrameLimit>
std::optional<StopReason> first_reached(std::uint64_t frames, std::chrono::steady_clock::duration elapsed,
                                        std::uint64_t bytes, const std::optional<FrameLimit>& frame_limit,
                                        const std::optional<std::uint64_t>& duration_limit,
                                        const std::optional<std::uint64_t>& size_limit) {
  // Elapsed time is truncated to whole seconds, so 59.9 s against a 60 s limit is not yet reached.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  // When several limits are reached together, the frame limit wins over duration, and duration
  // over size.
  if (reached(frames, frame_limit)) return StopReason::FrameLimit;
  if (reached(static_cast<std::uint64_t>(seconds), duration_limit)) return StopReason::DurationLimit;
  if (reached(bytes, size_limit)) return StopReason::SizeLimit;
  return std::nullopt;
}

}  // namespace

std::string_view reason_text(StopReason reason) {
  switch (reason) {
    case StopReason::FrameLimit: return "frame limit reached";
    case StopReason::DurationLimit: return "duration limit reached";
    case StopReason::SizeLimit: return "file size limit reached";
  }
  return "";
}

Result<void> check_frame_points(std::uint64_t n_points, std::uint32_t frame_index) {
  // Callers run this before copying or encoding the points, so an oversized count is refused
  // without allocating for it.
  if (n_points <= kMaxFramePoints) return {};
  return fail("Cannot record frame {}: its {} points exceed the {} one .qlto entry holds", frame_index, n_points,
              kMaxFramePoints);
}

QueltoRecorder::QueltoRecorder(RecorderConfig config)
    : config_(std::move(config)),
      created_(Clock::now()),
      file_opened_(created_),
      started_(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())) {}

Result<std::unique_ptr<QueltoRecorder>> QueltoRecorder::create(RecorderConfig config) {
  if (const auto failures = config.validation_failures(); !failures.empty()) {
    QLOG_ERROR("RecorderConfig validation failed");
    QLOG_ERROR("{}", config.to_string());
    for (const std::string& failure : failures) QLOG_ERROR(" - {}", failure);
    // Every failure is logged on its own line; the returned error is the one validate() produces.
    return std::unexpected(config.validate().error());
  }
  std::unique_ptr<QueltoRecorder> recorder(new QueltoRecorder(std::move(config)));
  // The first file is opened here, so a recorder is never returned without one.
  if (auto started = recorder->start_new_file(); !started) return std::unexpected(started.error());
  return recorder;
}

Result<void> QueltoRecorder::start_new_file() {
  if (writer_) {
    // The writer is moved out and cleared before finalizing, so writer_ is empty even when
    // finalizing fails and the error returns.
    auto closing = std::move(*writer_);
    writer_.reset();
    if (auto finalized = std::move(closing).finalize(); !finalized) return finalized;
    QLOG_DEBUG("Closed file: {:?} ({} frames, {} MB)", current_path_, frames_in_file_, bytes_in_file_ / kMib);
  }
  const file_utils::OutputNaming naming{config_.output_path, config_.timestamp_filename, config_.has_per_file_limit()};
  // The path is derived from files_opened_ and the recording's wall-clock start, and from whether
  // any per-file limit makes splits possible.
  const std::string path = file_utils::resolve_output_path(naming, files_opened_, started_);
  auto file = file_utils::create_output_file(path, config_.overwrite);
  if (!file) return std::unexpected(file.error());
  current_path_ = path;
  QLOG_INFO("Starting new file: {:?}", current_path_);
  auto writer = recording_utils::LogWriter::create(std::move(*file), recording_utils::ContentProfile::Unspecified);
  if (!writer) {
    // A file without its prefix and header is no recording; a later split may try the same name again.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return std::unexpected(writer.error());
  }
  writer_.emplace(std::move(*writer));
  // Both byte counters include the file's start bytes, so size limits count them too.
  bytes_in_file_ = recording_utils::kFileStartSize;
  bytes_total_ += recording_utils::kFileStartSize;
  frames_in_file_ = 0;
  ++files_opened_;
  file_opened_ = Clock::now();
  return {};
}

std::optional<StopReason> QueltoRecorder::total_limit_reached() const {
  return first_reached(frames_total_, Clock::now() - created_, bytes_total_, config_.max_total_frames,
                       config_.max_total_duration, config_.max_total_size);
}

std::optional<StopReason> QueltoRecorder::file_limit_reached() const {
  return first_reached(frames_in_file_, Clock::now() - file_opened_, bytes_in_file_, config_.frames_per_file,
                       config_.duration_per_file, config_.size_per_file);
}

Error QueltoRecorder::stop_after_write_error(std::uint32_t frame_index, Error cause) {
  // Set first so that every later record_frame returns Stop without touching the closed file.
  stopped_by_error_ = true;
  auto closing = std::move(*writer_);
  writer_.reset();
  if (auto finalized = std::move(closing).finalize(); !finalized) {
    QLOG_ERROR("Cannot complete {:?} after a failed write: {}", current_path_, finalized.error().to_string());
  }
  QLOG_ERROR("Recording stopped: frame {} could not be written; {:?} ends with its {} complete frames", frame_index,
             current_path_, frames_in_file_);
  // The returned error wraps the write failure as its cause.
  return Error(fmt::format("Cannot record frame {} to {:?}; the recording stops with the frames already written",
                           frame_index, current_path_),
               std::move(cause));
}

Result<RecordStatus> QueltoRecorder::record_frame(const quelto_types::QueltoFrame& frame) {
  if (stopped_by_error_) return RecordStatus::Stop;
  // Checked before writing as well, so a total duration limit reached by wall time alone stops the
  // next frame.
  if (const auto reason = total_limit_reached()) {
    QLOG_INFO("Total limit reached: {}", reason_text(*reason));
    return RecordStatus::Stop;
  }
  bool split = false;
  if (const auto reason = file_limit_reached()) {
    QLOG_DEBUG("Splitting file due to: {}", reason_text(*reason));
    // A split that cannot open its new file returns that error without writing the frame.
    if (auto started = start_new_file(); !started) return std::unexpected(started.error());
    split = true;
  }
  if (auto fits = check_frame_points(frame.n_points(), frame.frame_index()); !fits)
    return std::unexpected(fits.error());
  quelto_types::encode_point_frame(frame, payload_);
  if (!writer_) {
    QLOG_ERROR("Cannot record frame {}: no active file writer", frame.frame_index());
    return fail("Cannot record frame {}: no active file writer", frame.frame_index());
  }
  const auto written =
      writer_->write_entry(static_cast<std::uint64_t>(frame.timestamp_seconds()), frame.timestamp_nanoseconds(),
                           frame.carries_state() ? kPointFrame : kStatelessPointFrame, payload_);
  // Each entry is flushed right after it is written, and a failure in either step ends the
  // recording.
  const auto flushed = written ? writer_->flush() : std::unexpected(written.error());
  if (!flushed) return std::unexpected(stop_after_write_error(frame.frame_index(), flushed.error()));
  // Counters advance only after both the write and the flush have succeeded.
  bytes_in_file_ += *written;
  bytes_total_ += *written;
  ++frames_in_file_;
  ++frames_total_;
  // Checked again after writing, so the frame that reaches a total limit is kept but already
  // reports Stop. For example, with max_total_frames 3 the third frame is written and returns
  // Stop.
  if (const auto reason = total_limit_reached()) {
    QLOG_INFO("Total limit reached: {}", reason_text(*reason));
    return RecordStatus::Stop;
  }
  // Split takes precedence over Ok when this frame opened a new file.
  return split ? RecordStatus::Split : RecordStatus::Ok;
}

Result<void> QueltoRecorder::finalize() {
  // With no writer this is a successful no-op, so calling finalize again is harmless.
  if (!writer_) return {};
  auto closing = std::move(*writer_);
  writer_.reset();
  if (auto finalized = std::move(closing).finalize(); !finalized) return finalized;
  QLOG_INFO("Final file: {:?} ({} frames, {} MB)", current_path_, frames_in_file_, bytes_in_file_ / kMib);
  QLOG_INFO("Recording complete: {} total frames in {} file{}", frames_total_, files_opened_,
            files_opened_ == 1 ? "" : "s");
  return {};
}

}  // namespace quelto::quelto_recorder
