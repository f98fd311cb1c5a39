#pragma once
// QueltoPlaybackBase: reads a .qlto recording frame by frame into one
// reusable frame, as a live client would hand it out. Opening checks the
// framing and refuses legacy files and logs of other kinds; a failed open
// leaves the previous file open. Reading walks the entries, passing over
// everything but point-frame entries, restores each frame's provenance from
// its format and, unless kept, drops invalid points. A truncated file plays
// its complete frames and then ends. One thread at a time.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "logging_utils/error.h"
#include "quelto_types/quelto_frame.h"
#include "recording_utils/entry_reader.h"
#include "recording_utils/log_file.h"
#include "recording_utils/log_records.h"

namespace quelto::quelto_playback_base {

enum class FrameReadErrorKind : std::uint8_t { EndOfFile, InvalidFrame, IOError, DeserializeError, ParseError };

struct FrameReadError {
  FrameReadErrorKind kind;
  std::string message;  // empty for EndOfFile

  // "IOError(\"No file is open\")"; "EndOfFile".
  std::string debug_text() const;
};

class QueltoPlaybackBase {
 public:
  explicit QueltoPlaybackBase(bool keep_invalid_points);

  Result<void> open_file(const std::string& path);
  // The next frame (valid until the next call that reads or rewinds), or
  // EndOfFile at the end of the recording, or another error.
  std::expected<const quelto_types::QueltoFrame*, FrameReadError> next_frame();
  // Back to the first entry; the frame count starts again and the current
  // frame is empty, as after opening.
  Result<void> reset();

  bool is_open() const { return file_.has_value(); }
  const quelto_types::QueltoFrame& current_frame() const { return frame_; }
  std::uint64_t frames_delivered() const { return frames_delivered_; }
  // Frames delivered - 1; 0 before the first.
  std::uint64_t frame_index() const { return frames_delivered_ == 0 ? 0 : frames_delivered_ - 1; }
  // The current frame's time in nanoseconds since the epoch (negative
  // seconds read as 0; saturates).
  std::uint64_t frame_time_ns() const;
  // The version of the library that wrote the open file ("1.0.1").
  std::optional<std::string> api_version_text() const;

 private:
  // Reads `count` points of the current entry into `points`, dropping the
  // invalid ones unless kept; returns the valid count. `complete` says
  // whether the file held them all.
  std::size_t read_points(std::size_t count, std::vector<quelto_types::PointDataV1>& points, Result<bool>& complete);
  void clear_frame();

  bool keep_invalid_points_;
  std::optional<recording_utils::LogFile> file_;
  std::optional<recording_utils::DataLogHeader> header_;
  std::optional<recording_utils::EntryReader> entries_;
  quelto_types::QueltoFrame frame_;
  std::uint64_t frames_delivered_ = 0;
  bool warned_partial_point_ = false;
};

}  // namespace quelto::quelto_playback_base
