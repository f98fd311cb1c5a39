#pragma once
// QueltoRecorder: writes frames to .qlto files, one point-frame entry per
// frame, flushed to disk before record_frame returns. A per-file limit
// splits the recording into numbered files; a total limit stops it (after
// Stop, record_frame keeps returning Stop without writing). Creation opens
// the first file; finalize() completes the last one. A recorder dropped
// without finalize leaves its file readable. One thread at a time.
//
// A failed write or flush (disk full, file-size limit) ends the recording
// as a total limit would, so that every frame reported recorded stays
// readable: the file is cut back to its last complete frame and completed
// (its header counting only the frames on it), that record_frame returns the
// error, and later calls return Stop without writing.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging_utils/error.h"
#include "quelto_recorder/recorder_config.h"
#include "quelto_types/file_format.h"
#include "quelto_types/quelto_frame.h"
#include "recording_utils/log_writer.h"

namespace quelto::quelto_recorder {

enum class RecordStatus : std::uint8_t {
  Ok = 0,     // recorded
  Split = 1,  // a per-file limit was reached; recorded in a new file
  Stop = 2,   // a total limit is reached: stop recording
};

enum class StopReason : std::uint8_t { FrameLimit, DurationLimit, SizeLimit };
// "frame limit reached", "duration limit reached", "file size limit reached".
std::string_view reason_text(StopReason reason);

// The most points one frame entry holds (the entry cap less the frame's
// fixed block): 1,864,130.
inline constexpr std::uint64_t kMaxFramePoints =
    (recording_utils::kMaxEntryPayload - quelto_types::kPointFrameHeaderSize) / sizeof(quelto_types::PointDataV1);
// Fails, naming the frame, when `n_points` points cannot be recorded as one
// entry; checked before anything is allocated for them.
Result<void> check_frame_points(std::uint64_t n_points, std::uint32_t frame_index);

class QueltoRecorder {
 public:
  // Validates (logging every problem), then opens the first file.
  static Result<std::unique_ptr<QueltoRecorder>> create(RecorderConfig config);
  QueltoRecorder(const QueltoRecorder&) = delete;
  QueltoRecorder& operator=(const QueltoRecorder&) = delete;

  Result<RecordStatus> record_frame(const quelto_types::QueltoFrame& frame);
  // Finalizes the current file, if any, and opens the next one.
  Result<void> start_new_file();
  // Completes the last file. The recorder is finished either way.
  Result<void> finalize();

  std::uint32_t frames_recorded() const { return frames_total_; }
  std::uint32_t split_count() const { return files_opened_; }
  const std::string& current_file_path() const { return current_path_; }

 private:
  explicit QueltoRecorder(RecorderConfig config);
  std::optional<StopReason> total_limit_reached() const;
  std::optional<StopReason> file_limit_reached() const;
  // Completes the file that a write failed on and stops the recording;
  // returns the error for record_frame.
  Error stop_after_write_error(std::uint32_t frame_index, Error cause);

  using Clock = std::chrono::steady_clock;

  RecorderConfig config_;
  std::string current_path_;
  // Reused by every frame's payload.
  std::vector<std::uint8_t> payload_;
  std::optional<recording_utils::LogWriter> writer_;
  Clock::time_point created_;
  Clock::time_point file_opened_;
  // The wall-clock start that names every file of the recording.
  std::time_t started_;
  std::uint64_t bytes_in_file_ = 0;
  std::uint64_t bytes_total_ = 0;
  std::uint32_t frames_in_file_ = 0;
  std::uint32_t frames_total_ = 0;
  std::uint32_t files_opened_ = 0;
  // A write failed: the recording has stopped.
  bool stopped_by_error_ = false;
};

}  // namespace quelto::quelto_recorder
