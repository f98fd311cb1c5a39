#pragma once
// LogWriter: appends entries to one .qlto file. Creation writes the prefix
// and a provisional header; every entry is a PayloadHeader and the payload
// zero-padded to 4 bytes (at most 64 MiB, at most 2^32 entries per file);
// finalize() rewrites the header with the entry count and, unless a profile
// was given, the profile the entries add up to. A writer dropped without
// finalize leaves a readable file with the provisional header. One thread at
// a time.

#include <cstdint>
#include <span>

#include "logging_utils/error.h"
#include "recording_utils/log_file.h"
#include "recording_utils/log_records.h"

namespace quelto::recording_utils {

class LogWriter {
 public:
  // Writes prefix and header to `file` (positioned at its start). Fails when
  // the host clock reads before the Unix epoch or the file fails.
  static Result<LogWriter> create(LogFile file, ContentProfile content_profile);

  // Appends one entry; returns the bytes written (24 + the padded payload).
  // A failure before writing leaves the file as it was; a write failure may
  // leave the entry partly written.
  Result<std::uint64_t> write_entry(std::uint64_t timestamp_seconds, std::uint32_t timestamp_nanoseconds,
                                    std::uint16_t payload_format, std::span<const std::uint8_t> payload);
  // Pushes buffered bytes to the file.
  Result<void> flush() { return file_.flush(); }
  // Rewrites the header and closes the file.
  Result<void> finalize() &&;

  std::uint64_t entries_written() const { return entries_written_; }
  std::uint64_t bytes_written() const { return bytes_written_; }
  const DataLogHeader& header() const { return header_; }

 private:
  LogWriter(LogFile file, DataLogHeader header);

  // No entry written yet, for the profile tracker.
  static constexpr std::uint8_t kNoEntries = 255;

  LogFile file_;
  DataLogHeader header_;
  std::uint64_t entries_written_ = 0;
  std::uint64_t bytes_written_ = kFileStartSize;
  std::uint8_t profile_tracker_ = kNoEntries;
};

}  // namespace quelto::recording_utils
